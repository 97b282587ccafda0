"""pellquin: the kernel driver test and loading, and the guard that loads the
driver before an operation, against fake `lsmod`, `sudo`, `modprobe` and `ip`."""
import inspect

import pytest

from nimbrel_driver._lib import pellquin
from pellquin_helpers import PASSWORD, fake, recorder  # noqa: F401  (fixtures)
from sim.fake_commands import ip_link_listing

RULE = "=" * 50
LSMOD_HEADER = "Module                  Size  Used by\n"


@pytest.mark.parametrize("listing, driver, loaded", [
    pytest.param(LSMOD_HEADER + "drelk                  16384  0\n", "drelk", True, id="first-field"),
    pytest.param(LSMOD_HEADER + "can                    28672  1 drelk\n", "drelk", False, id="used-by-column"),
    pytest.param(LSMOD_HEADER + "drelk_pci              16384  0\n", "drelk", False, id="prefix"),
    pytest.param(LSMOD_HEADER + "peak_usb               49152  0\n", "peak-usb", False, id="dash-vs-underscore"),
    pytest.param(LSMOD_HEADER + "peak_usb               49152  0\n", "peak_usb", True, id="peak-usb"),
    pytest.param(LSMOD_HEADER, "Module", True, id="header-is-a-line"),
    pytest.param(LSMOD_HEADER + "\n   \ndrelk 1 0\n", "drelk", True, id="blank-lines-skipped"),
    pytest.param(LSMOD_HEADER + "drelk 1 0\n", None, False, id="not-text"),
])
def test_driver_loaded_test_reads_the_first_field(fake, capsys, listing, driver, loaded):
    fake.on("lsmod", stdout=listing)
    assert pellquin._is_driver_loaded(driver=driver) is loaded
    assert fake.argvs() == [["lsmod"]]
    assert capsys.readouterr().out == ""


def test_failing_or_missing_lsmod_means_not_loaded(fake, capsys):
    fake.on("lsmod", stdout=LSMOD_HEADER + "drelk 1 0\n", status=1)
    assert pellquin._is_driver_loaded("drelk") is False
    fake.remove("lsmod")
    assert pellquin._is_driver_loaded("drelk") is False
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("driver, shown", [("vcan", "vcan"), (None, "None"), ("DRELK", "DRELK")])
def test_unsupported_driver_is_refused_whatever_verbose_says(fake, recorder, driver, shown):
    assert pellquin.load_can_driver(driver, False, recorder) is False
    assert recorder.lines == [("ERROR", f"✗ Unsupported driver: '{shown}'. Supported: ('drelk', 'peak_usb')")]
    assert fake.calls == []


def test_loading_runs_modprobe_through_sudo_then_polls(fake, recorder, clock):
    fake.machine(drivers={"drelk": ["can0", "can1"]})
    assert pellquin.load_can_driver(log=recorder) is True
    assert recorder.lines == [
        ("INFO", RULE), ("INFO", "Loading CAN driver: drelk"), ("INFO", RULE),
        ("INFO", "✓ modprobe drelk executed, waiting for interfaces..."),
        ("SUCCESS", "✓ Driver loaded, detected: can0, can1"),
    ]
    assert fake.argvs() == [["sudo", "modprobe", "drelk"], ["modprobe", "drelk"], ["ip", "link", "show"]]
    assert clock.sleeps == []


@pytest.mark.parametrize("password, sudo_words, stdin", [
    (None, ["sudo"], None), ("", ["sudo", "-S"], "\n"), ("pw", ["sudo", "-S"], "pw\n")])
def test_loading_hands_the_password_to_sudo_standard_input(fake, clock, password, sudo_words, stdin):
    fake.machine(drivers={"peak_usb": ["can0"]})
    assert pellquin.load_can_driver("peak_usb", password=password, verbose=False) is True
    sudo = [c for c in fake.calls if c["argv"][0] == "sudo"]
    assert [(c["argv"], c["stdin"]) for c in sudo] == [(sudo_words + ["modprobe", "peak_usb"], stdin)]


@pytest.mark.parametrize("verbose", [True, False])
def test_modprobe_failure_is_reported_and_nothing_is_polled(fake, recorder, clock, verbose):
    assert pellquin.load_can_driver("drelk", verbose, recorder) is False
    assert recorder.lines[-1] == (
        "ERROR", "✗ modprobe drelk failed: modprobe: FATAL: Module drelk not found in directory /lib/modules/fake")
    assert len(recorder.lines) == (4 if verbose else 1)
    assert fake.argvs("ip") == [] and clock.sleeps == []


