"""An in-memory bus with scripted replies, for exact timing cases.

`recv(timeout)` returns a frame that has arrived by the clock's time, or
moves the (virtual) clock forward to the next arrival within the timeout,
or by the whole timeout when nothing comes.
"""
import collections
import time

import can


def frame(arbitration_id, data):
    return can.Message(arbitration_id=arbitration_id, data=list(data), is_extended_id=True)


class ScriptedBus:
    def __init__(self, clock=None, responder=None):
        self.clock = clock
        self.responder = responder          # callable(msg) -> [frame | (delay, frame)]
        self.sent = []
        self.recv_timeouts = []
        self.events = []                    # ("send", msg) / ("recv", timeout) in call order
        self.refuse = None                  # exception raised by send when set
        self._pending = []                  # (arrival time, seq, frame)
        self._seq = 0

    def _now(self):
        return self.clock.time() if self.clock else time.time()

    def queue(self, msg, delay=0.0):
        """Make `msg` arrive `delay` seconds from now."""
        self._pending.append((self._now() + delay, self._seq, msg))
        self._seq += 1
        self._pending.sort(key=lambda item: item[:2])

    def send(self, msg, timeout=None):
        self.events.append(("send", msg))
        if self.refuse is not None:
            raise self.refuse
        self.sent.append(msg)
        if self.responder is not None:
            for reply in self.responder(msg) or []:
                delay, reply = reply if isinstance(reply, tuple) else (0.0, reply)
                self.queue(reply, delay)

    def recv(self, timeout=None):
        self.events.append(("recv", timeout))
        self.recv_timeouts.append(timeout)
        now = self._now()
        if self._pending and self._pending[0][0] <= now:
            return self._pending.pop(0)[2]
        wait = timeout or 0.0
        if self._pending and self._pending[0][0] <= now + wait:
            if self.clock:
                self.clock.advance(self._pending[0][0] - now)
            return self._pending.pop(0)[2]
        if self.clock and wait > 0:
            self.clock.advance(wait)
        return None

    def shutdown(self):
        pass
