import inspect
import os
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

import can
import pytest

import nimbrel_driver
from nimbrel_driver import exceptions
from nimbrel_driver._lib import quobrin, sabrint, tolvane, vastrel, zandelt
import sim.mit_joint  # noqa: F401  (registers the MIT handler of the simulated motor)
from sim.joint_motor import encode_uint16
from sim.log_recorder import LogRecorder
from sim.scripted_bus import frame

RS04 = {"position": (-12.57, 12.57), "velocity": (-15.0, 15.0), "torque": (-120.0, 120.0),
        "kp": (0.0, 5000.0), "kd": (0.0, 100.0)}
STOP, ENABLE, STATUS, WRITE = 0x0400FD00, 0x0300FD00, 0x0200FD00, 0x1200FD00
RUN_MODE, LOC_REF, LIMIT_SPD, LIMIT_CUR = 0x7005, 0x7016, 0x7017, 0x7018
ZEROS = [0] * 8
NAN, INF = float("nan"), float("inf")


class FakeConf:
    """Stands in for `motor_conf`: fixed ranges (or an error) per quantity; records each lookup."""

    def __init__(self, **ranges):
        self.ranges = {"torque": (-10.0, 10.0), "position": (-12.5, 12.5), "velocity": (-15.0, 15.0),
                       "kp": (0.0, 500.0), "kd": (0.0, 5.0), **ranges}
        self.calls = []

    def _lookup(self, quantity, args):
        self.calls.append((quantity, args))
        result = self.ranges[quantity]
        if isinstance(result, Exception):
            raise result
        return result

    def get_torque_limits(self, *args):
        return self._lookup("torque", args)

    def get_position_limits(self, *args):
        return self._lookup("position", args)

    def get_velocity_limits(self, *args):
        return self._lookup("velocity", args)

    def get_kp_limits(self, *args):
        return self._lookup("kp", args)

    def get_kd_limits(self, *args):
        return self._lookup("kd", args)


class Motor:
    """Answers the scripted bus like motor `motor_id`: status replies carrying `angle`, parameter
    writes echoed; `silent(msg)` picks requests left unanswered."""

    def __init__(self, motor_id=5, angle=0.0, silent=lambda msg: False):
        self.motor_id, self.angle, self.silent = motor_id, angle, silent

    def __call__(self, msg):
        if msg.arbitration_id & 0xFF != self.motor_id or self.silent(msg):
            return []
        comm_type = msg.arbitration_id >> 24
        if comm_type == 18:
            return [frame((18 << 24) | (self.motor_id << 8) | 0xFD, list(msg.data))]
        codes = [encode_uint16(self.angle, *RS04["position"]), 32767, 32767, 250]
        data = [byte for code in codes for byte in (code >> 8, code & 0xFF)]
        return [frame((2 << 24) | (self.motor_id << 8) | 0xFD, data)]


def mit_fields(msg):
    """(motor, torque, position, velocity, kp, kd) codes of an MIT frame."""
    d = list(msg.data)
    return (msg.arbitration_id & 0xFF, (msg.arbitration_id >> 8) & 0xFFFF,
            (d[0] << 8) | d[1], (d[2] << 8) | d[3], (d[4] << 8) | d[5], (d[6] << 8) | d[7])


def code(value, quantity, ranges=RS04):
    return zandelt.float_to_uint16(value, *ranges[quantity])


def describe(msg):
    """A frame of the CSP flow as ('stop' | 'enable' | 'status' | 'mit' | (index, value))."""
    base, d = msg.arbitration_id & ~0xFF, list(msg.data)
    if base == WRITE:
        index = d[0] | (d[1] << 8)
        value = d[4] if index == RUN_MODE else struct.unpack("<f", bytes(d[4:8]))[0]
        return (index, value)
    return {STOP: "stop", ENABLE: "enable", STATUS: "status"}.get(base, "mit")


def single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


@pytest.fixture
def conf(monkeypatch):
    fake = FakeConf()
    monkeypatch.setattr(vastrel, "motor_conf", fake)
    return fake


@pytest.fixture
def log():
    return LogRecorder()


# ---- loading ------------------------------------------------------------------


def test_module_state_and_imports():
    assert isinstance(vastrel.motor_conf, tolvane.Tolvane)
    assert vastrel.motor_conf is not quobrin.motor_conf
    assert vastrel.send_extended_frame_main is zandelt.send_extended_frame_main
    assert vastrel.float_to_uint16 is zandelt.float_to_uint16
    assert vastrel.log_output is sabrint.log_output
    for name in ("get_motor_status_readonly", "enable_motor", "disable_motor", "set_control_mode",
                 "_write_motor_parameter"):
        assert getattr(vastrel, name) is getattr(quobrin, name)
    for name in ("CANTimeoutError", "CANTransmissionError", "PositionLimitError", "VelocityLimitError",
                 "TorqueLimitError", "KpLimitError", "KdLimitError", "InvalidMotorIDError", "ConfigFileError"):
        assert getattr(vastrel, name) is getattr(exceptions, name)


def test_load_fails_without_motor_parameter_file(tmp_path):
    package = tmp_path / "nimbrel_driver"
    shutil.copytree(Path(nimbrel_driver.__file__).parent, package)
    (package / "config" / "motor_config.yaml").unlink()
    env = dict(os.environ, PYTHONPATH=str(tmp_path))
    script = ("import nimbrel_driver._lib.vastrel\n")
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.returncode != 0
    assert "ConfigFileError" in run.stderr.strip().splitlines()[-1]


# ---- the MIT frame --------------------------------------------------------------


class IdWithOwnOperators(int):
    """A motor id whose own `+`, `|`, `<<` and `&` give another number: the frame
    takes the value tested."""

    def _other(self, *_):
        return 0x7F

    __add__ = __radd__ = __or__ = __ror__ = __lshift__ = __and__ = __rand__ = _other


