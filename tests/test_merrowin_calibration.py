"""auto_calibrate_zero: the whole sequence on a joint between two end stops, and its failures."""
import inspect
import re

import pytest

from nimbrel_driver import exceptions
from nimbrel_driver._lib import merrowin, quobrin
from merrowin_helpers import (ENABLE, MIT, MODEL, SET_ZERO, STATUS, STOP, bus, clock,  # noqa: F401
                              interrupt_sleep, joint, log)
from sim.end_stop_joint import request_types

LETTERS = {MIT: "M", STATUS: "S", ENABLE: "E", STOP: "X", SET_ZERO: "Z"}
RULE = "=" * 80
CYCLE_PAUSES = (0.05, 0.02)


def traffic(bus):
    """The requests sent, one letter each: E enable, M MIT, S status, X stop, Z set zero."""
    return "".join(LETTERS[t] for t in request_types(bus.sent))


def step_pauses(clock):
    return [s for s in clock.sleeps if s not in CYCLE_PAUSES]


class Services:
    """Stands in for the searches, the hold and the motor operations; records every call in order."""

    def __init__(self, monkeypatch, limits=None, zero_result=0):
        self.limits = {1: 1.5, -1: -0.5} if limits is None else limits
        self.zero_result = zero_result
        self.calls = []
        self.failures = {}
        for name in ("enable_motor", "disable_motor", "set_motor_zero", "move_to_limit", "move_to_position_smooth"):
            monkeypatch.setattr(merrowin, name, self._recorder(name))

    def _recorder(self, name):
        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            failure = self.failures.get(name)
            if failure is not None:
                raise failure
            if name == "move_to_limit":
                return self.limits[kwargs["direction"]]
            if name == "set_motor_zero":
                return self.zero_result
            return True if name == "move_to_position_smooth" else 0
        return call

    def names(self):
        return [name for name, _, _ in self.calls]


def texts(log):
    return [message for _, message in log.lines]


# ---- on the simulated joint --------------------------------------------------------------------

def test_full_calibration_finds_both_stops_and_zeroes_between_them(joint, bus, clock):
    success, zero, pos_limit, neg_limit = merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL)
    assert success is True
    assert pos_limit == pytest.approx(1.5, abs=1e-3)
    assert neg_limit == pytest.approx(-1.0, abs=1e-3)
    assert zero == (pos_limit + neg_limit) * 0.5
    # held at the midpoint and zeroed there: the end stops now lie symmetric about the new zero
    assert joint.angle == 0.0
    assert joint.end_stops == pytest.approx((-1.25, 1.25), abs=2e-3)
    assert step_pauses(clock) == [0.5, 1.0, 0.5, 0.5, 0.1, 0.2, 0.5]
    # enable; positive search; negative search; hold; disable; the zero setting's stop, zero and read-back
    assert re.fullmatch(r"E(S(MS)+){2}M+XXZS", traffic(bus))
    searches = [c for c in joint.mit_commands if c["kp"] == 0.0]
    signs = [c["velocity"] > 0 for c in searches]
    assert signs == sorted(signs, reverse=True) and True in signs and False in signs


def test_verbose_calibration_reports_each_step(joint, bus, clock, log, capsys):
    merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL, verbose=True, log=log)
    own = [line for line in log.lines
           if line[1] == RULE or re.match(r"\[步骤|标定|自动|配置|  (电机ID|控制|角度阈值|速度阈值|力矩阈值|正向|负向|中点|运动)|零点标定", line[1])]
    assert own[:11] == [("INFO", RULE), ("INFO", "自动零点标定程序"), ("INFO", RULE), ("INFO", "配置参数："),
                        ("INFO", "  电机ID: 1"), ("INFO", "  控制力矩: 2.0 Nm"), ("INFO", "  控制速度: 0.5 rad/s"),
                        ("INFO", "  角度阈值: 0.01 rad"), ("INFO", "  速度阈值: 0.1 rad/s"),
                        ("INFO", "  力矩阈值: 1.0 Nm"), ("INFO", RULE)]
    steps = [message for _, message in own if message.startswith("[步骤")]
    assert steps == ["[步骤1] 使能电机 1", "[步骤2] 移动到正向限位", "[步骤3] 移动到负向限位", "[步骤4] 移动到中点位置",
                     "[步骤5] 失能电机", "[步骤6] 设置零点"]
    assert own[-3:] == [("INFO", RULE), ("SUCCESS", "零点标定完成！"), ("INFO", RULE)]
    # the searches and the hold report to the log callable...
    assert "开始移动到正向限位" in texts(log) and "正在移动到位置 0.2497 rad" in texts(log)
    # ...and so does the zero setting; enable and the step-5 stop print
    assert any(m.startswith("电机ID 1: 设置零点成功并验证通过") for m in texts(log))
    out = capsys.readouterr().out
    assert "[SUCCESS] 电机ID 1: 使能成功" in out and "[SUCCESS] 电机ID 1: 停止成功" in out
    assert "设置零点" not in out


