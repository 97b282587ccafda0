"""A stand-in for the host's socket module whose raw CAN sockets replay a
script of received frames, for exact cases of a receive loop.

Each script item is 16 bytes of kernel frame (`sim.can_socket.kernel_frame`) or an
exception instance to raise from recv; after the script, recv raises the
receive timeout. Each receive moves the virtual clock on by `gap` seconds.
"""


class ScriptedSocket:
    def __init__(self, module):
        self.module = module
        self.bound = None
        self.timeouts = []
        self.received = 0
        self.closed = False

    def bind(self, address):
        if self.module.bind_error is not None:
            raise self.module.bind_error
        self.bound = address

    def settimeout(self, timeout):
        self.timeouts.append(timeout)

    def recv(self, size):
        assert size == 16
        self.received += 1
        if self.module.clock is not None:
            self.module.clock.advance(self.module.gap)
        if not self.module.script:
            raise TimeoutError("timed out")
        item = self.module.script.pop(0)
        if isinstance(item, BaseException):
            raise item
        return item

    def close(self):
        self.closed = True


class ScriptedSocketModule:
    AF_CAN = 29
    SOCK_RAW = 3
    CAN_RAW = 1

    def __init__(self, script=(), clock=None, gap=0.0, bind_error=None):
        self.script = list(script)
        self.clock = clock
        self.gap = gap
        self.bind_error = bind_error
        self.sockets = []

    def socket(self, family, type_, proto):
        assert (family, type_, proto) == (self.AF_CAN, self.SOCK_RAW, self.CAN_RAW)
        sock = ScriptedSocket(self)
        self.sockets.append(sock)
        return sock
