"""Node ids and timeouts that cannot address a drive are refused before anything
goes out: on the simulated bus no frame is sent and the drive has seen nothing.
A node id is refused before a socket is opened; a timeout by the socket the
transfer opened, which is closed again."""
import math
import socket
from decimal import Decimal
from fractions import Fraction

import pytest

from canopen_fixtures import drive, net  # noqa: F401  (fixtures)
from nimbrel_driver._lib import drathix, holvaard
from sim.can_socket import CanNetwork, CanSocket
from sim.canopen_drive_tpdo import StreamingUmDrive

# Every operation that addresses a drive by node id and takes a timeout,
# called as op(node_id, timeout).
OPERATIONS = {
    "sdo read": lambda n, t: drathix.sdo_read_um("can0", n, 0x6041, 0, timeout=t),
    "sdo write": lambda n, t: drathix.sdo_write_um("can0", n, 0x6040, 0, 6, 2, timeout=t),
    "enable": lambda n, t: drathix.enable_um_motor("can0", n, timeout=t),
    "speed rpm": lambda n, t: drathix.set_um_motor_speed_rpm("can0", n, 300, timeout=t),
    "speed rad/s": lambda n, t: drathix.set_um_motor_speed_rads("can0", n, 3.0, timeout=t),
    "stop": lambda n, t: drathix.stop_um_motor("can0", n, timeout=t),
    "disable": lambda n, t: drathix.disable_um_motor("can0", n, timeout=t),
    "alarm clear": lambda n, t: drathix.clear_um_motor_alarm("can0", n, timeout=t),
    "ramps": lambda n, t: drathix.set_um_motor_profile_params("can0", n, 500, 500, timeout=t),
    "status": lambda n, t: drathix.read_um_motor_status("can0", n, timeout=t),
    "position": lambda n, t: drathix.read_um_motor_position("can0", n, timeout=t),
    "velocity": lambda n, t: drathix.read_um_motor_velocity("can0", n, timeout=t),
    "temperature": lambda n, t: drathix.read_um_motor_temperature("can0", n, timeout=t),
    "verify": lambda n, t: drathix.verify_um_motor("can0", n, timeout=t),
    "id change": lambda n, t: drathix.set_um_motor_id("can0", n, 9, timeout=t),
}
LIFT_OPERATIONS = {
    "lift read": lambda n, t: holvaard.sdo_read_i32("can0", n, 0x6064, timeout=t),
    "lift write": lambda n, t: holvaard.sdo_write_i32("can0", n, 0x607A, 0, -1, 4, timeout=t),
}


def assert_nothing_reached_the_drive(net, drive, socket_opened=False):
    assert net.log == []
    assert net.open_sockets() == [] and len(net.sockets) <= socket_opened
    net.settle()
    assert (drive.reads, drive.writes, drive.nmt_commands) == ([], [], [])
    assert (drive.target_velocity, drive.write_protect) == (0, 0)


@pytest.mark.parametrize("operation", {**OPERATIONS, **LIFT_OPERATIONS}.values(),
                         ids={**OPERATIONS, **LIFT_OPERATIONS}.keys())
def test_the_same_operations_reach_the_drive_with_a_valid_node_id_and_timeout(net, drive, clock, operation):
    operation(1, 0.05)
    assert net.log and net.log[0].can_id == 0x601


# ---- timeouts ----

