import inspect

import pytest

from canopen_fixtures import net  # noqa: F401  (fixture)
from nimbrel_driver._lib import drathix
from sim.canopen_drive_tpdo import StreamingUmDrive
from sim.scripted_sdo import ScriptedSdo

NODE = 3
POSITION, VELOCITY, CURRENT = 0x6063, 0x6069, 0x6078
MOTOR_TEMP, DRIVER_TEMP, ALARM, STATUS_WORD, MODE = 0x501B, 0x501D, 0x5012, 0x6041, 0x6061
STATUS_ORDER = [POSITION, VELOCITY, CURRENT, MOTOR_TEMP, DRIVER_TEMP, ALARM, STATUS_WORD, MODE]
KEYS = ["node_id", "position_raw", "velocity_rpm", "velocity_rads", "current_a", "motor_temp_c", "driver_temp_c",
        "alarm_code", "status_word", "mode", "online"]


def sdo(monkeypatch, answers):
    return ScriptedSdo({(NODE, index, 0): value for index, value in answers.items()}).install(monkeypatch, drathix)


def record(**values):
    base = dict.fromkeys(KEYS)
    base.update(node_id=NODE, online=False)
    base.update(values)
    return base


@pytest.mark.parametrize("answers, expected", [
    pytest.param({}, record(), id="off the bus"),
    pytest.param({POSITION: 1234}, record(position_raw=1234, online=True), id="only the position"),
    pytest.param({POSITION: 0}, record(position_raw=0, online=True), id="position 0 is an answer"),
    pytest.param({VELOCITY: 0xFFFFFF9C, STATUS_WORD: 0x0637},
                 record(velocity_rpm=-10.0, velocity_rads=-1.0471975511965976, status_word=0x0637),
                 id="position unanswered, others answer"),
    pytest.param({POSITION: 0xFFFFFFFF, VELOCITY: 1234, CURRENT: 0xFC18, MOTOR_TEMP: 0xFFF6, DRIVER_TEMP: 41,
                  ALARM: 0x8000, STATUS_WORD: 0x8000, MODE: 0xFF},
                 record(position_raw=-1, velocity_rpm=123.4, velocity_rads=12.922417781766017, current_a=-1.0,
                        motor_temp_c=-10.0, driver_temp_c=41.0, alarm_code=32768, status_word=32768, mode=-1,
                        online=True),
                 id="every object, signed and unsigned"),
    pytest.param({CURRENT: 1500, MODE: 3}, record(current_a=1.5, mode=3), id="current and mode"),
    # A 16-bit object sign-extended into a 4-byte reply reads as its 16 bits.
    pytest.param({MOTOR_TEMP: 0xFFFFFFF6, CURRENT: 0x1FFFF}, record(motor_temp_c=-10.0, current_a=-0.001),
                 id="16-bit objects in 4-byte replies"),
])
def test_status_record_from_raw_answers(monkeypatch, answers, expected):
    scripted = sdo(monkeypatch, answers)
    status = drathix.read_um_motor_status("can0", NODE, timeout=0.05)
    assert list(status.items()) == list(expected.items())
    assert type(status["velocity_rpm"]) is (float if VELOCITY in answers else type(None))
    # Every object once, in order, whatever the earlier reads gave.
    assert scripted.calls == [("read", "can0", NODE, index, 0, 0.05) for index in STATUS_ORDER]


def test_status_keeps_the_node_id_object_as_given(monkeypatch):
    sdo(monkeypatch, {})
    node = NODE  # the same object comes back
    assert drathix.read_um_motor_status("can0", node)["node_id"] is node


@pytest.mark.parametrize("raw, expected", [(0xFFFFFFFF, -1), (0, 0), (0x7FFFFFFF, 2147483647), (None, None)])
def test_position(monkeypatch, raw, expected):
    scripted = sdo(monkeypatch, {} if raw is None else {POSITION: raw})
    assert drathix.read_um_motor_position("can0", NODE) == expected
    assert scripted.calls == [("read", "can0", NODE, POSITION, 0, 0.15)]


