"""Swerve drive: four wheel-module states for a few chassis commands"""
import math

from nimbrel_driver._lib import fenrith

MAX_WHEEL_SPEED = 1.5  # m/s
STEERING_LIMIT = math.radians(170)
COMMANDS = [
    ("straight ahead", fenrith.ChassisSpeeds(vx=1.0)),
    ("sideways to the left", fenrith.ChassisSpeeds(vy=0.8)),
    ("turning on the spot", fenrith.ChassisSpeeds(omega=1.2)),
    ("fast diagonal while turning", fenrith.ChassisSpeeds(vx=1.4, vy=1.0, omega=1.0)),
]
NAMES = ("front-left", "front-right", "back-left", "back-right")


def run():
    positions = fenrith.default_module_positions(wheelbase=0.6, track_width=0.5)
    kinematics = fenrith.SwerveDriveKinematics(positions, [-STEERING_LIMIT] * 4, [STEERING_LIMIT] * 4)
    angles = [0.0] * 4  # the modules start straight
    for label, command in COMMANDS:
        states = kinematics.to_module_states(command, angles)
        fastest = max(abs(s.speed) for s in states)
        kinematics.desaturate_wheel_speeds(states, MAX_WHEEL_SPEED)
        note = f", fastest wheel {fastest:.3f} m/s scaled to {MAX_WHEEL_SPEED}" if fastest > MAX_WHEEL_SPEED else ""
        print(f"{label}: vx={command.vx} vy={command.vy} omega={command.omega}{note}")
        for name, state in zip(NAMES, states):
            direction = "reversed" if state.speed < 0 else "forward"
            degrees = math.degrees(state.angle)
            print(f"  {name:<11} speed {state.speed:+.3f} m/s  angle {degrees:+7.2f}°  ({direction})")
        angles = [s.angle for s in states]  # the modules steer to where they were sent
