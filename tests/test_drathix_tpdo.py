import math

import pytest

from canopen_fixtures import net  # noqa: F401  (fixture)
from nimbrel_driver._lib import drathix
from sim.can_socket import CAN_EFF_FLAG, CAN_ERR_FLAG, CAN_RTR_FLAG, kernel_frame
from sim.canopen_drive_tpdo import STATUSWORD_16, ScheduledFrames, StreamingUmDrive
from sim.scripted_can_socket import ScriptedSocketModule
from sim.scripted_sdo import DEFAULT, ScriptedSdo

SAMPLE = bytes([0xE8, 0x03, 0, 0, 0, 0, 0x10, 0])


def configuration(node, invalid_cob, inhibit, period, valid_cob):
    return [("write", "can0", node, index, sub, value, size, DEFAULT) for index, sub, value, size in [
        (0x1800, 1, invalid_cob, 4), (0x1A00, 0, 0, 1), (0x1A00, 1, 0x60690020, 4), (0x1A00, 2, 0x60630020, 4),
        (0x1A00, 0, 2, 1), (0x1800, 2, 254, 1), (0x1800, 3, inhibit, 2), (0x1800, 5, period, 2),
        (0x1800, 1, valid_cob, 4)]]


# --- configuration ---------------------------------------------------------

@pytest.mark.parametrize("period_ms, inhibit, period", [
    (20, 200, 20), (3, 50, 5), (0, 50, 5), (-10, 50, 5), (5, 50, 5), (1000, 10000, 1000), (5000, 10000, 1000),
    (20.9, 200, 20), ("20", 200, 20), (10**30, 10000, 1000), (-(10**30), 50, 5),
])
def test_configuration_writes(monkeypatch, period_ms, inhibit, period):
    scripted = ScriptedSdo().install(monkeypatch, drathix)
    assert drathix.configure_um_motor_tpdo("can0", 1, period_ms) is True
    assert scripted.calls == configuration(1, 0x80000181, inhibit, period, 0x181)


def test_configuration_default_period_and_node_cob_ids(monkeypatch):
    scripted = ScriptedSdo().install(monkeypatch, drathix)
    drathix.configure_um_motor_tpdo("can0", 127)
    assert scripted.calls == configuration(127, 0x800001FF, 200, 20, 0x1FF)


@pytest.mark.parametrize("failing_step", range(1, 9))
def test_configuration_stops_at_the_first_refused_write(monkeypatch, failing_step):
    steps = configuration(1, 0x80000181, 200, 20, 0x181)
    scripted = ScriptedSdo(refuse=lambda call: call == steps[failing_step - 1]
                           and len(scripted.calls) == failing_step).install(monkeypatch, drathix)
    assert drathix.configure_um_motor_tpdo("can0", 1) is False
    assert scripted.calls == steps[:failing_step]


@pytest.mark.parametrize("last", [False, 0, "confirmed"])
def test_configuration_passes_the_last_result_through(monkeypatch, last):
    scripted = ScriptedSdo().install(monkeypatch, drathix)
    monkeypatch.setattr(drathix, "sdo_write_um",
                        lambda *args, **kw: last if len(scripted.calls) == 8 else scripted.write(*args, **kw))
    assert drathix.configure_um_motor_tpdo("can0", 1) == last


@pytest.mark.parametrize("period_ms, error", [("fast", ValueError), (None, TypeError), (math.nan, ValueError)])
def test_configuration_period_rejected_before_any_write(monkeypatch, period_ms, error):
    scripted = ScriptedSdo().install(monkeypatch, drathix)
    with pytest.raises(error):
        drathix.configure_um_motor_tpdo("can0", 1, period_ms)
    assert scripted.calls == []


def test_configuration_bind_failure_propagates(monkeypatch):
    scripted = ScriptedSdo().install(monkeypatch, drathix)
    scripted.raise_on_call = 1
    with pytest.raises(RuntimeError, match="无法绑定 CAN 接口"):
        drathix.configure_um_motor_tpdo("can9", 1)
    assert len(scripted.calls) == 1


