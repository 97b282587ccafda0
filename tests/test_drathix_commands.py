"""Enable sequence and drive commands of the UM drive module: the exact writes
and pauses (recorded through the module's own sdo_read_um / sdo_write_um
attributes and the virtual clock), and whole runs against a simulated drive."""
import errno
import inspect
import math
import time

import pytest

from canopen_fixtures import drive, net  # noqa: F401  (fixtures)
from nimbrel_driver._lib import drathix
from sim.can_socket import CanSocket


class Recorder:
    """Stands in for the module's SDO functions and records them, the pauses and
    the NMT frames in call order. `mode` is what the control-mode read answers;
    writes answer True unless their position (0-based, among writes) is in `refused`."""

    def __init__(self, monkeypatch, clock, mode=20, refused=(), results=None):
        self.events = []
        self.mode = mode
        self.refused = set(refused)
        self.results = results or {}
        self.writes = 0
        monkeypatch.setattr(drathix, "sdo_read_um", self.read)
        monkeypatch.setattr(drathix, "sdo_write_um", self.write)
        monkeypatch.setattr(time, "sleep", lambda s: (self.events.append(("sleep", s)), clock.sleep(s)))
        real_send = CanSocket.send
        monkeypatch.setattr(CanSocket, "send", lambda sock, frame: (
            self.events.append(("frame", frame.hex())), real_send(sock, frame))[1])

    def read(self, can_interface, node_id, index, subindex, timeout=None):
        self.events.append(("read", index, subindex, timeout))
        return self.mode

    def write(self, can_interface, node_id, index, subindex, value, size, timeout=None):
        position = self.writes
        self.writes += 1
        self.events.append(("write", index, value, size, timeout))
        if position in self.results:
            return self.results[position]
        return position not in self.refused


NMT_START_NODE_1 = ("frame", "0000000008000000" "0101000000000000")
SWITCH = [
    ("write", 0x450A, 1, 2, 0.2), ("sleep", 0.2),
    ("write", 0x2102, 20, 2, 0.2), ("sleep", 0.2),
    ("write", 0x450A, 0, 2, 0.2), ("sleep", 0.2),
    ("write", 0x4603, 1, 2, 0.3), ("sleep", 1.0),
]
AFTER_SWITCH = [
    NMT_START_NODE_1, ("sleep", 0.02),
    ("write", 0x4602, 1, 2, 0.2), ("sleep", 0.02),
    ("write", 0x450B, 100, 2, 0.2),
    ("write", 0x450C, 2, 2, 0.2),
    ("write", 0x6060, 3, 1, 0.2),
    ("write", 0x6083, 1000, 4, 0.2),
    ("write", 0x6084, 1000, 4, 0.2),
    ("write", 0x60FF, 0, 4, 0.2),
    ("write", 0x6040, 6, 2, 0.2),
    ("write", 0x6040, 7, 2, 0.2),
    ("write", 0x6040, 15, 2, 0.2),
]
READ_MODE = ("read", 0x2102, 0, 0.2)
FULL = [READ_MODE] + SWITCH + AFTER_SWITCH
WRITES = [i for i, e in enumerate(FULL) if e[0] == "write"]


def test_enable_with_the_switch(net, clock, monkeypatch):
    rec = Recorder(monkeypatch, clock, mode=0)
    assert drathix.enable_um_motor("can0", 1) is True
    assert rec.events == FULL


def test_enable_in_canopen_control_skips_the_switch(net, clock, monkeypatch):
    rec = Recorder(monkeypatch, clock, mode=20)
    assert drathix.enable_um_motor("can0", 1) is True
    assert rec.events == [READ_MODE] + AFTER_SWITCH


def test_unanswered_mode_read_runs_the_switch(net, clock, monkeypatch):
    rec = Recorder(monkeypatch, clock, mode=None)
    assert drathix.enable_um_motor("can0", 1) is True
    assert rec.events == FULL


CHECKED = [i for i in range(len(WRITES)) if FULL[WRITES[i]][1] not in (0x4603, 0x4602)]


