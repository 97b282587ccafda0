import inspect
import math
import os
import shutil
import struct
import subprocess
import sys
import textwrap
import threading
from pathlib import Path
from unittest import mock

import can
import pytest

import nimbrel_driver
from nimbrel_driver import exceptions
from nimbrel_driver._lib import quobrin
from nimbrel_driver._lib.tolvane import Tolvane
from sim.joint_motor import MODE_MOTOR
from sim.log_recorder import LogRecorder
from sim.scripted_bus import ScriptedBus, frame

ZEROS = [0] * 8
STATUS = 0x0200FD00
ENABLE = 0x0300FD00
STOP = 0x0400FD00
SET_ZERO = 0x0600FD00
READ = 0x1100FD00
WRITE = 0x1200FD00
SHORT = 0.1  # reply wait for motors that stay silent on the real virtual bus


class StubConf:
    """Stands in for the module's configuration; records each limit query."""

    def __init__(self, position=(-12.5, 12.5), velocity=(-30.0, 30.0), torque=(-10.0, 10.0)):
        self.ranges = {"position": position, "velocity": velocity, "torque": torque}
        self.calls = []

    def _query(self, quantity, *args):
        self.calls.append((quantity, args))
        return self.ranges[quantity]

    def get_position_limits(self, *args):
        return self._query("position", *args)

    def get_velocity_limits(self, *args):
        return self._query("velocity", *args)

    def get_torque_limits(self, *args):
        return self._query("torque", *args)


@pytest.fixture
def log():
    return LogRecorder()


@pytest.fixture
def motor(motor_factory):
    """Right-arm motor 5, encoding its status with the ranges the configuration gives it."""
    conf = quobrin.motor_conf
    ranges = {
        "position": conf.get_position_limits(5, "arm", "right", None),
        "velocity": conf.get_velocity_limits(5, "arm", "right", None),
        "torque": conf.get_torque_limits(5, "arm", "right", None),
    }
    return motor_factory(motor_id=5, ranges=ranges)


def reply_to(msg, data=None):
    """A status-like reply from the motor a request addresses (the new id for an id change)."""
    motor_id = msg.arbitration_id & 0xFF
    if (msg.arbitration_id >> 24) == 7:
        motor_id = (msg.arbitration_id >> 16) & 0xFF
    return frame((2 << 24) | (motor_id << 8) | 0xFD, ZEROS if data is None else data)


def answer_all(msg):
    return [reply_to(msg)]


def sent(bus):
    return [(m.arbitration_id, list(m.data)) for m in bus.sent]


def test_loads_exceptions_and_configuration():
    for name in ("CANTimeoutError", "CANTransmissionError", "ConfigFileError", "InvalidModeError",
                 "InvalidMotorIDError", "InvalidParameterError", "MotorFaultError"):
        assert getattr(quobrin, name) is getattr(exceptions, name)
    assert isinstance(quobrin.motor_conf, Tolvane)


def test_loads_its_services_as_attributes():
    import time

    from nimbrel_driver._lib import sabrint, tolvane, zandelt

    assert quobrin.can is can and quobrin.time is time and quobrin.Tolvane is tolvane.Tolvane
    for name in ("float_to_uint16", "uint16_to_float", "send_extended_frame_main"):
        assert getattr(quobrin, name) is getattr(zandelt, name)
    assert quobrin.log_output is sabrint.log_output


class TestReboundServices:
    """The transport and the log function are the module's attributes at the time of each call."""

    def test_patched_transport(self, scripted_bus):
        calls = []

        def transport(*args, **kwargs):
            calls.append((args, kwargs))
            return 0, [0] * 8, 0x020005FD

        with mock.patch("nimbrel_driver._lib.quobrin.send_extended_frame_main", transport):
            assert quobrin.enable_motor(scripted_bus, 5, timeout=0.3) == 0
            quobrin.set_motor_canid(scripted_bus, 5, 6)
        assert calls == [
            ((scripted_bus, ENABLE + 5, ZEROS), {"block_receive": 1, "timeout": 0.3, "verbose": False}),
            ((scripted_bus, STOP + 5, ZEROS), {"block_receive": 1, "timeout": 1.0, "verbose": False}),
            ((scripted_bus, 0x0706FD05, ZEROS),
             {"block_receive": 1, "timeout": 1.0, "verbose": False, "expected_motor_id": 6}),
        ]
        assert scripted_bus.sent == []
        scripted_bus.responder = answer_all
        assert quobrin.enable_motor(scripted_bus, 5) == 0  # the module's own transport again
        assert sent(scripted_bus) == [(ENABLE + 5, ZEROS)]

    def test_patched_mock_transport_result_is_unpacked(self, scripted_bus):
        with mock.patch("nimbrel_driver._lib.quobrin.send_extended_frame_main", return_value=(1, None, None)) as fake:
            assert quobrin.read_motor_parameter(scripted_bus, 5, 0x7019) == (1, None)
        fake.assert_called_once()

    def test_patched_log_output(self, scripted_bus, log):
        scripted_bus.responder = answer_all
        lines = []
        with mock.patch("nimbrel_driver._lib.quobrin.log_output", lambda *args: lines.append(args)):
            quobrin.enable_motor(scripted_bus, 5, verbose=True, log=log)
        assert lines == [("电机ID 5: 使能成功", "SUCCESS", log)]
        assert log.lines == []


# ---------------------------------------------------------------------------
# Frame layouts, checked against what the simulated motor received

FLOAT_ONE = list(struct.pack("<f", 1.0))

FRAME_LAYOUTS = [
    ("status", lambda bus: quobrin.get_motor_status_readonly(bus, 5, "arm", "right"),
     [(STATUS + 5, [1, 0, 0, 0, 0, 0, 0, 0])]),
    ("enable", lambda bus: quobrin.enable_motor(bus, 5), [(ENABLE + 5, ZEROS)]),
    ("stop", lambda bus: quobrin.disable_motor(bus, 5), [(STOP + 5, ZEROS)]),
    ("enable batch", lambda bus: quobrin.enable_all_motors(bus, [5]), [(ENABLE + 5, ZEROS)]),
    ("stop batch", lambda bus: quobrin.disable_all_motors(bus, (5,)), [(STOP + 5, ZEROS)]),
    ("read", lambda bus: quobrin.read_motor_parameter(bus, 5, 0x7019), [(READ + 5, [0x19, 0x70, 0, 0, 0, 0, 0, 0])]),
    ("read wide index", lambda bus: quobrin.read_motor_parameter(bus, 5, 0x17029),
     [(READ + 5, [0x29, 0x70, 0, 0, 0, 0, 0, 0])]),
    ("write float", lambda bus: quobrin._write_motor_parameter(bus, 5, 0x7016, 1.0),
     [(WRITE + 5, [0x16, 0x70, 0, 0] + FLOAT_ONE)]),
    ("write u8", lambda bus: quobrin._write_motor_parameter(bus, 5, 0x7005, 5, value_type="u8"),
     [(WRITE + 5, [0x05, 0x70, 0, 0, 5, 0, 0, 0])]),
    ("control mode csp", lambda bus: quobrin.set_control_mode(bus, 5, "csp"),
     [(STOP + 5, ZEROS), (WRITE + 5, [0x05, 0x70, 0, 0, 5, 0, 0, 0])]),
    ("control mode without stop", lambda bus: quobrin.set_control_mode(bus, 5, 2, if_disable_motor=False),
     [(WRITE + 5, [0x05, 0x70, 0, 0, 2, 0, 0, 0])]),
    ("zero range", lambda bus: quobrin.set_zero_sta_parameter(bus, 5, 1),
     [(STOP + 5, ZEROS), (WRITE + 5, [0x29, 0x70, 0, 0, 1, 0, 0, 0])]),
    ("telemetry", lambda bus: quobrin.get_motor_basic_telemetry(bus, 5),
     [(READ + 5, [index & 0xFF, index >> 8, 0, 0, 0, 0, 0, 0]) for index in (0x7019, 0x701B, 0x701A, 0x701C)]),
    ("set zero", lambda bus: quobrin.set_motor_zero(bus, 5),
     [(STOP + 5, ZEROS), (SET_ZERO + 5, [1, 0, 0, 0, 0, 0, 0, 0]), (STATUS + 5, [1, 0, 0, 0, 0, 0, 0, 0])]),
    ("can id", lambda bus: quobrin.set_motor_canid(bus, 5, 6), [(STOP + 5, ZEROS), (0x0706FD05, ZEROS)]),
]


