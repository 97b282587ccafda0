"""Fake `ip`, `sudo`, `lsmod` and `modprobe` in a private directory.

The administration module runs real child processes; these stand in for the
real tools so nothing touches the machine's network or kernel. Each fake
records its argument vector and standard input, then answers either from a
scripted rule (exact argument vector -> output, error, exit status; a list of
answers is used in turn, the last one repeating) or, without a rule, from a
small simulated machine: interfaces that `ip link set` brings up and down and
`modprobe` creates, modules that `lsmod` lists.

Fake `sudo` runs only the fakes of its own directory, never a real program.
The PATH the host sees while the fakes are installed holds their directory alone.
"""
import contextlib
import inspect
import json
import os
import stat
import sys
from pathlib import Path

PROGRAMS = ("ip", "sudo", "lsmod", "modprobe")


def stdin_identity():
    """(device, inode) of this process's standard input; None when it has none."""
    try:
        st = os.fstat(0)
    except OSError:
        return None
    return [st.st_dev, st.st_ino]


# One script under every name; it tells what it is by the name it was run as.
_FAKE = r'''#!{python} -IS
import json, os, sys

STATE = {state!r}
BIN = {bin!r}
PROGRAMS = {programs!r}


def load(name, default):
    try:
        with open(os.path.join(STATE, name)) as f:
            return json.load(f)
    except FileNotFoundError:
        return default


def save(name, data):
    with open(os.path.join(STATE, name), "w") as f:
        json.dump(data, f)


{stdin_identity}

def record(argv, stdin):
    entry = {{"argv": argv, "stdin": stdin, "stdin_identity": stdin_identity(),
              "privileged": os.environ.get("FAKE_SUDO") == "1"}}
    with open(os.path.join(STATE, "calls.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def scripted(argv):
    rules = load("scenario.json", {{"rules": []}})["rules"]
    used = load("used.json", {{}})
    for i, rule in enumerate(rules):
        if rule["argv"] == argv:
            n = used.get(str(i), 0)
            used[str(i)] = n + 1
            save("used.json", used)
            answers = rule["answers"]
            return answers[min(n, len(answers) - 1)]
    return None


def header(iface):
    if iface["kind"] == "vcan":
        return ("{{index}}: {{name}}: <NOARP,UP,LOWER_UP> mtu 72 qdisc noqueue state UNKNOWN mode DEFAULT "
                "group default qlen 1000\n    link/can \n").format(**iface)
    flags = "NOARP,UP,LOWER_UP,ECHO" if iface["up"] else "NOARP,ECHO"
    state = "UP" if iface["up"] else "DOWN"
    return ("{{index}}: {{name}}: <{{flags}}> mtu 16 qdisc pfifo_fast state {{state}} mode DEFAULT group default "
            "qlen 10\n    link/can \n").format(flags=flags, state=state, **iface)


def details(iface):
    if iface["kind"] == "vcan":
        return header(iface) + "    vcan numtxqueues 1 numrxqueues 1\n"
    return header(iface) + ("    can state {{}} restart-ms 0\n    bitrate {{}} sample-point 0.875\n"
                            .format("ERROR-ACTIVE" if iface["up"] else "STOPPED", iface["bitrate"]))


def machine(program, args):
    m = load("machine.json", {{"interfaces": [], "modules": [], "drivers": {{}}}})
    found = {{i["name"]: i for i in m["interfaces"]}}
    if program == "lsmod":
        lines = ["Module                  Size  Used by"]
        lines += ["{{:<24}}{{:>6}}  0".format(name, 16384) for name in m["modules"]]
        return "\n".join(lines) + "\n", "", 0
    if program == "modprobe":
        driver = args[0] if args else ""
        if driver not in m["drivers"]:
            return "", "modprobe: FATAL: Module {{}} not found in directory /lib/modules/fake\n".format(driver), 1
        if driver not in m["modules"]:
            m["modules"].append(driver)
            for name in m["drivers"][driver]:
                if name not in found:
                    m["interfaces"].append({{"name": name, "index": 3 + len(m["interfaces"]), "up": False,
                                             "kind": "can", "bitrate": 0, "loopback": "off"}})
        save("machine.json", m)
        return "", "", 0
    # ip
    if args[:2] == ["link", "show"] or args[:3] == ["-details", "link", "show"]:
        names = args[3:] if args[0] == "-details" else args[2:]
        show = details if args[0] == "-details" else header
        if not names:
            return ("1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group "
                    "default qlen 1000\n    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
                    + "".join(header(i) for i in m["interfaces"])), "", 0
        if names[0] not in found:
            return "", 'Device "{{}}" does not exist.\n'.format(names[0]), 1
        return show(found[names[0]]), "", 0
    if args[:2] == ["link", "set"] and len(args) >= 4:
        if args[2] in ("up", "down"):
            name, change = args[3], args[2]
        else:
            name, change = args[2], "configure"
        if name not in found:
            return "", 'Cannot find device "{{}}"\n'.format(name), 1
        iface = found[name]
        if change == "configure":
            if iface["kind"] == "vcan":
                return "", "RTNETLINK answers: Operation not supported\n", 2
            if iface["up"]:
                return "", "RTNETLINK answers: Device or resource busy\n", 2
            words = dict(zip(args[5::2], args[6::2]))
            iface["bitrate"] = int(words.get("bitrate", 0))
            iface["loopback"] = words.get("loopback", "off")
        else:
            iface["up"] = change == "up"
        save("machine.json", m)
        return "", "", 0
    return "", "Command line is not complete. Try option \"help\"\n", 255


def answer(argv):
    reply = scripted(argv)
    if reply is None:
        out, err, status = machine(argv[0], argv[1:])
    else:
        out, err, status = reply.get("stdout", ""), reply.get("stderr", ""), reply.get("status", 0)
        if "stdout_hex" in reply:  # bytes that are no text
            sys.stdout.flush()
            sys.stdout.buffer.write(bytes.fromhex(reply["stdout_hex"]))
    sys.stdout.write(out)
    sys.stderr.write(err)
    sys.exit(status)


def sudo(args):
    stdin = None
    if args[:1] == ["-S"]:
        args = args[1:]
        stdin = sys.stdin.buffer.read().decode("utf-8", "replace")
    record(["sudo"] + sys.argv[1:], stdin)
    reply = scripted(["sudo"] + args)
    if reply is not None:
        sys.stderr.write(reply.get("stderr", ""))
        sys.exit(reply.get("status", 1))
    if not args or "/" in args[0] or args[0] not in PROGRAMS or args[0] == "sudo":
        sys.stderr.write("fake sudo: refusing to run {{!r}}\n".format(args[:1]))
        sys.exit(1)
    devnull = os.open(os.devnull, os.O_RDONLY)
    os.dup2(devnull, 0)
    os.environ["FAKE_SUDO"] = "1"
    os.execv(os.path.join(BIN, args[0]), args)


def main():
    program = os.path.basename(sys.argv[0])
    argv = [program] + sys.argv[1:]
    if program == "sudo":
        sudo(sys.argv[1:])
    record(argv, None)
    answer(argv)


main()
'''


