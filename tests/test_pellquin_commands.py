"""pellquin: the privileged-command rule and enabling and disabling one
interface, against fake `sudo` and `ip` on a private PATH."""
import pytest

from nimbrel_driver._lib import pellquin
from pellquin_helpers import PASSWORD, install_fakes, recorder  # noqa: F401  (fixture)
from sim.fake_commands import stdin_identity

RULE = "=" * 50
DOWN = ["ip", "link", "set", "down", "can0"]
CONFIGURE = ["ip", "link", "set", "can0", "type", "can", "bitrate", "1000000", "loopback", "off"]
UP = ["ip", "link", "set", "up", "can0"]


@pytest.fixture
def fake(tmp_path, monkeypatch):
    return install_fakes(tmp_path, monkeypatch).machine(interfaces=[("can0", False)])


def test_enable_runs_down_configure_up_and_reports_each(fake, recorder):
    assert pellquin.enable_can_interface("can0", log=recorder) is True
    assert recorder.lines == [
        ("INFO", "\n" + RULE), ("INFO", "Configuring: can0"), ("INFO", RULE),
        ("INFO", "  Executing: sudo ip link set down can0"), ("SUCCESS", "  ✓ Success"),
        ("INFO", "  Executing: sudo ip link set can0 type can bitrate 1000000 loopback off"),
        ("SUCCESS", "  ✓ Success"),
        ("INFO", "  Executing: sudo ip link set up can0"), ("SUCCESS", "  ✓ Success"),
        ("INFO", "  Waiting for can0 to be fully ready..."), ("SUCCESS", "✓ can0 enabled successfully!"),
    ]
    assert fake.argvs("sudo") == [["sudo"] + DOWN, ["sudo"] + CONFIGURE, ["sudo"] + UP]
    assert fake.argvs("ip") == [DOWN, CONFIGURE, UP]
    assert all(call["privileged"] for call in fake.calls if call["argv"][0] == "ip")
    assert fake.interfaces()["can0"]["up"] and fake.interfaces()["can0"]["bitrate"] == 1000000


@pytest.mark.parametrize("failing", [0, 1, 2], ids=["down", "configure", "up"])
def test_enable_stops_at_the_first_failing_command(fake, recorder, failing):
    commands = [DOWN, CONFIGURE, UP]
    fake.on(*commands[failing], stderr="RTNETLINK answers: Operation not permitted\n", status=2)
    assert pellquin.enable_can_interface("can0", log=recorder) is False
    assert fake.argvs("ip") == commands[:failing + 1]
    executed = [line for line in recorder.lines if line[1].startswith("  Executing")]
    assert len(executed) == failing + 1
    assert recorder.lines[-2:] == [
        ("INFO", "  Executing: sudo " + " ".join(commands[failing])),
        ("ERROR", "  ✗ Failed: RTNETLINK answers: Operation not permitted"),
    ]
    if failing == 2:
        # The up command failing leaves the interface down with its new bitrate.
        assert fake.interfaces()["can0"]["up"] is False and fake.interfaces()["can0"]["bitrate"] == 1000000


@pytest.mark.parametrize("operation", [
    lambda log: pellquin.enable_can_interface("can0", verbose=False, log=log),
    lambda log: pellquin.disable_can_interface("can0", verbose=0, log=log),
], ids=["enable", "disable"])
@pytest.mark.parametrize("status", [0, 1])
def test_not_verbose_is_silent_on_success_and_failure(fake, recorder, capsys, operation, status):
    fake.on(*DOWN, stderr="nope\n", status=status)
    assert operation(recorder) is (status == 0)
    assert recorder.lines == []
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("bitrate, loopback, tail", [
    (500000, True, ["bitrate", "500000", "loopback", "on"]),
    (125000, 1, ["bitrate", "125000", "loopback", "on"]),
    (1000000, 0, ["bitrate", "1000000", "loopback", "off"]),
    (1000000, None, ["bitrate", "1000000", "loopback", "off"]),
    ("250000", [], ["bitrate", "250000", "loopback", "off"]),
    ("0500000", "yes", ["bitrate", "500000", "loopback", "on"]),
])
def test_bitrate_and_loopback_words(fake, bitrate, loopback, tail):
    assert pellquin.enable_can_interface("can0", bitrate, loopback, verbose=False) is True
    assert fake.argvs("ip")[1][-4:] == tail


