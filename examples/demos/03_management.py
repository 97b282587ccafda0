"""Joint-motor management: enable, status, telemetry, CSP mode, zero and id change"""
import can

from nimbrel_driver._lib import quobrin
from sim.joint_motor import JointMotor


def log(message, level):
    print(f"  {level:<7} | {message}")


def run():
    channel = "demo-management"
    conf = quobrin.motor_conf
    ranges = {quantity: getattr(conf, f"get_{quantity}_limits")(5, "arm", "right", None)
              for quantity in ("position", "velocity", "torque")}
    motor = JointMotor(channel, motor_id=5, ranges=ranges, params={0x7019: 0.75, 0x701B: 0.0, 0x701C: 24.0})
    motor.angle, motor.temperature = 0.75, 33.5
    motor.zero_failures = 1  # the first set-zero does not take; the read-back catches it
    bus = can.Bus(interface="virtual", channel=channel)
    try:
        quobrin.enable_motor(bus, 5, verbose=True, log=log)
        state, info = quobrin.get_motor_status_readonly(bus, 5, "arm", "right")
        if state == 0:
            log(f"angle {info['angle']:.3f} rad, temperature {info['temperature']} °C, "
                f"{info['mode_status']}, {info['fault_status']}", "INFO")
        state, telemetry = quobrin.get_motor_basic_telemetry(bus, 5)
        log(f"telemetry state {state}: {telemetry}", "INFO")
        quobrin.set_control_mode(bus, 5, "csp", verbose=True, log=log)
        quobrin.set_motor_zero(bus, 5, verbose=True, log=log)
        quobrin.set_motor_canid(bus, 5, 6, log=log)
        state, info = quobrin.get_motor_status_readonly(bus, 6, "arm", "right")
        log(f"motor 6 answers: state {state}, angle {info['angle']:.4f} rad", "INFO")
    finally:
        bus.shutdown()
        motor.close()