class TestMitFrame:
    # Ranges of the fake configuration: torque -10..10, position -12.5..12.5,
    # velocity -15..15, kp 0..500, kd 0..5.
    @pytest.mark.parametrize("kwargs, arbitration_id, data", [
        ({}, 0x017FFF05, [0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0]),
        ({"position": 0.5}, 0x017FFF05, [0x85, 0x1E, 0x7F, 0xFF, 0, 0, 0, 0]),
        ({"torque": 10.0}, 0x01FFFF05, [0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0]),
        ({"torque": -10.0}, 0x01000005, [0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0]),
        ({"torque": 100.0}, 0x01FFFF05, [0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0]),
        ({"torque": -100.0}, 0x01000005, [0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0]),
        ({"position": 12.5, "velocity": 15.0, "kp": 500.0, "kd": 5.0}, 0x017FFF05, [0xFF] * 8),
        ({"position": -INF, "velocity": INF, "kp": -1.0, "kd": 1e9}, 0x017FFF05,
         [0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF]),
        ({"position": 5, "kp": 250, "kd": 1}, 0x017FFF05, [0xB3, 0x32, 0x7F, 0xFF, 0x7F, 0xFF, 0x33, 0x33]),
        ({"torque": 10 ** 400, "position": -10 ** 400, "kp": 10 ** 400}, 0x01FFFF05,
         [0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0]),
    ])
    def test_codes_and_layout(self, scripted_bus, conf, kwargs, arbitration_id, data):
        assert vastrel.mit_motion_control(scripted_bus, 5, **kwargs) == (0, ZEROS, 0)
        [msg] = scripted_bus.sent
        assert (msg.arbitration_id, list(msg.data), msg.is_extended_id) == (arbitration_id, data, True)

    @pytest.mark.parametrize("motor_id", [0, 1, 127, 255, IdWithOwnOperators(5)])
    def test_motor_id_fills_the_low_byte_only(self, scripted_bus, conf, motor_id):
        vastrel.mit_motion_control(scripted_bus, motor_id, torque=10.0)
        assert scripted_bus.sent[0].arbitration_id == 0x01FFFF00 | int(motor_id)

    @pytest.mark.parametrize("motor_id, error", [
        (256, exceptions.InvalidParameterError), (-1, exceptions.InvalidParameterError),
        (2 ** 70, exceptions.InvalidParameterError),
        # Not composable into the identifier at all.
        (3.0, TypeError), ("5", TypeError), (None, TypeError), ("arm:left:1", TypeError),
    ])
    def test_motor_id_outside_the_field_is_refused(self, scripted_bus, motor_id, error, log):
        with pytest.raises(error, match="0-255"):
            vastrel.mit_motion_control(scripted_bus, motor_id, motor_model="RS04", verbose=True, log=log)
        assert scripted_bus.events == [] and log.lines == []

    def test_five_lookups_in_order_with_the_selectors(self, scripted_bus, conf):
        vastrel.mit_motion_control(scripted_bus, 5, 1.0, component_type="arm", side="left")
        assert conf.calls == [(q, (5, "arm", "left", None)) for q in ("torque", "position", "velocity", "kp", "kd")]

    def test_verbose_messages_show_values_as_passed(self, scripted_bus, conf, log, capsys):
        vastrel.mit_motion_control(scripted_bus, 5, position=5, velocity=2.0, torque=100.0, kp=1e-7, kd=0.5,
                                   verbose=True, log=log)
        assert log.lines == [
            ("INFO", "[Motion Control] 电机ID: 5"),
            ("INFO", "  扭矩限制: [-10.0, 10.0] Nm, 扭矩值: 100.0 Nm"),
            ("INFO", "  位置限制: [-12.5, 12.5] rad, 位置值: 5 rad"),
            ("INFO", "  速度限制: [-15.0, 15.0] rad/s, 速度值: 2.0 rad/s"),
            ("INFO", "  KP限制: [0.0, 500.0], KP值: 1e-07"),
            ("INFO", "  KD限制: [0.0, 5.0], KD值: 0.5"),
        ]
        assert capsys.readouterr().out.startswith("[TX] ID: 0x01FFFF05")

    def test_quiet_by_default(self, scripted_bus, conf, log, capsys):
        vastrel.mit_motion_control(scripted_bus, 5, 1.0, log=log)
        assert log.lines == [] and capsys.readouterr().out == ""

    def test_verbose_without_log_prints_bare_lines(self, scripted_bus, conf, capsys):
        vastrel.mit_motion_control(scripted_bus, 5, verbose=True)
        assert capsys.readouterr().out.splitlines()[:2] == [
            "[Motion Control] 电机ID: 5", "  扭矩限制: [-10.0, 10.0] Nm, 扭矩值: 0.0 Nm"]


class TestMitResult:
    def test_not_waiting_returns_at_once(self, scripted_bus, conf):
        assert vastrel.mit_motion_control(scripted_bus, 5, timeout=-3) == (0, ZEROS, 0)
        assert scripted_bus.recv_timeouts == []

    @pytest.mark.parametrize("wait_response", [True, 1, "yes"])
    def test_waits_for_the_reply(self, scripted_bus, conf, wait_response):
        scripted_bus.responder = Motor(5, angle=1.0)
        state, data, reply_id = vastrel.mit_motion_control(scripted_bus, 5, wait_response=wait_response)
        assert (state, reply_id) == (0, 0x020005FD)
        assert (data[0] << 8 | data[1]) == encode_uint16(1.0, *RS04["position"])

    def test_silent_motor_is_state_one_after_the_timeout(self, scripted_bus, conf, clock):
        start = clock.time()
        assert vastrel.mit_motion_control(scripted_bus, 5, wait_response=True, timeout=0.3) == (1, None, None)
        assert clock.time() - start == pytest.approx(0.3, abs=0.01)

    @pytest.mark.parametrize("timeout", [0, -1.0])
    def test_no_time_left_means_no_receive(self, scripted_bus, conf, timeout):
        assert vastrel.mit_motion_control(scripted_bus, 5, wait_response=True, timeout=timeout) == (1, None, None)
        assert scripted_bus.recv_timeouts == []

    def test_refused_send_raises(self, scripted_bus, conf):
        scripted_bus.refuse = can.CanError("bus off")
        with pytest.raises(exceptions.CANTransmissionError, match="0x017FFF05"):
            vastrel.mit_motion_control(scripted_bus, 5)


