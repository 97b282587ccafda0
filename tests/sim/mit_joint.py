"""MIT command frames (communication type 1) for the simulated joint motor.

Importing this module registers the handler on `JointMotor`. A frame carries
the torque code in identifier bits 8-23 and the position, velocity, kp and kd
codes in the data, each high byte first. Each frame moves a simple joint model
by one command period; at a mechanical limit the joint stands still and pushes
with the torque of the command. The motor answers with a status reply.

Knobs on the motor: `mechanical_limits` (rad, default MECHANICAL_LIMITS) and
`mit_commands` (the decoded commands it took, in order).
"""
from sim.joint_motor import JointMotor

# Gain ranges of the simulated model (the position, velocity and torque ranges
# are the motor's own `ranges`).
GAIN_RANGES = {"kp": (0.0, 5000.0), "kd": (0.0, 100.0)}
MECHANICAL_LIMITS = (-3.0, 3.0)
COMMAND_PERIOD = 0.02       # seconds of motion per frame
POSITION_LAG = 5.0          # stiffness at which half the position error closes per frame
TORQUE_SPEED = 0.05         # rad/s per N·m when only a torque is commanded


def decode_uint16(code, lo, hi):
    return code / 65535.0 * (hi - lo) + lo


def decode_mit(arbitration_id, data, ranges):
    """The five set-points of an MIT frame over the model's ranges."""
    def field(i):
        return (data[2 * i] << 8) | data[2 * i + 1]

    return {
        "motor_id": arbitration_id & 0xFF,
        "torque": decode_uint16((arbitration_id >> 8) & 0xFFFF, *ranges["torque"]),
        "position": decode_uint16(field(0), *ranges["position"]),
        "velocity": decode_uint16(field(1), *ranges["velocity"]),
        "kp": decode_uint16(field(2), *ranges["kp"]),
        "kd": decode_uint16(field(3), *ranges["kd"]),
    }


def step_joint(motor, command, period=COMMAND_PERIOD):
    lo, hi = getattr(motor, "mechanical_limits", MECHANICAL_LIMITS)
    old = motor.angle
    if command["kp"] > 0:
        share = command["kp"] / (command["kp"] + POSITION_LAG)
        new = old + share * (command["position"] - old) + command["velocity"] * period
    elif command["kd"] > 0:
        new = old + command["velocity"] * period
    else:
        new = old + command["torque"] * TORQUE_SPEED * period
    new = min(max(new, lo), hi)
    motor.velocity = (new - old) / period
    torque = (command["kp"] * (command["position"] - new) + command["kd"] * (command["velocity"] - motor.velocity)
              + command["torque"])
    motor.torque = min(max(torque, motor.ranges["torque"][0]), motor.ranges["torque"][1])
    motor.angle = new


@JointMotor.handles(1)
def _mit(motor, msg):
    ranges = dict(GAIN_RANGES, **motor.ranges)
    command = decode_mit(msg.arbitration_id, list(msg.data), ranges)
    if not hasattr(motor, "mit_commands"):
        motor.mit_commands = []
    motor.mit_commands.append(command)
    step_joint(motor, command)
    return motor.status_reply()