def test_quiet_calibration_writes_nothing(joint, bus, log, capsys):
    assert merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL, log=log)[0] is True
    assert log.lines == [] and capsys.readouterr().out == ""


@pytest.mark.parametrize("end_stops, result", [
    ((-1.0, 9.0), (False, None, None, None)),
    ((-9.0, 0.5), (False, None, pytest.approx(0.5, abs=1e-3), None)),
])
def test_a_search_that_times_out_fails_and_stops_the_motor(joint, bus, clock, log, end_stops, result):
    joint.mechanical_limits = end_stops
    assert merrowin.auto_calibrate_zero(bus, 1, max_duration=4.0, motor_model=MODEL, verbose=True,
                                        log=log) == result
    sent = traffic(bus)
    # the search stops the joint at its time-out; the failed calibration adds no second stop
    assert sent.endswith("SX") and sent.count("X") == 1 and "Z" not in sent
    assert joint.mode == 0
    failure = "标定失败：无法到达正向限位" if result[2] is None else "标定失败：无法到达负向限位"
    assert ("ERROR", failure) in log.lines
    assert "零点标定完成！" not in texts(log)
    if result[2] is None:
        assert step_pauses(clock) == [0.5]      # no pause and no negative search after a failed first search
        assert all(c["velocity"] > 0 for c in joint.mit_commands)


def test_failing_status_reads_fail_the_calibration(joint, bus, clock):
    joint.silent_types = {MIT, STATUS}
    assert merrowin.auto_calibrate_zero(bus, 1, max_duration=1.0, motor_model=MODEL) == (False, None, None, None)
    assert traffic(bus).endswith("MSX") and traffic(bus).count("X") == 1


def test_interrupt_during_a_search_is_a_failed_calibration(joint, bus, clock, monkeypatch):
    # the third pause of the first search
    interrupt_sleep(clock, monkeypatch, lambda pauses: len(pauses) == 4)
    assert merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL) == (False, None, None, None)
    assert traffic(bus) == "ES" + "MS" * 3 + "X"


@pytest.mark.parametrize("pause_index, before_stop", [(0, "E"), (1, None)])
def test_interrupt_during_a_pause_reaches_the_host_after_a_stop(joint, bus, clock, monkeypatch, log, pause_index,
                                                                before_stop):
    def nth_step_pause(pauses):
        steps = [s for s in pauses if s not in CYCLE_PAUSES]
        return pauses[-1] not in CYCLE_PAUSES and len(steps) == pause_index + 1

    interrupt_sleep(clock, monkeypatch, nth_step_pause)
    with pytest.raises(KeyboardInterrupt):
        merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL, verbose=True, log=log)
    sent = traffic(bus)
    assert sent.endswith("X") and sent.count("X") == 1
    if before_stop:
        assert sent == before_stop + "X"
    else:
        assert sent.endswith("MSX")          # interrupted in the pause after the positive search
    assert not any(level == "ERROR" for level, _ in log.lines)


def test_interrupt_during_the_hold_reaches_the_host_after_a_stop(joint, bus, clock, monkeypatch):
    interrupt_sleep(clock, monkeypatch, lambda pauses: pauses[-1] == 0.02)
    with pytest.raises(KeyboardInterrupt):
        merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL)
    assert traffic(bus).endswith("SMX")


