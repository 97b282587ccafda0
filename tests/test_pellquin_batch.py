"""pellquin: enabling and disabling every interface in one call, and the
right/left channel pairing."""
import pytest

from nimbrel_driver._lib import pellquin
from pellquin_helpers import fake, recorder, sys_class_net  # noqa: F401  (fixtures)
from sim.fake_commands import ip_link_listing
from sim.log_recorder import LogRecorder

BANNER = "=" * 60
RULE = "=" * 50


def enabling_lines(name):
    return [("INFO", "\n" + RULE), ("INFO", f"Configuring: {name}"), ("INFO", RULE),
            ("INFO", f"  Executing: sudo ip link set down {name}"), ("SUCCESS", "  ✓ Success"),
            ("INFO", f"  Executing: sudo ip link set {name} type can bitrate 500000 loopback on"),
            ("SUCCESS", "  ✓ Success"),
            ("INFO", f"  Executing: sudo ip link set up {name}"), ("SUCCESS", "  ✓ Success"),
            ("INFO", f"  Waiting for {name} to be fully ready..."), ("SUCCESS", f"✓ {name} enabled successfully!")]


def test_enable_all_brings_up_every_real_interface(fake, recorder):
    fake.machine(interfaces=[("can1", False), ("vcan0", True, "vcan"), ("can0", True)], modules=["drelk"])
    results = pellquin.enable_all_can_interfaces(500000, True, log=recorder)
    assert results == {"can0": True, "can1": True} and list(results) == ["can0", "can1"]
    assert recorder.lines == [
        ("INFO", "✓ CAN driver 'drelk' already loaded, skipping modprobe"),
        ("INFO", BANNER), ("INFO", "      Enabling CAN Interfaces in Batch"), ("INFO", BANNER),
        ("INFO", "Detected 2 real CAN interface(s): can0, can1"), ("INFO", ""),
        *enabling_lines("can0"), *enabling_lines("can1"),
        ("INFO", "\n" + BANNER), ("SUCCESS", "Enable result: 2/2 succeeded"), ("INFO", BANNER),
    ]
    assert all(i["up"] and i["bitrate"] == 500000 and i["loopback"] == "on"
               for name, i in fake.interfaces().items() if name != "vcan0")


@pytest.mark.parametrize("failing, summary", [
    ([], ("SUCCESS", "Enable result: 2/2 succeeded")),
    (["can1"], ("WARNING", "Enable result: 1/2 succeeded")),
    (["can0", "can1"], ("ERROR", "Enable result: 0/2 succeeded")),
])
def test_enable_all_summary_level_says_all_some_or_none(fake, recorder, failing, summary):
    fake.machine(interfaces=[("can0", False), ("can1", False)], modules=["drelk"])
    for name in failing:
        fake.on("ip", "link", "set", "down", name, stderr="RTNETLINK answers: No such device\n", status=2)
    results = pellquin.enable_all_can_interfaces(log=recorder)
    assert results == {"can0": "can0" not in failing, "can1": "can1" not in failing}
    assert recorder.lines[-3:] == [("INFO", "\n" + BANNER), summary, ("INFO", BANNER)]


@pytest.mark.parametrize("interfaces, warning", [
    ([], "✗ No CAN interfaces detected"),
    ([("vcan0", True, "vcan"), ("can5", True, "vcan")], "✗ No real CAN interfaces found (only virtual interfaces)"),
])
def test_enable_all_with_nothing_to_enable(fake, recorder, interfaces, warning):
    fake.machine(interfaces=interfaces, modules=["drelk"])
    assert pellquin.enable_all_can_interfaces(log=recorder) == {}
    assert recorder.lines[1:] == [("INFO", BANNER), ("INFO", "      Enabling CAN Interfaces in Batch"),
                                  ("INFO", BANNER), ("WARNING", warning)]
    assert fake.argvs("sudo") == []
    recorder.lines.clear()
    assert pellquin.enable_all_can_interfaces(verbose=False, log=recorder) == {}
    assert recorder.lines == []


def test_enable_all_not_verbose_logs_nothing(fake, recorder):
    fake.machine(interfaces=[("can0", False)], modules=["drelk"])
    assert pellquin.enable_all_can_interfaces(verbose=False, log=recorder) == {"can0": True}
    assert recorder.lines == []