@pytest.mark.parametrize("operation, expected", [case[1:] for case in FRAME_LAYOUTS],
                         ids=[case[0] for case in FRAME_LAYOUTS])
def test_frame_layouts(host_bus, motor, clock, operation, expected):
    operation(host_bus)
    assert motor.frames() == expected


def test_frames_are_extended_with_eight_bytes(scripted_bus):
    scripted_bus.responder = answer_all
    quobrin.set_motor_zero(scripted_bus, 5)
    quobrin.set_motor_canid(scripted_bus, 5, 6)
    assert all(m.is_extended_id and m.dlc == 8 for m in scripted_bus.sent)


# ---------------------------------------------------------------------------
# Status decoding

@pytest.fixture
def stub_conf(monkeypatch):
    stub = StubConf()
    monkeypatch.setattr(quobrin, "motor_conf", stub)
    return stub


@pytest.mark.parametrize("data, expected", [
    ([0] * 8, {"angle": -12.5, "velocity": -30.0, "torque": -10.0, "temperature": 0.0}),
    ([0xFF] * 6 + [0x01, 0x2C], {"angle": 12.5, "velocity": 30.0, "torque": 10.0, "temperature": 30.0}),
    ([0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF], {"angle": 12.5, "velocity": -30.0, "torque": -10.0, "temperature": 0.0}),
])
def test_feedback_maps_fields_onto_ranges(stub_conf, data, expected):
    result = quobrin.parse_motor_feedback(data, 5, "arm", "left", "RS00")
    assert result == expected
    assert list(result) == ["angle", "velocity", "torque", "temperature"]
    # One query per quantity, in order, with the four selectors by position.
    assert stub_conf.calls == [(q, (5, "arm", "left", "RS00")) for q in ("position", "velocity", "torque")]


def test_feedback_midpoint_codes(stub_conf):
    result = quobrin.parse_motor_feedback([0x7F, 0xFF, 0x80, 0x00, 0, 0, 0, 0], 1)
    assert result["angle"] == pytest.approx(-0.00019, abs=1e-5)
    assert result["velocity"] == pytest.approx(0.00046, abs=1e-5)


@pytest.mark.parametrize("data", [[0] * 7, []])
def test_short_status_decodes_to_none_without_queries(stub_conf, data):
    assert quobrin.parse_motor_feedback(data, 5, "arm", "left") is None
    assert quobrin.parse_control_mode_and_status(0xA50000, data) is None
    assert stub_conf.calls == []


def test_feedback_uses_the_configuration_of_the_call(monkeypatch):
    data = [0xFF, 0xFF, 0, 0, 0, 0, 0, 0]
    monkeypatch.setattr(quobrin, "motor_conf", StubConf(position=(-1.0, 4.0)))
    assert quobrin.parse_motor_feedback(data, 5)["angle"] == 4.0
    monkeypatch.setattr(quobrin, "motor_conf", StubConf(position=(-2.0, 7.0)))
    assert quobrin.parse_motor_feedback(data, 5)["angle"] == 7.0


def test_feedback_with_the_shipped_configuration():
    lo, hi = quobrin.motor_conf.get_position_limits(None, None, None, "RS04")
    result = quobrin.parse_motor_feedback([0xFF, 0xFF] + [0] * 6, 1, "arm", "left", motor_model="RS04")
    assert result["angle"] == hi
    assert quobrin.parse_motor_feedback([0] * 8, 1, "arm", "left")["angle"] == lo


@pytest.mark.parametrize("motor_id, component_type, side, error", [
    (9, "arm", "left", exceptions.InvalidMotorIDError),
    (1, None, None, ValueError),
    (1, "arm", None, ValueError),
])
def test_feedback_lets_configuration_errors_through(motor_id, component_type, side, error):
    with pytest.raises(error):
        quobrin.parse_motor_feedback([0] * 8, motor_id, component_type, side)


@pytest.mark.parametrize("bits, mode, faults, code", [
    (0x00, "Reset mode", "Normal", 0),
    (0x40, "Cali mode", "Normal", 0),
    (0xA5, "Motor mode", "Not calibrated, Overtemp, Undervoltage", 37),
    (0xC0, "Unknown mode", "Normal", 0),
    (0x3F, "Reset mode",
     "Not calibrated, Stall overload, Encoder fault, Overtemp, Driver fault, Undervoltage", 63),
    (0x92, "Motor mode", "Stall overload, Driver fault", 0x12),
])
def test_mode_and_fault_decoding(bits, mode, faults, code):
    for data in ([0] * 8, [0xFF] * 8, list(range(9))):
        result = quobrin.parse_control_mode_and_status(0x02000000 | (bits << 16) | 0x05FD, data)
        assert result == {"mode_status": mode, "fault_status": faults, "fault_code": code}
        assert list(result) == ["mode_status", "fault_status", "fault_code"]


# ---------------------------------------------------------------------------
# Status read

def test_status_read_decodes_the_motor(host_bus, motor):
    motor.angle, motor.velocity, motor.torque, motor.temperature = 1.25, -2.0, 3.5, 41.3
    motor.mode, motor.fault_bits = MODE_MOTOR, 0x08
    state, info = quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right")
    assert state == 0
    assert list(info) == ["angle", "velocity", "torque", "temperature", "mode_status", "fault_status",
                          "fault_code", "raw"]
    for key, quantity, value in (("angle", "position", 1.25), ("velocity", "velocity", -2.0),
                                 ("torque", "torque", 3.5)):
        lo, hi = motor.ranges[quantity]
        assert info[key] == pytest.approx(value, abs=(hi - lo) / 65535)
    assert info["temperature"] == 41.3
    assert (info["mode_status"], info["fault_status"], info["fault_code"]) == ("Motor mode", "Encoder fault", 8)
    assert info["raw"] == {"rx_data": motor.status_bytes(), "rx_id": motor.reply_id(2)}