def search_pause(search, n=3):
    """The n-th cycle pause of the first (1) or second (2) limit search."""
    def when(pauses):
        searches_done = pauses.count(1.0)
        since = pauses[len(pauses) - pauses[::-1].index(1.0):] if searches_done else pauses
        return searches_done == search - 1 and pauses[-1] == 0.05 and since.count(0.05) == n
    return when


# Where Ctrl-C is pressed, and what reaches the host.
CTRL_C = {
    "pause after enabling": (lambda pauses: pauses == [0.5], KeyboardInterrupt),
    "first search, a pause": (search_pause(1), (False, None, None, None)),
    "first search, a status read": ("status read", (False, None, None, None)),
    "pause between the searches": (lambda pauses: pauses[-1] == 1.0, KeyboardInterrupt),
    "second search, a pause": (search_pause(2), (False, None, pytest.approx(1.5, abs=1e-3), None)),
    "the hold": (lambda pauses: pauses[-1] == 0.02, KeyboardInterrupt),
    "pause after the hold": (lambda pauses: pauses[-1] == 0.5 and 0.02 in pauses, KeyboardInterrupt),
}


@pytest.mark.parametrize("moment", CTRL_C)
def test_ctrl_c_stops_a_silent_joint_once_within_a_reply_timeout(joint, bus, clock, monkeypatch, moment):
    when, outcome = CTRL_C[moment]
    pressed = []

    def press():
        # from here on the motor answers nothing: every wait runs to its timeout
        joint.silent = True
        pressed.append(clock.time())
        return True

    if when == "status read":
        answer = bus.responder

        def responder(msg):
            if request_types([msg]) == [STATUS] and request_types(bus.sent).count(STATUS) == 4 and press():
                raise KeyboardInterrupt
            return answer(msg)

        bus.responder = responder
    else:
        interrupt_sleep(clock, monkeypatch, lambda pauses: not pressed and when(pauses) and press())

    if outcome is KeyboardInterrupt:
        with pytest.raises(KeyboardInterrupt):
            merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL)
    else:
        assert merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL) == outcome
    # one stop, waiting out its 1.0 s reply timeout, and nothing after it
    assert clock.time() - pressed[0] == pytest.approx(1.0, abs=1e-9)
    sent = traffic(bus)
    assert sent.endswith("X") and sent.count("X") == 1


@pytest.mark.parametrize("failure", ["status request refused in the first search",
                                     "log fails before the second search's first command"])
def test_an_error_in_a_search_is_a_failed_calibration_with_one_stop(joint, bus, clock, failure):
    lines = []

    def log(message, level):
        lines.append(message)
        if message == "开始移动到负向限位" and "before" in failure:
            raise RuntimeError("log closed")

    if "refused" in failure:
        bus.refuse_after[STATUS] = 6
    assert merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL, verbose=True, log=log) == (
        False, None, None, None)
    assert [line for line in lines if line.startswith("标定过程出错: ")]
    sent = traffic(bus)
    # the first search stops the joint itself; the second never commanded it, so the calibration does,
    # with the joint still pushing against the positive end stop
    assert sent.endswith("X") and sent.count("X") == 1
    assert joint.mode == 0

@pytest.mark.parametrize("search_ends", ["out of budget", "by a refused status request"])
def test_a_search_stop_that_did_not_go_out_is_followed_by_the_calibrations_own(joint, bus, clock, log, search_ends):
    # The search's stop meets a full transmit queue once; without a second stop the
    # joint would stay enabled under the search's last push.
    if search_ends == "out of budget":
        joint.mechanical_limits = (-1.0, 9.0)
    else:
        bus.refuse_after[STATUS] = 6
    bus.refuse_once.add(STOP)
    assert merrowin.auto_calibrate_zero(bus, 1, max_duration=4.0, motor_model=MODEL, verbose=True,
                                        log=log) == (False, None, None, None)
    attempts = request_types(m for kind, m in bus.events if kind == "send")
    assert attempts.count(STOP) == 2 and attempts[-2:] == [STOP, STOP]
    assert traffic(bus).endswith("X") and traffic(bus).count("X") == 1
    assert joint.mode == 0
    # the search's own outcome is what the calibration reports, not the lost stop
    [error] = [message for level, message in log.lines if level == "ERROR"]
    if search_ends == "out of budget":
        assert error == "标定失败：无法到达正向限位"
    else:
        assert error.startswith("标定过程出错: CAN message send failed") and error.endswith("type 2 refused")
    assert log.lines[-1] == ("SUCCESS", "电机ID 1: 停止成功")