@pytest.mark.parametrize("failing", CHECKED, ids=[f"{FULL[WRITES[i]][1]:04X}={FULL[WRITES[i]][2]}" for i in CHECKED])
def test_enable_stops_at_each_unconfirmed_checked_write(net, clock, monkeypatch, failing):
    rec = Recorder(monkeypatch, clock, mode=0, refused={failing})
    assert drathix.enable_um_motor("can0", 1) is False
    expected = FULL[:WRITES[failing] + 1]
    if FULL[WRITES[failing]][1:3] == (0x450A, 1):
        expected.append(("write", 0x450A, 0, 2, 0.08))  # the unlock may have taken: relocked, nothing more
    if FULL[WRITES[failing]][1] == 0x2102:
        expected.append(("write", 0x450A, 0, 2, 0.2))  # relocked, nothing more
    assert rec.events == expected


@pytest.mark.parametrize("ignored", [i for i in range(len(WRITES)) if i not in CHECKED])
def test_enable_goes_on_past_the_reboot_and_alarm_clear_results(net, clock, monkeypatch, ignored):
    rec = Recorder(monkeypatch, clock, mode=0, refused={ignored})
    assert drathix.enable_um_motor("can0", 1) is True
    assert rec.events == FULL


def test_enable_passes_its_arguments_and_timeout_and_reads_the_save_delay_at_call(net, clock, monkeypatch):
    monkeypatch.setattr(drathix, "SAVE_WRITE_DELAY_S", 0.5)
    net.interfaces.add("can3")
    rec = Recorder(monkeypatch, clock, mode=7)
    assert drathix.enable_um_motor("can3", 4, profile_accel_ms=300, profile_decel_ms=-1, can_watchdog_timeout_ms=50,
                                   can_watchdog_action=1, timeout=0.05) is True
    writes = [e[1:] for e in rec.events if e[0] == "write"]
    assert writes[5:] == [(0x450B, 50, 2, 0.05), (0x450C, 1, 2, 0.05), (0x6060, 3, 1, 0.05), (0x6083, 300, 4, 0.05),
                          (0x6084, -1, 4, 0.05), (0x60FF, 0, 4, 0.05), (0x6040, 6, 2, 0.05), (0x6040, 7, 2, 0.05),
                          (0x6040, 15, 2, 0.05)]
    assert writes[3] == (0x4603, 1, 2, 0.3)
    assert [e[1] for e in rec.events if e[0] == "sleep"] == [0.5, 0.5, 0.5, 1.0, 0.02, 0.02]
    assert ("frame", "0000000008000000" "0104000000000000") in rec.events


@pytest.mark.parametrize("setup, error", [
    (lambda net: net.interfaces.discard("can0"), OSError),       # the NMT bind: the OS error itself
    (lambda net: setattr(net, "refuse_send", OSError(errno.ENOBUFS, "No buffer space available")), OSError),
])
def test_nmt_failure_raises_after_closing_and_sends_nothing_more(net, clock, monkeypatch, setup, error):
    rec = Recorder(monkeypatch, clock, mode=20)
    setup(net)
    with pytest.raises(error) as info:
        drathix.enable_um_motor("can0", 1)
    assert type(info.value) is not RuntimeError
    assert rec.events == [("read", 0x2102, 0, 0.2)] + ([NMT_START_NODE_1] if net.refuse_send else [])
    assert len(net.sockets) == 1 and net.sockets[0].closed


@pytest.mark.parametrize("node_id, error", [(0, ValueError), (128, ValueError), (-1536, ValueError),
                                             (300, ValueError), (1.5, TypeError), (1.0, TypeError),
                                             ("1", TypeError)])
def test_nmt_start_refuses_a_node_id_off_the_bus_before_its_socket(net, clock, monkeypatch, node_id, error):
    # Even behind SDO functions that took the id: node 0 would start every drive on the bus.
    rec = Recorder(monkeypatch, clock, mode=20)
    with pytest.raises(error):
        drathix.enable_um_motor("can0", node_id)
    assert rec.events == [READ_MODE]
    assert net.log == [] and net.sockets == []