def test_status_read_all_zero_reply(scripted_bus, stub_conf):
    scripted_bus.responder = answer_all
    state, info = quobrin.get_motor_status_readonly(scripted_bus, 5)
    assert state == 0
    assert info == {"angle": -12.5, "velocity": -30.0, "torque": -10.0, "temperature": 0.0,
                    "mode_status": "Reset mode", "fault_status": "Normal", "fault_code": 0,
                    "raw": {"rx_data": ZEROS, "rx_id": 0x020005FD}}


@pytest.mark.parametrize("verbose, lines", [(False, []), (True, [("ERROR", "电机ID 5: 状态请求失败/超时")])])
def test_status_read_without_reply(host_bus, motor, log, verbose, lines):
    motor.silent = True
    assert quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right", timeout=SHORT, verbose=verbose,
                                             log=log) == (1, None)
    assert log.lines == lines


def test_status_read_short_reply_keeps_only_raw(host_bus, motor, log):
    motor.reply_length = 6
    state, info = quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right", verbose=True, log=log)
    assert (state, list(info)) == (0, ["raw"])
    assert info["raw"]["rx_data"] == motor.status_bytes()[:6]
    assert log.lines == [("INFO", f"电机ID 5 状态: {info}")]


def test_status_read_verbose_line_shows_the_record(host_bus, motor, log):
    state, info = quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right", verbose=True, log=log)
    assert log.lines == [("INFO", f"电机ID 5 状态: {info}")]
    assert "'raw': {'rx_data': [" in log.lines[0][1]


def test_late_reply_is_not_taken_by_the_next_request(host_bus, motor):
    motor.reply_delay = 0.3
    assert quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right", timeout=SHORT) == (1, None)
    threading.Event().wait(0.5)  # the late reply is now waiting on the bus
    motor.reply_delay = 0.0
    motor.angle = 2.0
    state, info = quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right")
    assert state == 0
    assert info["angle"] == pytest.approx(2.0, abs=1e-3)


def test_transmission_error_passes_through(scripted_bus, log):
    scripted_bus.refuse = can.CanError("bus off")
    for operation in (lambda: quobrin.get_motor_status_readonly(scripted_bus, 5, verbose=True, log=log),
                      lambda: quobrin.enable_motor(scripted_bus, 5, verbose=True, log=log),
                      lambda: quobrin.read_motor_parameter(scripted_bus, 5, 0x7019, verbose=True, log=log)):
        with pytest.raises(exceptions.CANTransmissionError):
            operation()
    assert log.lines == []


# ---------------------------------------------------------------------------
# Enable and stop

@pytest.mark.parametrize("operation, silent, verbose, state, lines", [
    (quobrin.enable_motor, False, True, 0, [("SUCCESS", "电机ID 5: 使能成功")]),
    (quobrin.enable_motor, True, True, 1, [("ERROR", "电机ID 5: 使能失败")]),
    (quobrin.disable_motor, False, True, 0, [("SUCCESS", "电机ID 5: 停止成功")]),
    (quobrin.disable_motor, True, True, 1, [("ERROR", "电机ID 5: 停止失败")]),
    (quobrin.enable_motor, False, False, 0, []),
    (quobrin.disable_motor, True, False, 1, []),
])
def test_enable_and_stop(host_bus, motor, log, operation, silent, verbose, state, lines):
    motor.silent = silent
    assert operation(host_bus, 5, timeout=SHORT if silent else 1.0, verbose=verbose, log=log) == state
    assert log.lines == lines


def test_enable_switches_the_simulated_motor(host_bus, motor):
    quobrin.enable_motor(host_bus, 5)
    assert quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right")[1]["mode_status"] == "Motor mode"
    quobrin.disable_motor(host_bus, 5)
    assert quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right")[1]["mode_status"] == "Reset mode"


@pytest.mark.parametrize("batch, base", [(quobrin.enable_all_motors, ENABLE), (quobrin.disable_all_motors, STOP)])
@pytest.mark.parametrize("motor_ids, frames_to, expected", [
    (None, [1, 2, 3, 4, 5, 6, 7, 8], {i: 0 for i in range(1, 9)}),
    ([], [], {}),
    ([3, 3], [3, 3], {3: 0}),
    ((7, 2), [7, 2], {7: 0, 2: 0}),
    ("generator", [4, 1], {4: 0, 1: 0}),
])
def test_batches(scripted_bus, clock, batch, base, motor_ids, frames_to, expected):
    if motor_ids == "generator":
        motor_ids = (i for i in (4, 1))
    scripted_bus.responder = answer_all
    result = batch(scripted_bus, motor_ids)
    assert result == expected and list(result) == list(expected)
    assert sent(scripted_bus) == [(base + i, ZEROS) for i in frames_to]
    assert clock.sleeps == [0.01] * len(frames_to)


def test_batch_goes_on_past_a_silent_motor(scripted_bus, clock, log):
    scripted_bus.responder = lambda msg: [reply_to(msg)] if msg.arbitration_id & 0xFF != 2 else []
    start = clock.time()
    assert quobrin.disable_all_motors(scripted_bus, [2, 1], verbose=True, log=log) == {2: 1, 1: 0}
    # Each motor gets the single operation's default deadline.
    assert clock.time() - start == pytest.approx(1.0 + 2 * 0.01, abs=0.01)
    assert log.lines == [("ERROR", "电机ID 2: 停止失败"), ("SUCCESS", "电机ID 1: 停止成功")]


class RefusingBus:
    """Answers every request and refuses the n-th send."""

    def __init__(self, scripted_bus, refuse_at):
        self.inner, self.refuse_at = scripted_bus, refuse_at
        scripted_bus.responder = answer_all

    def send(self, msg, timeout=None):
        if len(self.inner.sent) + 1 == self.refuse_at:
            raise can.CanError("bus off")
        self.inner.send(msg)

    def recv(self, timeout=None):
        return self.inner.recv(timeout)


def test_transmission_error_ends_a_batch(scripted_bus):
    with pytest.raises(exceptions.CANTransmissionError):
        quobrin.enable_all_motors(RefusingBus(scripted_bus, 3))
    assert sent(scripted_bus) == [(ENABLE + 1, ZEROS), (ENABLE + 2, ZEROS)]


# ---------------------------------------------------------------------------
# Parameter write and read

@pytest.mark.parametrize("value, byte", [(-1, 0xFF), (256, 0x00), (2.9, 0x02), (True, 0x01), ("7", 0x07)])
def test_u8_write_truncates_to_the_low_byte(scripted_bus, value, byte):
    quobrin._write_motor_parameter(scripted_bus, 3, 0x7005, value, value_type="u8", wait_response=False)
    assert sent(scripted_bus) == [(WRITE + 3, [0x05, 0x70, 0, 0, byte, 0, 0, 0])]


