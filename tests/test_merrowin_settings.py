"""Settings that scale the push toward an end stop, or place the zero, must be finite numbers."""
import math

import numpy
import pytest

from nimbrel_driver._lib import merrowin
from merrowin_helpers import MODEL, bus, clock, joint, log  # noqa: F401

INF, NAN = math.inf, math.nan


@pytest.mark.parametrize("call, argument, value", [
    # infinity would push at the model's full speed or torque, NaN fails only once frames went out
    ("move_to_limit", "direction", INF),
    ("move_to_limit", "direction", -INF),
    ("move_to_limit", "direction", NAN),
    ("move_to_limit", "control_torque", INF),
    ("move_to_limit", "control_torque", NAN),
    ("move_to_limit", "control_velocity", -INF),
    ("move_to_limit", "control_velocity", numpy.float64(NAN)),
    # the calibration refuses inside its guard: a failed result, like every error there
    ("auto_calibrate_zero", "control_torque", INF),
    ("auto_calibrate_zero", "control_torque", NAN),
    ("auto_calibrate_zero", "control_velocity", -INF),
    ("auto_calibrate_zero", "zero_pos_per", INF),
    ("auto_calibrate_zero", "zero_pos_per", NAN),
    ("auto_calibrate_zero", "zero_pos_per", numpy.float64(-INF)),
])
def test_non_finite_setting_is_refused_before_anything_is_sent(joint, bus, clock, log, call, argument, value):
    settings = {argument: value, "motor_model": MODEL, "verbose": True, "log": log}
    refusal = f"{argument} must be a finite number, not {value!r}"
    if call == "move_to_limit":
        settings.setdefault("direction", 1)
        with pytest.raises(ValueError) as refused:
            merrowin.move_to_limit(bus, 1, **settings)
        assert str(refused.value) == refusal
        assert log.lines == []
    else:
        assert merrowin.auto_calibrate_zero(bus, 1, **settings) == (False, None, None, None)
        assert log.lines[-1] == ("ERROR", f"标定过程出错: {refusal}")
        assert not [message for _, message in log.lines if message.startswith("[步骤")]
    # not a frame, not even the stop of a failed calibration, and no wait
    assert bus.events == [] and joint.received == []
    assert clock.sleeps == []

