"""What the merrowin tests share: a joint between two end stops on the
scripted bus, the virtual clock without real time and a log recorder."""
import time

import pytest

from sim.end_stop_joint import EndStopJoint
from sim.log_recorder import LogRecorder

# Communication types of the requests the calibration sends.
MIT, STATUS, ENABLE, STOP, SET_ZERO = 1, 2, 3, 4, 6
# The model whose ranges the simulated joint encodes its status with.
MODEL = "RS04"


@pytest.fixture
def clock(clock):
    """The virtual clock without the real time in it, so cycle counts and elapsed times are exact."""
    start = clock._real_time()
    clock._real_time = lambda: start
    return clock


@pytest.fixture
def joint():
    return EndStopJoint(end_stops=(-1.0, 1.5))


@pytest.fixture
def bus(joint, clock):
    return joint.bus(clock)


@pytest.fixture
def log():
    return LogRecorder()


def interrupt_sleep(clock, monkeypatch, when, error=KeyboardInterrupt):
    """time.sleep on the virtual clock, except that the pause for which
    when(pauses) holds raises `error` (KeyboardInterrupt by default); `pauses`
    lists every pause asked for so far, this one last."""
    pauses = []

    def sleep(seconds):
        pauses.append(seconds)
        if when(pauses):
            raise error
        clock.sleep(seconds)

    monkeypatch.setattr(time, "sleep", sleep)