# --- reception ---------------------------------------------------------------

@pytest.fixture
def sockets(monkeypatch, clock):
    def install(script=(), gap=0.0, bind_error=None):
        module = ScriptedSocketModule(script, clock, gap, bind_error)
        monkeypatch.setattr(drathix, "socket", module)
        return module
    return install


@pytest.mark.parametrize("noise", [
    pytest.param([], id="first frame"),
    pytest.param([kernel_frame(0x182, SAMPLE), kernel_frame(0x581, SAMPLE), kernel_frame(0x000, b"\x01\x01")],
                 id="other nodes and services"),
    # None of these is a sample: taking one would fabricate a standstill.
    pytest.param([kernel_frame(0x181 | CAN_RTR_FLAG, dlc=0)], id="remote request"),
    pytest.param([kernel_frame(0x181 | CAN_RTR_FLAG, dlc=8)], id="remote request with length 8"),
    pytest.param([kernel_frame(0x181 | CAN_ERR_FLAG, SAMPLE)], id="error frame"),
    pytest.param([kernel_frame(0x181, b"\x10\x00\x00\x00")], id="short PDO of another mapping"),
    pytest.param([kernel_frame(0x181, b"")], id="empty PDO"),
    pytest.param([kernel_frame(0x181, SAMPLE)[:12]], id="truncated read"),
])
def test_reception_returns_the_first_full_sample(sockets, noise):
    module = sockets(noise + [kernel_frame(0x181, SAMPLE), kernel_frame(0x181, bytes(8))])
    assert drathix.read_um_motor_pdo("can0", 1, timeout=0.5) == SAMPLE
    sock, = module.sockets
    assert sock.bound == ("can0",) and sock.timeouts == [0.5] and sock.closed
    assert sock.received == len(noise) + 1


def test_reception_accepts_an_extended_frame_with_the_tpdo_id(sockets):
    sockets([kernel_frame(0x181 | CAN_EFF_FLAG, SAMPLE)])
    assert drathix.read_um_motor_pdo("can0", 1) == SAMPLE


@pytest.mark.parametrize("node_id, found", [(1.0, True), (True, True), (1.5, False)])
def test_reception_compares_the_cob_id_as_the_host_adds_it(sockets, node_id, found):
    # The node id is used as given: 0x180 + 1.0 equals the identifier 0x181.
    module = sockets([kernel_frame(0x181, SAMPLE)])
    assert drathix.read_um_motor_pdo("can0", node_id) == (SAMPLE if found else None)
    assert module.sockets[0].closed


def test_reception_without_a_sample_gives_none(sockets):
    module = sockets([kernel_frame(0x181 | CAN_RTR_FLAG, dlc=0), kernel_frame(0x181, b"\x01\x02")])
    assert drathix.read_um_motor_pdo("can0", 1) is None
    assert module.sockets[0].received == 3 and module.sockets[0].closed  # the third receive timed out


def test_reception_ends_at_the_deadline_under_steady_traffic(sockets):
    module = sockets([kernel_frame(0x182, SAMPLE)] * 100, gap=0.03)
    assert drathix.read_um_motor_pdo("can0", 1, timeout=0.1) is None
    assert module.sockets[0].received == 4 and module.sockets[0].closed


def test_reception_timeout_that_is_no_number_fails_in_the_host_addition(sockets):
    module = sockets([kernel_frame(0x181, SAMPLE)])
    with pytest.raises(TypeError) as info:
        drathix.read_um_motor_pdo("can0", 1, None)
    assert str(info.value) == "unsupported operand type(s) for +: 'float' and 'NoneType'"
    assert module.sockets[0].received == 0 and module.sockets[0].closed


def test_reception_with_zero_timeout_does_not_receive(sockets):
    module = sockets([kernel_frame(0x181, SAMPLE)])
    assert drathix.read_um_motor_pdo("can0", 1, 0) is None
    assert module.sockets[0].received == 0 and module.sockets[0].closed


