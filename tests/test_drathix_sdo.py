"""SDO client of the UM drive module: request frames, response decoding, the
receive loop's deadline, socket handling and errors, through the stand-in
socket module (sim.can_socket) and, as far as this kernel allows, the real one."""
import errno
import inspect
import os
import signal
import socket
import struct
import threading
import time

import can
import pytest

from canopen_fixtures import assert_platform_error_without_leak, assert_waited, open_fds
from canopen_fixtures import drive, net  # noqa: F401  (fixtures)
from nimbrel_driver._lib import drathix
from sim.can_socket import CanSocket, PeriodicSender
from sim.canopen_drive import UmDrive


class Replier:
    """Answers every SDO request to `node_id` with frames made by `make(request)`:
    a list of (can_id, data) or (can_id, data, extended)."""

    def __init__(self, net, make, node_id=1):
        self.make = make
        self.node_id = node_id
        self.bus = can.Bus(interface="virtual", channel=net.channel("can0"), receive_own_messages=False)
        net.attach("can0", self)

    def pump(self, now):
        while (msg := self.bus.recv(0)) is not None:
            if msg.arbitration_id != 0x600 + self.node_id:
                continue
            for reply in self.make(bytes(msg.data)):
                can_id, data, extended = (reply + (False,))[:3]
                self.bus.send(can.Message(arbitration_id=can_id, data=data, is_extended_id=extended))

    def next_event_time(self):
        return None

    def close(self):
        self.bus.shutdown()


def answer(command, *data, index=None, subindex=None, node_id=1):
    """A reply maker: the command byte and data bytes, echoing the request's object unless told."""
    def make(request):
        idx = request[1:3] if index is None else struct.pack("<H", index)
        sub = request[3] if subindex is None else subindex
        return [(0x580 + node_id, bytes([command]) + idx + bytes([sub]) + bytes(data).ljust(4, b"\0"))]
    return make


def sequence(*makers):
    return lambda request: [reply for make in makers for reply in make(request)]


# ---- ids, frames, signed values ----

def test_sdo_ids_of_a_node_in_order():
    ids = drathix._get_sdo_ids(5)
    assert list(ids.items()) == [("tx", 0x605), ("rx", 0x585), ("pdo1", 0x185)]
    assert drathix._get_sdo_ids(5) is not ids


@pytest.mark.parametrize("can_id, data, expected", [
    (0x601, b"\x01\x02\x03", "0106000008000000" "0102030000000000"),
    (0x601, bytes(range(1, 13)), "0106000008000000" "0102030405060708"),
    (0x601, bytearray(b"\xAA"), "0106000008000000" "AA00000000000000"),
    (0x000, b"\x01\x05", "0000000008000000" "0105000000000000"),
    (0xFFFFFFFF, b"", "FFFFFFFF08000000" "0000000000000000"),
])
def test_pack_can_frame(can_id, data, expected):
    assert drathix._pack_can_frame(can_id, data) == bytes.fromhex(expected)


def test_pack_can_frame_defaults_to_eight_zero_bytes():
    assert drathix._pack_can_frame(0x605) == bytes.fromhex("0506000008000000") + bytes(8)


@pytest.mark.parametrize("can_id, data", [(-1, b""), (0x100000000, b""), (1.0, b""), (0x601, "text"), (0x601, [1, 2])])
def test_pack_can_frame_refuses_what_the_host_cannot_pack(can_id, data):
    with pytest.raises(struct.error):
        drathix._pack_can_frame(can_id, data)


@pytest.mark.parametrize("raw, bits, value", [
    (0x80, 8, -128),
    (0x7F, 8, 127),
    (65535, 16, -1),
    (0xFFFFFFFF, 32, -1),
    (0x7FFFFFFF, 32, 0x7FFFFFFF),
    (0, 16, 0),
    # a 16-bit object answered in a sign-extended 4-byte reply: masked to its width first
    (0xFFFFFFFE, 16, -2),
    (0x10005, 16, 5),
    (-2, 16, -2),
    (True, 8, 1),
    # widths beyond 64 bits read as the host's ints do
    (1 << 64, 65, -(1 << 64)),
    ((1 << 65) - 1, 65, -1),
    ((1 << 64) - 1, 65, (1 << 64) - 1),
])
def test_decode_signed(raw, bits, value):
    assert drathix._decode_signed(raw, bits) == value


