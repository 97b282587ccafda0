"""move_to_limit and move_to_position_smooth against a joint between two end stops."""
import inspect
import re

import pytest

from nimbrel_driver import exceptions
from nimbrel_driver._lib import merrowin, quobrin, sabrint, vastrel
from merrowin_helpers import (MIT, MODEL, STATUS, STOP, bus, clock, interrupt_sleep, joint,  # noqa: F401
                              log)
from sim.end_stop_joint import request_types
from sim.log_recorder import LogRecorder


class Rig:
    """Stands in for the services: scripted status records (None: a failed read), recorded commands and stops."""

    def __init__(self, monkeypatch, records):
        self.records = iter(records)
        self.calls = []
        self.fail_stop = None
        monkeypatch.setattr(merrowin, "get_motor_status_readonly", self.status)
        monkeypatch.setattr(merrowin, "mit_motion_control", self.command)
        monkeypatch.setattr(merrowin, "disable_motor", self.stop)

    def status(self, *args, **kwargs):
        self.calls.append(("status", args, kwargs))
        record = next(self.records)
        if isinstance(record, BaseException):
            raise record
        return (0, record) if record is not None else (1, None)

    def command(self, *args, **kwargs):
        self.calls.append(("mit", args, kwargs))
        return 0, [0] * 8, 0

    def stop(self, *args, **kwargs):
        self.calls.append(("stop", args, kwargs))
        if self.fail_stop is not None:
            raise self.fail_stop
        return 0

    def names(self):
        return [name for name, _, _ in self.calls]


def at(*angles, velocity=0.0, torque=2.5):
    return [{"angle": a, "velocity": velocity, "torque": torque} for a in angles]


def test_module_exposes_its_services():
    assert merrowin.enable_motor is quobrin.enable_motor
    assert merrowin.disable_motor is quobrin.disable_motor
    assert merrowin.get_motor_status_readonly is quobrin.get_motor_status_readonly
    assert merrowin.set_motor_zero is quobrin.set_motor_zero
    assert merrowin.mit_motion_control is vastrel.mit_motion_control
    assert merrowin.log_output is sabrint.log_output
    assert merrowin.CANTimeoutError is exceptions.CANTimeoutError
    assert merrowin.MotorTimeoutError is exceptions.MotorTimeoutError
    assert str(inspect.signature(merrowin.move_to_position_smooth)) == (
        "(bus, motor_id, target_position, kp=5.0, kd=1.0, duration=2.0, component_type=None, side=None, "
        "motor_model=None, verbose=False, log=None)")


# ---- move_to_limit on the simulated joint --------------------------------------------------------

@pytest.mark.parametrize("direction, stop", [(1, 1.5), (-1, -1.0)])
def test_finds_the_end_stop(joint, bus, clock, direction, stop):
    angle = merrowin.move_to_limit(bus, 1, direction, motor_model=MODEL)
    assert angle == pytest.approx(stop, abs=1e-3)
    assert joint.angle == stop
    for command in joint.mit_commands:
        assert command["velocity"] == pytest.approx(0.5 * direction, abs=1e-3)
        assert command["torque"] == pytest.approx(2.0 * direction, abs=5e-3)
        assert command["kp"] == 0.0 and command["kd"] == pytest.approx(1.0, abs=1e-3)
        assert command["position"] == pytest.approx(0.0, abs=1e-3)
    types = request_types(bus.sent)
    # one status read before the loop, then command and status per cycle; no stop once found
    assert types == [STATUS] + [MIT, STATUS] * len(joint.mit_commands)
    # the cycle that finds the limit returns without its pause
    assert clock.sleeps == [0.05] * (len(joint.mit_commands) - 1)


@pytest.mark.parametrize("direction", [1, -1])
def test_timeout_toward_either_limit_stops_the_motor(joint, bus, clock, log, direction):
    joint.mechanical_limits = (-9.0, 9.0)
    start = clock.time()
    assert merrowin.move_to_limit(bus, 1, direction, max_duration=2.0, motor_model=MODEL, verbose=True,
                                  log=log) is None
    assert clock.time() - start >= 2.0
    # the stop follows the time-out report, and reports itself
    assert log.lines[-2:] == [("WARNING", "  超时！未能在 2.0 秒内到达限位"), ("SUCCESS", "电机ID 1: 停止成功")]
    types = request_types(bus.sent)
    assert types[-1] == STOP and types.count(STOP) == 1
    assert set(types[:-1]) == {MIT, STATUS}
    assert joint.mode == 0   # the stop took: the joint no longer pushes