def test_reception_bind_failure(sockets):
    error = OSError(19, "No such device")
    module = sockets(bind_error=error)
    with pytest.raises(RuntimeError) as raised:
        drathix.read_um_motor_pdo("can9", 1)
    assert str(raised.value) == "无法绑定 CAN 接口 can9: [Errno 19] No such device"
    assert raised.value.__context__ is error
    assert module.sockets[0].closed and module.sockets[0].received == 0


@pytest.mark.parametrize("bind_error, receive_error", [
    (TypeError("str, bytes or bytearray expected, not NoneType"), None),
    (None, OSError(100, "Network is down")),
    (None, KeyboardInterrupt()),
])
def test_reception_other_errors_pass_through_after_closing(sockets, bind_error, receive_error):
    module = sockets([receive_error] if receive_error else [], bind_error=bind_error)
    expected = bind_error or receive_error
    with pytest.raises(type(expected)) as raised:
        drathix.read_um_motor_pdo("can0", 1)
    assert raised.value is expected
    assert module.sockets[0].closed


# --- decoding ------------------------------------------------------------------

@pytest.mark.parametrize("data, direction, resolution, expected", [
    (SAMPLE, 1, 2097152, (100.0, 10.471975511965978, 1048576, 3.141592653589793)),
    (SAMPLE, -1, 2097152, (-100.0, -10.471975511965978, 1048576, -3.141592653589793)),
    (bytes([0xFF] * 4 + [0] * 4), 1, 2097152, (-0.1, -0.010471975511965976, 0, 0.0)),
    (bytes([0] * 4 + [0, 0, 0x40, 0]), 1, 2097152, (0.0, 0.0, 4194304, 12.566370614359172)),
    (bytes([0] * 4 + [0xFE, 0xFF, 0xFF, 0xFF]), -1, 2097152, (-0.0, -0.0, -2, 5.992112452678286e-06)),
    (SAMPLE + b"\xAA\xBB\xCC\xDD", 1, 2097152, (100.0, 10.471975511965978, 1048576, 3.141592653589793)),
    (bytearray(SAMPLE), 1, 4194304, (100.0, 10.471975511965978, 1048576, 1.5707963267948966)),
    (memoryview(SAMPLE), 0.5, 2097152.0, (50.0, 5.235987755982989, 1048576, 1.5707963267948966)),
])
def test_decoding(data, direction, resolution, expected):
    sample = drathix.parse_um_motor_pdo(data, direction, resolution)
    assert list(sample) == ["velocity_rpm", "velocity_rads", "position_raw", "position_rad"]
    assert tuple(sample.values()) == expected
    assert type(sample["position_raw"]) is int and type(sample["velocity_rpm"]) is float


@pytest.mark.parametrize("data, kwargs, error, text", [
    (SAMPLE[:7], {}, ValueError, "PDO 数据长度不足 8 字节"),
    (b"", {}, ValueError, "PDO 数据长度不足 8 字节"),
    (None, {}, TypeError, None),
    (SAMPLE, {"position_resolution": 0}, ZeroDivisionError, "float division by zero"),
    (SAMPLE, {"position_resolution": 0.0}, ZeroDivisionError, "float division by zero"),
    # direction and resolution go through the host's arithmetic, with its texts
    (SAMPLE, {"direction": "1"}, TypeError, "can't multiply sequence by non-int of type 'float'"),
    (SAMPLE, {"direction": None}, TypeError, "unsupported operand type(s) for *: 'float' and 'NoneType'"),
    (SAMPLE, {"position_resolution": "x"}, TypeError, "unsupported operand type(s) for /: 'float' and 'str'"),
    (SAMPLE, {"direction": "1", "position_resolution": 0}, TypeError,
     "can't multiply sequence by non-int of type 'float'"),
])
def test_decoding_errors(data, kwargs, error, text):
    with pytest.raises(error) as raised:
        drathix.parse_um_motor_pdo(data, **kwargs)
    if text is not None:
        assert str(raised.value) == text


