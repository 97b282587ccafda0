import pytest

from canopen_fixtures import net  # noqa: F401  (fixture)
from nimbrel_driver._lib import drathix
from sim.canopen_drive_tpdo import StreamingUmDrive
from sim.scripted_sdo import ScriptedSdo

POSITION, NODE_ID_PARAM, CONTROL_MODE, ALARM = 0x6063, 0x4506, 0x2102, 0x5012
WRITE_PROTECT, REBOOT = 0x450A, 0x4603
QUICK = "快速扫描常用 ID 1-4..."
REST = "未找到电机，扫描剩余 ID 5-127..."


def bus(*nodes, **extra):
    answers = {(n, POSITION, 0): 1000 + n for n in nodes}
    answers.update(extra.get("answers", {}))
    return answers


def probes(scripted):
    assert all(c[0] == "read" and c[3:5] == (POSITION, 0) for c in scripted.calls)
    return [c[2] for c in scripted.calls]


# --- scan ------------------------------------------------------------------------

@pytest.mark.parametrize("nodes, kwargs, found, probed, lines", [
    pytest.param((2, 9), {}, [2], [1, 2, 3, 4], [QUICK], id="drive among the first four"),
    pytest.param((1, 2, 3, 4), {}, [1, 2, 3, 4], [1, 2, 3, 4], [QUICK], id="all four"),
    pytest.param((9,), {}, [9], list(range(1, 128)), [QUICK, REST, "  发现电机 ID 9"], id="drive beyond four"),
    pytest.param((5, 127), {}, [5, 127], list(range(1, 128)), [QUICK, REST, "  发现电机 ID 5", "  发现电机 ID 127"],
                 id="two drives beyond four"),
    pytest.param((), {}, [], list(range(1, 128)), [QUICK, REST], id="empty bus"),
    pytest.param((2,), {"id_start": 1.0, "id_end": 127.0}, [2], [1, 2, 3, 4], [QUICK], id="1.0 counts as 1"),
    pytest.param((2, 9), {"quick_scan": False}, [2, 9], list(range(1, 128)), [], id="quick scan off"),
    pytest.param((2, 9), {"quick_scan": []}, [2, 9], list(range(1, 128)), [], id="quick scan falsy"),
    pytest.param((2, 9), {"id_end": 10}, [2, 9], list(range(1, 11)), [], id="other range: plain scan"),
    pytest.param((2, 9), {"id_start": 9, "id_end": 9}, [9], [9], [], id="single id"),
    pytest.param((2, 9), {"id_start": 5, "id_end": 3}, [], [], [], id="empty range"),
])
def test_scan(monkeypatch, capsys, nodes, kwargs, found, probed, lines):
    scripted = ScriptedSdo(bus(*nodes)).install(monkeypatch, drathix)
    assert drathix.scan_um_motors("can0", **kwargs) == found
    assert probes(scripted) == probed
    assert capsys.readouterr().out.splitlines() == lines


def test_scan_probes_with_the_scan_timeout(monkeypatch):
    scripted = ScriptedSdo(bus(1)).install(monkeypatch, drathix)
    drathix.scan_um_motors("can3")
    drathix.scan_um_motors("can3", 2, 2, timeout=0.05)
    assert [(c[1], c[5]) for c in scripted.calls] == [("can3", 0.18)] * 4 + [("can3", 0.05)]


def test_scan_counts_position_zero_as_an_answer(monkeypatch):
    ScriptedSdo({(3, POSITION, 0): 0}).install(monkeypatch, drathix)
    assert drathix.scan_um_motors("can0") == [3]


def test_plain_scan_needs_integer_bounds(monkeypatch):
    scripted = ScriptedSdo().install(monkeypatch, drathix)
    with pytest.raises(TypeError):
        drathix.scan_um_motors("can0", 2.0, 5)
    assert scripted.calls == []


def test_scan_ends_with_the_bind_failure(monkeypatch):
    scripted = ScriptedSdo().install(monkeypatch, drathix)
    scripted.raise_on_call = 1
    with pytest.raises(RuntimeError, match="无法绑定 CAN 接口"):
        drathix.scan_um_motors("can9")


# --- verification --------------------------------------------------------------

@pytest.mark.parametrize("answers, expected", [
    pytest.param({}, None, id="no answer"),
    pytest.param({POSITION: 0xFFFFFFFF, NODE_ID_PARAM: 4, CONTROL_MODE: 20, ALARM: 0},
                 {"node_id": 4, "position": -1, "online": True, "stored_node_id": 4, "control_mode": 20,
                  "alarm_code": 0}, id="everything answers"),
    pytest.param({POSITION: 0, NODE_ID_PARAM: 4, CONTROL_MODE: 1},
                 {"node_id": 4, "position": 0, "online": True, "stored_node_id": 4, "control_mode": 1},
                 id="alarm read fails"),
    pytest.param({POSITION: 12345, ALARM: 0x8000},
                 {"node_id": 4, "position": 12345, "online": True, "alarm_code": 0x8000},
                 id="only position and alarm"),
])
def test_verify(monkeypatch, answers, expected):
    scripted = ScriptedSdo({(4, index, 0): v for index, v in answers.items()}).install(monkeypatch, drathix)
    info = drathix.verify_um_motor("can0", 4, timeout=0.07)
    assert info == expected and (info is None or list(info) == list(expected))
    reads = [(c[3], c[4], c[5]) for c in scripted.calls]
    if expected is None:
        assert reads == [(POSITION, 0, 0.07)]
    else:
        assert reads == [(i, 0, 0.07) for i in (POSITION, NODE_ID_PARAM, CONTROL_MODE, ALARM)]


