"""The write protection of a UM drive is set again on every way out of an error
(Ctrl-C included) between the unlock and the lock, and after an unlock that was
not confirmed, in the control-mode switch of the enable sequence and in the
node-id change, against a simulated drive."""
import errno
import time

import pytest

from canopen_fixtures import drive, net  # noqa: F401  (fixtures)
from nimbrel_driver._lib import drathix
from sim.can_socket import CanSocket

WRITE_PROTECT, CONTROL_MODE, NODE_ID_PARAM = 0x450A, 0x2102, 0x4506
UNLOCK, LOCK = (WRITE_PROTECT, 1), (WRITE_PROTECT, 0)
LOCK_FRAME = bytes([0x2B, 0x0A, 0x45, 0, 0, 0, 0, 0])


def written(data):
    """(index, value) of the data of a 2-byte SDO download request, else None."""
    return (data[1] | data[2] << 8, data[4] | data[5] << 8) if data[0] == 0x2B else None


class Faults:
    """Raises `error` at one point of the sequence: in the `pause`-th pause
    (0-based), while sending the write `sending`, or while waiting for the answer
    to the write `waiting` (its frame is out). Each fires `times` times."""

    def __init__(self, monkeypatch, clock):
        self.pause = self.sending = self.waiting = None
        self.error = KeyboardInterrupt()
        self.times = 1
        self.pauses = 0
        real_send, real_recv = CanSocket.send, CanSocket.recv
        faults = self

        def sleep(seconds):
            faults.pauses += 1
            if faults.pauses - 1 == faults.pause:
                faults.fire()
            clock.sleep(seconds)

        def send(sock, frame):
            sock.request = written(frame[8:16])
            if sock.request is not None and sock.request == faults.sending:
                faults.fire()
            return real_send(sock, frame)

        def recv(sock, n):
            if getattr(sock, "request", None) is not None and sock.request == faults.waiting:
                faults.fire()
            return real_recv(sock, n)

        monkeypatch.setattr(time, "sleep", sleep)
        monkeypatch.setattr(CanSocket, "send", send)
        monkeypatch.setattr(CanSocket, "recv", recv)

    def fire(self):
        if self.times > 0:
            self.times -= 1
            raise self.error


@pytest.fixture
def faults(monkeypatch, clock):
    return Faults(monkeypatch, clock)


SEQUENCES = {
    "control-mode switch": (lambda: drathix.enable_um_motor("can0", 1), (CONTROL_MODE, 20)),
    "node-id change": (lambda: drathix.set_um_motor_id("can0", 1, 9), (NODE_ID_PARAM, 9)),
}

NO_BUFFERS = OSError(errno.ENOBUFS, "No buffer space available")
FAULT_POINTS = {
    "Ctrl-C waiting for the unlock's answer": dict(waiting=UNLOCK),
    "Ctrl-C in the pause after the unlock": dict(pause=0),
    "Ctrl-C waiting for the parameter's answer": dict(waiting="parameter"),
    "unlock send refused": dict(sending=UNLOCK, error=NO_BUFFERS),
    "parameter send refused": dict(sending="parameter", error=NO_BUFFERS),
    "Ctrl-C in the pause after the parameter": dict(pause=1),
    "Ctrl-C waiting for the lock's answer": dict(waiting=LOCK),
}


@pytest.mark.parametrize("point", FAULT_POINTS.values(), ids=FAULT_POINTS.keys())
@pytest.mark.parametrize("sequence, parameter", SEQUENCES.values(), ids=SEQUENCES.keys())
def test_error_after_the_unlock_sends_the_lock_before_it_propagates(net, drive, faults, sequence, parameter, point):
    drive.control_mode = 0
    for name, value in point.items():
        setattr(faults, name, parameter if value == "parameter" else value)
    with pytest.raises(type(faults.error)) as info:
        sequence()
    assert info.value is faults.error
    assert net.log[-1].can_id == 0x601 and net.log[-1].data == LOCK_FRAME
    net.settle()
    assert drive.write_protect == 0 and drive.reboots == 0