@pytest.mark.parametrize("value, single", [(2, 2.0), (-2.5, -2.5), (0.1, 0.1)])
def test_float_write_sends_the_single(scripted_bus, value, single):
    quobrin._write_motor_parameter(scripted_bus, 5, 0x7017, value, wait_response=False)
    assert sent(scripted_bus) == [(WRITE + 5, [0x17, 0x70, 0, 0] + list(struct.pack("<f", single)))]


@pytest.mark.parametrize("value_type", ["U8", "double", "", None])
def test_write_refuses_other_value_types(scripted_bus, value_type):
    with pytest.raises(ValueError, match=r"^Unsupported value_type, use 'float' or 'u8'$"):
        quobrin._write_motor_parameter(scripted_bus, 5, 0x7005, 1, value_type=value_type)
    assert scripted_bus.sent == []


@pytest.mark.parametrize("value, value_type, error", [
    (1e39, "float", OverflowError), ("x", "float", ValueError), (None, "float", TypeError),
    (None, "u8", TypeError), (float("nan"), "u8", ValueError),
])
def test_write_refuses_unconvertible_values(scripted_bus, value, value_type, error):
    with pytest.raises(error):
        quobrin._write_motor_parameter(scripted_bus, 5, 0x7016, value, value_type=value_type)
    assert scripted_bus.sent == []


def test_write_returns_the_frame_result(host_bus, motor):
    state, data, reply_id = quobrin._write_motor_parameter(host_bus, 5, 0x7017, 3.0)
    assert (state, data, reply_id) == (0, [0x17, 0x70, 0, 0] + list(struct.pack("<f", 3.0)), motor.reply_id(18))
    assert motor.params[0x7017] == 3.0


@pytest.mark.parametrize("answer, verbose, lines", [
    (True, True, [("SUCCESS", "电机ID 5: 写参数 0x7016 = 2 成功")]),
    (False, True, [("ERROR", "电机ID 5: 写参数 0x7016 失败")]),
    (False, False, []),
])
def test_write_log_lines(scripted_bus, log, answer, verbose, lines):
    scripted_bus.responder = answer_all if answer else None
    state = quobrin._write_motor_parameter(scripted_bus, 5, 0x7016, 2, verbose=verbose, log=log)[0]
    assert state == (0 if answer else 1)
    assert log.lines == lines


def test_write_waits_its_own_default_deadline(scripted_bus, clock):
    start = clock.time()
    assert quobrin._write_motor_parameter(scripted_bus, 5, 0x7016, 1.0) == (1, None, None)
    assert clock.time() - start == pytest.approx(0.2, abs=0.01)


def test_write_without_waiting(scripted_bus, log):
    result = quobrin._write_motor_parameter(scripted_bus, 5, 0x0005, 7, value_type="u8", wait_response=False,
                                            verbose=True, log=log)
    assert result == (0, ZEROS, 0)
    assert len(scripted_bus.sent) == 1 and scripted_bus.recv_timeouts == []
    assert log.lines == [("SUCCESS", "电机ID 5: 写参数 0x0005 = 7 成功")]


def test_write_options_are_keyword_only(scripted_bus):
    with pytest.raises(TypeError):
        quobrin._write_motor_parameter(scripted_bus, 5, 0x7016, 1.0, "float")


def param_reply(index, value_bytes):
    return lambda msg: [reply_to(msg, [index & 0xFF, (index >> 8) & 0xFF, 0, 0] + list(value_bytes))]


@pytest.mark.parametrize("index, value_bytes, value", [
    (0x7019, [0xDB, 0x0F, 0x49, 0x40], 3.1415927410125732),
    (0x7019, [0x00, 0x00, 0x80, 0x3F], 1.0),
    # The float quantities read as the whole single, not as its low byte.
    (0x701C, list(struct.pack("<f", 24.0)), 24.0),
    (0x701A, list(struct.pack("<f", -1.5)), -1.5),
    (0x701B, list(struct.pack("<f", 3.0)), 3.0),
    (0x7016, list(struct.pack("<f", 0.5)), 0.5),
    (0x7029, [0x01, 0x77, 0x77, 0x77], 1),
    (0x7005, [0x05, 0xAA, 0xBB, 0xCC], 5),
    (0x7000, [0x18, 0x00, 0xC0, 0x41], 0x18),
    # Only the low 16 bits of the index travel; the reply is decoded as that parameter.
    (0x17019, [0x00, 0x00, 0x80, 0x3F], 1.0),
])
def test_read_decodes_by_index(scripted_bus, log, index, value_bytes, value):
    scripted_bus.responder = param_reply(index, value_bytes)
    result = quobrin.read_motor_parameter(scripted_bus, 5, index, verbose=True, log=log)
    assert result == (0, value) and type(result[1]) is type(value)
    assert log.lines == [("SUCCESS", f"电机ID 5: 读取参数 0x{index:04X} = {value}")]
    assert sent(scripted_bus) == [(READ + 5, [index & 0xFF, (index >> 8) & 0xFF, 0, 0, 0, 0, 0, 0])]


@pytest.mark.parametrize("index, shown", [(0x701B, "0x701B"), (5, "0x0005")])
def test_read_without_reply(host_bus, motor, log, index, shown):
    motor.silent = True
    assert quobrin.read_motor_parameter(host_bus, 5, index, timeout=SHORT, verbose=True, log=log) == (1, None)
    assert log.lines == [("ERROR", f"电机ID 5: 读取参数 {shown} 失败")]


@pytest.mark.parametrize("index, length, ok", [
    (0x7019, 7, False), (0x701C, 5, False), (0x7029, 4, False), (0x7000, 3, False),
    (0x7029, 5, True), (0x7019, 8, True),
])
def test_read_of_a_short_reply_fails_cleanly(host_bus, motor, log, index, length, ok):
    motor.params[0x7000] = 9
    motor.reply_length = length
    state, value = quobrin.read_motor_parameter(host_bus, 5, index, verbose=True, log=log)
    if ok:
        assert state == 0 and value is not None
    else:
        assert (state, value) == (1, None)
        assert log.lines == [("ERROR", f"电机ID 5: 读取参数 0x{index:04X} 失败")]


def test_read_and_write_against_the_simulated_motor(host_bus, motor):
    quobrin._write_motor_parameter(host_bus, 5, 0x7018, 12.5)
    quobrin._write_motor_parameter(host_bus, 5, 0x7029, 1, value_type="u8")
    assert quobrin.read_motor_parameter(host_bus, 5, 0x7018) == (0, 12.5)
    assert quobrin.read_motor_parameter(host_bus, 5, 0x7029) == (0, 1)


# ---------------------------------------------------------------------------
# Control mode, zero range, telemetry

@pytest.mark.parametrize("mode, value", [("mit", 0), (0, 0), ("pp", 1), ("speed", 2), (2, 2), ("current", 3),
                                         ("csp", 5), (5, 5), (5.0, 5)])
def test_control_mode_values(scripted_bus, clock, mode, value):
    scripted_bus.responder = answer_all
    assert quobrin.set_control_mode(scripted_bus, 5, mode) == 0
    assert sent(scripted_bus) == [(STOP + 5, ZEROS), (WRITE + 5, [0x05, 0x70, 0, 0, value, 0, 0, 0])]
    assert clock.sleeps == [0.1]


