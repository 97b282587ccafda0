"""One MIT command without waiting, on a bus whose send does nothing,
against the plain-Python baseline; then where the time of the command goes."""
from baseline_mit import PlainLimits, make_mit_motion_control
from nimbrel_driver._lib import vastrel, zandelt
from timing import per_call_us, report


class NullBus:
    def send(self, msg, timeout=None):
        pass


bus = NullBus()
baseline = make_mit_motion_control(PlainLimits(vastrel.motor_conf.motor_dict))
mit = vastrel.mit_motion_control

cases = [
    ("by model", dict(motor_model="RS04")),
    ("by arm id", dict(component_type="arm", side="right")),
]
for label, selectors in cases:
    assert mit(bus, 3, 0.5, 0.1, 1.0, 10.0, 1.0, wait_response=False, **selectors) == \
        baseline(bus, 3, 0.5, 0.1, 1.0, 10.0, 1.0, wait_response=False, **selectors)
    report(f"mit_motion_control {label} (wait_response=False)",
           per_call_us(lambda: mit(bus, 3, 0.5, 0.1, 1.0, 10.0, 1.0, wait_response=False, **selectors)),
           per_call_us(lambda: baseline(bus, 3, 0.5, 0.1, 1.0, 10.0, 1.0, wait_response=False, **selectors)))

# The parts of one command by model: the five range lookups of motor_conf and
# the transport's send are the services the command calls, each through the
# module attribute as below.
conf = vastrel.motor_conf
lookups = [conf.get_torque_limits, conf.get_position_limits, conf.get_velocity_limits, conf.get_kp_limits,
           conf.get_kd_limits]
report("  part: 5 range lookups of motor_conf",
       per_call_us(lambda: [get(3, None, None, "RS04") for get in lookups]))
data = [0x85, 0x1E, 0x7F, 0xFF, 0, 0x41, 1, 0x47]
report("  part: send_extended_frame_main (block_receive=0)",
       per_call_us(lambda: zandelt.send_extended_frame_main(bus, 0x017FFF03, data, block_receive=0, timeout=1.0,
                                                           verbose=False)))

# The command's own work: the same call with both services replaced by Python
# lambdas that answer at once (their own call cost stays in the figure).
pair, result = (-12.57, 12.57), (0, [0] * 8, 0)


class StubConf:
    pass


stub = StubConf()
for getter in ("get_torque_limits", "get_position_limits", "get_velocity_limits", "get_kp_limits", "get_kd_limits"):
    setattr(stub, getter, lambda *args: pair)
saved = vastrel.motor_conf, vastrel.send_extended_frame_main
vastrel.motor_conf, vastrel.send_extended_frame_main = stub, lambda *args, **kwargs: result
try:
    report("  part: the rest, with both services stubbed",
           per_call_us(lambda: mit(bus, 3, 0.5, 0.1, 1.0, 10.0, 1.0, motor_model="RS04", wait_response=False)))
finally:
    vastrel.motor_conf, vastrel.send_extended_frame_main = saved
