"""Fixtures shared by the CANopen tests: the stand-in socket module installed
as drathix's `socket`, on the virtual clock, and a UM drive on it."""
import pytest

from nimbrel_driver._lib import drathix
from sim.can_socket import CanNetwork
from sim.canopen_drive import UmDrive


@pytest.fixture
def net(clock, monkeypatch):
    network = CanNetwork(interfaces=("can0",), clock=clock)
    monkeypatch.setattr(drathix, "socket", network)
    yield network
    assert network.open_sockets() == [], "a socket was left open"
    network.close()


@pytest.fixture
def drive(net):
    return UmDrive(net, "can0", node_id=1)