@pytest.mark.parametrize("mode", [4, "MIT", "turbo", 2.5, None])
def test_invalid_control_mode_sends_nothing(scripted_bus, mode):
    with pytest.raises(exceptions.InvalidModeError) as error:
        quobrin.set_control_mode(scripted_bus, 5, mode)
    assert error.value.mode is mode
    assert error.value.valid_modes == ["mit", "pp", "speed", "current", "csp"]
    assert scripted_bus.sent == []


def test_control_mode_without_stop_has_no_pause(scripted_bus, clock):
    scripted_bus.responder = answer_all
    assert quobrin.set_control_mode(scripted_bus, 5, mode="csp", if_disable_motor=False) == 0
    assert sent(scripted_bus) == [(WRITE + 5, [0x05, 0x70, 0, 0, 5, 0, 0, 0])]
    assert clock.sleeps == []


def test_control_mode_ignores_the_stop_state(host_bus, motor, log, clock):
    motor.silent_types = {4}
    assert quobrin.set_control_mode(host_bus, 5, "csp", timeout=0.3, verbose=True, log=log) == 0
    assert log.lines == [("ERROR", "电机ID 5: 停止失败"), ("SUCCESS", "电机ID 5: 写参数 0x7005 = 5 成功")]
    assert motor.params[0x7005] == 5


def test_control_mode_returns_the_write_state(host_bus, motor):
    motor.silent_types = {18}
    assert quobrin.set_control_mode(host_bus, 5, "pp", timeout=SHORT) == 1


@pytest.mark.parametrize("zero_sta, byte, line", [
    (1, 1, "电机ID 5: 设置zero_sta=1 (-π~π) 成功"),
    (0, 0, "电机ID 5: 设置zero_sta=0 (0~2π) 成功"),
    (2, 2, "电机ID 5: 设置zero_sta=2 (0~2π) 成功"),
    (257, 1, "电机ID 5: 设置zero_sta=257 (-π~π) 成功"),
])
def test_zero_range(scripted_bus, clock, log, zero_sta, byte, line):
    scripted_bus.responder = answer_all
    assert quobrin.set_zero_sta_parameter(scripted_bus, 5, zero_sta, verbose=True, log=log) == 0
    assert sent(scripted_bus) == [(STOP + 5, ZEROS), (WRITE + 5, [0x29, 0x70, 0, 0, byte, 0, 0, 0])]
    assert log.lines == [("SUCCESS", "电机ID 5: 停止成功"), ("SUCCESS", line)]
    assert clock.sleeps == [0.1]


def test_zero_range_without_reply(scripted_bus, clock, log):
    assert quobrin.set_zero_sta_parameter(scripted_bus, 5, 1, verbose=True, log=log) == 1
    assert log.lines == [("ERROR", "电机ID 5: 停止失败"), ("ERROR", "电机ID 5: 设置zero_sta=1 失败")]


def test_zero_range_that_is_no_integer_sends_nothing(scripted_bus):
    with pytest.raises(TypeError):
        quobrin.set_zero_sta_parameter(scripted_bus, 5, 1.0)
    assert scripted_bus.sent == []


def test_telemetry_reads_real_values(host_bus, motor, log):
    motor.params.update({0x7019: 1.5, 0x701B: -0.75, 0x701A: 0.25, 0x701C: 24.0})
    state, info = quobrin.get_motor_basic_telemetry(host_bus, 5, verbose=True, log=log)
    assert state == 0
    assert info == {"mech_pos": 1.5, "mech_vel": -0.75, "iqf": 0.25, "vbus": 24.0}
    assert list(info) == ["mech_pos", "mech_vel", "iqf", "vbus"]
    assert all(type(value) is float for value in info.values())
    assert log.lines[-1] == ("INFO", "电机ID 5 基本遥测: {'mech_pos': 1.5, 'mech_vel': -0.75, 'iqf': 0.25, 'vbus': 24.0}")
    assert [level for level, _ in log.lines] == ["SUCCESS"] * 4 + ["INFO"]


def test_telemetry_keeps_what_answered(scripted_bus):
    mech_pos = param_reply(0x7019, struct.pack("<f", -0.5))
    scripted_bus.responder = lambda msg: mech_pos(msg) if msg.data[:2] == bytearray([0x19, 0x70]) else []
    assert quobrin.get_motor_basic_telemetry(scripted_bus, 5) == (0, {"mech_pos": -0.5})


@pytest.mark.parametrize("knob", ["silent", "short"])
def test_telemetry_without_any_value(host_bus, motor, log, knob):
    if knob == "silent":
        motor.silent = True
    else:
        motor.reply_length = 7
    assert quobrin.get_motor_basic_telemetry(host_bus, 5, timeout=SHORT, verbose=True, log=log) == (1, None)
    assert log.lines == [("ERROR", f"电机ID 5: 读取参数 0x{i:04X} 失败") for i in (0x7019, 0x701B, 0x701A, 0x701C)] + [
        ("ERROR", "电机ID 5 基本遥测读取失败")]


# ---------------------------------------------------------------------------
# Mechanical zero

def kinds(motor):
    return [(frame_id >> 24) for frame_id, _ in motor.frames()]


ATTEMPT_PAUSES = [0.1, 0.2]


UNVERIFIED = "电机ID 5: 零点验证失败 (当前角度: {first} rad, 期望: ~0.0 rad), 尝试 {n}/3"
VERIFIED = "电机ID 5: 设置零点成功并验证通过 (当前角度: {zero} rad, 尝试次数: {n})"


@pytest.mark.parametrize("zero_failures, result, lines", [
    (0, 0, [("SUCCESS", VERIFIED, 1)]),
    (1, 0, [("WARNING", UNVERIFIED, 1), ("SUCCESS", VERIFIED, 2)]),
    (3, 1, [("WARNING", UNVERIFIED, n) for n in (1, 2, 3)] + [("ERROR", "电机ID 5: 设置零点失败（已重试3次）", 0)]),
])
def test_set_zero_attempts(host_bus, motor, clock, log, zero_failures, result, lines):
    motor.angle = 1.0
    motor.zero_failures = zero_failures
    first = quobrin.parse_motor_feedback(motor.status_bytes(), 5, "arm", "right")["angle"]
    assert quobrin.set_motor_zero(host_bus, 5, verbose=True, log=log) == result
    attempts = 3 if result else len(lines)
    assert kinds(motor) == [4, 6, 2] * attempts
    # 0.1 s after each stop, 0.2 s after each answered set-zero, 0.2 s before each retry.
    assert clock.sleeps == (ATTEMPT_PAUSES + [0.2]) * (attempts - 1) + ATTEMPT_PAUSES
    zero = quobrin.parse_motor_feedback(motor.status_bytes(), 5, "arm", "right")["angle"]
    own = [line for line in log.lines if "停止" not in line[1]]
    assert own == [(level, text.format(first=f"{first:.4f}", zero=f"{zero:.4f}", n=n)) for level, text, n in lines]
    assert [line for line in log.lines if "停止" in line[1]] == [("SUCCESS", "电机ID 5: 停止成功")] * attempts


