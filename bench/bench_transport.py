"""send_extended_frame_main against an in-memory bus that answers at once."""
import can

from nimbrel_driver._lib import zandelt
from timing import per_call_us, report


class AnsweringBus:
    def __init__(self):
        self._reply = can.Message(arbitration_id=0x020001FD, data=[1, 2, 3, 4, 5, 6, 7, 8], is_extended_id=True)
        self._pending = False

    def send(self, msg, timeout=None):
        self._pending = True

    def recv(self, timeout=None):
        if self._pending:
            self._pending = False
            return self._reply
        return None


bus = AnsweringBus()
data = [1, 0, 0, 0, 0, 0, 0, 0]
report("send_extended_frame_main (wait, answered at once)",
       per_call_us(lambda: zandelt.send_extended_frame_main(bus, 0x0200FD01, data)))
report("send_extended_frame_main (block_receive=0)",
       per_call_us(lambda: zandelt.send_extended_frame_main(bus, 0x0200FD01, data, block_receive=0)))