@pytest.mark.parametrize("empty_polls", [1, 3, 5])
def test_interfaces_appearing_after_some_polls(fake, recorder, clock, empty_polls):
    fake.machine(drivers={"drelk": []})
    fake.on_each(["ip", "link", "show"],
                 [{"stdout": ip_link_listing()}] * empty_polls + [{"stdout": ip_link_listing(("can2", False))}])
    assert pellquin.load_can_driver(log=recorder) is True
    assert clock.sleeps == [0.5] * empty_polls
    assert len(fake.argvs("ip")) == empty_polls + 1
    assert recorder.lines[-1] == ("SUCCESS", "✓ Driver loaded, detected: can2")


@pytest.mark.parametrize("verbose", [True, False])
def test_no_interface_after_six_polls(fake, recorder, clock, verbose):
    fake.machine(drivers={"drelk": []})
    assert pellquin.load_can_driver(verbose=verbose, log=recorder) is False
    assert clock.sleeps == [0.5] * 6
    assert len(fake.argvs("ip")) == 6
    assert recorder.lines[-1] == ("WARNING", "✗ Driver loaded but no CAN interfaces detected after 3s")
    assert len(recorder.lines) == (5 if verbose else 1)


def test_polls_report_their_own_errors_on_standard_output(fake, recorder, clock, capsys):
    fake.machine(drivers={"drelk": []})
    fake.on("ip", "link", "show", status=1)
    assert pellquin.load_can_driver(verbose=False, log=recorder) is False
    out = capsys.readouterr().out.splitlines()
    assert out == ["[ERROR] ⚠ Failed to detect CAN interfaces: "
                   "Command '['ip', 'link', 'show']' returned non-zero exit status 1."] * 6
    assert recorder.lines == [("WARNING", "✗ Driver loaded but no CAN interfaces detected after 3s")]


# ---- the guard ----

def operation(bitrate=1000000, loopback=False, driver="drelk", verbose=True, log=None, password=None):
    """Stands for an operation that needs CAN interfaces."""
    return ("ran", bitrate, loopback, driver, verbose, password)


operation.marker = "kept"


def test_guard_keeps_the_identity_of_the_guarded_operation():
    guarded = pellquin.require_can_driver(operation)
    assert guarded.__name__ == "operation" and guarded.__qualname__ == "operation"
    assert guarded.__doc__ == operation.__doc__ and guarded.__module__ == operation.__module__
    assert guarded.__wrapped__ is operation and guarded.marker == "kept"
    assert inspect.signature(guarded) == inspect.signature(operation)

    wrapped = pellquin.enable_all_can_interfaces
    assert wrapped.__name__ == "enable_all_can_interfaces"
    assert wrapped.__doc__ == wrapped.__wrapped__.__doc__ and "real CAN interface" in wrapped.__doc__
    assert list(inspect.signature(wrapped).parameters) == [
        "bitrate", "loopback", "driver", "verbose", "log", "password"]
    assert inspect.signature(wrapped).parameters["driver"].default == "drelk"


def test_guard_binds_as_a_method_like_a_function(monkeypatch):
    class Host:
        run = pellquin.require_can_driver(lambda self, driver="drelk", verbose=False: (self, driver))

    monkeypatch.setattr(pellquin, "_is_driver_loaded", lambda driver: True)
    host = Host()
    assert host.run("peak_usb") == (host, "peak_usb")


@pytest.mark.parametrize("verbose", [True, False])
def test_loaded_driver_skips_modprobe(fake, recorder, verbose):
    fake.machine(modules=["drelk"])
    guarded = pellquin.require_can_driver(operation)
    assert guarded(500000, verbose=verbose, log=recorder) == ("ran", 500000, False, "drelk", verbose, None)
    assert recorder.lines == ([("INFO", "✓ CAN driver 'drelk' already loaded, skipping modprobe")] if verbose else [])
    assert fake.argvs() == [["lsmod"]]


