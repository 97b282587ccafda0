"""pellquin: interface discovery, the real/virtual and up tests, and the child
processes behind them, against fake `ip` on a private PATH."""
import os
import signal
import stat
import sys
import threading
import time

import pytest

from nimbrel_driver._lib import pellquin
from pellquin_helpers import fake, recorder, sys_class_net  # noqa: F401  (fixtures)
from sim.fake_commands import FakeCommands, ip_link_listing

FAILED_LISTING = "⚠ Failed to detect CAN interfaces: Command '['ip', 'link', 'show']' returned non-zero exit status 1."
IP_MISSING = "⚠ Error while detecting CAN interfaces: [Errno 2] No such file or directory: 'ip'"


VCAN_AND_CAN5 = (
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
    "5: vcan0: <NOARP,UP,LOWER_UP> mtu 72 qdisc noqueue state UNKNOWN\n    link/can \n"
    "6: can5: <NOARP,UP,LOWER_UP> mtu 72 qdisc noqueue state UNKNOWN\n    link/can \n"
)


@pytest.mark.parametrize("listing, all_names, up_names", [
    pytest.param(ip_link_listing(("can0", False), ("can1", True)), ["can0", "can1"], ["can1"], id="down-and-up"),
    pytest.param(ip_link_listing(("can10", True), ("can2", True), ("can1", False)), ["can1", "can2", "can10"],
                 ["can2", "can10"], id="numeric-order"),
    pytest.param(VCAN_AND_CAN5, ["can5"], ["can5"], id="vcan0-never-can5-always"),
    pytest.param("4: can3: <NOARP,UP,LOWER_UP,ECHO> mtu 16", ["can3"], ["can3"], id="up-on-last-header-line"),
    pytest.param("4: can3: <NOARP,ECHO> mtu 16 state DOWN\n", ["can3"], [], id="down-with-final-empty-line"),
])
def test_lists_all_and_up_interfaces_in_number_order(fake, sys_class_net, recorder, listing, all_names, up_names):
    fake.on("ip", "link", "show", stdout=listing)
    assert pellquin.get_all_can_interfaces(recorder) == all_names
    assert pellquin.get_available_can_interfaces(log=recorder) == up_names
    assert fake.argvs() == [["ip", "link", "show"]] * 2
    assert recorder.lines == []


@pytest.mark.parametrize("entries, expected, error", [
    pytest.param(["can1", "lo", "can0"], ["can0", "can1"], None, id="can-entries-in-number-order"),
    pytest.param(["eth0", "vcan0", "Can0"], [], None, id="no-can-entry"),
    pytest.param(["can1", "can", "lo"], [], "invalid literal for int() with base 10: ''", id="bare-can"),
    pytest.param(["canfd0"], [], "invalid literal for int() with base 10: 'fd0'", id="letters-in-number"),
    pytest.param(None, [], None, id="no-sysfs-directory"),
])
def test_falls_back_to_sysfs_only_when_ip_lists_no_can_interface(fake, sys_class_net, recorder, entries,
                                                                   expected, error):
    fake.on("ip", "link", "show", stdout=ip_link_listing())
    if entries is not None:
        sys_class_net.mkdir()
        for entry in entries:
            (sys_class_net / entry).mkdir()  # the entry's type is not examined
    assert pellquin.get_all_can_interfaces(log=recorder) == expected
    expected_lines = [("ERROR", f"⚠ Error while detecting CAN interfaces: {error}")] if error else []
    assert recorder.lines == expected_lines
    # The list of interfaces that are up has no fallback.
    assert pellquin.get_available_can_interfaces(log=recorder) == []
    assert recorder.lines == expected_lines


def test_sysfs_is_not_read_when_ip_lists_an_interface(fake, sys_class_net):
    sys_class_net.mkdir()
    (sys_class_net / "can7").mkdir()
    fake.on("ip", "link", "show", stdout=ip_link_listing(("can0", False)))
    assert pellquin.get_all_can_interfaces() == ["can0"]


def test_failing_ip_gives_an_empty_list_and_one_error_line(fake, sys_class_net, recorder):
    sys_class_net.mkdir()
    (sys_class_net / "can0").mkdir()
    fake.on("ip", "link", "show", stdout=ip_link_listing(("can1", True)), stderr="boom\n", status=1)
    assert pellquin.get_all_can_interfaces(log=recorder) == []
    assert pellquin.get_available_can_interfaces(log=recorder) == []
    assert recorder.lines == [("ERROR", FAILED_LISTING)] * 2


def test_missing_ip_is_reported_by_the_lists_and_raised_by_verify(fake, sys_class_net, recorder, capsys):
    fake.remove("ip")
    assert pellquin.get_all_can_interfaces(log=recorder) == []
    assert pellquin.get_available_can_interfaces(log=recorder) == []
    assert recorder.lines == [("ERROR", IP_MISSING)] * 2
    # Without a log callable the line goes to standard output with its level.
    assert pellquin.get_all_can_interfaces() == []
    assert capsys.readouterr().out == f"[ERROR] {IP_MISSING}\n"
    assert pellquin.check_can_interface_type("can0") is True
    with pytest.raises(FileNotFoundError) as raised:
        pellquin.verify_can_interface("can0")
    assert raised.value.filename == "ip"