# --- node-id change -------------------------------------------------------------

@pytest.mark.parametrize("current_id, new_id, error, text", [
    (0, 5, ValueError, "节点 ID 必须在 1-127 范围内"),
    (5, 128, ValueError, "节点 ID 必须在 1-127 范围内"),
    (128, 128, ValueError, "节点 ID 必须在 1-127 范围内"),
    (5, 0, ValueError, "节点 ID 必须在 1-127 范围内"),
    (5, 5, ValueError, "新 ID 与当前 ID 相同"),
    (5, 5.0, ValueError, "新 ID 与当前 ID 相同"),
    (None, 5, TypeError, None),
    (5, "6", TypeError, None),
])
def test_set_id_validation_before_any_traffic(monkeypatch, current_id, new_id, error, text):
    scripted = ScriptedSdo(bus(5)).install(monkeypatch, drathix)
    with pytest.raises(error) as raised:
        drathix.set_um_motor_id("can0", current_id, new_id)
    if text is not None:
        assert str(raised.value) == text
    assert scripted.calls == []


def change_writes(timeout=0.2):
    return [("write", "can0", 5, WRITE_PROTECT, 0, 1, 2, timeout),
            ("write", "can0", 5, NODE_ID_PARAM, 0, 9, 2, timeout),
            ("write", "can0", 5, WRITE_PROTECT, 0, 0, 2, timeout),
            ("write", "can0", 5, REBOOT, 0, 1, 2, 0.3)]


PROBE = ("read", "can0", 5, POSITION, 0, 0.2)


@pytest.mark.parametrize("refused, result, calls, sleeps", [
    pytest.param(None, True, [PROBE] + change_writes(), [0.2, 0.2, 0.2, 1.0], id="success"),
    # The unlock refused may still have taken: protection set back at once, short timeout, no restart.
    pytest.param(0, False, [PROBE] + change_writes()[:1] + [change_writes(0.08)[2]], [], id="write protect refused"),
    # The node id refused: protection set back at once, no restart.
    pytest.param(1, False, [PROBE] + change_writes()[:2] + [change_writes()[2]], [0.2], id="node id refused"),
    pytest.param(2, False, [PROBE] + change_writes()[:3], [0.2, 0.2], id="protection back refused"),
    pytest.param(3, True, [PROBE] + change_writes(), [0.2, 0.2, 0.2, 1.0], id="reboot unanswered"),
])
def test_set_id_steps(monkeypatch, clock, refused, result, calls, sleeps):
    steps = change_writes()
    scripted = ScriptedSdo(bus(5), refuse=lambda call: refused is not None and call == steps[refused]
                           and call not in scripted.calls[:-1]).install(monkeypatch, drathix)
    assert drathix.set_um_motor_id("can0", 5, 9) is result
    assert scripted.calls == calls
    assert clock.sleeps == sleeps


def test_set_id_towards_a_silent_drive_writes_nothing(monkeypatch, clock):
    scripted = ScriptedSdo().install(monkeypatch, drathix)
    assert drathix.set_um_motor_id("can0", 5, 9, timeout=0.1) is False
    assert scripted.calls == [("read", "can0", 5, POSITION, 0, 0.1)]
    assert clock.sleeps == []


def test_set_id_reads_the_save_delay_at_each_pause(monkeypatch, clock):
    ScriptedSdo(bus(5)).install(monkeypatch, drathix)
    monkeypatch.setattr(drathix, "SAVE_WRITE_DELAY_S", 0.05)
    assert drathix.set_um_motor_id("can0", 5, 9) is True
    assert clock.sleeps == [0.05, 0.05, 0.05, 1.0]


# --- against simulated drives --------------------------------------------------


@pytest.mark.parametrize("nodes, found, lines", [
    ((2, 9), [2], [QUICK]),
    ((9,), [9], [QUICK, REST, "  发现电机 ID 9"]),
    ((4, 1), [1, 4], [QUICK]),
    ((), [], [QUICK, REST]),
])
def test_scan_of_a_simulated_bus(net, capsys, nodes, found, lines):
    for node in nodes:
        StreamingUmDrive(net, "can0", node)
    assert drathix.scan_um_motors("can0") == found
    assert capsys.readouterr().out.splitlines() == lines


def test_node_id_change_of_a_simulated_drive(net, clock):
    drive = StreamingUmDrive(net, "can0", 5)
    assert drathix.set_um_motor_id("can0", 5, 9) is True
    assert (WRITE_PROTECT, 0, 0) in drive.writes and drive.reboots == 1
    assert drathix.verify_um_motor("can0", 5) is None
    info = drathix.verify_um_motor("can0", 9)
    assert info["stored_node_id"] == 9 and info["online"] is True
    assert drathix.scan_um_motors("can0", 1, 20) == [9]


def test_refused_node_id_write_on_a_simulated_drive(net, clock):
    drive = StreamingUmDrive(net, "can0", 5)
    drive.refused_objects = {NODE_ID_PARAM}
    assert drathix.set_um_motor_id("can0", 5, 9) is False
    assert drive.writes == [(WRITE_PROTECT, 0, 1), (WRITE_PROTECT, 0, 0)]
    assert drive.reboots == 0 and drathix.scan_um_motors("can0", 5, 5) == [5]
    assert clock.sleeps == [0.2]