def test_set_zero_without_reply_stops_at_once(host_bus, motor, clock, log):
    motor.silent_types = {6}
    assert quobrin.set_motor_zero(host_bus, 5, timeout=SHORT, verbose=True, log=log) == 1
    assert kinds(motor) == [4, 6]
    assert clock.sleeps == [0.1]
    assert log.lines[-1] == ("ERROR", "电机ID 5: 设置零点命令发送失败（电机无响应）")


@pytest.mark.parametrize("knob, warning", [
    ("status silent", "电机ID 5: 零点验证读取失败, 尝试 {}/3"),
    ("status short", "电机ID 5: 无法读取角度信息进行验证, 尝试 {}/3"),
])
def test_set_zero_unverified_read_back(scripted_bus, clock, log, knob, warning):
    def respond(msg):
        if msg.arbitration_id >> 24 != 2:
            return [reply_to(msg)]
        return [] if knob == "status silent" else [reply_to(msg, [0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF])]

    scripted_bus.responder = respond
    assert quobrin.set_motor_zero(scripted_bus, 5, verbose=True, log=log) == 1
    assert [m.arbitration_id >> 24 for m in scripted_bus.sent] == [4, 6, 2] * 3
    assert clock.sleeps == [0.1, 0.2, 0.2, 0.1, 0.2, 0.2, 0.1, 0.2]
    own = [line for line in log.lines if "停止" not in line[1]]
    assert own == [("WARNING", warning.format(n)) for n in (1, 2, 3)] + [
        ("ERROR", "电机ID 5: 设置零点失败（已重试3次）")]


def test_set_zero_quiet_without_verbose(host_bus, motor, clock, log):
    motor.zero_failures = 1
    motor.angle = 1.0
    assert quobrin.set_motor_zero(host_bus, 5, log=log) == 0
    assert log.lines == []


@pytest.fixture
def edge_conf(tmp_path, monkeypatch):
    """Models whose lowest position code decodes to exactly the angle in the name."""
    lines = ["motors:"]
    for name, low in (("EDGE_PLUS", 0.05), ("EDGE_MINUS", -0.05), ("EDGE_OVER", 0.0501)):
        lines += [f"  {name}:", f"    position: {{min: {low}, max: 1.0}}", "    velocity: {min: -1.0, max: 1.0}",
                  "    torque: {min: -1.0, max: 1.0}", "    kp: {min: 0.0, max: 1.0}", "    kd: {min: 0.0, max: 1.0}"]
    path = tmp_path / "edge_config.yaml"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    conf = Tolvane(str(path))
    monkeypatch.setattr(quobrin, "motor_conf", conf)
    return conf


@pytest.mark.parametrize("model, low, result", [("EDGE_PLUS", 0.05, 0), ("EDGE_MINUS", -0.05, 0),
                                                ("EDGE_OVER", 0.0501, 1)])
def test_set_zero_tolerance_bound(motor_factory, host_bus, clock, edge_conf, log, model, low, result):
    motor = motor_factory(motor_id=5, ranges={"position": (low, 1.0)})
    motor.angle = low
    motor.zero_failures = 99  # the motor stays at its lowest position code
    assert quobrin.parse_motor_feedback(motor.status_bytes(), 5, motor_model=model)["angle"] == low
    assert quobrin.set_motor_zero(host_bus, 5, motor_model=model, verbose=True, log=log) == result
    assert len(motor.frames(6)) == (1 if result == 0 else 3)


def test_set_zero_reads_back_with_the_right_arm_by_default(scripted_bus, monkeypatch):
    stub = StubConf()
    monkeypatch.setattr(quobrin, "motor_conf", stub)
    scripted_bus.responder = answer_all
    quobrin.set_motor_zero(scripted_bus, 5)
    assert {args for _, args in stub.calls} == {(5, "arm", "right", None)}


@pytest.mark.parametrize("kwargs, error", [
    ({"motor_id": 9}, exceptions.InvalidMotorIDError),
    ({"motor_id": 3, "side": None}, ValueError),
    ({"motor_id": 3, "component_type": "leg"}, ValueError),
])
def test_set_zero_resolves_the_motor_before_sending(scripted_bus, kwargs, error):
    scripted_bus.responder = answer_all
    with pytest.raises(error):
        quobrin.set_motor_zero(scripted_bus, **kwargs)
    assert scripted_bus.sent == []


# ---------------------------------------------------------------------------
# CAN id change

def test_can_id_change_moves_the_motor(host_bus, motor, clock, log):
    assert quobrin.set_motor_canid(host_bus, 5, 6, log=log) == 0
    assert log.lines == [("SUCCESS", "电机ID修改成功: 5 -> 6"), ("INFO", "提示: 请使用新ID (6) 重新初始化电机连接")]
    assert clock.sleeps == [0.1]
    assert quobrin.get_motor_status_readonly(host_bus, 6, "arm", "right")[0] == 0
    assert quobrin.get_motor_status_readonly(host_bus, 5, "arm", "right", timeout=SHORT) == (1, None)


@pytest.mark.parametrize("verbose, lines", [(False, []), (True, [("ERROR", "电机ID修改失败: 5 -> 6")])])
def test_can_id_change_without_answer(host_bus, motor, log, verbose, lines):
    motor.silent_types = {7}
    assert quobrin.set_motor_canid(host_bus, 5, 6, timeout=SHORT, verbose=verbose, log=log) == 1
    assert [line for line in log.lines if "停止" not in line[1]] == lines


def test_can_id_change_needs_the_answer_under_the_new_id(scripted_bus):
    # A motor that answers under its old id has not taken the new one.
    scripted_bus.responder = lambda msg: [frame((2 << 24) | ((msg.arbitration_id & 0xFF) << 8) | 0xFD, ZEROS)]
    assert quobrin.set_motor_canid(scripted_bus, 5, 6, timeout=0.3) == 1


@pytest.mark.parametrize("current, new, master, identifier", [
    (1, 127, 0xFD, 0x077FFD01), (127, 1, 0xFD, 0x0701FD7F), (9, 9, 0xFD, 0x0709FD09), (5, 6, 0x00, 0x07060005),
    (5, 6, 0xFF, 0x0706FF05),
])
def test_can_id_frame(scripted_bus, current, new, master, identifier):
    scripted_bus.responder = answer_all
    assert quobrin.set_motor_canid(scripted_bus, current, new, master) == 0
    assert sent(scripted_bus) == [(STOP + current, ZEROS), (identifier, ZEROS)]