# --- against a simulated drive -------------------------------------------------


def started_drive(net, node_id=2, **kwargs):
    drive = StreamingUmDrive(net, "can0", node_id, **kwargs)
    assert drathix.enable_um_motor("can0", node_id) is True
    return drive


def test_configured_drive_streams_decodable_samples(net):
    drive = started_drive(net)
    assert drathix.configure_um_motor_tpdo("can0", 2, period_ms=10) is True
    assert drive.tpdo_comm == {1: 0x182, 2: 254, 3: 100, 5: 10}
    assert drive.tpdo_mapping == {0: 2, 1: 0x60690020, 2: 0x60630020}
    assert drathix.set_um_motor_speed_rpm("can0", 2, -30) is True
    drive.position = -5000
    received = [drathix.read_um_motor_pdo("can0", 2) for _ in range(3)]
    assert received == [data for _, data in drive.tpdo_frames[-3:]]
    samples = [drathix.parse_um_motor_pdo(data) for data in received]
    assert [s["velocity_rpm"] for s in samples] == [-30.0] * 3
    positions = [s["position_raw"] for s in samples]
    assert -5000 > positions[0] > positions[1] > positions[2]  # turning backwards


def test_sample_is_the_drives_frame_among_noise(net, clock):
    drive = started_drive(net)
    assert drathix.configure_um_motor_tpdo("can0", 2, period_ms=50) is True
    drive.velocity = 1000
    now = clock.time()
    ScheduledFrames(net, "can0", [
        (now + 0.001, 0x183, bytes(8)),                     # another drive's TPDO1
        (now + 0.002, 0x182, b"", True),                      # a remote request for ours
        (now + 0.003, 0x182, b"", True, 8),                   # one declaring 8 bytes
        (now + 0.004, 0x182, b"\x37\x02"),                   # a short PDO with our id
        (now + 0.005, 0x582, bytes([0x4B, 0x41, 0x60, 0, 0x37, 0x02, 0, 0])),
    ])
    data = drathix.read_um_motor_pdo("can0", 2)
    assert data == drive.tpdo_frames[-1][1]
    assert drathix.parse_um_motor_pdo(data)["velocity_rpm"] == 100.0


def test_factory_mapping_after_a_refused_configuration_gives_no_sample(net):
    # The drive keeps streaming its factory PDO (the status word alone):
    # two bytes that must not be read as a standstill.
    drive = started_drive(net)
    drive.refused_objects = {0x1800}
    assert drathix.configure_um_motor_tpdo("can0", 2) is False
    assert drive.tpdo_mapping == {0: 1, 1: STATUSWORD_16, 2: 0}
    sent_before = len(drive.tpdo_frames)
    assert drathix.read_um_motor_pdo("can0", 2, timeout=0.25) is None
    assert len(drive.tpdo_frames) > sent_before and all(len(d) == 2 for _, d in drive.tpdo_frames)


def test_no_sample_before_the_node_is_started(net):
    drive = StreamingUmDrive(net, "can0", 2)
    assert drathix.configure_um_motor_tpdo("can0", 2) is True
    assert drathix.read_um_motor_pdo("can0", 2) is None
    assert drive.tpdo_frames == []


def test_configuration_of_a_silent_drive_sends_one_request(net):
    drive = StreamingUmDrive(net, "can0", 2)
    drive.silent = True
    assert drathix.configure_um_motor_tpdo("can0", 2) is False
    assert [(f.can_id, f.data[:4]) for f in net.frames()] == [(0x602, bytes([0x23, 0x00, 0x18, 0x01]))]
    assert net.open_sockets() == []


def test_reception_on_a_missing_interface(net):
    with pytest.raises(RuntimeError) as raised:
        drathix.read_um_motor_pdo("can7", 1)
    assert str(raised.value) == "无法绑定 CAN 接口 can7: [Errno 19] No such device"
    assert net.open_sockets() == []
