"""A joint between two mechanical end stops, answering on the scripted bus.

It is the simulated joint motor (sim.joint_motor's protocol handlers) with the
MIT joint model of sim.mit_joint, without a bus thread: every request is
answered at once through `answer`, the scripted bus's responder, so sequences
run on the virtual clock and budgets of seconds take milliseconds. Under a
velocity or torque command the joint moves until one of its `end_stops` (rad),
where its velocity drops to zero and its torque rises against the stop. A
stored zero moves the origin, so the end stops move with it.

MIT frames are not answered by default (`silent_types` {1}), so every status
request gets its own reply; the other knobs are the simulated motor's. Its bus
has one knob of its own, `refuse_after` (see EndStopBus).
"""
import can

from sim.joint_motor import JointMotor
import sim.mit_joint  # noqa: F401  (registers the MIT handler)
from sim.scripted_bus import ScriptedBus, frame

SET_ZERO = 6


class EndStopJoint(JointMotor):
    def __init__(self, motor_id=1, end_stops=(-1.0, 1.5), angle=0.0, ranges=None, params=None):
        # The simulated motor's state, served by `answer` instead of a thread.
        self.channel = None
        self._init_state(motor_id, ranges, params)
        self.angle = angle
        self.silent_types = {1}
        self.mit_commands = []
        self.mechanical_limits = tuple(end_stops)

    @property
    def end_stops(self):
        return self.mechanical_limits

    def answer(self, msg):
        """The reply frames to one request, as the scripted bus's responder."""
        if (msg.arbitration_id & 0xFF) != self.motor_id or not msg.is_extended_id:
            return []
        before = self.angle
        reply = self._take(msg)
        if (msg.arbitration_id >> 24) & 0x1F == SET_ZERO and self.angle != before:
            low, high = self.mechanical_limits
            self.mechanical_limits = (low - before, high - before)
        if reply is None:
            return []
        arbitration_id, data = reply
        return [(self.reply_delay, frame(arbitration_id, data))]

    def bus(self, clock):
        """A scripted bus on `clock` with this joint on it."""
        return EndStopBus(clock, responder=self.answer)

    def close(self):
        pass


class EndStopBus(ScriptedBus):
    """The scripted bus, able to refuse one kind of request part-way through a
    sequence: `refuse_after` maps a communication type to the number of its
    requests that go out; the send of every later one raises can.CanError and
    nothing reaches the joint (the attempt is still in `events`). A type in
    `refuse_once` has only its next send refused (a full transmit queue)."""

    def __init__(self, clock=None, responder=None):
        super().__init__(clock, responder)
        self.refuse_after = {}
        self.refuse_once = set()

    def send(self, msg, timeout=None):
        comm_type = (msg.arbitration_id >> 24) & 0x1F
        allowed = self.refuse_after.get(comm_type)
        refused_once = comm_type in self.refuse_once
        self.refuse_once.discard(comm_type)
        if refused_once or (allowed is not None and request_types(self.sent).count(comm_type) >= allowed):
            self.events.append(("send", msg))
            raise can.CanError(f"type {comm_type} refused")
        super().send(msg, timeout)


def request_types(frames):
    """Communication type of each request frame, in order."""
    return [(msg.arbitration_id >> 24) & 0x1F for msg in frames]