@pytest.mark.parametrize("raw, bits, error, text", [
    (1.5, 16, TypeError, "unsupported operand type(s) for &: 'float' and 'int'"),
    (1, 0, ValueError, "negative shift count"),
    (1, -3, ValueError, "negative shift count"),
    (1, 16.0, TypeError, "unsupported operand type(s) for <<: 'int' and 'float'"),
])
def test_decode_signed_fails_as_the_host_arithmetic(raw, bits, error, text):
    with pytest.raises(error) as info:
        drathix._decode_signed(raw, bits)
    assert str(info.value) == text


# ---- constants ----

def test_object_constants_are_pairs_with_subindex_zero():
    names = [n for n in dir(drathix) if n.startswith("OD_") and n not in ("OD_TPDO1_COMM", "OD_TPDO1_MAPPING")]
    assert len(names) == 21
    assert all(isinstance(getattr(drathix, n), tuple) and getattr(drathix, n)[1] == 0 for n in names)
    assert drathix.OD_TARGET_VELOCITY == (24831, 0)
    assert drathix.OD_POSITION_ACTUAL == (0x6063, 0)
    assert drathix.OD_FN_CONTROL_MODE == (0x2102, 0)
    assert drathix.OD_PN_WRITE_PROTECT == (0x450A, 0)
    assert drathix.OD_PN_REBOOT == (0x4603, 0)


def test_scalar_constants():
    assert (drathix.SDO_CMD_READ, drathix.SDO_CMD_WRITE_1BYTE, drathix.SDO_CMD_WRITE_2BYTE,
            drathix.SDO_CMD_WRITE_4BYTE, drathix.SDO_RESP_WRITE_OK) == (0x40, 0x2F, 0x2B, 0x23, 0x60)
    assert (drathix.SDO_TIMEOUT, drathix.SAVE_WRITE_DELAY_S) == (0.15, 0.2)
    assert (drathix.OD_TPDO1_COMM, drathix.OD_TPDO1_MAPPING) == (0x1800, 0x1A00)
    entry = drathix.MAP_I32_VELOCITY_SENSOR
    assert (entry >> 16, (entry >> 8) & 0xFF, entry & 0xFF) == (0x6069, 0, 32)
    assert drathix.MAP_I32_POSITION_ACTUAL == 0x60630020
    assert drathix.CW_SWITCH_ON == drathix.CW_DISABLE_OPERATION == 7
    assert (drathix.CW_SHUTDOWN, drathix.CW_ENABLE_OPERATION, drathix.CW_CLEAR_FAULT) == (6, 15, 0x80)
    assert (drathix.MODE_PROFILE_VELOCITY, drathix.CONTROL_MODE_CANOPEN) == (3, 20)


def test_default_timeout_is_fixed_at_load(net, drive, clock, monkeypatch):
    assert inspect.signature(drathix.sdo_read_um).parameters["timeout"].default == 0.15
    assert inspect.signature(drathix.sdo_write_um).parameters["timeout"].default == 0.15
    monkeypatch.setattr(drathix, "SDO_TIMEOUT", 5.0)
    drive.silent = True
    start = time.time()
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0) is None
    assert_waited(start, 0.15)


# ---- request frames ----

@pytest.mark.parametrize("call, can_id, data", [
    (lambda: drathix.sdo_read_um("can0", 1, 0x6041, 0), 0x601, "4041600000000000"),
    (lambda: drathix.sdo_read_um("can0", 5, 0x1A00, 2), 0x605, "40001A0200000000"),
    (lambda: drathix.sdo_read_um("can0", 1, 0x16041, 0), 0x601, "4041600000000000"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x6060, 0, 3, 1), 0x601, "2F60600003000000"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x6060, 0, 0x345, 1), 0x601, "2F60600045000000"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x6040, 0, -1, 2), 0x601, "2B406000FFFF0000"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x60FF, 0, 3300, 4), 0x601, "23FF6000E40C0000"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x60FF, 0, -3300, 4), 0x601, "23FF60001CF3FFFF"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x60FF, 0, 1 << 40 | 7, 4), 0x601, "23FF600007000000"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x6060, 0, 3, True), 0x601, "2F60600003000000"),
])
def test_request_frame(net, call, can_id, data):
    call()
    [frame] = net.log
    assert (frame.can_id, frame.dlc, frame.extended, frame.data) == (can_id, 8, False, bytes.fromhex(data))