def test_a_search_stop_answered_late_has_gone_out_and_is_not_repeated(joint, bus, clock):
    joint.mechanical_limits = (-1.0, 9.0)
    answer = bus.responder
    # the stop's answer comes after its 1.0 s wait: the stop has still gone out
    bus.responder = lambda msg: ([(1.5, reply) for _, reply in answer(msg)] if request_types([msg]) == [STOP]
                                 else answer(msg))
    assert merrowin.auto_calibrate_zero(bus, 1, max_duration=4.0, motor_model=MODEL) == (False, None, None, None)
    assert traffic(bus).endswith("X") and traffic(bus).count("X") == 1
    assert joint.mode == 0


def test_refused_enable_is_a_failed_result(joint, bus, log):
    bus.refuse = __import__("can").CanError("bus off")
    assert merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL, verbose=True, log=log) == (False, None, None, None)
    assert log.lines[-1] == ("ERROR", "标定过程出错: CAN message send failed (ID: 0x0300FD01): bus off")
    assert "[步骤2] 移动到正向限位" not in texts(log)
    # the stop was tried on the same refusing bus; its failure changed nothing
    assert request_types(m for kind, m in bus.events if kind == "send") == [ENABLE, STOP]


def test_zero_verification_failure_is_a_failed_result(joint, bus, clock, log):
    joint.zero_failures = 3
    success, zero, pos_limit, neg_limit = merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL, verbose=True,
                                                                       log=log)
    assert success is False
    assert (pos_limit, neg_limit) == (pytest.approx(1.5, abs=1e-3), pytest.approx(-1.0, abs=1e-3))
    assert zero == (pos_limit + neg_limit) * 0.5
    # the failure replaces the success line; then the motor is stopped
    assert log.lines[-4:] == [("INFO", RULE), ("ERROR", "标定失败：零点设置或验证未通过"), ("INFO", RULE),
                              ("SUCCESS", "电机ID 1: 停止成功")]
    assert "零点标定完成！" not in texts(log)
    assert traffic(bus).endswith("XZSXZSXZSX")


def test_zero_is_verified_with_the_motors_own_ranges(joint, bus, monkeypatch):
    """The right arm's motor of this id decodes differently; the calibrated motor's model must be used."""
    real = quobrin.motor_conf

    class OtherArmRanges:
        def __getattr__(self, name):
            return getattr(real, name)

        def get_position_limits(self, motor_id, component_type=None, side=None, motor_model=None):
            if motor_model is None and component_type == "arm" and side == "right":
                return (-2.0, 10.0)
            return real.get_position_limits(motor_id, component_type, side, motor_model)

    monkeypatch.setattr(quobrin, "motor_conf", OtherArmRanges())
    assert merrowin.auto_calibrate_zero(bus, 1, motor_model=MODEL)[0] is True
    assert traffic(bus).endswith("XXZS")     # verified at the first attempt


# ---- the sequence's calls, results and messages, on stand-in services -------------------------

