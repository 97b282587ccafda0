"""A stand-in for the host's socket module: raw CAN sockets on simulated interfaces.

Every interface is a python-can virtual channel. A socket bound to it is one bus
on that channel, so it sees every frame that other sockets and devices send, as
raw sockets on a real interface do (and, like them, not its own). Devices (the
simulated drives of sim.canopen_drive, or anything with `pump(now)` and
`next_event_time()`) sit on the same channels and run in the caller's thread: a
receive first lets every device on the interface handle what has reached it,
then takes the next frame. When nothing is queued, the receive runs to the
devices' next scheduled frame or times out; on the virtual clock when the
network has one (no real waiting), else in real time.

Use it as the module: `drathix.socket = CanNetwork(...)`; `network.socket(AF_CAN,
SOCK_RAW, CAN_RAW)` returns a `CanSocket`.

Knobs: `interfaces` (names a bind finds; any other fails with ENODEV),
`refuse_create` and `refuse_send` (an OSError raised by socket() or send()).
Records: `log` (every frame a socket sent, as `SentFrame`), `sockets` (every
socket made, open or closed).
"""
import dataclasses
import errno
import itertools
import socket as _socket
import struct
import time

import can

AF_CAN = _socket.AF_CAN
SOCK_RAW = _socket.SOCK_RAW
CAN_RAW = _socket.CAN_RAW

CAN_EFF_FLAG = 0x80000000
CAN_RTR_FLAG = 0x40000000
CAN_ERR_FLAG = 0x20000000
CAN_EFF_MASK = 0x1FFFFFFF

_FRAME = struct.Struct("=IB3x8s")
_networks = itertools.count()


def kernel_frame(word, data=b"", dlc=None):
    """The kernel's 16-byte can_frame: the identifier word with its flags, the
    length code (by default the length of `data`) and the data filled to 8 bytes."""
    data = bytes(data)
    return _FRAME.pack(word, len(data) if dlc is None else dlc, data.ljust(8, b"\0")[:8])


def pack_frame(msg):
    """The kernel's 16-byte can_frame of a python-can message."""
    word = msg.arbitration_id | (CAN_EFF_FLAG if msg.is_extended_id else 0)
    word |= CAN_RTR_FLAG if msg.is_remote_frame else 0
    return kernel_frame(word, msg.data, msg.dlc)


def unpack_frame(frame):
    """A python-can message of a 16-byte can_frame, with the length code it declares."""
    word, dlc, data = _FRAME.unpack(bytes(frame))
    return can.Message(arbitration_id=word & CAN_EFF_MASK, is_extended_id=bool(word & CAN_EFF_FLAG),
                       is_remote_frame=bool(word & CAN_RTR_FLAG), dlc=dlc, data=data[:min(dlc, 8)])


@dataclasses.dataclass
class SentFrame:
    time: float
    interface: str
    can_id: int
    data: bytes
    dlc: int
    extended: bool


class CanNetwork:
    """The stand-in socket module, with its interfaces and the devices on them."""

    AF_CAN = AF_CAN
    SOCK_RAW = SOCK_RAW
    CAN_RAW = CAN_RAW
    timeout = TimeoutError
    error = OSError

    def __init__(self, interfaces=("can0",), clock=None):
        self.interfaces = set(interfaces)
        self.clock = clock
        self.prefix = f"sim-can-{next(_networks)}"
        self.devices = {}
        self.log = []
        self.sockets = []
        self.refuse_create = None
        self.refuse_send = None

    # -- the module's face --
    def socket(self, family=-1, type=-1, proto=-1):
        if self.refuse_create is not None:
            raise self.refuse_create
        if (family, type, proto) != (AF_CAN, SOCK_RAW, CAN_RAW):
            raise OSError(errno.EPROTONOSUPPORT, "Protocol not supported")
        sock = CanSocket(self)
        self.sockets.append(sock)
        return sock

    # -- for devices and tests --
    def channel(self, interface):
        return f"{self.prefix}-{interface}"

    def attach(self, interface, device):
        """Put a device on an interface; it opens its own bus on `channel(interface)`."""
        self.interfaces.add(interface)
        self.devices.setdefault(interface, []).append(device)

    def now(self):
        return self.clock.time() if self.clock is not None else time.time()

    def pump(self, interface):
        now = self.now()
        for device in self.devices.get(interface, []):
            device.pump(now)

    def settle(self):
        """Let every device handle what has reached it (frames sent with no receive after them)."""
        for interface in list(self.devices):
            self.pump(interface)

    def next_event_time(self, interface):
        times = [t for t in (d.next_event_time() for d in self.devices.get(interface, [])) if t is not None]
        return min(times) if times else None

    def open_sockets(self):
        return [s for s in self.sockets if not s.closed]

    def frames(self, can_id=None):
        return [f for f in self.log if can_id is None or f.can_id == can_id]

    def close(self):
        for sock in self.sockets:
            sock.close()
        for devices in self.devices.values():
            for device in devices:
                device.close()