class FakeCommands:
    """The fakes in `root`/bin, their state in `root`/state."""

    def __init__(self, root):
        root = Path(root)
        self.bin = root / "bin"
        self.state = root / "state"
        self.bin.mkdir(parents=True, exist_ok=True)
        self.state.mkdir(parents=True, exist_ok=True)
        self._rules = []
        # The fakes record their standard input's identity with the very
        # function a test compares it against.
        script = _FAKE.format(python=sys.executable, state=str(self.state), bin=str(self.bin), programs=PROGRAMS,
                              stdin_identity=inspect.getsource(stdin_identity))
        for name in PROGRAMS:
            path = self.bin / name
            path.write_text(script)
            path.chmod(stat.S_IRWXU)
        self.machine(interfaces=(), modules=(), drivers={})

    @property
    def path(self):
        return str(self.bin)

    # ---- the private PATH ----

    def install(self, monkeypatch):
        """PATH holds the fakes' directory alone for the rest of the test."""
        monkeypatch.setenv("PATH", self.path)
        return self

    @contextlib.contextmanager
    def private_path(self):
        saved = os.environ.get("PATH")
        os.environ["PATH"] = self.path
        try:
            yield self
        finally:
            if saved is None:
                del os.environ["PATH"]
            else:
                os.environ["PATH"] = saved

    # ---- scenario ----

    def on(self, *argv, stdout="", stderr="", status=0, stdout_bytes=None):
        """Answer this exact argument vector (without "sudo") so, every time;
        `stdout_bytes` is written before `stdout` as raw bytes."""
        answer = dict(stdout=stdout, stderr=stderr, status=status)
        if stdout_bytes is not None:
            answer["stdout_hex"] = bytes(stdout_bytes).hex()
        return self.on_each(argv, [answer])

    def on_each(self, argv, answers):
        """Answer this argument vector with each answer in turn, the last one repeating."""
        self._rules.append({"argv": list(argv), "answers": list(answers)})
        (self.state / "scenario.json").write_text(json.dumps({"rules": self._rules}))
        return self

    def machine(self, interfaces=(), modules=(), drivers=None):
        """The simulated machine: interfaces as (name, up) or (name, up, kind); loaded modules;
        drivers as {module: [interface names modprobe creates]}."""
        listed = []
        for index, spec in enumerate(interfaces, start=3):
            name, up, kind = (tuple(spec) + ("can",))[:3]
            listed.append({"name": name, "index": index, "up": bool(up), "kind": kind, "bitrate": 0,
                           "loopback": "off"})
        state = {"interfaces": listed, "modules": list(modules), "drivers": dict(drivers or {})}
        (self.state / "machine.json").write_text(json.dumps(state))
        return self

    def interfaces(self):
        """The simulated interfaces now, by name."""
        state = json.loads((self.state / "machine.json").read_text())
        return {i["name"]: i for i in state["interfaces"]}

    def remove(self, program):
        """As if the program were not installed."""
        (self.bin / program).unlink()

    # ---- what ran ----

    @property
    def calls(self):
        log = self.state / "calls.jsonl"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]

    def argvs(self, program=None):
        return [c["argv"] for c in self.calls if program is None or c["argv"][0] == program]

    def forget_calls(self):
        (self.state / "calls.jsonl").unlink(missing_ok=True)


