"""The MIT command written the plain-Python way: the baseline of bench_mit.

Same YAML data and motor id table as the package, limit lookups as a small
Python class, the frame packed with struct and sent as a python-can Message.
"""
import struct
from pathlib import Path

import can
import yaml

import nimbrel_driver


class PlainLimits:
    def __init__(self, motor_dict):
        path = Path(nimbrel_driver.__file__).parent / "config" / "motor_config.yaml"
        with open(path, encoding="utf-8") as f:
            self.config = yaml.safe_load(f)
        self.motor_dict = motor_dict

    def get_motor_config(self, motor_id=None, component_type=None, side=None, motor_model=None):
        if motor_model is None:
            table = self.motor_dict[component_type]
            motor_model = (table[side] if component_type == "arm" else table)[str(motor_id)]
        record = self.config.get("motors", {}).get(motor_model)
        return record if record is not None else self.config["motors"][self.config["default"]]

    def _pair(self, quantity, motor_id, component_type, side, motor_model):
        record = self.get_motor_config(motor_id, component_type, side, motor_model)
        return record[quantity]["min"], record[quantity]["max"]

    def get_torque_limits(self, motor_id=None, component_type=None, side=None, motor_model=None):
        return self._pair("torque", motor_id, component_type, side, motor_model)

    def get_position_limits(self, motor_id=None, component_type=None, side=None, motor_model=None):
        return self._pair("position", motor_id, component_type, side, motor_model)

    def get_velocity_limits(self, motor_id=None, component_type=None, side=None, motor_model=None):
        return self._pair("velocity", motor_id, component_type, side, motor_model)

    def get_kp_limits(self, motor_id=None, component_type=None, side=None, motor_model=None):
        return self._pair("kp", motor_id, component_type, side, motor_model)

    def get_kd_limits(self, motor_id=None, component_type=None, side=None, motor_model=None):
        return self._pair("kd", motor_id, component_type, side, motor_model)


def float_to_uint16(value, lo, hi):
    if value > hi:
        value = hi
    elif value < lo:
        value = lo
    return int((value - lo) / (hi - lo) * 65535)


def make_mit_motion_control(limits):
    def mit_motion_control(bus, motor_id, position=0.0, velocity=0.0, torque=0.0, kp=0.0, kd=0.0,
                           component_type=None, side=None, motor_model=None, wait_response=False, timeout=1.0,
                           verbose=False, log=None):
        selectors = (motor_id, component_type, side, motor_model)
        torque_code = float_to_uint16(torque, *limits.get_torque_limits(*selectors))
        arbitration_id = 0x01000000 | (torque_code << 8) | motor_id
        data = struct.pack(">HHHH",
                           float_to_uint16(position, *limits.get_position_limits(*selectors)),
                           float_to_uint16(velocity, *limits.get_velocity_limits(*selectors)),
                           float_to_uint16(kp, *limits.get_kp_limits(*selectors)),
                           float_to_uint16(kd, *limits.get_kd_limits(*selectors)))
        bus.send(can.Message(arbitration_id=arbitration_id, data=data, is_extended_id=True))
        return 0, [0] * 8, 0

    return mit_motion_control