class TestMitErrors:
    @pytest.mark.parametrize("kwargs, error", [
        ({"position": NAN}, ValueError),
        ({"velocity": None}, TypeError),
        ({"kp": "5"}, TypeError),
        ({"kd": [1.0]}, TypeError),
    ])
    def test_bad_values_send_nothing(self, scripted_bus, conf, kwargs, error):
        with pytest.raises(error):
            vastrel.mit_motion_control(scripted_bus, 5, **kwargs)
        assert scripted_bus.events == []

    def test_range_without_span(self, scripted_bus, conf):
        conf.ranges["velocity"] = (1.0, 1.0)
        with pytest.raises(ZeroDivisionError):
            vastrel.mit_motion_control(scripted_bus, 5)
        assert scripted_bus.events == []

    @pytest.mark.parametrize("motor_id, selectors, error", [
        (5, {}, ValueError),
        (5, {"component_type": "arm"}, ValueError),
        (99, {"component_type": "head"}, exceptions.InvalidMotorIDError),
        (300, {"component_type": "head"}, exceptions.InvalidMotorIDError),
    ])
    def test_configuration_errors_come_first(self, scripted_bus, log, motor_id, selectors, error):
        with pytest.raises(error):
            vastrel.mit_motion_control(scripted_bus, motor_id, verbose=True, log=log, **selectors)
        assert scripted_bus.events == [] and log.lines == []

    def test_late_lookup_failure_after_earlier_messages(self, scripted_bus, conf, log):
        conf.ranges["kp"] = exceptions.ConfigFileError("motor_config.yaml", "电机配置缺少KP限制字段: 'kp'")
        with pytest.raises(exceptions.ConfigFileError):
            vastrel.mit_motion_control(scripted_bus, 5, verbose=True, log=log)
        assert len(log.lines) == 4 and log.lines[-1][1].startswith("  速度限制")
        assert scripted_bus.events == []

    def test_unpacks_the_pair_with_the_host_rules(self, scripted_bus, conf):
        conf.ranges["torque"] = (1.0, 2.0, 3.0)
        with pytest.raises(ValueError, match="too many values to unpack"):
            vastrel.mit_motion_control(scripted_bus, 5)
        conf.ranges["torque"] = [-1.0, 1.0]
        assert vastrel.mit_motion_control(scripted_bus, 5)[0] == 0

    @pytest.mark.parametrize("call, message", [
        (lambda bus: vastrel.mit_motion_control(bus), "missing 1 required positional argument: 'motor_id'"),
        (lambda bus: vastrel.mit_motion_control(bus, 5, speed=1.0), "unexpected keyword argument 'speed'"),
        (lambda bus: vastrel.mit_motion_control(bus, 5, 1.0, position=1.0), "multiple values for argument 'position'"),
    ])
    def test_argument_binding(self, scripted_bus, call, message):
        with pytest.raises(TypeError, match=message):
            call(scripted_bus)
        assert scripted_bus.events == []


# ---- the services the command calls: zandelt's transport and motor_conf's getters ---------


class TestMitServices:
    """The command calls the transport and motor_conf's getters the module holds at the time of
    the call, whatever the host put in their place."""

    def test_replaced_transport_is_called_with_the_frame(self, scripted_bus, conf, monkeypatch):
        calls = []

        def send(*args, **kwargs):
            calls.append((args, kwargs))
            return [3, "data", 9]

        monkeypatch.setattr(vastrel, "send_extended_frame_main", send)
        result = vastrel.mit_motion_control(scripted_bus, 5, position=0.5, wait_response=1, timeout=0.2)
        assert result == (3, "data", 9) and type(result) is tuple
        assert calls == [((scripted_bus, 0x017FFF05, [0x85, 0x1E, 0x7F, 0xFF, 0, 0, 0, 0]),
                          {"block_receive": 1, "timeout": 0.2, "verbose": False})]
        assert scripted_bus.sent == []

    @staticmethod
    def sent_kp_code(bus):
        return mit_fields(bus.sent[-1])[4]

    @staticmethod
    def overridden(override, calls):
        """A Tolvane with one method replaced (kp over 0..10, or another motor), recording its calls."""
        base = tolvane.Tolvane

        def kp_limits(*args):
            calls.append(args[-4:])
            return (0.0, 10.0)

        def get_motor_config(self, *args):
            calls.append(args)
            return {**base.get_motor_config(self, *args), "kp": {"min": 0.0, "max": 10.0}}

        if override == "getter in a subclass":
            return type("Custom", (base,), {"get_kp_limits": lambda self, *a: kp_limits(*a)})()
        if override == "record in a subclass":
            return type("Custom", (base,), {"get_motor_config": get_motor_config})()
        conf = base()
        if override == "getter on the instance":
            conf.get_kp_limits = kp_limits
        else:
            conf._parse_motor_id = lambda *a: calls.append(a) or ("head", "1", None)
        return conf

    @pytest.mark.parametrize("override, kp_range, expected_calls", [
        ("getter in a subclass", (0.0, 10.0), [(3, "arm", "left", None)]),
        ("getter on the instance", (0.0, 10.0), [(3, "arm", "left", None)]),
        ("record in a subclass", (0.0, 10.0), [(3, "arm", "left", None)] * 5),
        ("id resolution on the instance", None, [(3, "arm", "left")] * 5),
    ])
    def test_overrides_of_a_tolvane_are_called(self, scripted_bus, monkeypatch, override, kp_range, expected_calls):
        calls = []
        conf = self.overridden(override, calls)
        monkeypatch.setattr(vastrel, "motor_conf", conf)
        vastrel.mit_motion_control(scripted_bus, 3, kp=5.0, component_type="arm", side="left")
        assert calls == expected_calls
        # the id resolution override points at head motor 1, whose model differs from the left arm's motor 3
        kp_range = kp_range or tolvane.Tolvane().get_kp_limits(1, "head")
        assert kp_range != tolvane.Tolvane().get_kp_limits(3, "arm", "left")
        assert self.sent_kp_code(scripted_bus) == code(5.0, "kp", {"kp": kp_range})

    def test_getter_patched_on_the_class(self, scripted_bus, monkeypatch):
        monkeypatch.setattr(tolvane.Tolvane, "get_kp_limits", lambda self, *a: (0.0, 10.0))
        vastrel.mit_motion_control(scripted_bus, 3, kp=5.0, motor_model="RS04")
        assert self.sent_kp_code(scripted_bus) == code(5.0, "kp", {"kp": (0.0, 10.0)})

    def test_configuration_is_read_at_each_call(self, scripted_bus, monkeypatch):
        conf = tolvane.Tolvane()
        monkeypatch.setattr(vastrel, "motor_conf", conf)
        vastrel.mit_motion_control(scripted_bus, 3, kp=5.0, motor_model="RS04")
        assert self.sent_kp_code(scripted_bus) == code(5.0, "kp")
        conf.config = {"motors": {"RS04": {**conf.config["motors"]["RS04"], "kp": {"min": 0.0, "max": 10.0}}}}
        vastrel.mit_motion_control(scripted_bus, 3, kp=5.0, motor_model="RS04")
        assert self.sent_kp_code(scripted_bus) == code(5.0, "kp", {"kp": (0.0, 10.0)})

    def test_missing_field_of_the_configuration(self, scripted_bus, monkeypatch):
        conf = tolvane.Tolvane()
        conf.config = {"motors": {"RS04": {q: {"min": lo, "max": hi} for q, (lo, hi) in RS04.items() if q != "kd"}}}
        monkeypatch.setattr(vastrel, "motor_conf", conf)
        with pytest.raises(exceptions.ConfigFileError, match="电机配置缺少KD限制字段: 'kd'"):
            vastrel.mit_motion_control(scripted_bus, 3, motor_model="RS04")
        assert scripted_bus.events == []

    def test_frame_is_built_by_the_message_constructor(self, scripted_bus, conf, monkeypatch):
        built = []
        original = can.Message.__init__

        def init(self, *args, **kwargs):
            built.append((args, kwargs))
            original(self, *args, **kwargs)

        monkeypatch.setattr(can.Message, "__init__", init)
        vastrel.mit_motion_control(scripted_bus, 5, position=0.5)
        [msg] = scripted_bus.sent
        assert type(msg) is can.Message and msg.dlc == 8 and msg.is_rx
        [(args, kwargs)] = built
        assert args == () and sorted(kwargs) == ["arbitration_id", "data", "is_extended_id"]
        assert (kwargs["arbitration_id"], list(kwargs["data"]), kwargs["is_extended_id"]) == (
            0x017FFF05, [0x85, 0x1E, 0x7F, 0xFF, 0, 0, 0, 0], True)