def test_host_error_in_a_pause_sends_the_lock(net, drive, faults, monkeypatch):
    monkeypatch.setattr(drathix, "SAVE_WRITE_DELAY_S", "0.2")  # no number: fails at the first pause
    with pytest.raises(TypeError):
        drathix.set_um_motor_id("can0", 1, 9)
    assert [written(f.data) for f in net.log[1:]] == [UNLOCK, LOCK]
    net.settle()
    assert drive.write_protect == 0


def test_a_failing_lock_gives_way_to_the_first_error(net, drive, faults, monkeypatch):
    # Ctrl-C in the pause, then the lock's own wait fails: the Ctrl-C is what the host sees.
    faults.pause = 0
    real_recv = CanSocket.recv

    def recv(sock, n):
        if sock.request == LOCK:
            raise NO_BUFFERS
        return real_recv(sock, n)

    monkeypatch.setattr(CanSocket, "recv", recv)
    with pytest.raises(KeyboardInterrupt):
        drathix.set_um_motor_id("can0", 1, 9)
    assert net.log[-1].data == LOCK_FRAME
    net.settle()
    assert drive.write_protect == 0


def test_the_lock_on_the_way_out_has_a_short_timeout(net, drive, faults):
    faults.waiting = UNLOCK
    with pytest.raises(KeyboardInterrupt):
        drathix.set_um_motor_id("can0", 1, 9, timeout=5.0)
    assert net.log[-1].data == LOCK_FRAME
    assert net.sockets[-1].timeout == 0.08  # not the call's 5 s


# ---- a drive whose answers come late ----

LATE = 0.06  # past the call's 0.05 s, within the lock's 0.08 s


@pytest.mark.parametrize("sequence, busy_from", [
    # every answer late: the mode read counts as unanswered, so the switch runs
    (lambda: drathix.enable_um_motor("can0", 1, timeout=0.05), None),
    # the probe answered in time, the drive busy from the unlock on
    (lambda: drathix.set_um_motor_id("can0", 1, 9, timeout=0.05), UNLOCK),
], ids=SEQUENCES.keys())
def test_an_unconfirmed_unlock_is_followed_by_the_lock(net, drive, clock, monkeypatch, sequence, busy_from):
    drive.control_mode = 0
    if busy_from is None:
        drive.reply_delay = LATE
    real_send = CanSocket.send

    def send(sock, frame):
        if written(frame[8:16]) == busy_from:
            drive.reply_delay = LATE
        return real_send(sock, frame)

    monkeypatch.setattr(CanSocket, "send", send)
    assert sequence() is False
    assert [written(f.data) for f in net.log[1:]] == [UNLOCK, LOCK]
    assert net.sockets[-1].timeout == 0.08
    net.settle()
    # the drive took the unlock, and is protected again with nothing else written
    assert drive.writes == [(WRITE_PROTECT, 0, 1), (WRITE_PROTECT, 0, 0)]
    assert (drive.write_protect, drive.control_mode, drive.reboots, drive.nmt_commands) == (0, 0, 0, [])


@pytest.mark.parametrize("sequence", [SEQUENCES["control-mode switch"][0], SEQUENCES["node-id change"][0]],
                         ids=SEQUENCES.keys())
def test_a_lock_that_cannot_be_sent_after_an_unconfirmed_unlock_leaves_the_result_false(net, drive, faults,
                                                                                         sequence):
    # The unlock refused by the drive, the lock's send refused once (a full
    # transmit queue): best effort, so the call still answers False.
    drive.control_mode = 0
    drive.refused_objects = {WRITE_PROTECT}
    faults.sending, faults.error = LOCK, NO_BUFFERS
    assert sequence() is False
    assert [written(f.data) for f in net.log[1:]] == [UNLOCK]
    assert net.open_sockets() == []