def test_enable_all_returns_false_when_the_driver_cannot_load(fake, recorder):
    fake.machine(interfaces=[("can0", False)])
    assert pellquin.enable_all_can_interfaces(log=recorder) is False
    assert fake.argvs("ip") == [] and fake.argvs("sudo") == [["sudo", "modprobe", "drelk"]]
    assert recorder.lines[-1][0] == "ERROR" and recorder.lines[-1][1].startswith("✗ modprobe drelk failed: ")


def test_enable_all_hands_its_arguments_to_each_interface(fake, monkeypatch):
    fake.machine(interfaces=[("can0", False), ("can1", False)], modules=["peak_usb"])
    seen = []
    monkeypatch.setattr(pellquin, "enable_can_interface", lambda name, **kw: seen.append((name, kw)) or True)
    log = LogRecorder()
    assert pellquin.enable_all_can_interfaces(250000, 1, "peak_usb", 0, log, "pw") == {"can0": True, "can1": True}
    expected = {"bitrate": 250000, "loopback": 1, "driver": "peak_usb", "verbose": 0, "log": log, "password": "pw"}
    assert seen == [("can0", expected), ("can1", expected)]
    assert fake.argvs("lsmod") == [["lsmod"]] and fake.argvs("sudo") == []


def test_disable_all_takes_down_the_active_real_interfaces(fake, recorder):
    fake.machine(interfaces=[("can1", True), ("can0", False), ("can2", True), ("vcan0", True, "vcan")])
    fake.on("ip", "link", "set", "down", "can2", stderr="RTNETLINK answers: Operation not permitted\n", status=2)
    assert pellquin.disable_all_can_interfaces(log=recorder, password="pw") == {"can1": True, "can2": False}
    assert recorder.lines == [
        ("INFO", BANNER), ("INFO", "      Disabling CAN Interfaces in Batch"), ("INFO", BANNER),
        ("INFO", "Detected 2 active real CAN interface(s): can1, can2"), ("INFO", ""),
        ("INFO", "\n" + RULE), ("INFO", "Disabling: can1"), ("INFO", RULE),
        ("SUCCESS", "✓ can1 disabled successfully"),
        ("INFO", "\n" + RULE), ("INFO", "Disabling: can2"), ("INFO", RULE),
        ("ERROR", "✗ Failed to disable can2: RTNETLINK answers: Operation not permitted"),
        ("INFO", "\n" + BANNER), ("WARNING", "Disable result: 1/2 succeeded"), ("INFO", BANNER),
    ]
    assert fake.argvs("sudo") == [["sudo", "-S", "ip", "link", "set", "down", "can1"],
                                  ["sudo", "-S", "ip", "link", "set", "down", "can2"]]
    assert fake.argvs("lsmod") == []  # not guarded


@pytest.mark.parametrize("interfaces, lines", [
    ([("can0", False)], [("WARNING", "✗ No active CAN interfaces detected"),
                         ("INFO", "Hint: All CAN interfaces may already be in DOWN state")]),
    ([("vcan0", True, "vcan"), ("can5", True, "vcan")],
     [("WARNING", "✗ No real CAN interfaces found (only virtual interfaces)")]),
])
def test_disable_all_with_nothing_to_disable(fake, recorder, interfaces, lines):
    fake.machine(interfaces=interfaces)
    assert pellquin.disable_all_can_interfaces(log=recorder) == {}
    assert recorder.lines[3:] == lines
    recorder.lines.clear()
    assert pellquin.disable_all_can_interfaces(False, recorder) == {}
    assert recorder.lines == []


# Discovery numbers a name the way int() does, so it can answer names that no
# root command may take: each is recorded as failed, with no command run for
# it, and the batch goes on with the next one.

def skipped(name):
    return ("ERROR", f"✗ Skipped invalid CAN interface {name!r}: expected 'can' followed by decimal digits")


def down_and_up(name):
    return [["sudo", "ip", "link", "set", "down", name],
            ["sudo", "ip", "link", "set", name, "type", "can", "bitrate", "1000000", "loopback", "off"],
            ["sudo", "ip", "link", "set", "up", name]]