class CanSocket:
    """One raw CAN socket: bind((name,)), send(16 bytes), settimeout, recv(16), close."""

    def __init__(self, network):
        self.network = network
        self.interface = None
        self.bus = None
        self.timeout = None
        self.closed = False
        self.recv_count = 0

    def _check_open(self):
        if self.closed:
            raise OSError(errno.EBADF, "Bad file descriptor")

    def bind(self, address):
        self._check_open()
        if not isinstance(address, tuple) or len(address) != 1:
            raise TypeError("AF_CAN address must be a tuple (interface,)")
        name = address[0]
        if not isinstance(name, str):
            raise TypeError(f"str, bytes or bytearray expected, not {type(name).__name__}")
        if name not in self.network.interfaces:
            raise OSError(errno.ENODEV, "No such device")
        self.interface = name
        self.bus = can.Bus(interface="virtual", channel=self.network.channel(name), receive_own_messages=False)

    def settimeout(self, value):
        self._check_open()
        # The host socket's own parsing: what it refuses, with its class and
        # text, and the seconds it holds for what it takes.
        with _socket.socket(_socket.AF_UNIX, _socket.SOCK_DGRAM) as reference:
            reference.settimeout(value)
            self.timeout = reference.gettimeout()

    def gettimeout(self):
        return self.timeout

    def send(self, data):
        self._check_open()
        if self.bus is None:
            raise OSError(errno.ENXIO, "No such device or address")
        if self.network.refuse_send is not None:
            raise self.network.refuse_send
        msg = unpack_frame(data)
        self.network.log.append(SentFrame(self.network.now(), self.interface, msg.arbitration_id,
                                          bytes(msg.data), msg.dlc, msg.is_extended_id))
        self.bus.send(msg)
        return len(data)

    def recv(self, bufsize):
        self._check_open()
        if self.bus is None:
            raise OSError(errno.EINVAL, "Invalid argument")
        self.recv_count += 1
        msg = self._next_frame()
        return pack_frame(msg)[:bufsize]

    def _next_frame(self):
        net, interface, timeout = self.network, self.interface, self.timeout
        net.pump(interface)
        msg = self.bus.recv(0)
        if msg is not None:
            return msg
        if timeout == 0:
            raise BlockingIOError(errno.EAGAIN, "Resource temporarily unavailable")
        start = net.now()
        while True:
            now = net.now()
            left = None if timeout is None else start + timeout - now
            due = net.next_event_time(interface)
            if net.clock is not None:
                if due is not None and (left is None or due - now <= left):
                    net.clock.advance(max(0.0, due - now))
                elif left is None:
                    raise RuntimeError("a receive without timeout would wait forever on this bus")
                else:
                    net.clock.advance(max(0.0, left))
                    raise TimeoutError("timed out")
            else:
                if left is not None and left <= 0:
                    raise TimeoutError("timed out")
                step = 0.002 if left is None else min(0.002, left)
                msg = self.bus.recv(step)
                if msg is not None:
                    return msg
            net.pump(interface)
            msg = self.bus.recv(0)
            if msg is not None:
                return msg

    def close(self):
        if not self.closed:
            self.closed = True
            if self.bus is not None:
                self.bus.shutdown()


class PeriodicSender:
    """Other traffic on an interface: one frame every `period` seconds from `start`."""

    def __init__(self, network, interface, can_id, data=b"\x00" * 8, period=0.1, start=None):
        self.network = network
        self.can_id = can_id
        self.data = bytes(data)
        self.period = period
        self.next_time = (network.now() if start is None else start) + period
        self.bus = can.Bus(interface="virtual", channel=network.channel(interface), receive_own_messages=False)
        network.attach(interface, self)

    def pump(self, now):
        while self.bus.recv(0) is not None:
            pass
        while self.next_time <= now:
            self.bus.send(can.Message(arbitration_id=self.can_id, is_extended_id=self.can_id > 0x7FF, data=self.data))
            self.next_time += self.period

    def next_event_time(self):
        return self.next_time

    def close(self):
        self.bus.shutdown()