# ---- single-quantity commands --------------------------------------------------------


class TestShorthands:
    @pytest.mark.parametrize("call, expected", [
        (lambda bus: vastrel.mit_motion_control_simple(bus, 5, 0.3, motor_model="RS04"),
         {"torque": 0.0, "position": 0.3, "velocity": 0.0, "kp": 5.0, "kd": 0.5}),
        (lambda bus: vastrel.mit_motion_control_simple(bus, 5, 99.0, 8.0, 0.1, motor_model="RS04"),
         {"torque": 0.0, "position": 99.0, "velocity": 0.0, "kp": 8.0, "kd": 0.1}),
        (lambda bus: vastrel.mit_velocity_control(bus, 5, 1.0, motor_model="RS04"),
         {"torque": 0.0, "position": 0.0, "velocity": 1.0, "kp": 0.0, "kd": 2.0}),
        (lambda bus: vastrel.mit_torque_control(bus, 5, 2.0, motor_model="RS04"),
         {"torque": 2.0, "position": 0.0, "velocity": 0.0, "kp": 0.0, "kd": 0.0}),
    ])
    def test_frame_and_state_without_a_motor(self, scripted_bus, call, expected):
        assert call(scripted_bus) == 0
        [msg] = scripted_bus.sent
        assert mit_fields(msg) == (5,) + tuple(code(expected[q], q)
                                               for q in ("torque", "position", "velocity", "kp", "kd"))
        assert scripted_bus.recv_timeouts == []

    @pytest.mark.parametrize("call, forwarded", [
        (lambda bus, log: vastrel.mit_motion_control_simple(
            bus=bus, motor_id=5, position=0.3, kp=1.0, kd=0.1, component_type="arm", side="left", verbose=True,
            log=log),
         dict(position=0.3, velocity=0.0, torque=0.0, kp=1.0, kd=0.1, component_type="arm", side="left",
              motor_model=None, wait_response=False, verbose=True)),
        (lambda bus, log: vastrel.mit_velocity_control(bus, 5, -1.5, 3.0, "head", None, None, False, log),
         dict(position=0.0, velocity=-1.5, torque=0.0, kp=0.0, kd=3.0, component_type="head", side=None,
              motor_model=None, wait_response=False, verbose=False)),
        (lambda bus, log: vastrel.mit_torque_control(bus, 5, 2.0, motor_model="RS00", log=log),
         dict(position=0.0, velocity=0.0, torque=2.0, kp=0.0, kd=0.0, component_type=None, side=None,
              motor_model="RS00", wait_response=False, verbose=False)),
    ])
    def test_one_command_call_and_its_state(self, monkeypatch, log, call, forwarded):
        calls = []
        monkeypatch.setattr(vastrel, "mit_motion_control", lambda *a, **k: calls.append((a, k)) or (7, [1], 2))
        assert call("bus", log) == 7
        assert calls == [(("bus", 5), dict(forwarded, log=log))]

    def test_unresolvable_motor_sends_nothing(self, scripted_bus):
        with pytest.raises(ValueError):
            vastrel.mit_torque_control(scripted_bus, 5, 1.0)
        assert scripted_bus.events == []


# ---- returns to zero -------------------------------------------------------------


class Rig:
    """Status reads and step commands standing in for the real ones, recording each call."""

    def __init__(self, clock):
        self.clock = clock
        self.angles = {}            # motor id -> angle, or a record without "angle" for None
        self.failed_reads = set()
        self.failing_steps = {}     # motor id -> command indexes that return 1
        self.reads = []
        self.commands = []          # (motor id, position, kp, kd, pauses before it)
        self.step_kwargs = []

    def status(self, bus, motor_id, **kwargs):
        self.reads.append((motor_id, kwargs))
        if motor_id in self.failed_reads:
            return 1, None
        angle = self.angles[motor_id]
        return 0, ({} if angle is None else {"angle": angle, "velocity": 0.0})

    def step(self, bus, motor_id, **kwargs):
        index = sum(1 for c in self.commands if c[0] == motor_id)
        self.commands.append((motor_id, kwargs["position"], kwargs["kp"], kwargs["kd"], len(self.clock.sleeps)))
        self.step_kwargs.append(kwargs)
        return 1 if index in self.failing_steps.get(motor_id, ()) else 0


@pytest.fixture
def rig(monkeypatch, clock):
    rig = Rig(clock)
    monkeypatch.setattr(vastrel, "get_motor_status_readonly", rig.status)
    monkeypatch.setattr(vastrel, "mit_motion_control_simple", rig.step)
    return rig