# ---- whole runs against the simulated drive ----

def test_enable_switches_reboots_and_enables_a_simulated_drive(net, drive, clock):
    drive.control_mode = 0
    assert drathix.enable_um_motor("can0", 1) is True
    net.settle()
    assert drive.control_mode == 20 and drive.reboots == 1 and drive.write_protect == 0
    assert drive.nmt_commands == [(1, 1)] and drive.nmt_state == "OPERATIONAL"
    assert (drive.state, drive.mode, drive.target_velocity) == ("OPERATION_ENABLED", 3, 0)
    assert drive.control_words == [6, 7, 15]
    [nmt] = net.frames(0x000)
    assert (nmt.dlc, nmt.data, nmt.extended) == (8, b"\x01\x01" + bytes(6), False)
    assert clock.sleeps == [0.2, 0.2, 0.2, 1.0, 0.02, 0.02]


def test_enable_of_a_drive_already_under_canopen_control(net, drive, clock):
    assert drathix.enable_um_motor("can0", 1) is True
    assert drive.reboots == 0
    assert net.log[1].can_id == 0x000  # the NMT start follows the mode read
    assert clock.sleeps == [0.02, 0.02]


def test_enable_of_an_absent_drive_ends_with_the_lock_after_the_unconfirmed_unlock(net, drive, clock):
    drive.silent = True
    assert drathix.enable_um_motor("can0", 1) is False
    assert [(f.can_id, f.data) for f in net.log] == [(0x601, bytes([0x40, 0x02, 0x21, 0, 0, 0, 0, 0])),
                                                     (0x601, bytes([0x2B, 0x0A, 0x45, 0, 1, 0, 0, 0])),
                                                     (0x601, bytes([0x2B, 0x0A, 0x45, 0, 0, 0, 0, 0]))]
    assert drive.reboots == 0 and clock.sleeps == []


@pytest.mark.parametrize("control_mode", [0, 20])
def test_enable_of_a_drive_whose_mode_answer_is_missed_switches_and_enables_it(net, drive, clock, control_mode):
    drive.control_mode = control_mode
    drive.silent_reads = {0x2102}
    assert drathix.enable_um_motor("can0", 1) is True
    net.settle()
    assert drive.reads == [] and drive.reboots == 1
    assert [w[:3:2] for w in drive.writes[:3]] == [(0x450A, 1), (0x2102, 20), (0x450A, 0)]
    assert (drive.control_mode, drive.write_protect) == (20, 0)
    assert drive.nmt_commands == [(1, 1)] and drive.nmt_state == "OPERATIONAL"
    assert (drive.state, drive.mode, drive.target_velocity) == ("OPERATION_ENABLED", 3, 0)
    assert clock.sleeps == [0.2, 0.2, 0.2, 1.0, 0.02, 0.02]


def test_refused_control_mode_relocks_and_does_not_reboot(net, drive):
    drive.control_mode = 0
    drive.refused_objects = {0x2102}
    assert drathix.enable_um_motor("can0", 1) is False
    assert drive.writes == [(0x450A, 0, 1), (0x450A, 0, 0)]
    assert drive.reboots == 0 and drive.control_mode == 0


def test_refused_deceleration_stops_before_target_and_control_words(net, drive):
    drive.refused_objects = {0x6084}
    assert drathix.enable_um_motor("can0", 1) is False
    assert [w[0] for w in drive.writes][-2:] == [0x6060, 0x6083]
    assert drive.control_words == []


def test_float_ramp_raises_the_host_type_error_after_the_earlier_writes(net, drive):
    with pytest.raises(TypeError):
        drathix.enable_um_motor("can0", 1, profile_accel_ms=1000.0)
    assert [w[0] for w in drive.writes][-1] == 0x6060


# ---- speed ----

