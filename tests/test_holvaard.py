"""Lift drive module: constants, CiA 402 state decoding, signed 32-bit SDO
access through the UM drive module's SDO functions, typed arguments."""
import inspect

import pytest

from canopen_fixtures import assert_platform_error_without_leak
from canopen_fixtures import net  # noqa: F401  (fixture)
from nimbrel_driver._lib import drathix, holvaard
from sim.canopen_drive import LiftDrive


@pytest.fixture
def lift(net):
    return LiftDrive(net, "can0", node_id=3)


def test_constants():
    assert [holvaard.OD_CONTROL_WORD, holvaard.OD_STATUS_WORD, holvaard.OD_MODE_OF_OPERATION,
            holvaard.OD_MODE_OF_OPERATION_DISPLAY, holvaard.OD_POSITION_ACTUAL, holvaard.OD_VELOCITY_ACTUAL,
            holvaard.OD_TARGET_VELOCITY, holvaard.OD_DIGITAL_INPUTS, holvaard.OD_TARGET_POSITION,
            holvaard.OD_PROFILE_VELOCITY, holvaard.OD_PROFILE_ACCELERATION, holvaard.OD_PROFILE_DECELERATION] == [
        0x6040, 0x6041, 0x6060, 0x6061, 0x6064, 0x606C, 0x60FF, 0x60FD, 0x607A, 0x6081, 0x6083, 0x6084]
    assert list(holvaard.DI_CONFIG_INDICES.items()) == [(1, 0x2400), (2, 0x2401), (3, 0x2402), (4, 0x2403),
                                                        (5, 0x2404), (6, 0x2405)]
    assert (holvaard.MODE_POSITION, holvaard.MODE_VELOCITY) == (1, 3)
    assert (holvaard.CW_NEW_SETPOINT, holvaard.CW_CHANGE_IMMEDIATELY, holvaard.CW_PP_ONLINE_UPDATE,
            holvaard.CW_HALT) == (0x10, 0x20, 0x1000, 0x100)
    assert (holvaard.CMD_DISABLE_VOLTAGE, holvaard.CMD_SHUTDOWN, holvaard.CMD_SWITCH_ON,
            holvaard.CMD_ENABLE_OPERATION, holvaard.CMD_FAULT_RESET) == (0, 6, 7, 15, 128)
    assert holvaard.CW_POSITION_MOVE == 0x103F
    assert (holvaard.SW_OPERATION_ENABLED, holvaard.SW_FAULT, holvaard.SW_TARGET_REACHED) == (0x27, 0x08, 0x400)
    # the two modules' constants are independent
    assert drathix.OD_POSITION_ACTUAL == (0x6063, 0) and holvaard.OD_POSITION_ACTUAL == 0x6064


@pytest.mark.parametrize("statusword, state", [
    (0x0237, "OPERATION_ENABLED"),
    (0x0233, "SWITCHED_ON"),
    (0x0231, "READY_TO_SWITCH_ON"),
    (0x0250, "SWITCH_ON_DISABLED"),
    (0x0270, "SWITCH_ON_DISABLED"),  # quick-stop bit set: still switch on disabled
    (0x0040, "SWITCH_ON_DISABLED"),
    (0x0218, "FAULT"),
    (0x021F, "FAULT"),
    (0x0007, "UNKNOWN(0x0007)"),
    (0, "UNKNOWN(0x0000)"),
    (0xA001, "UNKNOWN(0xA001)"),
    (0x10027, "OPERATION_ENABLED"),
    (-1, "FAULT"),
    (39.9, "OPERATION_ENABLED"),
    (True, "UNKNOWN(0x0001)"),
])
def test_parse_cia402_state(statusword, state):
    assert holvaard.parse_cia402_state(statusword) == state


@pytest.mark.parametrize("bad", ["0x0237", None, [0x27]])
def test_parse_cia402_state_needs_a_number(bad):
    with pytest.raises(TypeError):
        holvaard.parse_cia402_state(bad)


@pytest.mark.parametrize("raw, value", [
    (None, None),
    (0x7FFFFFFF, 2147483647),
    (0x80000000, -2147483648),
    (0xFFFFFFFF, -1),
    (-5, -5),
    (2**32 + 5, 5),
    (2**70, 2**70 - 2**32),
    (65534, 65534),
    (3.7, 3),
    (False, 0),
])
def test_to_i32(raw, value):
    result = holvaard.to_i32(raw)
    assert result == value and type(result) is type(value)