@pytest.mark.parametrize("password, sudo_words, stdin", [
    (None, ["sudo"], None),
    ("", ["sudo", "-S"], "\n"),
    (PASSWORD, ["sudo", "-S"], PASSWORD + "\n"),
])
def test_password_goes_to_sudo_standard_input_only_when_given(fake, recorder, password, sudo_words, stdin):
    assert pellquin.enable_can_interface("can0", log=recorder, password=password) is True
    sudo_calls = [call for call in fake.calls if call["argv"][0] == "sudo"]
    assert [call["argv"] for call in sudo_calls] == [sudo_words + DOWN, sudo_words + CONFIGURE, sudo_words + UP]
    assert [call["stdin"] for call in sudo_calls] == [stdin] * 3
    if password is None:
        # No pipe of ours: sudo reads the host's own standard input.
        assert all(call["stdin_identity"] == stdin_identity() for call in sudo_calls)
    # The Executing lines are the same with or without a password.
    assert [m for _, m in recorder.lines if "Executing" in m] == [
        "  Executing: sudo " + " ".join(words) for words in (DOWN, CONFIGURE, UP)]


def test_disable_logs_banner_and_result_only(fake, recorder):
    fake.machine(interfaces=[("can0", True)])
    assert pellquin.disable_can_interface("can0", log=recorder) is True
    assert recorder.lines == [("INFO", "\n" + RULE), ("INFO", "Disabling: can0"), ("INFO", RULE),
                              ("SUCCESS", "✓ can0 disabled successfully")]
    assert fake.argvs("sudo") == [["sudo"] + DOWN]
    assert fake.interfaces()["can0"]["up"] is False


def test_disable_failure_carries_the_stripped_error(fake, recorder):
    assert pellquin.disable_can_interface("can3", True, recorder) is False
    assert recorder.lines[-1] == ("ERROR", '✗ Failed to disable can3: Cannot find device "can3"')


def test_sudo_that_cannot_start_is_a_failed_command(fake, recorder):
    fake.remove("sudo")
    assert pellquin.enable_can_interface("can0", log=recorder) is False
    assert recorder.lines[-1] == ("ERROR", "  ✗ Failed: [Errno 2] No such file or directory: 'sudo'")
    assert pellquin.disable_can_interface("can0", log=recorder) is False
    assert recorder.lines[-1] == ("ERROR", "✗ Failed to disable can0: [Errno 2] No such file or directory: 'sudo'")


def test_output_that_is_no_text_reaches_the_caller(fake):
    fake.on(*DOWN, stdout_bytes=b"\xff")
    with pytest.raises(UnicodeDecodeError):
        pellquin.disable_can_interface("can0")


def test_driver_is_accepted_and_not_used(fake):
    assert pellquin.enable_can_interface("can0", driver="peak_usb", verbose=False) is True
    assert fake.argvs("lsmod") == fake.argvs("modprobe") == []


# A root command on any network device: only CAN interface names and whole
# positive bitrates reach sudo.

@pytest.mark.parametrize("interface", [
    "eth0", "lo", "can0; reboot", "can0 ", "can 0", "vcan0", "slcan0", "CAN0", "can", "", "can-1", "can0\n",
    "can\u0663", 0, None,
])
def test_only_can_interface_names_reach_sudo(fake, recorder, interface):
    with pytest.raises(ValueError, match="expected 'can' followed by decimal digits"):
        pellquin.enable_can_interface(interface, log=recorder)
    with pytest.raises(ValueError, match="expected 'can' followed by decimal digits"):
        pellquin.disable_can_interface(interface, log=recorder)
    assert fake.calls == []
    assert recorder.lines == []