@pytest.mark.parametrize("speed, limit, written", [
    (500, 330, 3300),
    (-500, 330, 0xFFFFF31C),
    (100, 330, 1000),
    (12.25, 330, 122),
    (12.35, 330, 124),
    (0.05, 330, 0),
    (0.25, 330, 2),
    (-0.25, 330, 0xFFFFFFFE),
    (0, 330, 0),
    (math.inf, 330, 3300),
    (-math.inf, 330, 0xFFFFF31C),
    ("12.5", 330, 125),
    (True, 330, 10),
    (50, 20.5, 205),
    # a zero limit writes every speed as 0; an infinite one caps nothing
    (0, 0, 0),
    (5, math.inf, 50),
])
def test_speed_target_written(net, clock, monkeypatch, speed, limit, written):
    rec = Recorder(monkeypatch, clock)
    assert drathix.set_um_motor_speed_rpm("can0", 1, speed, limit) is True
    assert rec.events == [("write", 0x60FF, written, 4, 0.08), ("write", 0x6040, 15, 2, 0.08)]


@pytest.mark.parametrize("speed_rads, written", [(2 * math.pi, 600), (40, 3300), (-40, 0xFFFFF31C), (0, 0)])
def test_speed_in_rad_per_second(net, clock, monkeypatch, speed_rads, written):
    rec = Recorder(monkeypatch, clock)
    assert drathix.set_um_motor_speed_rads("can0", 1, speed_rads) is True
    assert rec.events[0] == ("write", 0x60FF, written, 4, 0.08)


@pytest.mark.parametrize("speed_rads, text", [
    ("1", "can't multiply sequence by non-int of type 'float'"),
    (None, "unsupported operand type(s) for *: 'NoneType' and 'float'"),
])
def test_rad_per_second_refuses_what_the_host_cannot_multiply(net, clock, monkeypatch, speed_rads, text):
    rec = Recorder(monkeypatch, clock)
    with pytest.raises(TypeError) as info:
        drathix.set_um_motor_speed_rads("can0", 1, speed_rads)
    assert str(info.value) == text
    assert rec.events == []


def test_rad_per_second_goes_through_the_rpm_command_as_the_module_holds_it(monkeypatch):
    calls = []
    monkeypatch.setattr(drathix, "set_um_motor_speed_rpm", lambda *args: calls.append(args) or "result")
    assert drathix.set_um_motor_speed_rads("can4", 2, math.pi, 100, 0.5) == "result"
    assert calls == [("can4", 2, (math.pi * 60.0) / (2.0 * math.pi), 100, 0.5)]  # the host's order of operations


@pytest.mark.parametrize("speed, limit, error, text", [
    (0, -10, ValueError, None),          # would have sent 10 rpm for a stop
    (5, math.nan, ValueError, None),
    (3e8, 1e9, ValueError, None),        # 0.1 rpm value beyond 32 bits
    (-3e8, 1e9, ValueError, None),
    (math.nan, 330, ValueError, "cannot convert float NaN to integer"),
    ("fast", 330, ValueError, "could not convert string to float: 'fast'"),
    (None, 330, TypeError, "float() argument must be a string or a real number, not 'NoneType'"),
    # the lower bound is the limit's negation: the host's unary minus refuses text
    (5, "330", TypeError, "bad operand type for unary -: 'str'"),
])
def test_speed_refused_before_anything_is_sent(net, clock, monkeypatch, speed, limit, error, text):
    rec = Recorder(monkeypatch, clock)
    with pytest.raises(error) as info:
        drathix.set_um_motor_speed_rpm("can0", 1, speed, limit)
    if text is not None:
        assert str(info.value) == text
    assert rec.events == []


def test_speed_results(net, clock, monkeypatch):
    rec = Recorder(monkeypatch, clock, refused={0})
    assert drathix.set_um_motor_speed_rpm("can0", 1, 10) is False
    assert len(rec.events) == 1  # no control word after an unconfirmed target
    rec = Recorder(monkeypatch, clock, refused={1})
    assert drathix.set_um_motor_speed_rpm("can0", 1, 10) is False
    rec = Recorder(monkeypatch, clock, results={1: "confirmed"})
    assert drathix.set_um_motor_speed_rpm("can0", 1, 10) == "confirmed"  # the last result, unchanged