@pytest.mark.parametrize("max_duration", [0, -1.0])
def test_no_budget_sends_no_command(joint, bus, log, max_duration):
    assert merrowin.move_to_limit(bus, 1, 1, max_duration=max_duration, motor_model=MODEL, verbose=True,
                                  log=log) is None
    assert request_types(bus.sent) == [STATUS, STOP]
    assert [line for _, line in log.lines][:1] == ["开始移动到正向限位"]
    assert ("WARNING", f"  超时！未能在 {max_duration} 秒内到达限位") in log.lines


def test_joint_already_on_its_stop_never_starts_detection(bus, joint, log):
    joint.angle = 1.5
    assert merrowin.move_to_limit(bus, 1, 1, max_duration=1.0, motor_model=MODEL, verbose=True, log=log) is None
    words = {line.split("] ")[1].split(" |")[0] for _, line in log.lines if line.startswith("  [")}
    assert words == {"启动中"}


def test_silent_status_reads_still_command_every_cycle(joint, bus, clock, log):
    joint.silent_types = {MIT, STATUS}
    assert merrowin.move_to_limit(bus, 1, 1, max_duration=1.0, motor_model=MODEL, verbose=True, log=log) is None
    assert not [line for _, line in log.lines if line.startswith("  [")]
    assert len(joint.mit_commands) >= 6     # 0.1 s wait + 0.05 s pause per cycle
    assert request_types(bus.sent)[-1] == STOP


def test_quiet_search_writes_nothing(bus, log, capsys):
    merrowin.move_to_limit(bus, 1, 1, motor_model=MODEL, log=log)
    merrowin.move_to_limit(bus, 1, 1, max_duration=0.2, motor_model=MODEL, log=log)
    assert log.lines == [] and capsys.readouterr().out == ""


def test_selectors_and_reads_as_passed(monkeypatch, clock):
    rig = Rig(monkeypatch, [None] * 10)
    merrowin.move_to_limit("bus", 7, -1, 3.0, 0.25, max_duration=0.1, component_type="arm", side="left",
                           motor_model="RS03", verbose=False)
    name, args, kwargs = rig.calls[0]
    assert (name, args, kwargs) == ("status", ("bus", 7, "arm", "left", "RS03"), {"timeout": 0.1})
    name, args, kwargs = rig.calls[1]
    assert (name, args, kwargs) == ("mit", ("bus",), {
        "motor_id": 7, "velocity": -0.25, "torque": -3.0, "kp": 0.0, "kd": 1.0, "component_type": "arm",
        "side": "left", "motor_model": "RS03", "verbose": False})
    assert rig.calls[-1] == ("stop", ("bus",), {"motor_id": 7, "verbose": False, "log": None})


# ---- messages, on scripted status records ------------------------------------------------------

def test_messages_of_a_search(monkeypatch, clock, log):
    records = [{"angle": 0.12345}] + at(0.17, velocity=0.5, torque=2.0) + at(0.3, 0.3, 0.3, 0.3, 0.3)
    rig = Rig(monkeypatch, records)
    assert merrowin.move_to_limit("bus", 1, 1, verbose=True, log=log) == 0.3
    lines = [line for _, line in log.lines]
    assert lines[:3] == ["开始移动到正向限位", "  起始位置: 0.1235 rad", "  控制参数: 速度=0.50 rad/s, 力矩=2.00 Nm"]
    # the elapsed time, one decimal, is left out of the comparison
    elapsed = [re.match(r"  \[(\d+\.\d)s\] ", line) for line in lines]
    lines = [line[match.end():] if match else line for line, match in zip(lines, elapsed)]
    assert lines[3] == "启动中 | 角度:   0.170 rad | 速度:  0.500 rad/s | 力矩:  2.000 Nm | 行程:  0.047 rad"
    assert lines[4] == "  已运动 0.177 rad，开始检测限位"
    assert lines[5] == "运行中 | 角度:   0.300 rad | 速度:  0.000 rad/s | 力矩:  2.500 Nm | 行程:  0.177 rad"
    assert lines[9] == "到位 | 角度:   0.300 rad | 速度:  0.000 rad/s | 力矩:  2.500 Nm | 行程:  0.177 rad"
    assert [float(m[1]) for m in elapsed if m] == pytest.approx([0.0, 0.05, 0.1, 0.15, 0.2, 0.25], abs=0.051)
    assert log.lines[10] == ("SUCCESS", "  到达限位！位置: 0.3000 rad")
    assert len(log.lines) == 11 and rig.names().count("stop") == 0


