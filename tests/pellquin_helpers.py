"""What the pellquin tests share: the fake administration commands on a
private PATH, a log recorder and a distinctive password."""
import pytest

from nimbrel_driver._lib import pellquin
from sim.fake_commands import FakeCommands, RedirectedOs
from sim.log_recorder import LogRecorder

# Distinctive, with shell characters in it: it must reach sudo's standard
# input unchanged and show up nowhere else.
PASSWORD = "Zq7!pell 'quin'; echo $HOME"


def install_fakes(tmp_path, monkeypatch):
    """Fake ip, sudo, lsmod and modprobe; PATH holds their directory alone for the test."""
    return FakeCommands(tmp_path / "fake").install(monkeypatch)


@pytest.fixture
def fake(tmp_path, monkeypatch):
    return install_fakes(tmp_path, monkeypatch)


@pytest.fixture
def recorder():
    return LogRecorder()


@pytest.fixture
def sys_class_net(tmp_path, monkeypatch):
    """The sysfs fallback reads this directory, which does not exist until a test makes it."""
    directory = tmp_path / "sys_class_net"
    monkeypatch.setattr(pellquin, "os", RedirectedOs(directory))
    return directory