def test_to_i32_refuses_text():
    with pytest.raises(TypeError):
        holvaard.to_i32("5")


def test_signed_read_of_four_and_two_byte_objects(net, lift):
    lift.position = -2
    assert holvaard.sdo_read_i32("can0", 3, holvaard.OD_POSITION_ACTUAL) == -2
    replies = [f for f in net.log]
    assert replies[0].data == bytes([0x40, 0x64, 0x60, 0, 0, 0, 0, 0])
    lift.node.data_store[0x2400] = {0: b"\xFE\xFF"}
    assert holvaard.sdo_read_i32("can0", 3, 0x2400) == 2**16 - 2  # only the 32-bit sign is applied


def test_signed_read_failures(net, lift):
    lift.silent = True
    assert holvaard.sdo_read_i32("can0", 3, 0x6064) is None
    with pytest.raises(RuntimeError, match="^无法绑定 CAN 接口 can7: "):
        holvaard.sdo_read_i32("can7", 3, 0x6064)


def test_signed_write(net, lift):
    assert holvaard.sdo_write_i32("can0", 3, holvaard.OD_TARGET_POSITION, 0, -1, 4) is True
    assert net.log[-1].data == bytes([0x23, 0x7A, 0x60, 0, 0xFF, 0xFF, 0xFF, 0xFF])
    assert lift.writes[-1] == (0x607A, 0, -1)
    lift.refused_objects = {0x607A}
    assert holvaard.sdo_write_i32("can0", 3, 0x607A, 0, 5, 4) is False
    with pytest.raises(ValueError, match="当前为 3$"):
        holvaard.sdo_write_i32("can0", 3, 0x607A, 0, 5, 3)
    assert len(net.sockets) == 2


@pytest.fixture
def calls(monkeypatch):
    made = []
    monkeypatch.setattr(holvaard, "sdo_read_um", lambda *a, **k: made.append(("read", a, k)) or 0xFFFFFFFE)
    monkeypatch.setattr(holvaard, "sdo_write_um", lambda *a, **k: made.append(("write", a, k)) or "acknowledged")
    return made


def test_transfers_go_through_the_bound_sdo_functions_with_converted_arguments(calls):
    assert holvaard.sdo_read_i32("can0", 3, 0x6064) == -2
    assert holvaard.sdo_read_i32("can0", 3.9, 24676.0, True, 1) == -2
    assert holvaard.sdo_write_i32("can0", 3, 0x607A, 0, -7.5, 4) == "acknowledged"
    assert calls == [
        ("read", ("can0", 3, 0x6064, 0), {"timeout": 0.15}),
        ("read", ("can0", 3, 0x6064, 1), {"timeout": 1.0}),
        ("write", ("can0", 3, 0x607A, 0, -7, 4), {"timeout": 0.15}),
    ]
    assert all(type(x) is int for _, args, _ in calls for x in args[1:])
    assert all(type(k["timeout"]) is float for _, _, k in calls)


class Name(str):
    pass


@pytest.mark.parametrize("call", [
    lambda: holvaard.sdo_read_i32(Name("can0"), 3, 0x6064),
    lambda: holvaard.sdo_read_i32(None, 3, 0x6064),
    lambda: holvaard.sdo_read_i32("can0", "3", 0x6064),
    lambda: holvaard.sdo_read_i32("can0", 3, 0x6064, timeout="0.1"),
    lambda: holvaard.sdo_write_i32("can0", 3, 0x607A, 0, "1", 4),
    lambda: holvaard.sdo_write_i32("can0", 3, 0x607A, 0, 1, None),
])
def test_refused_arguments_raise_type_error_before_any_transfer(calls, call):
    with pytest.raises(TypeError):
        call()
    assert calls == []


def test_defaults_and_load_binding():
    read = inspect.signature(holvaard.sdo_read_i32).parameters
    assert (read["subindex"].default, read["timeout"].default) == (0, 0.15)
    assert inspect.signature(holvaard.sdo_write_i32).parameters["timeout"].default == 0.15
    assert holvaard.sdo_read_um is drathix.sdo_read_um and holvaard.sdo_write_um is drathix.sdo_write_um


@pytest.mark.parametrize("call", [lambda: holvaard.sdo_read_i32("can0", 3, 0x6064),
                                  lambda: holvaard.sdo_write_i32("can0", 3, 0x607A, 0, 1, 4)])
def test_real_socket_module_fails_with_the_platform_error_and_leaks_nothing(call):
    assert_platform_error_without_leak(call)