class TestMoveToZero:
    @pytest.mark.parametrize("duration, freq, steps, dt", [
        (2.0, 50.0, 100, 0.02), (1.99, 50.0, 99, 0.02), (0.0, 50.0, 1, 0.02), (0.01, 50, 1, 0.02),
        (1.0, 10.0, 10, 0.1), (0.5, 4, 2, 0.25),
    ])
    def test_ramp_commands_and_pauses(self, rig, clock, duration, freq, steps, dt):
        rig.angles[5] = 0.8
        assert vastrel.mit_move_to_zero("bus", 5, duration=duration, control_freq=freq) == 0
        assert [c[1] for c in rig.commands] == [0.8 * (1 - s / steps) for s in range(steps + 1)]
        assert [c[4] for c in rig.commands] == list(range(steps + 1))  # a pause between commands, none after
        assert clock.sleeps == [dt] * steps
        assert rig.commands[-1][1] == 0.0

    def test_calls_made(self, rig, log):
        rig.angles[5] = -0.5
        vastrel.mit_move_to_zero("bus", 5, 7.0, 0.7, "arm", "left", None, 0.02, 50.0, True, log)
        assert rig.reads == [(5, dict(component_type="arm", side="left", motor_model=None, timeout=1.0, verbose=True,
                                      log=log))]
        assert rig.step_kwargs[0] == dict(position=-0.5, kp=7.0, kd=0.7, component_type="arm", side="left",
                                          motor_model=None, verbose=False, log=log)
        assert log.lines == [("INFO", "电机ID 5: 当前角度 -0.500 rad，开始回零"), ("SUCCESS", "电机ID 5: 回零完成")]

    @pytest.mark.parametrize("angle, moved", [(0.009, False), (-0.009, False), (None, False), (0.01, True),
                                              (-0.01, True)])
    def test_zero_band(self, rig, log, angle, moved):
        rig.angles[5] = angle
        assert vastrel.mit_move_to_zero("bus", 5, verbose=True, log=log) == 0
        assert bool(rig.commands) is moved
        if not moved:
            shown = f"{angle or 0.0:.3f}"
            assert log.lines == [("INFO", f"电机ID 5: 当前角度 {shown} rad，开始回零"),
                                 ("INFO", "电机ID 5: 已在零位附近，无需移动")]

    def test_failed_read_is_logged_without_verbose(self, rig, log):
        rig.failed_reads.add(5)
        assert vastrel.mit_move_to_zero("bus", 5, log=log) == 1
        assert rig.commands == []
        assert log.lines == [("ERROR", "电机ID 5: 无法读取当前状态，回零失败")]

    def test_failed_step_ends_the_ramp(self, rig, clock, log):
        rig.angles[5] = 1.0
        rig.failing_steps[5] = {3}
        assert vastrel.mit_move_to_zero("bus", 5, log=log) == 1
        assert len(rig.commands) == 4 and len(clock.sleeps) == 3
        assert log.lines == [("ERROR", "电机ID 5: 回零过程中发送指令失败 (步骤 3/100)")]

    def test_quiet_success_logs_nothing(self, rig, log, capsys):
        rig.angles[5] = 1.0
        assert vastrel.mit_move_to_zero("bus", 5, log=log) == 0
        assert log.lines == [] and capsys.readouterr().out == ""

    def test_zero_frequency(self, rig):
        rig.angles[5] = 1.0
        with pytest.raises(ZeroDivisionError):
            vastrel.mit_move_to_zero("bus", 5, control_freq=0)
        assert rig.commands == []
        rig.angles[5] = 0.0
        assert vastrel.mit_move_to_zero("bus", 5, control_freq=0) == 0

    @pytest.mark.parametrize("duration, error", [(NAN, ValueError), (INF, OverflowError), ("2", TypeError)])
    def test_unusable_duration(self, rig, duration, error):
        rig.angles[5] = 1.0
        with pytest.raises(error):
            vastrel.mit_move_to_zero("bus", 5, duration=duration)
        assert rig.commands == []

    def test_frames_on_the_bus(self, scripted_bus, clock):
        scripted_bus.responder = Motor(5, angle=0.6)
        assert vastrel.mit_move_to_zero(scripted_bus, 5, motor_model="RS04") == 0
        kinds = [describe(m) for m in scripted_bus.sent]
        assert kinds == ["status"] + ["mit"] * 101
        positions = [mit_fields(m)[2] for m in scripted_bus.sent[1:]]
        assert positions[-1] == code(0.0, "position")
        assert positions == sorted(positions, reverse=True)
        assert {mit_fields(m)[4:] for m in scripted_bus.sent[1:]} == {(code(5.0, "kp"), code(0.5, "kd"))}
        assert clock.sleeps == [0.02] * 100


class TestMoveToZeroAll:
    def test_lock_step(self, rig, clock):
        rig.angles.update({3: 0.5, 7: -0.4})
        assert vastrel.mit_move_to_zero_all("bus", [3, 7], duration=0.1) == {3: 0, 7: 0}
        assert [(c[0], c[4]) for c in rig.commands] == [(m, s) for s in range(6) for m in (3, 7)]
        assert clock.sleeps == [0.02] * 5
        assert [c[1] for c in rig.commands if c[0] == 7] == [-0.4 * (1 - s / 5) for s in range(6)]

    def test_result_order_and_entries(self, rig, log):
        rig.angles.update({4: 1.0, 3: 0.5, 7: 0.005})
        rig.failed_reads.add(9)
        rig.failing_steps[3] = {2}
        results = vastrel.mit_move_to_zero_all("bus", [4, 3, 7, 9], duration=0.1, log=log)
        assert list(results.items()) == [(9, 1), (7, 0), (3, 0), (4, 0)]
        assert all(c[0] in (3, 4) for c in rig.commands) and len(rig.commands) == 12
        assert log.lines == [("ERROR", "电机ID 3: 回零过程中发送指令失败 (步骤 2/5)")]

    def test_failing_final_step_leaves_one(self, rig):
        rig.angles.update({1: 1.0, 2: 1.0})
        rig.failing_steps[2] = {5}
        assert vastrel.mit_move_to_zero_all("bus", [1, 2], duration=0.1) == {1: 0, 2: 1}

    def test_reads_are_quiet_and_verbose_messages(self, rig, log):
        rig.angles.update({1: 0.25, 2: 0.0})
        rig.failed_reads.add(3)
        vastrel.mit_move_to_zero_all("bus", [1, 2, 3], duration=0.02, verbose=True, log=log)
        assert [kwargs["verbose"] for _, kwargs in rig.reads] == [False] * 3
        assert log.lines == [
            ("INFO", "电机ID 1: 当前角度 0.250 rad"),
            ("INFO", "电机ID 2: 当前角度 0.000 rad"),
            ("ERROR", "电机ID 3: 无法读取当前状态，回零失败"),
            ("SUCCESS", "多电机回零完成: 2/3 个电机成功"),
        ]

    def test_failed_read_quiet_without_verbose(self, rig, log):
        rig.failed_reads.add(1)
        assert vastrel.mit_move_to_zero_all("bus", [1], duration=0.02, log=log) == {1: 1}
        assert log.lines == []

    def test_default_motors(self, rig):
        rig.angles.update({i: 0.0 for i in range(1, 9)})
        assert list(vastrel.mit_move_to_zero_all("bus")) == list(range(1, 9))
        assert [m for m, _ in rig.reads] == list(range(1, 9))

    def test_empty_list_still_pauses(self, rig, clock, log):
        assert vastrel.mit_move_to_zero_all("bus", [], verbose=True, log=log) == {}
        assert rig.reads == [] and clock.sleeps == [0.02] * 100
        assert log.lines == [("SUCCESS", "多电机回零完成: 0/0 个电机成功")]

    def test_gains_per_position_in_a_list_only(self, rig):
        rig.angles.update({3: 1.0, 7: 1.0})
        vastrel.mit_move_to_zero_all("bus", [3, 7], kp=[5.0, 8.0], kd=(0.1, 0.2), duration=0.02)
        assert {(c[0], c[2], c[3]) for c in rig.commands} == {(3, 5.0, (0.1, 0.2)), (7, 8.0, (0.1, 0.2))}

    def test_short_gain_list(self, rig):
        rig.angles.update({3: 1.0, 7: 1.0})
        with pytest.raises(IndexError):
            vastrel.mit_move_to_zero_all("bus", [3, 7], kp=[5.0], duration=0.02)
        assert [c[0] for c in rig.commands] == [3]
        rig.angles[7] = 0.0
        assert vastrel.mit_move_to_zero_all("bus", [3, 7], kp=[5.0], duration=0.02) == {7: 0, 3: 0}

    def test_motor_whose_read_fails_on_the_bus(self, scripted_bus, clock):
        scripted_bus.responder = Motor(1, angle=0.3)
        start = clock.time()
        assert list(vastrel.mit_move_to_zero_all(scripted_bus, [1, 2], motor_model="RS04", duration=0.1).items()) \
            == [(2, 1), (1, 0)]
        kinds = [(describe(m), m.arbitration_id & 0xFF) for m in scripted_bus.sent]
        assert kinds == [("status", 1), ("status", 2)] + [("mit", 1)] * 6
        assert clock.time() - start == pytest.approx(1.0 + 0.1, abs=0.02)


