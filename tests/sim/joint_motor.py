"""A simulated joint motor on python-can's virtual interface.

It speaks the motors' 29-bit extended-frame protocol: requests carry the
communication type in bits 24-28 and the motor id in bits 0-7; replies carry
the mode and fault bits in 16-23 and the motor id in 8-15. Handlers are kept
per communication type so the protocol can grow one type at a time.
"""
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


def encode_uint16(value, lo, hi):
    value = min(max(value, lo), hi)
    return int((value - lo) / (hi - lo) * 65535)


class JointMotor:
    """One motor answering on a virtual channel from its own thread."""

    handlers = {}

    def __init__(self, channel, motor_id=1, ranges=None):
        self.channel = channel
        self.motor_id = motor_id
        self.ranges = dict(DEFAULT_RANGES, **(ranges or {}))
        self.angle = 0.0
        self.velocity = 0.0
        self.torque = 0.0
        self.temperature = 25.0
        self.mode = MODE_RESET
        self.fault_bits = 0
        self.silent = False
        self.reply_delay = 0.0
        self.short_reply = False
        self.received = []
        self._lock = threading.Lock()
        self._bus = can.Bus(interface="virtual", channel=channel, receive_own_messages=False)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @classmethod
    def handles(cls, comm_type):
        def register(fn):
            cls.handlers[comm_type] = fn
            return fn
        return register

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

    def _serve(self):
        while not self._stop.is_set():
            msg = self._bus.recv(timeout=0.02)
            if msg is None or not msg.is_extended_id:
                continue
            comm_type = (msg.arbitration_id >> 24) & 0x1F
            if (msg.arbitration_id & 0xFF) != self.motor_id and comm_type != 0:
                continue
            with self._lock:
                self.received.append(msg)
                handler = self.handlers.get(comm_type)
                reply = handler(self, msg) if handler else None
                if reply is None or self.silent:
                    continue
                arbitration_id, data = reply
                if self.short_reply:
                    data = data[:3]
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