@pytest.mark.parametrize("raw, expected", [
    (0xFFFFFF9C, {"rpm": -10.0, "rads": -1.0471975511965976}),
    (1234, {"rpm": 123.4, "rads": 12.922417781766017}),
    (0, {"rpm": 0.0, "rads": 0.0}),
    (None, None),
])
def test_velocity(monkeypatch, raw, expected):
    sdo(monkeypatch, {} if raw is None else {VELOCITY: raw})
    result = drathix.read_um_motor_velocity("can0", NODE)
    assert result == expected and (result is None or list(result) == ["rpm", "rads"])


@pytest.mark.parametrize("answers, expected", [
    ({MOTOR_TEMP: 35, DRIVER_TEMP: 0xFFF6}, {"motor_temp_c": 35.0, "driver_temp_c": -10.0}),
    ({DRIVER_TEMP: 40}, {"driver_temp_c": 40.0}),
    ({MOTOR_TEMP: 0}, {"motor_temp_c": 0.0}),
    ({}, None),
])
def test_temperature_keys_present_only_when_answered(monkeypatch, answers, expected):
    scripted = sdo(monkeypatch, answers)
    result = drathix.read_um_motor_temperature("can0", NODE, 0.1)
    assert result == expected and (result is None or list(result) == list(expected))
    # Both reads always happen.
    assert [c[3] for c in scripted.calls] == [MOTOR_TEMP, DRIVER_TEMP]


@pytest.mark.parametrize("read", ["read_um_motor_status", "read_um_motor_position", "read_um_motor_velocity",
                                  "read_um_motor_temperature"])
def test_bind_failure_propagates_from_the_first_read(monkeypatch, read):
    scripted = sdo(monkeypatch, {POSITION: 1})
    scripted.raise_on_call = 1
    with pytest.raises(RuntimeError, match="无法绑定 CAN 接口"):
        getattr(drathix, read)("can9", NODE)
    assert len(scripted.calls) == 1


@pytest.mark.parametrize("name, first_line", [
    ("read_um_motor_status", "读取 UM 电机完整状态"),
    ("read_um_motor_position", "读取 UM 电机位置"),
    ("read_um_motor_velocity", "读取 UM 电机速度"),
    ("read_um_motor_temperature", "读取 UM 电机温度"),
])
def test_signature_default_and_help_text(name, first_line):
    function = getattr(drathix, name)
    params = inspect.signature(function).parameters
    assert list(params) == ["can_interface", "node_id", "timeout"]
    assert params["timeout"].default == 0.15  # the SDO timeout at load
    assert function.__doc__.splitlines()[0] == first_line


# --- against a simulated drive -------------------------------------------------


def test_status_of_a_simulated_drive(net):
    drive = StreamingUmDrive(net, "can0", NODE, alarm_code=0x8000)
    drive.velocity, drive.position, drive.current_ma = -100, -123456, -1000
    drive.motor_temp, drive.driver_temp = -10, 41
    drive.silent_objects = {0x6061}
    status = drathix.read_um_motor_status("can0", NODE)
    # The motor turns backwards at 10 rpm meanwhile.
    assert -123456 - 20000 < status["position_raw"] <= -123456
    assert status == record(position_raw=status["position_raw"], velocity_rpm=-10.0, velocity_rads=-1.0471975511965976,
                            current_a=-1.0, motor_temp_c=-10.0, driver_temp_c=41.0, alarm_code=32768,
                            status_word=0x0250, mode=None, online=True)
    assert drathix.read_um_motor_temperature("can0", NODE) == {"motor_temp_c": -10.0, "driver_temp_c": 41.0}
    assert drathix.read_um_motor_velocity("can0", NODE) == {"rpm": -10.0, "rads": -1.0471975511965976}
    assert net.open_sockets() == []


def test_status_of_a_drive_off_the_bus_takes_eight_timeouts(net, clock):
    StreamingUmDrive(net, "can0", NODE).silent = True
    start = clock.time()
    assert drathix.read_um_motor_status("can0", NODE, timeout=0.1) == record()
    assert clock.time() - start == pytest.approx(0.8, abs=0.05)
    assert [f.data[1:3] for f in net.frames()] == [i.to_bytes(2, "little") for i in STATUS_ORDER]
    assert drathix.read_um_motor_position("can0", NODE) is None
    assert drathix.read_um_motor_temperature("can0", NODE) is None


def test_status_on_a_missing_interface_raises_without_a_record(net):
    with pytest.raises(RuntimeError, match="无法绑定 CAN 接口 can5"):
        drathix.read_um_motor_status("can5", NODE)
    assert net.frames() == []