def test_index_above_16_bits_is_sent_and_echoed_as_its_low_bits(net, drive):
    drive.node.data_store[0x6060] = {0: b"\x03"}
    assert drathix.sdo_read_um("can0", 1, 0x16060, 0) == 3


# ---- response decoding ----

@pytest.mark.parametrize("reply, value", [
    (answer(0x4F, 20), 20),
    (answer(0x4B, 0x37, 0x06), 1591),
    (answer(0x4B, 0xFF, 0xFF), 65535),
    (answer(0x43, 0x78, 0x56, 0x34, 0x12), 0x12345678),
    (answer(0x43, 0xFF, 0xFF, 0xFF, 0xFF), 0xFFFFFFFF),
    (answer(0x80, 0x00, 0x00, 0x02, 0x06), None),
    (answer(0x47, 1, 2, 3), None),
    (answer(0x42, 1, 2, 3, 4), None),
    (answer(0x41, 9), None),
    (answer(0x60), None),
    # the abort decides at once: a later upload response is not taken
    (sequence(answer(0x80), answer(0x4B, 1, 0)), None),
])
def test_read_decoding(net, reply, value):
    Replier(net, reply)
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0) == value


@pytest.mark.parametrize("reply, result", [
    (answer(0x60), True),
    (answer(0x80, 0x00, 0x00, 0x02, 0x06), False),
    (answer(0x4B, 1, 0), False),
    (answer(0x00), False),
    (answer(0x61), False),
    (sequence(answer(0x80), answer(0x60)), False),
])
def test_write_judgement(net, reply, result):
    Replier(net, reply)
    assert drathix.sdo_write_um("can0", 1, 0x6040, 0, 15, 2) is result


SKIPPED = {
    "other node": answer(0x4B, 9, 0, node_id=2),
    "other index low byte": answer(0x4B, 9, 0, index=0x6042),
    "other index high byte": answer(0x4B, 9, 0, index=0x6141),
    "other subindex": answer(0x4B, 9, 0, subindex=1),
    "SDO request of another client": lambda request: [(0x601, bytes([0x4B]) + request[1:4] + b"\x09\0\0\0")],
}


@pytest.mark.parametrize("skipped", SKIPPED.values(), ids=SKIPPED.keys())
def test_frames_that_do_not_answer_the_request_are_skipped(net, clock, skipped):
    Replier(net, sequence(skipped, answer(0x4B, 0x37, 0x06)))
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0) == 1591


@pytest.mark.parametrize("skipped", SKIPPED.values(), ids=SKIPPED.keys())
def test_nothing_but_skipped_frames_is_no_answer(net, clock, skipped):
    Replier(net, skipped)
    start = time.time()
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0) is None
    assert drathix.sdo_write_um("can0", 1, 0x6041, 0, 1, 2) is False
    assert_waited(start, 0.3)


def test_extended_frame_with_the_response_id_is_accepted(net, drive):
    drive.extended_replies = True
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0) == 0x0250


def test_simulated_drive_echoes_wrong_object_or_answers_as_another_node(net, drive):
    drive.wrong_echo = True
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0) is None
    drive.wrong_echo, drive.reply_from = False, 2
    assert drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, 2) is False
    drive.reply_from = None
    assert drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, 2) is True


def test_two_drives_on_one_interface(net, drive):
    other = UmDrive(net, "can0", node_id=2, control_mode=7)
    assert drathix.sdo_read_um("can0", 2, 0x2102, 0) == 7
    assert drathix.sdo_read_um("can0", 1, 0x2102, 0) == 20
    assert drathix.sdo_read_um("can0", 3, 0x2102, 0) is None
    assert other.reads == [(0x2102, 0)]


# ---- deadline and receive timeout (virtual clock) ----

def test_silent_drive_costs_one_timeout_and_one_receive(net, drive, clock, monkeypatch):
    drive.silent = True
    receives = []
    real_recv = CanSocket.recv
    monkeypatch.setattr(CanSocket, "recv", lambda self, n: receives.append(n) or real_recv(self, n))
    start = time.time()
    assert drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, 2, timeout=0.05) is False
    assert_waited(start, 0.05)
    assert receives == [16]
    assert len(net.log) == 1