def test_calls_and_their_arguments(monkeypatch, clock, log):
    services = Services(monkeypatch)
    verbose = object()      # handed on as it is, tested for truth here
    merrowin.auto_calibrate_zero("bus", 4, 3.0, 0.25, 0.02, 0.2, 1.5, 0.4, 0.05, 9.0, 6.0, 0.8, 1.5, 0.5,
                                 "arm", "left", "RS03", verbose, log)
    search = {"control_torque": 3.0, "control_velocity": 0.25, "angle_threshold": 0.02, "velocity_threshold": 0.2,
              "torque_threshold": 1.5, "check_duration": 0.4, "min_travel_distance": 0.05, "max_duration": 9.0,
              "component_type": "arm", "side": "left", "motor_model": "RS03", "verbose": verbose, "log": log}
    assert services.calls == [
        ("enable_motor", ("bus",), {"motor_id": 4, "verbose": verbose}),
        ("move_to_limit", ("bus", 4), {"direction": 1, **search}),
        ("move_to_limit", ("bus", 4), {"direction": -1, **search}),
        ("move_to_position_smooth", ("bus", 4, 0.5), {"kp": 6.0, "kd": 0.8, "duration": 1.5, "component_type": "arm",
                                                       "side": "left", "motor_model": "RS03", "verbose": verbose,
                                                       "log": log}),
        ("disable_motor", ("bus",), {"motor_id": 4, "verbose": verbose}),
        ("set_motor_zero", ("bus", 4), {"component_type": "arm", "side": "left", "motor_model": "RS03",
                                        "verbose": verbose, "log": log}),
    ]
    assert clock.sleeps == [0.5, 1.0, 0.5, 0.5, 0.5]
    assert log.lines[-2] == ("SUCCESS", "零点标定完成！")


def test_results_block(monkeypatch, clock, log):
    Services(monkeypatch, limits={1: 1.5, -1: -0.5})
    assert merrowin.auto_calibrate_zero("bus", 1, verbose=True, log=log) == (True, 0.5, 1.5, -0.5)
    start = texts(log).index("标定结果：")
    assert texts(log)[start - 1:start + 6] == [RULE, "标定结果：", "  正向限位:  1.5000 rad", "  负向限位: -0.5000 rad",
                                               "  中点位置:  0.5000 rad", "  运动范围:  2.0000 rad", RULE]


@pytest.mark.parametrize("pos_limit, neg_limit, factor, zero", [
    (1.5, -0.5, 0.5, 0.5),
    (1.5, -0.5, 1.0, 1.0),      # the sum times the factor, not an interpolation
    (1.5, -0.5, 0.0, 0.0),
    (0.0, -1.0, 0.5, -0.5),     # a limit at 0.0 counts as found
    (2, -1, 0.5, 0.5),
])
def test_zero_formula(monkeypatch, clock, pos_limit, neg_limit, factor, zero):
    services = Services(monkeypatch, limits={1: pos_limit, -1: neg_limit})
    assert merrowin.auto_calibrate_zero("bus", 1, zero_pos_per=factor) == (True, zero, pos_limit, neg_limit)
    assert services.calls[3][1][2] == zero


@pytest.mark.parametrize("limits, result, searches", [
    ({1: None, -1: -0.5}, (False, None, None, None), 1),
    ({1: 1.5, -1: None}, (False, None, 1.5, None), 2),
])
def test_failed_search_results(monkeypatch, clock, log, limits, result, searches):
    services = Services(monkeypatch, limits=limits)
    assert merrowin.auto_calibrate_zero("bus", 2, verbose=True, log=log) == result
    assert services.names().count("move_to_limit") == searches
    assert services.calls[-1] == ("disable_motor", ("bus",), {"motor_id": 2, "verbose": True, "log": log})
    assert log.lines[-1][0] == "ERROR"


@pytest.mark.parametrize("zero_result", [1, None, "0"])
def test_zero_setting_failure_is_reported(monkeypatch, clock, log, zero_result):
    services = Services(monkeypatch, zero_result=zero_result)
    assert merrowin.auto_calibrate_zero("bus", 1, verbose=True, log=log) == (False, 0.5, 1.5, -0.5)
    assert ("ERROR", "标定失败：零点设置或验证未通过") in log.lines
    assert "零点标定完成！" not in texts(log)
    assert services.names()[-2:] == ["set_motor_zero", "disable_motor"]


@pytest.mark.parametrize("failing, error", [
    ("enable_motor", exceptions.CANTransmissionError("no ack")),
    ("move_to_limit", exceptions.InvalidMotorIDError(99, valid_range="1-8")),
    ("move_to_position_smooth", ValueError("nan")),
    ("set_motor_zero", KeyError("angle")),
])
def test_errors_inside_the_guard_are_failed_results(monkeypatch, clock, log, failing, error):
    services = Services(monkeypatch)
    services.failures[failing] = error
    assert merrowin.auto_calibrate_zero("bus", 1, verbose=True, log=log) == (False, None, None, None)
    assert log.lines[-1] == ("ERROR", f"标定过程出错: {error}")
    assert services.names()[-1] == "disable_motor" and services.names().index(failing) == len(services.calls) - 2