@pytest.mark.parametrize("direction, wording, velocity", [
    (-1, "开始移动到负向限位", "速度=-0.50 rad/s, 力矩=2.00 Nm"),
    (0, "开始移动到负向限位", "速度=0.00 rad/s, 力矩=2.00 Nm"),
    (2, "开始移动到正向限位", "速度=1.00 rad/s, 力矩=2.00 Nm"),
])
def test_direction_wording(monkeypatch, clock, log, direction, wording, velocity):
    Rig(monkeypatch, [None])
    merrowin.move_to_limit("bus", 1, direction, max_duration=0, verbose=True, log=log)
    assert [line for _, line in log.lines][:3] == [wording, "  起始位置: 0.0000 rad", f"  控制参数: {velocity}"]


def test_failed_first_read_measures_travel_from_zero(monkeypatch, clock, log):
    Rig(monkeypatch, [None] + at(0.5, 0.5, 0.5, 0.5, 0.5, torque=3.0))
    assert merrowin.move_to_limit("bus", 1, 1, verbose=True, log=log) == 0.5
    assert ("INFO", "  已运动 0.500 rad，开始检测限位") in log.lines


def test_samples_before_the_travel_threshold_stay_out_of_the_window(monkeypatch, clock):
    seen = []

    class Spy(merrowin.LimitDetector):
        def check_limit_reached(self, angle, velocity, torque):
            seen.append(angle)
            return super().check_limit_reached(angle, velocity, torque)

    monkeypatch.setattr(merrowin, "LimitDetector", Spy)
    Rig(monkeypatch, at(0.0, 0.05, 0.1, 0.15, 0.15, 0.15, 0.15, 0.15))
    assert merrowin.move_to_limit("bus", 1, 1) == 0.15
    assert seen == [0.15] * 5


def test_record_without_values_reads_zero(monkeypatch, clock, log):
    Rig(monkeypatch, [{"angle": 1.0}] + [{}] * 5)
    # 0.0 found at the limit counts as an angle, not as "no limit"
    assert merrowin.move_to_limit("bus", 1, 1, torque_threshold=-1.0, verbose=True, log=log) == 0.0
    assert log.lines[3:5] == [
        ("INFO", "  已运动 1.000 rad，开始检测限位"),
        ("INFO", "  [0.0s] 运行中 | 角度:   0.000 rad | 速度:  0.000 rad/s | 力矩:  0.000 Nm | 行程:  1.000 rad")]
    assert clock.sleeps == [0.05] * 4


# ---- interruption, errors and the stop ---------------------------------------------------------

def interrupting_sleep(clock, monkeypatch, at_call):
    interrupt_sleep(clock, monkeypatch, lambda pauses: len(pauses) == at_call)


def test_interrupt_during_a_pause_ends_the_search(joint, bus, clock, monkeypatch, log):
    interrupting_sleep(clock, monkeypatch, 3)
    assert merrowin.move_to_limit(bus, 1, 1, motor_model=MODEL, verbose=True, log=log) is None
    assert log.lines[-2:] == [("WARNING", "  用户中断"), ("SUCCESS", "电机ID 1: 停止成功")]
    assert request_types(bus.sent) == [STATUS] + [MIT, STATUS] * 3 + [STOP]


def test_interrupt_during_a_status_read_ends_the_search(joint, bus, monkeypatch):
    answer = bus.responder
    status_requests = []

    def responder(msg):
        if msg.arbitration_id >> 24 == STATUS:
            status_requests.append(msg)
            if len(status_requests) == 4:
                raise KeyboardInterrupt
        return answer(msg)

    bus.responder = responder
    assert merrowin.move_to_limit(bus, 1, 1, motor_model=MODEL) is None
    assert request_types(bus.sent)[-2:] == [STATUS, STOP]


