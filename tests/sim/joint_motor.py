"""A simulated joint motor on python-can's virtual interface.

It speaks the motors' 29-bit extended-frame protocol: requests carry the
communication type in bits 24-28 and the motor id in bits 0-7; replies carry
the mode and fault bits in 16-23 and the motor id in 8-15. Handlers are kept
per communication type so the protocol can grow one type at a time.

Knobs for the tests: `silent` (answer nothing), `silent_types` (leave these
communication types unanswered), `reply_delay` (answer late, in real seconds),
`reply_length` (cut every reply to that many data bytes; `short_reply` cuts to
three), `fault_bits`, `zero_failures` (so many set-zero frames are answered but
do not take) and `params` (parameter table; a read of an index missing from
it goes unanswered).
"""
import struct
import threading

import can

HOST_ID = 0xFD

# Ranges the simulator encodes its status with (the shipped "RS04"-like record).
DEFAULT_RANGES = {
    "position": (-12.57, 12.57),
    "velocity": (-15.0, 15.0),
    "torque": (-120.0, 120.0),
}

MODE_RESET, MODE_CALI, MODE_MOTOR = 0, 1, 2

# Wire type of each parameter index the motors know.
PARAM_TYPES = {
    0x7005: "u8",
    0x7016: "float", 0x7017: "float", 0x7018: "float", 0x7019: "float",
    0x701A: "float", 0x701B: "float", 0x701C: "float",
    0x7029: "u8",
}

DEFAULT_PARAMS = {
    0x7005: 0,      # RUN_MODE
    0x7016: 0.0,    # LOC_REF
    0x7017: 2.0,    # LIMIT_SPD
    0x7018: 5.0,    # LIMIT_CUR
    0x7019: 0.0,    # mechPos
    0x701A: 0.25,   # iqf
    0x701B: 0.0,    # mechVel
    0x701C: 24.0,   # VBUS
    0x7029: 0,      # zero_sta
}


def encode_uint16(value, lo, hi):
    value = min(max(value, lo), hi)
    return int((value - lo) / (hi - lo) * 65535)


def param_value_bytes(index, value):
    if PARAM_TYPES.get(index, "u8") == "float":
        return list(struct.pack("<f", value))
    return [int(value) & 0xFF, 0, 0, 0]


def param_value_from(index, data):
    if PARAM_TYPES.get(index, "u8") == "float":
        return struct.unpack("<f", bytes(data[4:8]))[0]
    return data[4]


class JointMotor:
    """One motor answering on a virtual channel from its own thread."""

    handlers = {}

    def __init__(self, channel, motor_id=1, ranges=None, params=None):
        self.channel = channel
        self._init_state(motor_id, ranges, params)
        self._bus = can.Bus(interface="virtual", channel=channel, receive_own_messages=False)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _init_state(self, motor_id, ranges, params):
        """The state and knobs of a motor fresh from power-up."""
        self.motor_id = motor_id
        self.ranges = dict(DEFAULT_RANGES, **(ranges or {}))
        self.params = {**DEFAULT_PARAMS, **(params or {})}
        self.angle = 0.0
        self.velocity = 0.0
        self.torque = 0.0
        self.temperature = 25.0
        self.mode = MODE_RESET
        self.fault_bits = 0
        self.silent = False
        self.silent_types = set()
        self.reply_delay = 0.0
        self.short_reply = False
        self.reply_length = None
        self.zero_failures = 0
        self.received = []
        self._lock = threading.Lock()

    @classmethod
    def handles(cls, comm_type):
        def register(fn):
            cls.handlers[comm_type] = fn
            return fn
        return register

    def frames(self, comm_type=None):
        """(identifier, data) of the frames this motor took, optionally of one type."""
        with self._lock:
            return [(m.arbitration_id, list(m.data)) for m in self.received
                    if comm_type is None or (m.arbitration_id >> 24) & 0x1F == comm_type]

    def reply_id(self, comm_type, low_byte=HOST_ID):
        return ((comm_type << 24) | (self.mode << 22) | ((self.fault_bits & 0x3F) << 16)
                | (self.motor_id << 8) | low_byte)

    def status_bytes(self):
        p = encode_uint16(self.angle, *self.ranges["position"])
        v = encode_uint16(self.velocity, *self.ranges["velocity"])
        t = encode_uint16(self.torque, *self.ranges["torque"])
        temp = int(round(self.temperature * 10))
        return [p >> 8, p & 0xFF, v >> 8, v & 0xFF, t >> 8, t & 0xFF, temp >> 8, temp & 0xFF]

    def status_reply(self, comm_type=2):
        return self.reply_id(comm_type), self.status_bytes()

    def _cut(self, data):
        if self.reply_length is not None:
            return data[:self.reply_length]
        if self.short_reply:
            return data[:3]
        return data

    def _take(self, msg):
        """Record one request addressed to this motor and act on it; the reply
        as (identifier, data), or None when it goes unanswered."""
        comm_type = (msg.arbitration_id >> 24) & 0x1F
        with self._lock:
            self.received.append(msg)
            handler = self.handlers.get(comm_type)
            reply = handler(self, msg) if handler else None
            if reply is None or self.silent or comm_type in self.silent_types:
                return None
            arbitration_id, data = reply
            return arbitration_id, self._cut(data)

    def _serve(self):
        while not self._stop.is_set():
            msg = self._bus.recv(timeout=0.02)
            if msg is None or not msg.is_extended_id:
                continue
            comm_type = (msg.arbitration_id >> 24) & 0x1F
            if (msg.arbitration_id & 0xFF) != self.motor_id and comm_type != 0:
                continue
            reply = self._take(msg)
            if reply is None:
                continue
            arbitration_id, data = reply
            if self.reply_delay:
                self._stop.wait(self.reply_delay)
            self._bus.send(can.Message(arbitration_id=arbitration_id, data=data, is_extended_id=True))

    def close(self):
        self._stop.set()
        self._thread.join(timeout=1)
        self._bus.shutdown()


@JointMotor.handles(2)
def _status(motor, msg):
    return motor.status_reply()


@JointMotor.handles(3)
def _enable(motor, msg):
    motor.mode = MODE_MOTOR
    return motor.status_reply()


@JointMotor.handles(4)
def _stop(motor, msg):
    motor.mode = MODE_RESET
    return motor.status_reply()


@JointMotor.handles(6)
def _set_zero(motor, msg):
    if msg.data[0] == 1:
        if motor.zero_failures > 0:
            motor.zero_failures -= 1
        else:
            motor.angle = 0.0
    return motor.status_reply()


@JointMotor.handles(7)
def _set_can_id(motor, msg):
    motor.motor_id = (msg.arbitration_id >> 16) & 0xFF
    return motor.status_reply()


@JointMotor.handles(17)
def _read_param(motor, msg):
    index = msg.data[0] | (msg.data[1] << 8)
    if index not in motor.params:
        return None
    data = [msg.data[0], msg.data[1], 0, 0] + param_value_bytes(index, motor.params[index])
    return motor.reply_id(17), data


@JointMotor.handles(18)
def _write_param(motor, msg):
    index = msg.data[0] | (msg.data[1] << 8)
    motor.params[index] = param_value_from(index, list(msg.data))
    return motor.reply_id(18), list(msg.data)
