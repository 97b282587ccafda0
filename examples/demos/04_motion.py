"""Joint motion: MIT position commands, a ramp back to zero and the CSP entry sequence"""
import time

import can

from nimbrel_driver._lib import quobrin, vastrel
from sim.joint_motor import JointMotor
import sim.mit_joint  # noqa: F401  (the simulated motor's MIT handler)

MOTOR = 1
MODEL = "RS04"


def angle_of(reply):
    return quobrin.parse_motor_feedback(reply, MOTOR, motor_model=MODEL)["angle"]


def run():
    channel = "demo-motion"
    motor = JointMotor(channel, motor_id=MOTOR)
    motor.mechanical_limits = (-2.0, 2.0)
    bus = can.Bus(interface="virtual", channel=channel)
    try:
        print(f"MIT position commands towards 1.2 rad (kp 20, kd 1), motor {MOTOR}:")
        for step in range(8):
            state, reply, _ = vastrel.mit_motion_control(bus, MOTOR, position=1.2, kp=20.0, kd=1.0,
                                                         motor_model=MODEL, wait_response=True)
            print(f"  command {step + 1}: state {state}, angle {angle_of(reply):+.4f} rad" if state == 0
                  else f"  command {step + 1}: no reply")

        print("a position beyond the mechanical limit (3.0 rad) stops at the limit:")
        for _ in range(6):
            state, reply, _ = vastrel.mit_motion_control(bus, MOTOR, position=3.0, kp=20.0, kd=1.0,
                                                         motor_model=MODEL, wait_response=True)
        print(f"  angle {angle_of(reply):+.4f} rad, torque against the stop {motor.torque:.1f} N·m")

        print("ramp back to zero over 1 s at 50 Hz:")
        state = vastrel.mit_move_to_zero(bus, MOTOR, kp=100.0, kd=1.0, motor_model=MODEL, duration=1.0,
                                         log=lambda message, level: print(f"  [{level}] {message}"), verbose=True)
        time.sleep(0.05)
        print(f"  result {state}, the joint at {motor.angle:+.4f} rad after {len(motor.mit_commands)} MIT frames")

        print("CSP entry: stop, mode 5, limits, enable, target 0.4 rad (speed limit 100 is clamped):")
        state = vastrel.csp_move_to_flowwork(bus, MOTOR, 0.4, speed_limit=100.0, current_limit=5.0,
                                             motor_model=MODEL)
        print(f"  result {state}; motor parameters: RUN_MODE {motor.params[0x7005]}, "
              f"LIMIT_SPD {motor.params[0x7017]}, LIMIT_CUR {motor.params[0x7018]}, "
              f"LOC_REF {motor.params[0x7016]:.4f}")
        print(f"  next reference without waiting: csp_motion_control -> "
              f"{vastrel.csp_motion_control(bus, MOTOR, 0.5, motor_model=MODEL)}")
    finally:
        bus.shutdown()
        motor.close()