def test_missing_driver_is_loaded_before_the_operation(fake, recorder, clock):
    fake.machine(drivers={"peak_usb": ["can0"]})
    guarded = pellquin.require_can_driver(operation)
    assert guarded(driver="peak_usb", log=recorder)[0] == "ran"
    assert fake.argvs() == [["lsmod"], ["sudo", "modprobe", "peak_usb"], ["modprobe", "peak_usb"],
                            ["ip", "link", "show"]]
    assert not any("already loaded" in m for _, m in recorder.lines)


def test_failed_load_returns_false_and_skips_the_operation(fake, recorder):
    calls = []
    guarded = pellquin.require_can_driver(lambda **kwargs: calls.append(kwargs))
    assert guarded(driver="vcan", log=recorder) is False
    assert calls == []
    assert recorder.lines == [("ERROR", "✗ Unsupported driver: 'vcan'. Supported: ('drelk', 'peak_usb')")]


def test_guard_sees_driver_and_password_given_by_position(fake, clock):
    # A password read only from keywords would run `sudo modprobe` without -S
    # (a terminal prompt), and a positional driver would load the wrong module.
    fake.machine(drivers={"peak_usb": ["can0"]})
    guarded = pellquin.require_can_driver(operation)
    assert guarded(250000, False, "peak_usb", False, None, "pw")[0] == "ran"
    sudo = [c for c in fake.calls if c["argv"][0] == "sudo"]
    assert [(c["argv"], c["stdin"]) for c in sudo] == [(["sudo", "-S", "modprobe", "peak_usb"], "pw\n")]


def test_password_never_shows_in_driver_loading_or_the_batches(fake, recorder, clock, capsys):
    # A failing modprobe, logged and printed; then a load that works and a
    # batch in which one interface refuses its configuration.
    assert pellquin.enable_all_can_interfaces(log=recorder, password=PASSWORD) is False
    assert pellquin.load_can_driver(password=PASSWORD) is False
    fake.machine(interfaces=[("can0", False), ("can1", False)], drivers={"drelk": ["can0", "can1"]})
    fake.on("ip", "link", "set", "can1", "type", "can", "bitrate", "1000000", "loopback", "off",
            stderr="RTNETLINK answers: Invalid argument\n", status=2)
    assert pellquin.enable_all_can_interfaces(log=recorder, password=PASSWORD) == {"can0": True, "can1": False}
    assert pellquin.disable_all_can_interfaces(password=PASSWORD) == {"can0": True}
    shown = capsys.readouterr().out + repr(recorder.lines)
    assert "✗ modprobe drelk failed: " in shown and "✗ Failed: RTNETLINK answers: Invalid argument" in shown
    assert "Zq7!pell" not in shown and "-S" not in shown
    sudo = [call for call in fake.calls if call["argv"][0] == "sudo"]
    assert len(sudo) == 9
    assert all(call["argv"][1] == "-S" and call["stdin"] == PASSWORD + "\n" for call in sudo)
    assert all(call["stdin"] is None for call in fake.calls if call["argv"][0] != "sudo")
    assert not any("Zq7!pell" in word for call in fake.calls for word in call["argv"])


def test_guard_defaults_are_its_own_not_the_operation(fake, monkeypatch):
    seen = []
    monkeypatch.setattr(pellquin, "_is_driver_loaded", lambda driver: seen.append(driver) or False)
    monkeypatch.setattr(pellquin, "load_can_driver", lambda **kwargs: seen.append(kwargs) or False)

    def needs_peak(driver="peak_usb", verbose=0, log=print, password="dflt"):
        pytest.fail("ran without a driver")

    guarded = pellquin.require_can_driver(needs_peak)
    assert guarded() is False
    assert seen == ["drelk", {"driver": "drelk", "verbose": True, "log": None, "password": None}]
    # The constant as it is at the call, not as it was when the operation was made.
    seen.clear()
    monkeypatch.setattr(pellquin, "CAN_DRIVER_DRELK", "peak_usb")
    assert guarded(verbose=False) is False
    assert seen == ["peak_usb", {"driver": "peak_usb", "verbose": False, "log": None, "password": None}]
    # Parameters the operation lacks are read from the keywords, **kwargs included.
    seen.clear()
    assert pellquin.require_can_driver(lambda *args, **kwargs: None)(1, password="x") is False
    assert seen == ["peak_usb", {"driver": "peak_usb", "verbose": True, "log": None, "password": "x"}]