def test_arithmetic_error_on_the_limits_is_caught(monkeypatch, clock, log):
    Services(monkeypatch, limits={1: "a", -1: 1.0})
    assert merrowin.auto_calibrate_zero("bus", 1, verbose=True, log=log) == (False, None, None, None)
    assert log.lines[-1][1].startswith("标定过程出错: ")


def test_log_error_inside_the_guard(monkeypatch, clock):
    services = Services(monkeypatch)
    lines = []

    def log(message, level):
        lines.append(message)
        if message.startswith("[步骤2]"):
            raise RuntimeError("log full")

    assert merrowin.auto_calibrate_zero("bus", 1, verbose=True, log=log) == (False, None, None, None)
    assert lines[-1] == "标定过程出错: log full"
    assert "move_to_limit" not in services.names()


def test_log_error_while_reporting_the_error_reaches_the_host(monkeypatch, clock):
    services = Services(monkeypatch)

    def log(message, level):
        if message.startswith("[步骤2]") or message.startswith("标定过程出错"):
            raise RuntimeError(message)

    with pytest.raises(RuntimeError, match="标定过程出错: "):
        merrowin.auto_calibrate_zero("bus", 1, verbose=True, log=log)
    assert services.names()[-1] == "disable_motor"


def test_header_error_reaches_the_host_before_any_command(monkeypatch, clock):
    services = Services(monkeypatch)

    def log(message, level):
        if message.startswith("  控制力矩"):
            raise OSError("closed")

    with pytest.raises(OSError):
        merrowin.auto_calibrate_zero("bus", 1, verbose=True, log=log)
    assert services.calls == []


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_non_errors_from_a_step_reach_the_host(monkeypatch, clock, log, interrupt):
    services = Services(monkeypatch)
    services.failures["move_to_position_smooth"] = interrupt()
    with pytest.raises(interrupt):
        merrowin.auto_calibrate_zero("bus", 1, verbose=True, log=log)
    assert services.names()[-1] == "disable_motor"
    assert not any(level == "ERROR" for level, _ in log.lines)


@pytest.mark.parametrize("outcome", ["failed search", "error", "interrupt"])
def test_a_failing_stop_keeps_the_outcome(monkeypatch, clock, outcome):
    services = Services(monkeypatch, limits={1: None} if outcome == "failed search" else None)
    if outcome == "error":
        services.failures["enable_motor"] = ValueError("bad id")
    if outcome == "interrupt":
        services.failures["move_to_position_smooth"] = KeyboardInterrupt()
    original_stop = merrowin.disable_motor

    def stop(*args, **kwargs):
        original_stop(*args, **kwargs)
        raise exceptions.CANTransmissionError("stop lost")

    monkeypatch.setattr(merrowin, "disable_motor", stop)
    if outcome == "interrupt":
        with pytest.raises(KeyboardInterrupt):
            merrowin.auto_calibrate_zero("bus", 1)
    else:
        assert merrowin.auto_calibrate_zero("bus", 1) == (False, None, None, None)
    assert services.names()[-1] == "disable_motor"


def test_signature():
    assert str(inspect.signature(merrowin.auto_calibrate_zero)) == (
        "(bus, motor_id, control_torque=2.0, control_velocity=0.5, angle_threshold=0.01, velocity_threshold=0.1, "
        "torque_threshold=1.0, check_duration=0.5, min_travel_distance=0.1, max_duration=15.0, move_kp=5.0, "
        "move_kd=1.0, move_duration=2.0, zero_pos_per=0.5, component_type=None, side=None, motor_model=None, "
        "verbose=False, log=None)")
    assert str(inspect.signature(merrowin.move_to_limit)) == (
        "(bus, motor_id, direction, control_torque=2.0, control_velocity=0.5, angle_threshold=0.01, "
        "velocity_threshold=0.1, torque_threshold=1.0, check_duration=0.5, min_travel_distance=0.1, "
        "max_duration=15.0, component_type=None, side=None, motor_model=None, verbose=False, log=None)")
