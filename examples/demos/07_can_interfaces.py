"""CAN interface administration against fake ip, sudo, lsmod and modprobe"""
import tempfile
from pathlib import Path

from nimbrel_driver._lib import pellquin
from sim.fake_commands import FakeCommands, RedirectedOs


def log(message, level):
    print(f"  {level:<7} | {message}")


def run():
    # Every command runs in a private directory of fakes: the machine's own
    # network and kernel are never touched.
    with tempfile.TemporaryDirectory() as root:
        fake = FakeCommands(Path(root) / "fake")
        fake.machine(interfaces=[("vcan0", True, "vcan")], drivers={"drelk": ["can0", "can1", "can2", "can3"]})
        real_os = pellquin.os
        pellquin.os = RedirectedOs(Path(root) / "sys_class_net")
        try:
            with fake.private_path():
                scene(fake)
        finally:
            pellquin.os = real_os


def scene(fake):
    print("interfaces before the driver is loaded:", pellquin.get_all_can_interfaces(log=log))

    results = pellquin.enable_all_can_interfaces(bitrate=500000, log=log, password="demo-password")
    print("batch enable:", results)

    available = pellquin.get_available_can_interfaces(log=log)
    print("up now:", available)
    print("can0 real:", pellquin.check_can_interface_type("can0"), "| can0 up:", pellquin.verify_can_interface("can0"))
    print("arm pairs:", pellquin.pair_can_channels(available[:3]))

    try:
        pellquin.disable_can_interface("eth0", log=log)
    except ValueError as e:
        print("refused before any command ran:", e)

    print("batch disable:", pellquin.disable_all_can_interfaces(verbose=False, password="demo-password"))
    sudo = fake.argvs("sudo")
    print(f"{len(sudo)} privileged commands ran, e.g. {' '.join(sudo[0])!r} with the password on its standard input")
