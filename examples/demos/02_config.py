"""Motor configuration: the ranges of an arm joint and the chassis wheel motors"""
from nimbrel_driver._lib.tolvane import Tolvane


def run():
    conf = Tolvane()
    for motor_id in ("arm:left:1", "arm:right:5"):
        component, id_text, side = conf._parse_motor_id(motor_id)
        model = conf.motor_dict[component][side][id_text]
        print(f"{motor_id} ({model}):")
        for name, (low, high) in (("position", conf.get_position_limits(motor_id)),
                                  ("velocity", conf.get_velocity_limits(motor_id)),
                                  ("torque", conf.get_torque_limits(motor_id)),
                                  ("kp", conf.get_kp_limits(motor_id)),
                                  ("kd", conf.get_kd_limits(motor_id))):
            print(f"  {name:<8} {low:>8} .. {high}")
    print("direction multipliers, left arm:", conf.get_direction_multipliers("arm", "left", [1, 2, 3]))
    print("chassis wheels:")
    for position in ("front_left", "front_right", "rear_left", "rear_right"):
        wheel = conf.get_chassis_wheel_motors(position)
        print(f"  {position:<12} steering motor {wheel['steering']}, drive motor {wheel['drive']}")