def test_speed_bytes_on_the_wire(net, drive):
    assert drathix.set_um_motor_speed_rpm("can0", 1, 500) is True
    assert drathix.set_um_motor_speed_rpm("can0", 1, -500) is True
    targets = [f.data[4:] for f in net.log if f.data[:3] == bytes([0x23, 0xFF, 0x60])]
    assert targets == [bytes.fromhex("E40C0000"), bytes.fromhex("1CF3FFFF")]
    assert drive.target_velocity == -3300


SPEED_LIMITS = {
    "zero limit, forward": (500, 0, 0, None),
    "zero limit, reverse": (-500, 0.0, 0, None),
    "zero limit, infinite speed": (math.inf, 0, 0, None),
    "zero limit, minus infinite speed": (-math.inf, 0, 0, None),
    "negative zero limit": (12.5, -0.0, 0, None),
    "no cap, forward": (5000, math.inf, 50000, None),
    "no cap, reverse": (-5000, math.inf, -50000, None),
    "no cap, rounding to even": (0.25, math.inf, 2, None),
    "negative limit": (0, -10, None, ValueError),
    "minus infinite limit": (0, -math.inf, None, ValueError),
    "NaN limit": (5, math.nan, None, ValueError),
    "no cap, beyond 32 bits": (3e8, math.inf, None, ValueError),
    "no cap, below 32 bits": (-3e8, math.inf, None, ValueError),
    "no cap, infinite speed": (math.inf, math.inf, None, ValueError),
}


@pytest.mark.parametrize("speed, limit, target, error", SPEED_LIMITS.values(), ids=SPEED_LIMITS.keys())
def test_speed_limit_on_a_simulated_drive(net, drive, speed, limit, target, error):
    drive.target_velocity = 777
    if error is not None:
        with pytest.raises(error):
            drathix.set_um_motor_speed_rpm("can0", 1, speed, limit)
        assert net.log == [] and net.sockets == []
        assert drive.writes == [] and drive.target_velocity == 777
        return
    assert drathix.set_um_motor_speed_rpm("can0", 1, speed, limit) is True
    assert [(f.can_id, f.data) for f in net.log] == [
        (0x601, bytes([0x23, 0xFF, 0x60, 0]) + (target & 0xFFFFFFFF).to_bytes(4, "little")),
        (0x601, bytes([0x2B, 0x40, 0x60, 0, 15, 0, 0, 0])),
    ]
    assert drive.target_velocity == target


@pytest.mark.parametrize("speed_rads, limit, target", [(40, 0, 0), (-40, 0, 0), (40, math.inf, 3820)])
def test_rad_per_second_speed_limit_on_a_simulated_drive(net, drive, speed_rads, limit, target):
    drive.target_velocity = 777
    assert drathix.set_um_motor_speed_rads("can0", 1, speed_rads, limit) is True
    assert drive.target_velocity == target


# ---- stop, disable, alarm clear, ramps ----

COMMANDS = {
    "stop": (lambda: drathix.stop_um_motor("can0", 1), [("write", 0x60FF, 0, 4, 0.08)]),
    "disable": (lambda: drathix.disable_um_motor("can0", 1),
                [("write", 0x60FF, 0, 4, 0.2), ("sleep", 0.03), ("write", 0x6040, 7, 2, 0.2)]),
    "alarm clear": (lambda: drathix.clear_um_motor_alarm("can0", 1),
                    [("write", 0x4602, 1, 2, 0.2), ("write", 0x6040, 0x80, 2, 0.2)]),
    "ramps": (lambda: drathix.set_um_motor_profile_params("can0", 1),
              [("write", 0x6083, 1000, 4, 0.2), ("write", 0x6084, 1000, 4, 0.2)]),
    "ramps given": (lambda: drathix.set_um_motor_profile_params("can0", 1, 250, 400, timeout=0.1),
                    [("write", 0x6083, 250, 4, 0.1), ("write", 0x6084, 400, 4, 0.1)]),
}