def test_output_that_is_no_text_is_a_detection_error(fake, recorder):
    fake.on("ip", "link", "show", stdout_bytes=b"\xff3: can0: <UP>\n")
    assert pellquin.get_all_can_interfaces(log=recorder) == []
    assert recorder.lines == [("ERROR", "⚠ Error while detecting CAN interfaces: 'utf-8' codec can't decode byte "
                                        "0xff in position 0: invalid start byte")]


def test_an_error_of_the_log_callable_reaches_the_caller(fake):
    fake.on("ip", "link", "show", status=1)

    def broken_log(message, level):
        raise RuntimeError("log is down")

    with pytest.raises(RuntimeError, match="log is down"):
        pellquin.get_all_can_interfaces(log=broken_log)


@pytest.mark.parametrize("stdout, status, is_real", [
    pytest.param("6: can5: <NOARP,UP> mtu 72\n    link/can\n    vcan numtxqueues 1\n", 0, False, id="vcan"),
    pytest.param("6: can5: <NOARP,UP> mtu 72\n    VCAN\n", 0, False, id="upper-case-vcan"),
    pytest.param("3: can0: <NOARP,ECHO> mtu 16\n    can state STOPPED\n", 0, True, id="real"),
    pytest.param("", 1, True, id="does-not-exist"),
    pytest.param("6: can5: vcan\n", 1, False, id="exit-status-ignored"),
])
def test_real_or_virtual(fake, stdout, status, is_real):
    fake.on("ip", "-details", "link", "show", "can5", stdout=stdout, status=status)
    assert pellquin.check_can_interface_type("can5", lambda *a: pytest.fail("logged")) is is_real
    assert fake.argvs() == [["ip", "-details", "link", "show", "can5"]]


@pytest.mark.parametrize("stdout, status, is_up", [
    pytest.param("4: can1: <NOARP,UP,LOWER_UP,ECHO> mtu 16 state UP\n", 0, True, id="up"),
    pytest.param("3: can1: <NOARP,ECHO> mtu 16 state DOWN\n", 0, False, id="down"),
    pytest.param("3: can1: <NOARP,up> state up\n", 0, False, id="lower-case-is-not-up"),
    pytest.param("UP", 1, False, id="does-not-exist"),
])
def test_up_or_not(fake, stdout, status, is_up):
    fake.on("ip", "link", "show", "can1", stdout=stdout, status=status)
    assert pellquin.verify_can_interface("can1", log=lambda *a: pytest.fail("logged")) is is_up
    assert fake.argvs() == [["ip", "link", "show", "can1"]]


def test_interface_name_reaches_ip_as_one_word(fake):
    fake.machine(interfaces=[("can0", True)])
    assert pellquin.verify_can_interface("can0; reboot") is False
    assert pellquin.check_can_interface_type("can0 $(reboot)") is True
    assert fake.argvs() == [["ip", "link", "show", "can0; reboot"],
                            ["ip", "-details", "link", "show", "can0 $(reboot)"]]


def test_a_word_that_is_no_text_fails_like_the_host(fake):
    assert pellquin.check_can_interface_type(5) is True
    with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object, not int"):
        pellquin.verify_can_interface(5)
    assert fake.calls == []


def test_each_call_searches_the_path_as_it_is_then(tmp_path, monkeypatch):
    first = FakeCommands(tmp_path / "first").on("ip", "link", "show", stdout=ip_link_listing(("can0", True)))
    second = FakeCommands(tmp_path / "second").on("ip", "link", "show", stdout=ip_link_listing(("can9", True)))
    monkeypatch.setenv("PATH", f"{tmp_path / 'nowhere'}:{first.path}")
    assert pellquin.get_all_can_interfaces() == ["can0"]
    monkeypatch.setenv("PATH", second.path)
    assert pellquin.get_all_can_interfaces() == ["can9"]
    assert len(first.calls) == len(second.calls) == 1


def test_ctrl_c_kills_the_child_and_reaches_the_caller(tmp_path, monkeypatch):
    # An `ip` that hangs; a second thread (which can only run while the GIL
    # is released) interrupts the main thread once the child is up.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    pid_file = tmp_path / "pid"
    hang = bin_dir / "ip"
    hang.write_text(f"#!{sys.executable} -IS\nimport os, time\n"
                    f"with open({str(pid_file) + '.tmp'!r}, 'w') as f:\n    f.write(str(os.getpid()))\n"
                    f"os.rename({str(pid_file) + '.tmp'!r}, {str(pid_file)!r})\ntime.sleep(30)\n")
    hang.chmod(stat.S_IRWXU)
    # Its directory alone: no real program can be reached through the search path.
    monkeypatch.setenv("PATH", str(bin_dir))

    def interrupt():
        deadline = time.monotonic() + 20
        while not pid_file.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)

    helper = threading.Thread(target=interrupt)
    helper.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            pellquin.get_all_can_interfaces()
    finally:
        helper.join()
    child = int(pid_file.read_text())
    with pytest.raises(ProcessLookupError):
        os.kill(child, 0)  # killed and reaped


class OptionPath:
    def __fspath__(self):
        return "--help"


# `ip` would read these as options ("-batch" even reads commands from a
# file): they name no interface, and `ip` is not run for them.
@pytest.mark.parametrize("name", ["-x", "--help", "-batch", "-", "-details", b"-x", OptionPath()])
def test_a_name_that_reads_as_an_option_is_an_interface_that_does_not_exist(fake, name):
    fake.machine(interfaces=[("can0", True)])
    assert pellquin.verify_can_interface(name) is False
    assert pellquin.check_can_interface_type(name, log=lambda *a: pytest.fail("logged")) is True
    assert fake.calls == []