# ---- CSP --------------------------------------------------------------------------


def writes(bus):
    return [describe(m) for m in bus.sent]


class TestCspWrites:
    def test_no_limits_no_frame_but_both_lookups(self, scripted_bus, conf):
        assert vastrel.csp_set_speed_limits(scripted_bus, 5, motor_model="RS04") == 0
        assert scripted_bus.events == []
        assert [q for q, _ in conf.calls] == ["velocity", "torque"]

    def test_unresolvable_motor_raises_even_without_limits(self, scripted_bus):
        with pytest.raises(ValueError):
            vastrel.csp_set_speed_limits(scripted_bus, 5)

    @pytest.mark.parametrize("kwargs, written", [
        ({"speed_limit": 0}, [(LIMIT_SPD, 0.0)]),
        ({"speed_limit": 100}, [(LIMIT_SPD, 15.0)]),
        ({"speed_limit": -2.5}, [(LIMIT_SPD, -2.5)]),
        ({"current_limit": 500}, [(LIMIT_CUR, 120.0)]),
        ({"current_limit": -500.0}, [(LIMIT_CUR, -120.0)]),
        ({"speed_limit": "1.5", "current_limit": 3}, [(LIMIT_SPD, 1.5), (LIMIT_CUR, 3.0)]),
    ])
    def test_limits_clamped_and_written(self, scripted_bus, kwargs, written):
        scripted_bus.responder = Motor(5)
        assert vastrel.csp_set_speed_limits(scripted_bus, 5, motor_model="RS04", **kwargs) == 0
        assert writes(scripted_bus) == written

    def test_states_are_ored_and_no_write_is_skipped(self, scripted_bus, clock):
        scripted_bus.responder = Motor(5, silent=lambda msg: msg.data[0] == LIMIT_SPD & 0xFF)
        start = clock.time()
        assert vastrel.csp_set_speed_limits(scripted_bus, 5, speed_limit=1.0, current_limit=2.0,
                                            motor_model="RS04") == 1
        assert writes(scripted_bus) == [(LIMIT_SPD, 1.0), (LIMIT_CUR, 2.0)]
        assert clock.time() - start == pytest.approx(0.2, abs=0.01)

    def test_not_waiting(self, scripted_bus):
        assert vastrel.csp_set_speed_limits(scripted_bus, 5, speed_limit=1.0, current_limit=2.0,
                                            motor_model="RS04", wait_response=False) == 0
        assert scripted_bus.recv_timeouts == [] and len(scripted_bus.sent) == 2

    def test_position_reference(self, scripted_bus):
        assert vastrel.csp_motion_control(scripted_bus, 5, position=1.0, motor_model="RS04") == 0
        [msg] = scripted_bus.sent
        assert (msg.arbitration_id, list(msg.data)) == (0x1200FD05, [0x16, 0x70, 0, 0, 0, 0, 0x80, 0x3F])
        assert scripted_bus.recv_timeouts == []

    @pytest.mark.parametrize("position, written", [(20.0, 12.57), (-20, -12.57),
                                                    (3, 3.0)])
    def test_position_clamped(self, scripted_bus, position, written):
        vastrel.csp_motion_control(scripted_bus, 5, position, motor_model="RS04")
        assert writes(scripted_bus) == [(LOC_REF, single(written))]

    def test_position_waiting_on_a_silent_motor(self, scripted_bus, clock):
        start = clock.time()
        assert vastrel.csp_motion_control(scripted_bus, 5, 1.0, motor_model="RS04", wait_response=True) == 1
        assert clock.time() - start == pytest.approx(0.2, abs=0.01)

    def test_clamped_value_is_the_bound_as_configured(self, scripted_bus, conf, log):
        conf.ranges["velocity"] = (-10, 10)
        scripted_bus.responder = Motor(5)
        vastrel.csp_set_speed_limits(scripted_bus, 5, speed_limit=100, current_limit=2, verbose=True, log=log)
        assert log.lines == [("SUCCESS", "电机ID 5: 写参数 0x7017 = 10 成功"),
                             ("SUCCESS", "电机ID 5: 写参数 0x7018 = 2.0 成功")]

    def test_options_are_keyword_only(self, scripted_bus):
        with pytest.raises(TypeError):
            vastrel.csp_set_speed_limits(scripted_bus, 5, 1.0)
        with pytest.raises(TypeError):
            vastrel.csp_motion_control(scripted_bus, 5, 1.0, None, None, "RS04")
        assert scripted_bus.events == []

    @pytest.mark.parametrize("call", [
        lambda bus: vastrel.csp_motion_control(bus, 5, NAN, motor_model="RS04"),
        lambda bus: vastrel.csp_motion_control(bus, 5, "nan", motor_model="RS04"),
        lambda bus: vastrel.csp_set_speed_limits(bus, 5, speed_limit=NAN, motor_model="RS04"),
        lambda bus: vastrel.csp_set_speed_limits(bus, 5, speed_limit=1.0, current_limit=NAN, motor_model="RS04"),
        lambda bus: vastrel.csp_move_to_flowwork(bus, 5, NAN, motor_model="RS04"),
        lambda bus: vastrel.csp_move_to_flowwork(bus, 5, 0.0, speed_limit=NAN, motor_model="RS04"),
        lambda bus: vastrel.csp_move_to_flowwork(bus, 5, 0.0, current_limit="nan", motor_model="RS04"),
    ])
    def test_nan_is_refused_before_sending(self, scripted_bus, call):
        scripted_bus.responder = Motor(5)
        with pytest.raises(ValueError, match="not NaN"):
            call(scripted_bus)
        assert scripted_bus.events == []

    # An infinity is clamped like any other value beyond the range (RS04:
    # position ±12.57, velocity ±15, torque ±120).
    @pytest.mark.parametrize("call, written", [
        (lambda bus: vastrel.csp_motion_control(bus, 5, INF, motor_model="RS04"), [(LOC_REF, single(12.57))]),
        (lambda bus: vastrel.csp_motion_control(bus, 5, "-inf", motor_model="RS04"), [(LOC_REF, single(-12.57))]),
        (lambda bus: vastrel.csp_set_speed_limits(bus, 5, speed_limit=-INF, current_limit=INF, motor_model="RS04"),
         [(LIMIT_SPD, -15.0), (LIMIT_CUR, 120.0)]),
    ])
    def test_infinities_are_clamped_to_the_range(self, scripted_bus, call, written):
        scripted_bus.responder = Motor(5)
        assert call(scripted_bus) == 0
        assert writes(scripted_bus) == written

    @pytest.mark.parametrize("call, error", [
        (lambda bus: vastrel.csp_motion_control(bus, 5, None, motor_model="RS04"), TypeError),
        (lambda bus: vastrel.csp_motion_control(bus, 5, "far", motor_model="RS04"), ValueError),
        (lambda bus: vastrel.csp_set_speed_limits(bus, 5, speed_limit=1.0, current_limit=[2.0],
                                                  motor_model="RS04"), TypeError),
        (lambda bus: vastrel.csp_move_to_flowwork(bus, 5, 0.0, speed_limit="fast", motor_model="RS04"), ValueError),
    ])
    def test_unconvertible_values_are_refused_before_sending(self, scripted_bus, call, error):
        with pytest.raises(error):
            call(scripted_bus)
        assert scripted_bus.events == []

    def test_motor_id_outside_the_field(self, scripted_bus):
        with pytest.raises(exceptions.InvalidParameterError):
            vastrel.csp_motion_control(scripted_bus, 0x105, 1.0, motor_model="RS04")
        assert scripted_bus.events == []


