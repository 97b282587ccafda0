"""Fixtures shared by the CANopen tests: the stand-in socket module installed
as drathix's `socket`, on the virtual clock, and a UM drive on it; and the
check of an operation on the host's real socket module on this kernel."""
import os
import socket
import time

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


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def assert_platform_error_without_leak(operation):
    """On a kernel without CAN sockets, `operation` on the real socket module
    raises the platform's own OSError and leaves no file descriptor open."""
    assert drathix.socket is socket
    try:
        socket.socket(socket.AF_CAN, socket.SOCK_RAW, socket.CAN_RAW).close()
    except OSError as error:
        expected = error
    else:
        pytest.skip("this kernel has CAN sockets")
    before = open_fds()
    with pytest.raises(OSError) as info:
        operation()
    assert type(info.value) is type(expected) and info.value.errno == expected.errno
    assert open_fds() == before


def assert_waited(start, expected):
    """The wait since `start` (time.time) took `expected` seconds. Real time
    also passes on the virtual clock, so a pause of the test process (a garbage
    collection, a busy machine) can only lengthen it, never shorten it."""
    elapsed = time.time() - start
    assert expected - 0.01 <= elapsed <= expected + 0.1, elapsed