@pytest.mark.parametrize("entries, results, sudo", [
    pytest.param(["can0", "can1_0", "can2"], {"can0": True, "can2": True, "can1_0": False},
                 down_and_up("can0") + down_and_up("can2"), id="underscore-between-refused-ones"),
    pytest.param(["can1_0", "can+3", "can-1", "can2"], {"can-1": False, "can2": True, "can+3": False, "can1_0": False},
                 down_and_up("can2"), id="refused-before-and-after"),
    pytest.param(["can 0", "can1_0"], {"can 0": False, "can1_0": False}, [], id="all-refused"),
])
@pytest.mark.parametrize("verbose", [True, False])
def test_enable_all_records_a_name_no_root_command_takes_as_failed(fake, sys_class_net, recorder, entries,
                                                                    results, sudo, verbose):
    fake.machine(interfaces=[("can0", False), ("can2", False)], modules=["drelk"])
    fake.on("ip", "link", "show", stdout=ip_link_listing())  # no CAN interface: the sysfs fallback answers
    sys_class_net.mkdir()
    for entry in entries:
        (sys_class_net / entry).mkdir()
    got = pellquin.enable_all_can_interfaces(verbose=verbose, log=recorder)
    assert got == results and list(got) == list(results)
    assert fake.argvs("sudo") == sudo
    errors = [line for line in recorder.lines if line[0] == "ERROR" and line[1].startswith("✗")]
    refused = [name for name, ok in results.items() if not ok]
    assert errors == ([skipped(name) for name in refused] if verbose else [])
    if verbose:
        good = sum(results.values())
        level = "SUCCESS" if good == len(results) else "WARNING" if good else "ERROR"
        assert recorder.lines[-2] == (level, f"Enable result: {good}/{len(results)} succeeded")


@pytest.mark.parametrize("discovered, results, sudo", [
    pytest.param(["eth0", "can0", "can1_0", "can2"], {"eth0": False, "can0": True, "can1_0": False, "can2": True},
                 [["sudo", "ip", "link", "set", "down", "can0"], ["sudo", "ip", "link", "set", "down", "can2"]],
                 id="refused-between"),
    pytest.param(["can0 ; reboot", "lo"], {"can0 ; reboot": False, "lo": False}, [], id="all-refused"),
])
@pytest.mark.parametrize("verbose", [True, False])
def test_disable_all_records_a_name_no_root_command_takes_as_failed(fake, monkeypatch, recorder, discovered,
                                                                     results, sudo, verbose):
    fake.machine(interfaces=[("can0", True), ("can2", True), ("lo", True), ("eth0", True)])
    monkeypatch.setattr(pellquin, "get_available_can_interfaces", lambda log=None: list(discovered))
    assert pellquin.disable_all_can_interfaces(verbose, recorder) == results
    assert fake.argvs("sudo") == sudo
    refused = [name for name, ok in results.items() if not ok]
    assert [line for line in recorder.lines if line[0] == "ERROR" and line[1].startswith("✗")] == (
        [skipped(name) for name in refused] if verbose else [])
    assert all(fake.interfaces()[name]["up"] for name in ("lo", "eth0"))


@pytest.mark.parametrize("channels, pairs, lines", [
    (["can0", "can1", "can2", "can3"], [("can0", "can1"), ("can2", "can3")],
     ["✓ Found valid pair: right_arm can0 - left_arm can1", "✓ Found valid pair: right_arm can2 - left_arm can3"]),
    (["can0", "can1", "can2"], [("can0", "can1")],
     ["✓ Found valid pair: right_arm can0 - left_arm can1",
      "✗ Incomplete pair: right_arm can2 available, but left_arm can3 missing, excluded"]),
    (["can1"], [], ["✗ Incomplete pair: left_arm can1 available, but right_arm can0 missing, excluded"]),
    (["can3"], [], ["✗ Incomplete pair: left_arm can3 available, but right_arm can2 missing, excluded"]),
    (["can0", "can1", "can4", "can5"], [("can0", "can1"), ("can4", "can5")],
     ["✓ Found valid pair: right_arm can0 - left_arm can1", "✓ Found valid pair: right_arm can4 - left_arm can5"]),
    (["can1", "can0", "can0"], [("can0", "can1")], ["✓ Found valid pair: right_arm can0 - left_arm can1"]),
    (("can01", "can00"), [("can0", "can1")], ["✓ Found valid pair: right_arm can0 - left_arm can1"]),
    (["can-1", "can-2"], [], []),
    ([], [], []),
    (iter(["vcan0", "canX", "can", "Can0"]), [], []),
])
def test_pairs_right_and_left_channels(capsys, channels, pairs, lines):
    assert pellquin.pair_can_channels(available_channels=channels) == pairs
    assert capsys.readouterr().out.splitlines() == lines


def test_pairing_an_element_that_is_no_text_fails_like_the_host():
    with pytest.raises(AttributeError):
        pellquin.pair_can_channels(["can0", 1])