def test_timeout_zero_sends_and_does_not_receive(net, drive, monkeypatch):
    monkeypatch.setattr(CanSocket, "recv", lambda self, n: pytest.fail("received"))
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0, timeout=0) is None
    assert drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, 2, timeout=0) is False
    assert len(net.log) == 2


def test_timeout_the_deadline_cannot_use_fails_before_the_request(net, drive):
    # The host's socket takes None (no timeout), the deadline's addition does
    # not: refused before the request, with the addition's own text, and the
    # socket that took it closed.
    with pytest.raises(TypeError) as info:
        drathix.sdo_read_um("can0", 1, 0x6041, 0, timeout=None)
    assert str(info.value) == "unsupported operand type(s) for +: 'float' and 'NoneType'"
    assert net.log == [] and net.open_sockets() == [] and drive.reads == []


def test_other_traffic_stretches_the_wait_to_under_twice_the_timeout(net, drive, clock):
    drive.silent = True
    PeriodicSender(net, "can0", 0x123, period=0.1)
    start = time.time()
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0, timeout=0.15) is None
    # receives at 0 (frame at 0.1) and 0.1 (frame at 0.2); the deadline is only tested before a receive
    assert_waited(start, 0.2)


def test_late_answer_taken_in_the_stretched_wait_counts(net, drive, clock):
    drive.reply_delay = 0.2
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0, timeout=0.15) is None  # quiet bus: too late
    PeriodicSender(net, "can0", 0x123, period=0.1)
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0, timeout=0.15) == 0x0250


# ---- errors and the socket's lifetime ----

@pytest.mark.parametrize("size, shown", [(3, "3"), (0, "0"), ("2", "2"), (None, "None"), (8, "8")])
def test_bad_size_raises_before_any_socket(net, size, shown):
    with pytest.raises(ValueError) as info:
        drathix.sdo_write_um("can0", 1, 0x6040, 0, 1, size)
    assert str(info.value) == f"size 必须是 1, 2, 或 4，当前为 {shown}"
    assert net.sockets == []


@pytest.mark.parametrize("call, error, text", [
    (lambda: drathix.sdo_read_um("can0", 1, 0x6041, 256), OverflowError, "int too big to convert"),
    (lambda: drathix.sdo_read_um("can0", 1, 0x6041, -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: drathix.sdo_read_um("can0", 1, 24641.0, 0), TypeError, None),
    (lambda: drathix.sdo_read_um("can0", 1, 0x6041, "0"), TypeError, None),
    # the value's bytes are shifted out of it: the host's shift refuses a float
    (lambda: drathix.sdo_write_um("can0", 1, 0x6040, 0, 1.5, 2), TypeError,
     "unsupported operand type(s) for >>: 'float' and 'int'"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x6040, 0, 1, 2.0), TypeError,
     "'float' object cannot be interpreted as an integer"),
    (lambda: drathix.sdo_write_um("can0", 1, 0x6040, 256, 1, 2), OverflowError, "int too big to convert"),
])
def test_unbuildable_request_raises_with_the_socket_closed_and_nothing_sent(net, call, error, text):
    with pytest.raises(error) as info:
        call()
    if text is not None:
        assert str(info.value) == text
    assert len(net.sockets) == 1 and net.sockets[0].closed
    assert net.log == []


def test_bind_failure_is_runtime_error_with_the_os_error_as_context(net):
    with pytest.raises(RuntimeError) as info:
        drathix.sdo_read_um("can9", 1, 0x6041, 0)
    assert str(info.value) == "无法绑定 CAN 接口 can9: [Errno 19] No such device"
    assert isinstance(info.value.__context__, OSError) and info.value.__context__.errno == errno.ENODEV
    assert net.sockets[0].closed and net.log == []


def test_bind_failure_other_than_os_error_passes_unchanged(net):
    with pytest.raises(TypeError):
        drathix.sdo_write_um(5, 1, 0x6040, 0, 1, 2)
    assert net.sockets[0].closed


def test_socket_creation_failure_passes_unchanged(net):
    net.refuse_create = PermissionError(errno.EPERM, "Operation not permitted")
    with pytest.raises(PermissionError):
        drathix.sdo_read_um("can0", 1, 0x6041, 0)