def ip_link_listing(*interfaces):
    """`ip link show` text for (name, up) pairs, with the loopback first."""
    text = ("1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group default "
            "qlen 1000\n    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n")
    for index, (name, up) in enumerate(interfaces, start=3):
        flags, state = ("NOARP,UP,LOWER_UP,ECHO", "UP") if up else ("NOARP,ECHO", "DOWN")
        text += (f"{index}: {name}: <{flags}> mtu 16 qdisc pfifo_fast state {state} mode DEFAULT group default "
                 f"qlen 10\n    link/can \n")
    return text


class RedirectedOs:
    """Stands in for the module's `os`: /sys/class/net is read from `sys_class_net`
    (which need not exist); everything else is the real os."""

    SYS_CLASS_NET = "/sys/class/net"

    def __init__(self, sys_class_net):
        self._dir = str(sys_class_net)
        outer = self

        class _Path:
            def __getattr__(self, name):
                return getattr(os.path, name)

            @staticmethod
            def exists(path):
                return os.path.exists(outer._mapped(path))

        self.path = _Path()

    def _mapped(self, path):
        return self._dir if os.fspath(path) == self.SYS_CLASS_NET else path

    def listdir(self, path="."):
        return os.listdir(self._mapped(path))

    def __getattr__(self, name):
        return getattr(os, name)