@pytest.mark.parametrize("current, new, master, message", [
    (0, 6, 0xFD, "当前电机ID 0 超出有效范围 (1-127)"),
    (128, 6, 0xFD, "当前电机ID 128 超出有效范围 (1-127)"),
    (5, 0, 0xFD, "新电机ID 0 超出有效范围 (1-127)"),
    (5, 128, 0xFD, "新电机ID 128 超出有效范围 (1-127)"),
    (0, 200, 0xFD, "当前电机ID 0 超出有效范围 (1-127)"),
    (2 ** 70, 6, 0xFD, f"当前电机ID {2 ** 70} 超出有效范围 (1-127)"),
    # Numbers are range-tested as numbers, both ids before either is composed.
    (200.0, 6, 0xFD, "当前电机ID 200.0 超出有效范围 (1-127)"),
    (5.0, 200, 0xFD, "新电机ID 200 超出有效范围 (1-127)"),
    (5, math.nan, 0xFD, "新电机ID nan 超出有效范围 (1-127)"),
    (5, 6, 0x100, "主机ID 256 无效: 必须是 0-255 范围内的整数"),
    (5, 6, -1, "主机ID -1 无效: 必须是 0-255 范围内的整数"),
    (5, 6, None, "主机ID None 无效: 必须是 0-255 范围内的整数"),
])
def test_can_id_change_refuses_bad_ids(scripted_bus, current, new, master, message):
    with pytest.raises(exceptions.InvalidParameterError) as error:
        quobrin.set_motor_canid(scripted_bus, current, new, master)
    assert error.value.args == (message,)
    assert scripted_bus.sent == []


# An id that is no integer cannot be composed into the identifier.
@pytest.mark.parametrize("current, new, message", [
    ("5", 6, "当前电机ID '5' 无效: 必须是 1-127 范围内的整数"),
    (None, 6, "当前电机ID None 无效: 必须是 1-127 范围内的整数"),
    (5, 6.0, "新电机ID 6.0 无效: 必须是 1-127 范围内的整数"),
    (5.0, 6, "当前电机ID 5.0 无效: 必须是 1-127 范围内的整数"),
    (5, "arm:left:1", "新电机ID 'arm:left:1' 无效: 必须是 1-127 范围内的整数"),
])
def test_can_id_change_refuses_ids_that_are_no_integers(scripted_bus, current, new, message):
    with pytest.raises(TypeError) as error:
        quobrin.set_motor_canid(scripted_bus, current, new)
    assert error.value.args == (message,)
    assert scripted_bus.sent == []


# ---------------------------------------------------------------------------
# Motor ids that do not fit the motor field

FRAME_BUILDERS = {
    "status": lambda bus, i: quobrin.get_motor_status_readonly(bus, i),
    "enable": lambda bus, i: quobrin.enable_motor(bus, i),
    "stop": lambda bus, i: quobrin.disable_motor(bus, i),
    "enable batch": lambda bus, i: quobrin.enable_all_motors(bus, [1, i]),
    "stop batch": lambda bus, i: quobrin.disable_all_motors(bus, [1, i]),
    "write": lambda bus, i: quobrin._write_motor_parameter(bus, i, 0x7016, 1.0),
    "read": lambda bus, i: quobrin.read_motor_parameter(bus, i, 0x7019),
    "control mode": lambda bus, i: quobrin.set_control_mode(bus, i, "csp"),
    "control mode without stop": lambda bus, i: quobrin.set_control_mode(bus, i, "csp", if_disable_motor=False),
    "zero range": lambda bus, i: quobrin.set_zero_sta_parameter(bus, i, 1),
    "telemetry": lambda bus, i: quobrin.get_motor_basic_telemetry(bus, i),
    "set zero": lambda bus, i: quobrin.set_motor_zero(bus, i, motor_model="RS00"),
}


@pytest.mark.parametrize("operation", list(FRAME_BUILDERS.values()), ids=list(FRAME_BUILDERS))
@pytest.mark.parametrize("motor_id, error", [
    (256, exceptions.InvalidParameterError), (-1, exceptions.InvalidParameterError),
    (2 ** 70, exceptions.InvalidParameterError),
    # No integer: the id cannot be composed into the identifier.
    ("arm:left:1", TypeError), (5.0, TypeError), (None, TypeError),
])
def test_ids_outside_the_motor_field_are_refused(scripted_bus, operation, motor_id, error):
    scripted_bus.responder = answer_all
    with pytest.raises(error) as raised:
        operation(scripted_bus, motor_id)
    assert raised.value.args == (f"电机ID {motor_id!r} 无效: 必须是 0-255 范围内的整数",)
    assert scripted_bus.sent == []


@pytest.mark.parametrize("motor_id", [0, 255])
def test_ids_at_the_field_bounds_are_sent(scripted_bus, motor_id):
    scripted_bus.responder = answer_all
    assert quobrin.enable_motor(scripted_bus, motor_id) == 0
    assert sent(scripted_bus) == [(ENABLE + motor_id, ZEROS)]


class OwnOperators(int):
    """A motor id whose own operators give other numbers (`+`, `|`, `&`, `<<`,
    `>>`) and whose equality is fixed. Its value is what the checks test, so its
    value is what must go out, and the reply awaited is that value's."""

    def __new__(cls, value, equal):
        self = super().__new__(cls, value)
        self.equal = equal
        return self

    def _other(self, *_):
        return 0x7F

    __add__ = __radd__ = __or__ = __ror__ = __and__ = __rand__ = __lshift__ = __rshift__ = _other

    def __eq__(self, other):
        return self.equal

    def __ne__(self, other):
        return not self.equal

    __hash__ = int.__hash__


def outcome_and_frames(clock, operation, motor_id, responder):
    bus = ScriptedBus(clock, responder)
    try:
        outcome = operation(bus, motor_id)
    except Exception as error:  # noqa: BLE001  (the plain id's error is the reference)
        outcome = (type(error), error.args)
    # by repr: a result keyed by the id holds the host's object, whose equality is its own
    return repr(outcome), sent(bus)


ID_OPERATIONS = {
    **FRAME_BUILDERS,
    "can id, current": lambda bus, i: quobrin.set_motor_canid(bus, i, 6),
    "can id, new": lambda bus, i: quobrin.set_motor_canid(bus, 5, i),
}


@pytest.mark.parametrize("equal", [True, False], ids=["equal to all", "equal to none"])
@pytest.mark.parametrize("operation", list(ID_OPERATIONS.values()), ids=list(ID_OPERATIONS))
def test_ids_go_out_as_the_integer_tested(clock, operation, equal):
    expected = outcome_and_frames(clock, operation, 6, answer_all)
    assert expected[1], "the plain id sends frames"
    assert outcome_and_frames(clock, operation, OwnOperators(6, equal), answer_all) == expected


def reply_under_the_old_id(msg):
    return [frame((2 << 24) | ((msg.arbitration_id & 0xFF) << 8) | 0xFD, ZEROS)]


def id_change_answered_after(delay):
    return lambda msg: [(delay, reply_to(msg))] if msg.arbitration_id >> 24 == 7 else [reply_to(msg)]


@pytest.mark.parametrize("delay, state", [(0.25, 0), (0.35, 1)], ids=["answer within the wait", "answer too late"])
def test_can_id_change_answer_in_time_or_late(scripted_bus, delay, state):
    scripted_bus.responder = id_change_answered_after(delay)
    assert quobrin.set_motor_canid(scripted_bus, 5, 6, timeout=0.3) == state
    assert sent(scripted_bus) == [(STOP + 5, ZEROS), (0x0706FD05, ZEROS)]