def test_send_failure_passes_unchanged_after_closing(net, drive):
    net.refuse_send = OSError(errno.ENETDOWN, "Network is down")
    with pytest.raises(OSError) as info:
        drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, 2)
    assert info.value.errno == errno.ENETDOWN
    assert net.sockets[0].closed


def test_receive_failure_passes_unchanged_after_closing(net, drive, monkeypatch):
    def broken(self, n):
        raise OSError(errno.ENETDOWN, "Network is down")
    monkeypatch.setattr(CanSocket, "recv", broken)
    with pytest.raises(OSError):
        drathix.sdo_read_um("can0", 1, 0x6041, 0)
    assert net.sockets[0].closed


def test_every_transfer_has_a_socket_of_its_own(net, drive):
    drathix.sdo_read_um("can0", 1, 0x6041, 0)
    drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, 2)
    assert len(net.sockets) == 2 and all(s.closed for s in net.sockets)


def test_flush_drains_up_to_max_frames(net):
    sock, other = net.socket(net.AF_CAN, net.SOCK_RAW, net.CAN_RAW), net.socket(net.AF_CAN, net.SOCK_RAW, net.CAN_RAW)
    sock.bind(("can0",))
    other.bind(("can0",))
    for i in range(5):
        other.send(drathix._pack_can_frame(0x100 + i, b""))
    assert drathix._flush_can_rx(sock, 0.05, 3) is None
    assert sock.recv_count == 3 and sock.gettimeout() == 0.05
    assert drathix._flush_can_rx(sock) is None
    assert sock.recv_count == 6 and sock.gettimeout() == 0.02  # two frames, then the timeout
    sock.close()
    other.close()


# ---- the real socket module on this kernel ----

REAL_OPERATIONS = {
    "read": lambda: drathix.sdo_read_um("can0", 1, 0x6041, 0),
    "write": lambda: drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, 2),
    "enable": lambda: drathix.enable_um_motor("can0", 1),
    "speed rpm": lambda: drathix.set_um_motor_speed_rpm("can0", 1, 10),
    "speed rad/s": lambda: drathix.set_um_motor_speed_rads("can0", 1, 1.0),
    "stop": lambda: drathix.stop_um_motor("can0", 1),
    "disable": lambda: drathix.disable_um_motor("can0", 1),
    "alarm clear": lambda: drathix.clear_um_motor_alarm("can0", 1),
    "ramps": lambda: drathix.set_um_motor_profile_params("can0", 1),
    "PDO reception": lambda: drathix.read_um_motor_pdo("can0", 1),
}


@pytest.mark.parametrize("operation", REAL_OPERATIONS.values(), ids=REAL_OPERATIONS.keys())
def test_real_socket_module_fails_with_the_platform_error_and_leaks_nothing(operation):
    assert_platform_error_without_leak(operation)


class WaitingSocketModule:
    """Sockets that really wait: one end of a host socket pair that nobody writes to."""

    AF_CAN, SOCK_RAW, CAN_RAW = socket.AF_CAN, socket.SOCK_RAW, socket.CAN_RAW

    def __init__(self):
        self.pairs = []

    def socket(self, *args):
        module = self

        class Waiting:
            def __init__(self):
                self.ends = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
                module.pairs.append(self.ends)

            def bind(self, address):
                pass

            def send(self, data):
                return len(data)

            def settimeout(self, value):
                self.ends[0].settimeout(value)

            def recv(self, n):
                return self.ends[0].recv(n)

            def close(self):
                for end in self.ends:
                    end.close()

        return Waiting()


def test_ctrl_c_interrupts_a_receive_that_leaves_the_gil_to_other_threads(monkeypatch):
    module = WaitingSocketModule()
    monkeypatch.setattr(drathix, "socket", module)
    before = open_fds()
    ticks = []

    def other_thread():
        # Runs only while the receive has let go of the interpreter.
        while len(ticks) < 20:
            ticks.append(1)
            time.sleep(0.005)
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=other_thread)
    thread.start()
    with pytest.raises(KeyboardInterrupt):
        drathix.sdo_read_um("can0", 1, 0x6041, 0, timeout=60.0)
    thread.join()
    assert len(ticks) == 20
    assert all(end.fileno() == -1 for pair in module.pairs for end in pair)
    assert open_fds() == before