def test_interrupt_before_the_loop_reaches_the_caller(monkeypatch, clock):
    rig = Rig(monkeypatch, [KeyboardInterrupt()])
    with pytest.raises(KeyboardInterrupt):
        merrowin.move_to_limit("bus", 1, 1)
    assert rig.names() == ["status"]


def test_interrupt_after_the_limit_keeps_the_angle(monkeypatch, clock):
    Rig(monkeypatch, at(0.0, 0.5, 0.5, 0.5, 0.5, 0.5))

    def log(message, level):
        if message.startswith("  到达限位"):
            raise KeyboardInterrupt

    assert merrowin.move_to_limit("bus", 1, 1, verbose=True, log=log) == 0.5


def test_other_errors_propagate_after_one_stop(monkeypatch, clock):
    rig = Rig(monkeypatch, at(0.0, 0.1) + [exceptions.CANTransmissionError("no bus")])
    with pytest.raises(exceptions.CANTransmissionError, match="no bus"):
        merrowin.move_to_limit("bus", 1, 1)
    assert rig.names()[-2:] == ["status", "stop"] and rig.names().count("stop") == 1


class FailingLog(LogRecorder):
    """Records every line; the first line that starts with `prefix` raises `error` instead of returning."""

    def __init__(self, prefix, error):
        super().__init__()
        self.prefix, self.error = prefix, error

    def __call__(self, message, level):
        super().__call__(message, level)
        if self.prefix is not None and message.startswith(self.prefix):
            self.prefix = None
            raise self.error


# Ways out of a search after its first command, other than a found limit.
WAYS_OUT = {
    "log fails at a progress line": {"log_fails": "  ["},
    "log fails at the found limit": {"log_fails": "  到达限位"},
    "log fails at the time-out": {"log_fails": "  超时", "max_duration": 1.0},
    "log fails at the interruption": {"log_fails": "  用户中断", "pause_raises": KeyboardInterrupt()},
    "status request refused": {"refuse": STATUS},
    "command refused": {"refuse": MIT},
    "exit request in a pause": {"pause_raises": SystemExit(3)},
}


@pytest.mark.parametrize("stop_refused", [False, True], ids=["stop taken", "stop refused"])
@pytest.mark.parametrize("way_out", WAYS_OUT)
def test_every_failed_way_out_stops_the_joint_once(joint, bus, clock, monkeypatch, way_out, stop_refused):
    case = WAYS_OUT[way_out]
    error = RuntimeError("log closed")
    log = FailingLog(case.get("log_fails"), error)
    if "pause_raises" in case:
        interrupt_sleep(clock, monkeypatch, lambda pauses: len(pauses) == 3, case["pause_raises"])
        if "log_fails" not in case:
            error = case["pause_raises"]
    if "refuse" in case:
        bus.refuse_after[case["refuse"]] = 4
    if stop_refused:
        bus.refuse_after[STOP] = 0

    with pytest.raises(BaseException) as raised:
        merrowin.move_to_limit(bus, 1, 1, max_duration=case.get("max_duration", 15.0), motor_model=MODEL,
                               verbose=True, log=log)
    if "refuse" in case:
        # the refused request's error, not the stop's
        assert type(raised.value) is exceptions.CANTransmissionError
        refused_id = re.match(r"CAN message send failed \(ID: 0x([0-9A-F]{8})\)", str(raised.value))[1]
        assert int(refused_id, 16) >> 24 == case["refuse"]
    else:
        assert raised.value is error        # unchanged, whatever the stop did
    attempts = request_types(m for kind, m in bus.events if kind == "send")
    assert attempts.count(STOP) == 1 and attempts[-1] == STOP
    assert MIT in attempts
    if not stop_refused:
        assert request_types(bus.sent)[-1] == STOP and joint.mode == 0
        assert log.lines[-1] == ("SUCCESS", "电机ID 1: 停止成功")