def test_can_id_change_whose_id_frame_fails_once(scripted_bus, log):
    scripted_bus.responder = answer_all
    failures = [can.CanError("bus off")]
    send = scripted_bus.send

    def refused_once(msg, timeout=None):
        if msg.arbitration_id >> 24 == 7 and failures:
            raise failures.pop()
        return send(msg, timeout)

    scripted_bus.send = refused_once
    with pytest.raises(exceptions.CANTransmissionError):
        quobrin.set_motor_canid(scripted_bus, 5, 6, log=log)
    assert sent(scripted_bus) == [(STOP + 5, ZEROS)] and log.lines == []
    # the host's second try goes through
    assert quobrin.set_motor_canid(scripted_bus, 5, 6, log=log) == 0
    assert sent(scripted_bus)[1:] == [(STOP + 5, ZEROS), (0x0706FD05, ZEROS)]


@pytest.mark.parametrize("new_id, responder, state", [
    # a motor still at its old id has not taken the new one, whatever the new id says of itself
    pytest.param(OwnOperators(6, equal=True), reply_under_the_old_id, 1, id="equal to all, answer under the old id"),
    # the motor answering under the new id has taken it
    pytest.param(OwnOperators(6, equal=False), answer_all, 0, id="equal to none, answer under the new id"),
])
def test_can_id_change_awaits_the_answer_of_the_id_sent(scripted_bus, new_id, responder, state):
    scripted_bus.responder = responder
    assert quobrin.set_motor_canid(scripted_bus, 5, new_id, timeout=0.3) == state
    assert sent(scripted_bus) == [(STOP + 5, ZEROS), (0x0706FD05, ZEROS)]


# ---------------------------------------------------------------------------
# Loading without a usable motor configuration

LOAD_PROBE = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import nimbrel_driver
    assert nimbrel_driver.__file__.startswith(sys.argv[1]), nimbrel_driver.__file__
    from nimbrel_driver import exceptions
    try:
        from nimbrel_driver._lib import quobrin
    except exceptions.ConfigFileError as error:
        print(repr(error.args))
    else:
        print("loaded")
""")


@pytest.mark.parametrize("broken, message", [
    ("missing", "配置文件未找到。请确保文件存在于: {config_dir}"),
    ("empty", "配置文件为空或格式错误"),
    ("comments only", "配置文件为空或格式错误"),
])
def test_load_fails_without_a_usable_motor_configuration(tmp_path, broken, message):
    package = tmp_path / "nimbrel_driver"
    shutil.copytree(Path(nimbrel_driver.__file__).parent, package,
                    ignore=shutil.ignore_patterns("__pycache__"))
    config_dir = package / "config"
    config_file = config_dir / "motor_config.yaml"
    if broken == "missing":
        config_file.unlink()
    else:
        config_file.write_text("" if broken == "empty" else "# nothing here\n", encoding="utf-8")
    run = subprocess.run([sys.executable, "-c", LOAD_PROBE, str(tmp_path)], cwd=tmp_path, capture_output=True,
                         text=True, env={**os.environ, "PYTHONPATH": ""})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().splitlines()[-1] == repr((str(config_file), message.format(config_dir=config_dir)))


# ---------------------------------------------------------------------------
# Signatures as the host's inspect reads them

@pytest.mark.parametrize("name, signature", [
    ("parse_motor_feedback", "(rx_data, motorID, component_type=None, side=None, motor_model=None)"),
    ("parse_control_mode_and_status", "(arbitration_id, rx_data)"),
    ("get_motor_status_readonly",
     "(bus, motor_id, component_type=None, side=None, motor_model=None, timeout=1.0, verbose=False, log=None)"),
    ("enable_motor", "(bus, motor_id, timeout=1.0, verbose=False, log=None)"),
    ("disable_motor", "(bus, motor_id, timeout=1.0, verbose=False, log=None)"),
    ("enable_all_motors", "(bus, motor_ids=None, verbose=False, log=None)"),
    ("disable_all_motors", "(bus, motor_ids=None, verbose=False, log=None)"),
    ("_write_motor_parameter", "(bus, motor_id, param_index, value, *, value_type='float', timeout=0.2, "
                               "verbose=False, wait_response=True, log=None)"),
    ("read_motor_parameter", "(bus, motor_id, param_index, timeout=1.0, verbose=False, log=None)"),
    ("set_control_mode",
     "(bus, motor_id, mode='mit', *, if_disable_motor=True, timeout=1.0, verbose=False, log=None)"),
    ("set_zero_sta_parameter", "(bus, motor_id, zero_sta, timeout=1.0, verbose=False, log=None)"),
    ("get_motor_basic_telemetry", "(bus, motor_id, timeout=1.0, verbose=False, log=None)"),
    ("set_motor_zero", "(bus, motor_id, component_type='arm', side='right', motor_model=None, timeout=1.0, "
                       "verbose=False, log=None)"),
    ("set_motor_canid",
     "(bus, current_motor_id, new_motor_id, master_id=253, timeout=1.0, verbose=False, log=None)"),
])
def test_signatures(name, signature):
    assert str(inspect.signature(getattr(quobrin, name))) == signature


# ---------------------------------------------------------------------------
# A NaN deadline would never run out: every operation that waits for a reply refuses it first

NAN = float("nan")


@pytest.mark.parametrize("call", [
    lambda bus: quobrin.get_motor_status_readonly(bus, 5, "arm", "right", timeout=NAN),
    lambda bus: quobrin.enable_motor(bus, 5, timeout=NAN),
    lambda bus: quobrin.disable_motor(bus, 5, NAN),
    lambda bus: quobrin._write_motor_parameter(bus, 5, 0x7016, 1.0, timeout=NAN),
    lambda bus: quobrin.read_motor_parameter(bus, 5, 0x7019, timeout=NAN),
    lambda bus: quobrin.set_control_mode(bus, 5, "csp", timeout=NAN),
    lambda bus: quobrin.set_zero_sta_parameter(bus, 5, 1, timeout=NAN),
    lambda bus: quobrin.get_motor_basic_telemetry(bus, 5, timeout=NAN),
    lambda bus: quobrin.set_motor_zero(bus, 5, timeout=NAN),
    lambda bus: quobrin.set_motor_canid(bus, 5, 6, timeout=NAN),
])
def test_nan_timeout_is_refused_before_sending(scripted_bus, clock, call):
    with pytest.raises(ValueError, match="NaN"):
        call(scripted_bus)
    assert scripted_bus.events == []
    assert clock.sleeps == []


def test_write_without_waiting_does_not_use_the_timeout(scripted_bus):
    assert quobrin._write_motor_parameter(scripted_bus, 5, 0x7016, 1.0, timeout=NAN, wait_response=False)[0] == 0
    assert len(scripted_bus.sent) == 1


@pytest.mark.parametrize("arbitration_id", [2 ** 70 + 0x02A505FD, -(2 ** 70) + 0x02A505FD, -1])
def test_mode_and_fault_of_an_identifier_of_any_size(arbitration_id):
    bits = (arbitration_id >> 16) & 0xFF
    status = quobrin.parse_control_mode_and_status(arbitration_id, [0] * 8)
    assert status["fault_code"] == bits & 0x3F
    assert status["mode_status"] == ["Reset mode", "Cali mode", "Motor mode", "Unknown mode"][bits >> 6]