@pytest.mark.parametrize("call, events", COMMANDS.values(), ids=COMMANDS.keys())
def test_command_writes_and_last_result(net, clock, monkeypatch, call, events):
    writes = sum(e[0] == "write" for e in events)
    rec = Recorder(monkeypatch, clock, results={writes - 1: "last"})
    assert call() == "last"
    assert rec.events == events


@pytest.mark.parametrize("call, events", [COMMANDS["alarm clear"], COMMANDS["ramps"]], ids=["alarm clear", "ramps"])
def test_command_stops_after_an_unconfirmed_first_write(net, clock, monkeypatch, call, events):
    rec = Recorder(monkeypatch, clock, refused={0})
    assert call() is False
    assert rec.events == events[:1]


def test_disable_sends_the_control_word_whatever_the_target_answered(net, clock, monkeypatch):
    rec = Recorder(monkeypatch, clock, refused={0})
    assert drathix.disable_um_motor("can0", 1) is True
    assert rec.events == COMMANDS["disable"][1]


def test_default_timeouts():
    defaults = {name: inspect.signature(getattr(drathix, name)).parameters["timeout"].default
                for name in ("enable_um_motor", "set_um_motor_speed_rpm", "set_um_motor_speed_rads", "stop_um_motor",
                             "disable_um_motor", "clear_um_motor_alarm", "set_um_motor_profile_params")}
    assert defaults == {"enable_um_motor": 0.2, "set_um_motor_speed_rpm": 0.08, "set_um_motor_speed_rads": 0.08,
                        "stop_um_motor": 0.08, "disable_um_motor": 0.2, "clear_um_motor_alarm": 0.2,
                        "set_um_motor_profile_params": 0.2}


@pytest.mark.parametrize("name, first_line", [
    ("enable_um_motor", "使能 UM 电机（Profile Velocity 模式）"),
    ("set_um_motor_speed_rpm", "设置 UM 电机目标速度（RPM）"),
    ("set_um_motor_speed_rads", "设置 UM 电机目标速度（rad/s）"),
    ("stop_um_motor", "停止 UM 电机（设置目标速度为 0）"),
    ("disable_um_motor", "失能 UM 电机"),
    ("clear_um_motor_alarm", "清除 UM 电机报警"),
    ("set_um_motor_profile_params", "设置 UM 电机加减速参数"),
])
def test_help_text_first_line(name, first_line):
    assert getattr(drathix, name).__doc__.splitlines()[0] == first_line


def test_commands_on_a_simulated_drive(net, drive):
    assert drathix.enable_um_motor("can0", 1) is True
    assert drathix.set_um_motor_speed_rads("can0", 1, 2 * math.pi) is True
    assert drive.target_velocity == 600
    assert drathix.stop_um_motor("can0", 1) is True
    assert (drive.target_velocity, drive.state) == (0, "OPERATION_ENABLED")  # still enabled
    assert drathix.set_um_motor_profile_params("can0", 1, 500, 600) is True
    assert drathix.disable_um_motor("can0", 1) is True
    assert drive.state == "SWITCHED_ON"
    drive.alarm_code, drive.state = 7, "FAULT"
    assert drathix.clear_um_motor_alarm("can0", 1) is True
    assert (drive.alarm_code, drive.state) == (0, "SWITCH_ON_DISABLED")


def test_silent_drive_fails_commands_without_the_second_write(net, drive):
    drive.silent = True
    assert drathix.set_um_motor_speed_rpm("can0", 1, 10) is False
    assert drathix.clear_um_motor_alarm("can0", 1) is False
    assert len(net.log) == 2


@pytest.mark.parametrize("call", [c for c, _ in COMMANDS.values()] + [
    lambda: drathix.set_um_motor_speed_rpm("can0", 1, 10), lambda: drathix.enable_um_motor("can0", 1)])
def test_unbindable_interface_raises_from_the_first_transfer(net, call):
    net.interfaces.clear()
    with pytest.raises(RuntimeError, match="^无法绑定 CAN 接口 can0: "):
        call()
    assert len(net.sockets) == 1 and net.log == []
