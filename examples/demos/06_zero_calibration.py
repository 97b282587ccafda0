"""Zero calibration: a simulated joint driven against both end stops, held between them and zeroed there"""
import contextlib
import io
import time

import pytest

from nimbrel_driver._lib import merrowin
from sim.clock import VirtualClock
from sim.end_stop_joint import EndStopJoint

MOTOR = 1
MODEL = "RS04"


def run():
    # The calibration pauses for seconds; on the virtual clock they pass at once.
    with pytest.MonkeyPatch.context() as patch:
        clock = VirtualClock().install(patch)
        joint = EndStopJoint(motor_id=MOTOR, end_stops=(-1.0, 1.5), angle=0.3)
        bus = joint.bus(clock)
        print(f"joint at {joint.angle:+.3f} rad between end stops {joint.end_stops[0]:+.3f} and "
              f"{joint.end_stops[1]:+.3f} rad (motor frame)")
        lines = []
        started = time.time()
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            success, zero, pos_limit, neg_limit = merrowin.auto_calibrate_zero(
                bus, MOTOR, motor_model=MODEL, verbose=True,
                log=lambda message, level: lines.append(f"  [{level}] {message}"))
        # Per-cycle progress lines and the transport's frame traces are left out.
        shown = [line for line in lines if not line.split("] ", 1)[1].startswith(("  [", "  当前位置"))]
        print("\n".join(shown))
        print("printed by the enable and stop operations (they get no log callable):")
        print("\n".join(f"  {line}" for line in printed.getvalue().splitlines()
                        if not line.startswith(("[TX]", "[RX]", "     "))))
        print(f"result: success {success}, positive limit {pos_limit:+.4f} rad, negative limit "
              f"{neg_limit:+.4f} rad, zero {zero:+.4f} rad")
        print(f"  {time.time() - started:.1f} s of joint time, {len(bus.sent)} frames sent")
        print(f"joint now at {joint.angle:+.4f} rad; its end stops at {joint.end_stops[0]:+.4f} and "
              f"{joint.end_stops[1]:+.4f} rad in the new frame")

        print("a joint whose positive stop lies out of reach: the search gives up and stops the motor")
        far = EndStopJoint(motor_id=MOTOR, end_stops=(-1.0, 9.0))
        far_bus = far.bus(clock)
        result = merrowin.auto_calibrate_zero(far_bus, MOTOR, motor_model=MODEL, max_duration=3.0)
        last = far_bus.sent[-1].arbitration_id
        print(f"  result {result}; last frame 0x{last:08X} (stop: type {last >> 24})")
