import dataclasses
import inspect

import pytest

from nimbrel_driver._lib import holvaard

DigitalInputState = holvaard.DigitalInputState
ALL = (True,) * 6
NONE = (False,) * 6


@pytest.mark.parametrize("raw, active_low, expected", [
    (0, True, DigitalInputState(0, False, False, False, ALL)),
    (0, False, DigitalInputState(0, False, False, False, NONE)),
    (0x3F0, True, DigitalInputState(0x3F0, False, False, False, NONE)),
    (0x3F0, False, DigitalInputState(0x3F0, False, False, False, ALL)),
    (0x10, True, DigitalInputState(0x10, False, False, False, (False, True, True, True, True, True))),
    (0x200, False, DigitalInputState(0x200, False, False, False, (False,) * 5 + (True,))),
    (0x7, True, DigitalInputState(0x7, True, True, True, ALL)),
    (0x7, False, DigitalInputState(0x7, True, True, True, NONE)),
    (8, False, DigitalInputState(8, False, False, False, NONE)),
    (-1, True, DigitalInputState(0xFFFFFFFF, True, True, True, NONE)),
    (-2, False, DigitalInputState(0xFFFFFFFE, False, True, True, ALL)),
    (0x100000001, False, DigitalInputState(1, True, False, False, NONE)),
    # Numbers convert as int() does; the polarity is a truth value.
    (39.9, 0, DigitalInputState(39, True, True, True, (False, True, False, False, False, False))),
    (True, None, DigitalInputState(1, True, False, False, NONE)),
    (0, "yes", DigitalInputState(0, False, False, False, ALL)),
])
def test_from_raw(raw, active_low, expected):
    state = DigitalInputState.from_raw(raw, di_active_low=active_low)
    assert state == expected
    assert type(state.raw) is int and all(type(v) is bool for v in state.si_levels)


def test_from_raw_defaults_to_active_low_and_equals_a_built_record():
    assert DigitalInputState.from_raw(0) == DigitalInputState(raw=0, si_levels=ALL)
    assert DigitalInputState.from_raw(0).channel_active(1) is True


def test_from_raw_builds_the_class_it_is_called_on():
    class Lift(DigitalInputState):
        pass

    assert type(Lift.from_raw(5)) is Lift
    assert type(Lift().from_raw(5)) is Lift
    assert type(DigitalInputState().from_raw(5)) is DigitalInputState


@pytest.mark.parametrize("raw, channel, high", [
    (0x01000000, 1, True), (0x01000000, 2, False), (0x20000000, 6, True), (0x20000000, 5, False),
    (0x3F000000, 0, False), (0x3F000000, 7, False), (0xFFFFFFFF, -1, False), (0x00800000, 1, False),
    (0x40000000, 6, False), (0x04000000, 3.7, True), (1 << 100 | 0x02000000, 2, True),
    (0xFFFFFFFF, 1 << 70, False), (0xFFFFFFFF, -(1 << 70), False),
])
def test_physical_level(raw, channel, high):
    assert DigitalInputState(raw=raw).physical_di_level_high(channel) is high


@pytest.mark.parametrize("raw, channel, active_low, active", [
    (0, 1, True, True),
    (0, 1, False, False),
    (0x01000000, 1, True, False),
    (0x01000000, 1, False, True),
    (0x20000000, 6, None, True),
    # Inputs that do not exist are never active, whatever the polarity.
    (0, 7, True, False),
    (0, 0, True, False),
    (0, -3, True, False),
    (0xFFFFFFFF, 7, False, False),
    (0, 1 << 70, True, False),
])
def test_physical_channel_active(raw, channel, active_low, active):
    assert DigitalInputState(raw=raw).physical_di_channel_active(channel, di_active_low=active_low) is active


def test_physical_channel_active_defaults_to_active_low():
    assert DigitalInputState(raw=0).physical_di_channel_active(1) is True
    assert DigitalInputState(raw=0).physical_di_channel_active(7) is False


def test_physical_channel_active_asks_the_instance_for_the_level():
    class Inverted(DigitalInputState):
        def physical_di_level_high(self, channel):
            return "high" if channel == 2 else ""

    state = Inverted(raw=0)
    assert state.physical_di_channel_active(2) is False
    assert state.physical_di_channel_active(3) is True
    assert state.physical_di_channel_active(2, False) == "high"  # unchanged when not inverted


@pytest.mark.parametrize("channel, expected", [(1, True), (2, False), (6, True), (0, False), (7, False), (2.9, False),
                                                (1 << 70, False), (-(1 << 70), False)])
def test_channel_active_returns_the_stored_level(channel, expected):
    state = DigitalInputState(si_levels=(True, False, True, True, False, True))
    assert state.channel_active(channel) is expected


def test_default_record_has_no_active_channel():
    assert [DigitalInputState().channel_active(n) for n in range(8)] == [False] * 8


def test_channel_active_with_fewer_levels_raises_index_error():
    with pytest.raises(IndexError):
        DigitalInputState(si_levels=(True,)).channel_active(3)


@pytest.mark.parametrize("call", [
    lambda: DigitalInputState.from_raw("3"),
    lambda: DigitalInputState.from_raw(None),
    lambda: DigitalInputState().channel_active("1"),
    lambda: DigitalInputState().physical_di_level_high(None),
    lambda: DigitalInputState().physical_di_channel_active([1]),
    lambda: DigitalInputState(raw=1.5).physical_di_level_high(1),
])
def test_non_numbers_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_record_is_a_mutable_unhashable_dataclass():
    assert dataclasses.is_dataclass(DigitalInputState)
    assert [f.name for f in dataclasses.fields(DigitalInputState)] == ["raw", "cia_not", "cia_pot", "cia_home",
                                                                       "si_levels"]
    state = DigitalInputState(1, True)
    state.raw = 2
    assert state == DigitalInputState(2, True)
    assert repr(state) == ("DigitalInputState(raw=2, cia_not=True, cia_pot=False, cia_home=False, "
                           "si_levels=(False, False, False, False, False, False))")
    with pytest.raises(TypeError):
        hash(state)
    assert DigitalInputState().si_levels is DigitalInputState().si_levels
    assert str(inspect.signature(DigitalInputState.from_raw)) == "(raw, di_active_low=True)"
    assert str(inspect.signature(DigitalInputState.physical_di_channel_active)) == "(self, channel, di_active_low=True)"


def test_word_read_from_the_simulated_lift(monkeypatch, clock):
    from nimbrel_driver._lib import drathix
    from sim.can_socket import CanNetwork
    from sim.canopen_drive import LiftDrive

    network = CanNetwork(clock=clock)
    monkeypatch.setattr(drathix, "socket", network)
    try:
        LiftDrive(network, "can0", 4, digital_inputs=0x21000025)  # DI1, DI6 high; SI2 level; not, home
        word = holvaard.sdo_read_i32("can0", 4, holvaard.OD_DIGITAL_INPUTS)
        state = DigitalInputState.from_raw(word)
    finally:
        network.close()
    assert state == DigitalInputState(0x21000025, True, False, True, (True, False, True, True, True, True))
    assert [state.physical_di_channel_active(n) for n in range(1, 8)] == [False, True, True, True, True, False,
                                                                          False]