class TestCspEntry:
    FULL = ["stop", (RUN_MODE, 5), (LIMIT_SPD, 2.0), (LIMIT_CUR, 3.0), "enable", (LOC_REF, single(0.5))]

    def test_all_steps_answered(self, scripted_bus, clock):
        scripted_bus.responder = Motor(5)
        assert vastrel.csp_move_to_flowwork(scripted_bus, 5, 0.5, speed_limit=2.0, current_limit=3.0,
                                            motor_model="RS04") == 0
        assert writes(scripted_bus) == self.FULL
        assert clock.sleeps == [0.01, 0.005, 0.005, 0.005]

    @pytest.mark.parametrize("unanswered", range(6))
    def test_each_step_unanswered_in_turn(self, scripted_bus, unanswered):
        silent = self.FULL[unanswered]
        scripted_bus.responder = Motor(5, silent=lambda msg: describe(msg) == silent)
        assert vastrel.csp_move_to_flowwork(scripted_bus, 5, 0.5, speed_limit=2.0, current_limit=3.0,
                                            motor_model="RS04", timeout=0.1) == 1
        assert writes(scripted_bus) == self.FULL

    @pytest.mark.parametrize("require_disabled", [False, 0, None, ""])
    def test_without_the_stop(self, scripted_bus, clock, require_disabled):
        scripted_bus.responder = Motor(5)
        assert vastrel.csp_move_to_flowwork(scripted_bus, 5, 0.5, speed_limit=2.0, current_limit=3.0,
                                            motor_model="RS04", require_disabled=require_disabled) == 0
        assert writes(scripted_bus) == self.FULL[1:]
        assert clock.sleeps == [0.005] * 3

    def test_without_limits_the_pause_stays(self, scripted_bus, clock):
        scripted_bus.responder = Motor(5)
        assert vastrel.csp_move_to_flowwork(scripted_bus, 5, 0.5, motor_model="RS04") == 0
        assert writes(scripted_bus) == ["stop", (RUN_MODE, 5), "enable", (LOC_REF, single(0.5))]
        assert clock.sleeps == [0.01, 0.005, 0.005, 0.005]

    def test_silent_motor(self, scripted_bus, clock):
        start = clock.time()
        assert vastrel.csp_move_to_flowwork(scripted_bus, 5, 0.5, speed_limit=2.0, current_limit=3.0,
                                            motor_model="RS04", timeout=0.5) == 1
        assert len(scripted_bus.sent) == 6
        assert clock.time() - start == pytest.approx(6 * 0.5 + 0.025, abs=0.02)

    @pytest.mark.parametrize("position, limits, written", [
        (20.0, {"speed_limit": 100.0}, [(LIMIT_SPD, 15.0), "enable", (LOC_REF, single(12.57))]),
        (-INF, {"speed_limit": INF, "current_limit": -INF},
         [(LIMIT_SPD, 15.0), (LIMIT_CUR, -120.0), "enable", (LOC_REF, single(-12.57))]),
    ])
    def test_values_are_clamped(self, scripted_bus, position, limits, written):
        scripted_bus.responder = Motor(5)
        assert vastrel.csp_move_to_flowwork(scripted_bus, 5, position, motor_model="RS04", **limits) == 0
        assert writes(scripted_bus) == ["stop", (RUN_MODE, 5)] + written

    def test_unresolvable_motor_after_stop_and_mode(self, scripted_bus):
        scripted_bus.responder = Motor(5)
        with pytest.raises(ValueError):
            vastrel.csp_move_to_flowwork(scripted_bus, 5, 0.5, speed_limit=1.0)
        assert writes(scripted_bus) == ["stop", (RUN_MODE, 5)]

    def test_steps_called_with_the_sequence_options(self, monkeypatch, clock, log):
        calls = []

        def record(name, state):
            return lambda *a, **k: calls.append((name, a, k)) or state

        monkeypatch.setattr(vastrel, "disable_motor", record("disable", 0))
        monkeypatch.setattr(vastrel, "set_control_mode", record("mode", 1))
        monkeypatch.setattr(vastrel, "csp_set_speed_limits", record("limits", 1))
        monkeypatch.setattr(vastrel, "enable_motor", record("enable", 0))
        monkeypatch.setattr(vastrel, "csp_motion_control", record("position", 0))
        selectors = dict(component_type="arm", side="left", motor_model=None)
        assert vastrel.csp_move_to_flowwork("bus", 5, 0.5, speed_limit=1, current_limit=None, timeout=0.3,
                                            verbose=True, log=log, **selectors) == 1
        common = dict(timeout=0.3, verbose=True, log=log)
        assert calls == [
            ("disable", ("bus", 5), common),
            ("mode", ("bus", 5), dict(mode="csp", if_disable_motor=False, **common)),
            ("limits", ("bus", 5), dict(speed_limit=1, current_limit=None, wait_response=True, **selectors, **common)),
            ("enable", ("bus", 5), common),
            ("position", ("bus", 5, 0.5), dict(wait_response=True, **selectors, **common)),
        ]