@pytest.mark.parametrize("failure", [exceptions.CANTransmissionError("stop lost"), ValueError("x")])
@pytest.mark.parametrize("interrupt", [False, True])
def test_a_failing_stop_keeps_the_outcome(monkeypatch, clock, failure, interrupt):
    rig = Rig(monkeypatch, [None] * 50)
    rig.fail_stop = failure
    if interrupt:
        interrupting_sleep(clock, monkeypatch, 2)
    assert merrowin.move_to_limit("bus", 1, 1, max_duration=0.5) is None
    assert rig.names()[-1] == "stop"


# ---- move_to_position_smooth -------------------------------------------------------------------

def test_hold_commands_the_full_target_with_low_gains(joint, bus, clock):
    assert merrowin.move_to_position_smooth(bus, 1, 0.25, duration=0.2, motor_model=MODEL) is True
    assert request_types(bus.sent) == [MIT] * 10
    assert clock.sleeps == [0.02] * 10
    for command in joint.mit_commands:
        assert command["position"] == pytest.approx(0.25, abs=1e-3)
        assert command["kp"] == pytest.approx(5.0, abs=0.1) and command["kd"] == pytest.approx(1.0, abs=1e-3)
        assert command["velocity"] == pytest.approx(0.0, abs=1e-3)
        assert command["torque"] == pytest.approx(0.0, abs=5e-3)
    assert joint.angle == pytest.approx(0.25, abs=1e-3)


def test_hold_reports_when_verbose(joint, bus, log):
    merrowin.move_to_position_smooth(bus, 1, 0.25, kp=20.0, duration=0.1, motor_model=MODEL, verbose=True, log=log)
    assert log.lines[0] == ("INFO", "正在移动到位置 0.2500 rad")
    assert log.lines[-1] == ("SUCCESS", "  到达目标位置")
    progress = log.lines[1:-1]
    assert progress and all(level == "INFO" for level, _ in progress)
    first = re.fullmatch(r"  当前位置: ( [0-9.]{6}) rad \| 误差: ([0-9.]{6}) rad", progress[0][1])
    assert float(first[1]) == pytest.approx(0.2, abs=1e-3) and float(first[2]) == pytest.approx(0.05, abs=1e-3)
    assert request_types(bus.sent)[:2] == [MIT, STATUS]


def test_hold_without_status_replies(joint, bus, clock, log):
    joint.silent_types = {MIT, STATUS}
    merrowin.move_to_position_smooth(bus, 1, 0.25, duration=0.3, motor_model=MODEL, verbose=True, log=log)
    assert [line for _, line in log.lines] == ["正在移动到位置 0.2500 rad", "  到达目标位置"]
    assert request_types(bus.sent).count(MIT) == 3   # each cycle waits 0.1 s for the silent status


@pytest.mark.parametrize("duration", [0, -2.0])
def test_hold_without_time_sends_nothing(monkeypatch, clock, log, duration):
    rig = Rig(monkeypatch, [])
    assert merrowin.move_to_position_smooth("bus", 1, -0.5, duration=duration, verbose=True, log=log) is True
    assert rig.calls == []
    assert [line for _, line in log.lines] == ["正在移动到位置 -0.5000 rad", "  到达目标位置"]


def test_hold_calls_as_passed(monkeypatch, clock, log):
    rig = Rig(monkeypatch, [{}])
    merrowin.move_to_position_smooth("bus", 3, 0.5, 8.0, 0.5, 0.01, "head", None, "RS00", 1, log)
    assert rig.calls[0] == ("mit", ("bus",), {"motor_id": 3, "position": 0.5, "kp": 8.0, "kd": 0.5,
                                              "component_type": "head", "side": None, "motor_model": "RS00",
                                              "verbose": False})
    assert rig.calls[1] == ("status", ("bus", 3, "head", None, "RS00"), {"timeout": 0.1})
    # a record without an angle reads 0.0
    assert ("INFO", "  当前位置:  0.0000 rad | 误差: 0.5000 rad") in log.lines


def test_hold_errors_propagate(monkeypatch, clock):
    def refuse(*args, **kwargs):
        raise exceptions.CANTransmissionError("send failed")

    monkeypatch.setattr(merrowin, "mit_motion_control", refuse)
    with pytest.raises(exceptions.CANTransmissionError):
        merrowin.move_to_position_smooth("bus", 1, 0.0)
