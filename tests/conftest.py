import gc
import itertools
import sys
from pathlib import Path

import can
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from sim.clock import VirtualClock  # noqa: E402
from sim.joint_motor import JointMotor  # noqa: E402
from sim.scripted_bus import ScriptedBus  # noqa: E402

_channels = itertools.count()


def pytest_collection_finish(session):
    # Timed sequences run on the virtual clock, where real time still counts:
    # keep the interpreter's full collections short by setting aside what the
    # imports made.
    gc.collect()
    gc.freeze()


@pytest.fixture
def clock(monkeypatch):
    return VirtualClock().install(monkeypatch)


@pytest.fixture
def scripted_bus(clock):
    return ScriptedBus(clock)


@pytest.fixture
def channel():
    return f"nimbrel-test-{next(_channels)}"


@pytest.fixture
def host_bus(channel):
    bus = can.Bus(interface="virtual", channel=channel, receive_own_messages=False)
    yield bus
    bus.shutdown()


@pytest.fixture
def motor_factory(channel):
    motors = []

    def make(motor_id=1, **kwargs):
        motor = JointMotor(channel, motor_id, **kwargs)
        motors.append(motor)
        return motor

    yield make
    for motor in motors:
        motor.close()