def host_socket_refusal(timeout):
    """What the host's own socket makes of a timeout: (class, text), or None when it takes it."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as sock:
        try:
            sock.settimeout(timeout)
        except Exception as error:  # noqa: BLE001  (any refusal is the reference)
            return type(error), str(error)
    return None


NO_DEADLINE = (TypeError, "unsupported operand type(s) for +: 'float' and 'NoneType'")

BAD_TIMEOUTS = {
    "negative": -1,
    "slightly negative": -0.001,
    "NaN": math.nan,
    "infinite": math.inf,
    "minus infinite": -math.inf,
    "beyond the socket's clock": 1e10,
    "huge int": 10**30,
    "None": None,
    "text": "0.1",
    "list": [0.1],
}


# The lift module makes the timeout a float first: None and text fail with its own TypeError text.
TIMEOUT_OPERATIONS = {**{name: (op, True) for name, op in OPERATIONS.items()},
                      **{name: (op, False) for name, op in LIFT_OPERATIONS.items()}}


@pytest.mark.parametrize("timeout", BAD_TIMEOUTS.values(), ids=BAD_TIMEOUTS.keys())
@pytest.mark.parametrize("operation, same_text", TIMEOUT_OPERATIONS.values(), ids=TIMEOUT_OPERATIONS.keys())
def test_timeout_refused_as_the_host_socket_refuses_it_before_the_request(net, drive, clock, operation, same_text,
                                                                          timeout):
    expected = host_socket_refusal(timeout) or NO_DEADLINE
    with pytest.raises(Exception) as info:
        operation(1, timeout)
    assert type(info.value) is expected[0]
    if same_text:
        assert str(info.value) == expected[1]
    # the socket that refused it is closed; the drive saw nothing
    assert_nothing_reached_the_drive(net, drive, socket_opened=True)


def test_timeout_refused_by_a_replaced_socket_module(net, drive, clock, monkeypatch):
    # The module's `socket` attribute decides, as for every other step of the transfer.
    def settimeout(sock, value):
        if value > 1:
            raise ValueError("this host takes no timeout above 1 s")
        sock.timeout = value

    monkeypatch.setattr(CanSocket, "settimeout", settimeout)
    with pytest.raises(ValueError, match="^this host takes no timeout above 1 s$"):
        drathix.sdo_read_um("can0", 1, 0x6041, 0, timeout=2.0)
    assert_nothing_reached_the_drive(net, drive, socket_opened=True)


def test_bus_scan_timeout_refused_before_the_first_probe(net, drive, clock):
    with pytest.raises(ValueError, match="^Timeout value out of range$"):
        drathix.scan_um_motors("can0", timeout=-1)
    with pytest.raises(OverflowError):
        drathix.scan_um_motors("can0", 1, 5, timeout=math.inf)
    assert net.log == [] and net.open_sockets() == []


@pytest.mark.parametrize("timeout", [0, 0.0, -0.0, True, 1e9])
def test_timeouts_the_host_socket_takes_still_send_the_request(net, drive, clock, timeout):
    drive.silent = True
    assert drathix.sdo_read_um("can0", 1, 0x6041, 0, timeout=timeout) is None
    assert len(net.log) == 1


# ---- node ids ----

OUT_OF_RANGE = "节点 ID 必须在 1-127 范围内"
NODE_ID_PARAM = 0x4506


class AgreeingInt(int):
    """An int whose own ordered comparisons agree to anything: only its value tells."""

    def __le__(self, other):
        return True

    def __ge__(self, other):
        return True


class OwnOperators(int):
    """An int whose own operators give other numbers: `>>` (how a value's bytes
    are taken out of it), `+` from the left (how a COB-ID is made of a node id)
    and `==`. Its value is what the checks test, so its value is what must go out."""

    def __new__(cls, value, shifted=None, added=None, equal=None):
        self = super().__new__(cls, value)
        self.shifted, self.added, self.equal = shifted, added, equal
        return self

    def __rshift__(self, other):
        return int(self) >> other if self.shifted is None else self.shifted

    def __radd__(self, other):
        return other + (int(self) if self.added is None else self.added)

    def __eq__(self, other):
        return int(self) == other if self.equal is None else self.equal

    __hash__ = int.__hash__


NO_INTEGER = "'float' object cannot be interpreted as an integer"
BAD_NODE_IDS = {
    "node 1's RPDO1": (-1023, ValueError, OUT_OF_RANGE),
    "NMT id": (-1536, ValueError, OUT_OF_RANGE),
    "broadcast": (0, ValueError, OUT_OF_RANGE),
    "0x680": (128, ValueError, OUT_OF_RANGE),
    "beyond 64 bits": (2**64 + 1, ValueError, OUT_OF_RANGE),
    "fraction": (1.5, TypeError, NO_INTEGER),
    "integral float": (1.0, TypeError, NO_INTEGER),
    # the id change compares before it converts: the host's comparison text
    "text": ("1", TypeError, None),
    "None": (None, TypeError, None),
    "int agreeing to every comparison": (AgreeingInt(300), ValueError, OUT_OF_RANGE),
}


@pytest.mark.parametrize("node_id, error, text", BAD_NODE_IDS.values(), ids=BAD_NODE_IDS.keys())
@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_node_id_refused_before_anything_is_sent(net, drive, clock, operation, node_id, error, text):
    with pytest.raises(Exception) as info:
        operation(node_id, 0.05)
    assert type(info.value) is error
    if text is not None:
        assert str(info.value) == text
    assert_nothing_reached_the_drive(net, drive)


LIFT_NODE_IDS = {
    "truncated to 128": (128.7, ValueError),
    "truncated to 0": (-0.5, ValueError),
    "broadcast": (0, ValueError),
    "NMT id": (-1536, ValueError),
    "beyond 64 bits": (2.0**70, ValueError),
    "text": ("1", TypeError),
}


@pytest.mark.parametrize("node_id, error", LIFT_NODE_IDS.values(), ids=LIFT_NODE_IDS.keys())
@pytest.mark.parametrize("operation", LIFT_OPERATIONS.values(), ids=LIFT_OPERATIONS.keys())
def test_lift_node_id_converted_then_held_to_the_range(net, drive, clock, operation, node_id, error):
    with pytest.raises(error):
        operation(node_id, 0.05)
    assert_nothing_reached_the_drive(net, drive)


@pytest.mark.parametrize("operation", LIFT_OPERATIONS.values(), ids=LIFT_OPERATIONS.keys())
def test_lift_node_id_truncated_into_the_range_reaches_that_drive(net, drive, clock, operation):
    operation(1.9, 0.05)
    assert [f.can_id for f in net.log] == [0x601]


SCAN_RANGES = {
    "from broadcast": (0, 5, ValueError),
    "up to 0x680": (1, 128, ValueError),
    "from node 1's RPDO1": (-1023, 3, ValueError),
    "beyond the bus, reversed": (200, 100, ValueError),
    "fractional start": (1.5, 3, TypeError),
    "integral float end": (1, 3.0, TypeError),
    "text end": (1, "5", TypeError),
}


@pytest.mark.parametrize("id_start, id_end, error", SCAN_RANGES.values(), ids=SCAN_RANGES.keys())
def test_scan_range_refused_before_the_first_probe(net, drive, clock, capsys, id_start, id_end, error):
    with pytest.raises(error):
        drathix.scan_um_motors("can0", id_start, id_end)
    assert_nothing_reached_the_drive(net, drive)
    assert capsys.readouterr().out == ""


# ---- the new id of a node-id change ----

NEW_IDS = {
    "fraction": (1, 2.5, TypeError, None),
    "fraction below the top": (1, 126.9, TypeError, None),
    "exact fraction": (1, Fraction(5, 2), TypeError, None),
    "decimal": (1, Decimal(2), TypeError, None),
    "fractional current id": (1.5, 9, TypeError, None),
    # the same-id test comes first and keeps its error
    "same id as a float": (1, 1.0, ValueError, "新 ID 与当前 ID 相同"),
    "out of range": (1, 128, ValueError, OUT_OF_RANGE),
    # its own equality says it differs; its value is the current id
    "same id unequal by its own comparison": (1, OwnOperators(1, equal=False), ValueError, "新 ID 与当前 ID 相同"),
    # the host's comparisons pass these; their values are outside 1..127
    "broadcast agreeing to every comparison": (1, AgreeingInt(0), ValueError, OUT_OF_RANGE),
    "0x680 agreeing to every comparison": (1, AgreeingInt(128), ValueError, OUT_OF_RANGE),
    "300 agreeing to every comparison": (1, AgreeingInt(300), ValueError, OUT_OF_RANGE),
}


@pytest.mark.parametrize("current_id, new_id, error, text", NEW_IDS.values(), ids=NEW_IDS.keys())
def test_new_id_refused_before_the_protection_is_lifted(net, drive, clock, current_id, new_id, error, text):
    with pytest.raises(Exception) as info:
        drathix.set_um_motor_id("can0", current_id, new_id)
    assert type(info.value) is error
    if text is not None:
        assert str(info.value) == text
    assert_nothing_reached_the_drive(net, drive)
    assert clock.sleeps == []


# ---- what goes out is the integer that was tested ----

# (operation of one value, a value with operators of its own, the plain int of that value)
TESTED_VALUES = {
    "new id whose shift gives 300": (lambda v: drathix.set_um_motor_id("can0", 1, v), OwnOperators(9, shifted=300), 9),
    "new id whose shift gives the broadcast id":
        (lambda v: drathix.set_um_motor_id("can0", 1, v), OwnOperators(9, shifted=0), 9),
    "new id whose shift gives the other drive's id":
        (lambda v: drathix.set_um_motor_id("can0", 1, v), OwnOperators(9, shifted=2), 9),
    "current id whose sum addresses the other drive":
        (lambda v: drathix.set_um_motor_id("can0", v, 9), OwnOperators(1, added=2), 1),
    "read": (lambda v: drathix.sdo_read_um("can0", v, 0x6041, 0), OwnOperators(1, added=2), 1),
    "write": (lambda v: drathix.sdo_write_um("can0", v, 0x6040, 0, 6, 2), OwnOperators(1, added=2), 1),
    "enable, NMT start included": (lambda v: drathix.enable_um_motor("can0", v), OwnOperators(1, added=2), 1),
    "TPDO1 configuration, its COB-ID included":
        (lambda v: drathix.configure_um_motor_tpdo("can0", v), OwnOperators(1, added=2), 1),
    "byte count equal to 2 by its own comparison":
        (lambda v: drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, v), OwnOperators(2, equal=True), 2),
    "scan range": (lambda v: drathix.scan_um_motors("can0", v, 3), OwnOperators(1, added=2), 1),
    "lift read": (lambda v: holvaard.sdo_read_i32("can0", v, 0x6064), OwnOperators(1, added=2), 1),
    "lift write value": (lambda v: holvaard.sdo_write_i32("can0", 1, 0x607A, 0, v, 4), OwnOperators(-1, shifted=0), -1),
}


def traffic(clock, monkeypatch, operation, value):
    """(result or error, frames sent, what each drive was written) of one call on a bus
    of two drives, nodes 1 and 2."""
    network = CanNetwork(interfaces=("can0",), clock=clock)
    monkeypatch.setattr(drathix, "socket", network)
    drives = [StreamingUmDrive(network, "can0", node) for node in (1, 2)]
    try:
        outcome = operation(value)
    except Exception as error:  # noqa: BLE001  (the plain value's error is the reference)
        outcome = (type(error), str(error))
    network.settle()
    frames = [(f.can_id, f.data) for f in network.log]
    written = [(drive.node_id, drive.writes) for drive in drives]
    network.close()
    return outcome, frames, written


@pytest.mark.parametrize("operation, value, plain", TESTED_VALUES.values(), ids=TESTED_VALUES.keys())
def test_what_goes_out_is_the_integer_tested_not_what_its_operators_give(clock, monkeypatch, operation, value, plain):
    expected = traffic(clock, monkeypatch, operation, plain)
    assert expected[1], "the plain value sends frames"
    assert traffic(clock, monkeypatch, operation, value) == expected


def test_a_new_id_whose_shift_lies_moves_the_drive_to_its_value(net, clock):
    drive = StreamingUmDrive(net, "can0", 5)
    assert drathix.set_um_motor_id("can0", 5, OwnOperators(9, shifted=300)) is True
    assert (NODE_ID_PARAM, 0, 9) in drive.writes and drive.node_id == 9


BAD_BYTE_COUNTS = {
    "8 equal to 2": OwnOperators(8, equal=True),
    "0 equal to 4": OwnOperators(0, equal=True),
    "beyond 64 bits, equal to 1": OwnOperators(2**70, equal=True),
}


@pytest.mark.parametrize("size", BAD_BYTE_COUNTS.values(), ids=BAD_BYTE_COUNTS.keys())
def test_byte_count_held_to_its_value(net, drive, clock, size):
    with pytest.raises(ValueError) as info:
        drathix.sdo_write_um("can0", 1, 0x6040, 0, 6, size)
    assert str(info.value) == f"size 必须是 1, 2, 或 4，当前为 {int(size)}"
    assert_nothing_reached_the_drive(net, drive, socket_opened=True)