# ---- against the simulated joint ----------------------------------------------------


_real_monotonic, _real_sleep = time.monotonic, time.sleep  # the virtual clock replaces both


def wait_for(condition, seconds=2.0):
    deadline = _real_monotonic() + seconds
    while not condition():
        assert _real_monotonic() < deadline, "the simulated motor did not catch up"
        _real_sleep(0.005)


class TestSimulatedJoint:
    def test_position_commands_move_the_joint(self, host_bus, motor_factory):
        motor = motor_factory(motor_id=5)
        for _ in range(12):
            state, data, reply_id = vastrel.mit_motion_control(host_bus, 5, 1.2, kp=20.0, kd=1.0,
                                                               motor_model="RS04", wait_response=True)
            assert state == 0 and (reply_id >> 8) & 0xFF == 5
        assert motor.angle == pytest.approx(1.2, abs=0.01)
        angle = quobrin.get_motor_status_readonly(host_bus, 5, motor_model="RS04")[1]["angle"]
        assert angle == pytest.approx(1.2, abs=0.01)

    def test_mechanical_limit_stops_the_joint(self, host_bus, motor_factory):
        motor = motor_factory(motor_id=5)
        motor.mechanical_limits = (-0.5, 0.5)
        for _ in range(40):
            vastrel.mit_motion_control(host_bus, 5, velocity=2.0, torque=1.0, kd=4.0, motor_model="RS04",
                                       wait_response=True)
        assert motor.angle == 0.5 and motor.velocity == 0.0
        assert motor.torque == pytest.approx(4.0 * 2.0 + 1.0, abs=0.05)

    def test_ramp_brings_the_joint_to_zero(self, clock, host_bus, motor_factory):
        motor = motor_factory(motor_id=5)
        motor.angle = 1.5
        assert vastrel.mit_move_to_zero(host_bus, 5, kp=100.0, motor_model="RS04", duration=0.5) == 0
        wait_for(lambda: len(getattr(motor, "mit_commands", [])) == 26)
        assert abs(motor.angle) < 0.01
        assert clock.sleeps == [0.02] * 25

    def test_csp_entry_writes_the_parameters(self, host_bus, motor_factory):
        motor = motor_factory(motor_id=5)
        assert vastrel.csp_move_to_flowwork(host_bus, 5, 0.25, speed_limit=3.0, current_limit=200.0,
                                            motor_model="RS04") == 0
        assert (motor.params[RUN_MODE], motor.params[LIMIT_SPD], motor.params[LIMIT_CUR]) == (5, 3.0, 120.0)
        assert motor.params[LOC_REF] == single(0.25)


# ---------------------------------------------------------------------------
# Signatures as the host's inspect reads them

SELECTORS = "component_type=None, side=None, motor_model=None"


@pytest.mark.parametrize("name, signature", [
    ("mit_motion_control", "(bus, motor_id, position=0.0, velocity=0.0, torque=0.0, kp=0.0, kd=0.0, "
                           f"{SELECTORS}, wait_response=False, timeout=1.0, verbose=False, log=None)"),
    ("mit_motion_control_simple", f"(bus, motor_id, position, kp=5.0, kd=0.5, {SELECTORS}, verbose=False, log=None)"),
    ("mit_velocity_control", f"(bus, motor_id, velocity, kd=2.0, {SELECTORS}, verbose=False, log=None)"),
    ("mit_torque_control", f"(bus, motor_id, torque, {SELECTORS}, verbose=False, log=None)"),
    ("mit_move_to_zero", f"(bus, motor_id, kp=5.0, kd=0.5, {SELECTORS}, duration=2.0, control_freq=50.0, "
                         "verbose=False, log=None)"),
    ("mit_move_to_zero_all", f"(bus, motor_ids=None, kp=5.0, kd=0.5, {SELECTORS}, duration=2.0, control_freq=50.0, "
                             "verbose=False, log=None)"),
    ("csp_set_speed_limits", f"(bus, motor_id, *, speed_limit=None, current_limit=None, {SELECTORS}, timeout=0.2, "
                             "verbose=False, wait_response=True, log=None)"),
    ("csp_motion_control", f"(bus, motor_id, position, *, {SELECTORS}, wait_response=False, timeout=0.2, "
                           "verbose=False, log=None)"),
    ("csp_move_to_flowwork", f"(bus, motor_id, position, *, speed_limit=None, current_limit=None, {SELECTORS}, "
                             "require_disabled=True, timeout=1.0, verbose=False, log=None)"),
])
def test_signatures(name, signature):
    assert str(inspect.signature(getattr(vastrel, name))) == signature


# ---- inputs refused before the first frame -------------------------------------------------


@pytest.mark.parametrize("call", [
    lambda bus: vastrel.mit_motion_control(bus, 5, wait_response=True, timeout=NAN),
    lambda bus: vastrel.csp_set_speed_limits(bus, 5, speed_limit=1.0, motor_model="RS04", timeout=NAN),
    lambda bus: vastrel.csp_motion_control(bus, 5, 0.5, motor_model="RS04", wait_response=True, timeout=NAN),
    lambda bus: vastrel.csp_move_to_flowwork(bus, 5, 0.5, speed_limit=1.0, motor_model="RS04", timeout=NAN),
])
def test_nan_timeout_of_a_waiting_operation(scripted_bus, clock, conf, call):
    with pytest.raises(ValueError, match="NaN"):
        call(scripted_bus)
    assert scripted_bus.events == []
    assert clock.sleeps == []


def test_nan_timeout_without_a_wait_is_not_used(scripted_bus, conf):
    assert vastrel.mit_motion_control(scripted_bus, 5, timeout=NAN) == (0, ZEROS, 0)
    assert vastrel.csp_motion_control(scripted_bus, 5, 0.5, motor_model="RS04", timeout=NAN) == 0
    assert len(scripted_bus.sent) == 2


@pytest.mark.parametrize("freq", [-50.0, -1, -1e-300, -INF])
@pytest.mark.parametrize("move", [
    lambda freq: vastrel.mit_move_to_zero("bus", 5, control_freq=freq),
    lambda freq: vastrel.mit_move_to_zero_all("bus", [5, 6], control_freq=freq),
])
def test_negative_control_rate_sends_no_command(rig, clock, move, freq):
    rig.angles.update({5: 1.0, 6: -0.5})
    with pytest.raises((ValueError, OverflowError)) as info:
        move(freq)
    # a finite negative rate is refused as such; -inf already fails in the step count
    assert info.type is (OverflowError if freq == -INF else ValueError)
    assert rig.commands == [] and clock.sleeps == []