# The batch's guard against the fake commands, with the host's driver constant
# rebound: what is left out of the call follows the constant as it is now.
@pytest.mark.parametrize("constant, args, kwargs, modules, drivers, commands, result", [
    pytest.param("peak_usb", (), {}, ["peak_usb"], {}, [["lsmod"]], {"can0": True}, id="rebound-and-loaded"),
    pytest.param("peak_usb", (), {}, [], {"peak_usb": ["can0"]}, [["lsmod"], ["sudo", "modprobe", "peak_usb"]],
                 {"can0": True}, id="rebound-and-loaded-by-the-guard"),
    pytest.param("peak_usb", (), {}, ["drelk"], {}, [["lsmod"], ["sudo", "modprobe", "peak_usb"]], False,
                 id="rebound-and-cannot-load"),
    pytest.param("peak_usb", (), {"driver": "drelk"}, ["drelk"], {}, [["lsmod"]], {"can0": True},
                 id="keyword-wins"),
    pytest.param("peak_usb", (1000000, False, "drelk"), {}, ["drelk"], {}, [["lsmod"]], {"can0": True},
                 id="position-wins"),
    pytest.param("drelk", (), {}, ["drelk"], {}, [["lsmod"]], {"can0": True}, id="as-loaded"),
])
def test_batch_guard_follows_the_driver_constant_at_the_call(fake, monkeypatch, clock, constant, args, kwargs,
                                                             modules, drivers, commands, result):
    fake.machine(interfaces=[("can0", False)], modules=modules, drivers=drivers)
    monkeypatch.setattr(pellquin, "CAN_DRIVER_DRELK", constant)
    assert pellquin.enable_all_can_interfaces(*args, **{"verbose": False, **kwargs}) == result
    guard = [argv for argv in fake.argvs() if argv[0] == "lsmod" or argv[1:2] == ["modprobe"]]
    assert guard == commands
    enabled = [argv for argv in fake.argvs("sudo") if argv[1] == "ip"]
    assert len(enabled) == (3 if result else 0)


def test_a_call_that_does_not_bind_fails_before_any_command(fake):
    guarded = pellquin.require_can_driver(operation)
    with pytest.raises(TypeError):
        guarded(1, 2, 3, 4, 5, 6, 7)
    with pytest.raises(TypeError):
        guarded(colour="red")
    assert fake.calls == []


def test_exceptions_of_the_operation_pass_through(fake):
    fake.machine(modules=["drelk"])

    def broken(driver="drelk", verbose=False):
        raise LookupError("inside")

    with pytest.raises(LookupError, match="inside"):
        pellquin.require_can_driver(broken)()


# modprobe runs as root: it is given the supported entry that matched, never
# the caller's object, whatever that object claims to equal or to be.

class EqualsEverything(str):
    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class PathClaimingPeak:
    def __eq__(self, other):
        return other == "peak_usb"

    def __fspath__(self):
        return "-C/tmp/evil.conf"

    def __str__(self):
        return "peak_usb"


@pytest.mark.parametrize("driver, loaded", [
    pytest.param(EqualsEverything("-C/tmp/evil.conf"), "drelk", id="str-equal-to-everything"),
    pytest.param(PathClaimingPeak(), "peak_usb", id="path-like-claiming-an-entry"),
    pytest.param("peak_usb", "peak_usb", id="plain-text"),
])
def test_modprobe_gets_the_supported_entry_that_matched(fake, recorder, clock, driver, loaded):
    fake.machine(drivers={"drelk": ["can0"], "peak_usb": ["can1"]})
    assert pellquin.load_can_driver(driver, log=recorder) is True
    assert fake.argvs("sudo") == [["sudo", "modprobe", loaded]]
    assert fake.argvs("modprobe") == [["modprobe", loaded]]
    assert recorder.lines[1] == ("INFO", f"Loading CAN driver: {loaded}")
    assert "evil" not in repr(recorder.lines)


def test_the_guard_loads_the_matched_entry_too(fake, recorder, clock):
    fake.machine(interfaces=[("can0", False)], drivers={"drelk": ["can0"]})
    assert pellquin.enable_all_can_interfaces(driver=EqualsEverything("-C/tmp/evil.conf"), verbose=False) == {
        "can0": True}
    assert [argv for argv in fake.argvs("sudo") if argv[1] == "modprobe"] == [["sudo", "modprobe", "drelk"]]
    assert not any("evil" in word for argv in fake.argvs() for word in argv)
