"""One to_module_states call (four modules, tight steering limits) followed by
desaturation, against the plain-Python baseline of the same arithmetic."""
from baseline_swerve import ChassisSpeeds as PlainSpeeds
from baseline_swerve import SwerveDriveKinematics as PlainKinematics
from baseline_swerve import default_module_positions as plain_positions
from nimbrel_driver._lib import fenrith
from timing import per_call_us, report

LOW, HIGH = [-0.8] * 4, [0.8] * 4
ANGLES = [0.3, -0.2, 0.9, -1.0]
MAX_SPEED = 1.5

ours = fenrith.SwerveDriveKinematics(fenrith.default_module_positions(0.5, 0.4), LOW, HIGH)
plain = PlainKinematics(plain_positions(0.5, 0.4), LOW, HIGH)
command, plain_command = fenrith.ChassisSpeeds(-1.2, 0.8, 1.5), PlainSpeeds(-1.2, 0.8, 1.5)


def run_ours():
    states = ours.to_module_states(command, ANGLES)
    ours.desaturate_wheel_speeds(states, MAX_SPEED)
    return states


def run_plain():
    states = plain.to_module_states(plain_command, ANGLES)
    plain.desaturate_wheel_speeds(states, MAX_SPEED)
    return states


# The same numbers, and the case reverses, clamps and desaturates.
assert [(s.speed, s.angle) for s in run_ours()] == [(s.speed, s.angle) for s in run_plain()]
states = run_ours()
assert any(s.speed < 0 for s in states) and any(s.angle == -0.8 for s in states)
assert max(abs(s.speed) for s in states) == MAX_SPEED
report("to_module_states + desaturate_wheel_speeds (4 modules)", per_call_us(run_ours), per_call_us(run_plain))