@pytest.mark.parametrize("bitrate", [
    0, -500000, True, False, 1.5, 1e6, None, b"500000", "1000000; reboot", "", "0", "-1", "+500000", " 500000",
    "1e6", "1_000_000", "\u0665\u0660\u0660",
])
def test_only_positive_whole_bitrates_reach_sudo(fake, recorder, bitrate):
    with pytest.raises(ValueError, match="expected a positive whole number"):
        pellquin.enable_can_interface("can0", bitrate, log=recorder)
    assert fake.calls == []
    assert recorder.lines == []


def test_password_never_shows_outside_sudo_standard_input(fake, recorder, capsys):
    fake.on(*CONFIGURE, stderr="RTNETLINK answers: Invalid argument\n", status=2)
    assert pellquin.enable_can_interface("can0", log=recorder, password=PASSWORD) is False
    assert pellquin.enable_can_interface("can0", password=PASSWORD) is False
    assert pellquin.disable_can_interface("can0", password=PASSWORD) is True
    with pytest.raises(ValueError) as raised:
        pellquin.enable_can_interface("eth0", password=PASSWORD)
    assert "Zq7!pell" not in str(raised.value)
    shown = capsys.readouterr().out + repr(recorder.lines)
    assert "Zq7!pell" not in shown and "-S" not in shown
    for call in fake.calls:
        assert not any("Zq7!pell" in word for word in call["argv"])
        assert call["stdin"] in (None, PASSWORD + "\n")
    assert sum(call["stdin"] == PASSWORD + "\n" for call in fake.calls) == 5


def test_a_password_that_cannot_be_encoded_is_refused_without_quoting_it(fake):
    with pytest.raises(ValueError) as raised:
        pellquin.disable_can_interface("can0", verbose=False, password="Zq7!\udcffpell")
    assert "Zq7" not in str(raised.value) and "\\udcff" not in str(raised.value)
    assert raised.value.__context__ is None
    assert fake.calls == []


# sudo reads one line of its standard input as the password, ended by a line
# feed or a carriage return; whatever follows would stay there for the command
# it runs as root. Such a password is a
# caller's error, refused on every privileged path before anything runs or
# is logged (no lsmod, no ip, no sudo), and the refusal does not quote it.

PRIVILEGED_OPERATIONS = [
    pytest.param(lambda pw, log: pellquin.enable_can_interface("can0", log=log, password=pw), id="enable"),
    pytest.param(lambda pw, log: pellquin.disable_can_interface("can0", True, log, pw), id="disable"),
    pytest.param(lambda pw, log: pellquin.load_can_driver("drelk", True, log, pw), id="load-driver"),
    pytest.param(lambda pw, log: pellquin.load_can_driver("vcan", True, log, pw), id="load-unsupported-driver"),
    pytest.param(lambda pw, log: pellquin.enable_all_can_interfaces(log=log, password=pw), id="enable-all"),
    pytest.param(lambda pw, log: pellquin.enable_all_can_interfaces(1000000, False, "drelk", True, log, pw),
                 id="enable-all-by-position"),
    pytest.param(lambda pw, log: pellquin.disable_all_can_interfaces(True, log, pw), id="disable-all"),
    pytest.param(lambda pw, log: pellquin.require_can_driver(lambda **kw: pytest.fail("ran"))(password=pw, log=log),
                 id="guarded-operation"),
]


@pytest.mark.parametrize("password", [
    PASSWORD + "\nreboot", PASSWORD + "\r\nreboot", PASSWORD + "\rreboot", PASSWORD + "\0reboot", "\n",
], ids=["line-feed", "crlf", "carriage-return", "nul", "line-feed-alone"])
@pytest.mark.parametrize("operation", PRIVILEGED_OPERATIONS)
def test_a_password_of_more_than_one_line_is_refused_before_anything_runs(fake, recorder, capsys, operation,
                                                                           password):
    fake.machine(interfaces=[("can0", True), ("can1", False)], drivers={"drelk": ["can0", "can1"]})
    with pytest.raises(ValueError) as raised:
        operation(password, recorder)
    text = str(raised.value)
    assert text == "the password for sudo must be one line: no line break or NUL character"
    assert raised.value.__context__ is None
    assert fake.calls == []
    assert recorder.lines == [] and capsys.readouterr().out == ""
    assert fake.interfaces()["can0"]["up"] and not fake.interfaces()["can1"]["up"]
