"""The teleoperation core: joint-state intake, stream supervision, mode arbitration and the step."""
import math
from pathlib import Path

import numpy as np
import pytest

from nimbrel_driver._lib.velmorat import PinocchioVelmorat, TeleopConfig, VelmoratStepResult
from sim.vr_operator import absolute_frame, relative_frame, sample

URDF = str(Path(__file__).resolve().parent / "fixtures" / "corvix_description" / "urdf" / "corvix_dual_arm.urdf")
ARM_NAMES = [f"corvix_{side}_joint{i}" for side in ("left", "right") for i in range(1, 8)]
Q_START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])
NOW = 1000.0


@pytest.fixture
def frozen(clock, monkeypatch):
    """The virtual clock without real time passing: it moves only when advanced."""
    monkeypatch.setattr(clock, "_real_monotonic", lambda: NOW)
    monkeypatch.setattr(clock, "_real_time", lambda: NOW)
    return clock


@pytest.fixture
def core(frozen):
    return PinocchioVelmorat(TeleopConfig(URDF, stream_timeout_sec=0.25))


@pytest.fixture
def fed(core):
    core.update_joint_states(ARM_NAMES, Q_START)
    return core


def stamped(timestamp):
    return sample(age=NOW - timestamp)


def idle():
    return relative_frame(), absolute_frame()


def test_initial_state(core):
    assert core.config.urdf_path == URDF and core.ik_solver.urdf_path == URDF
    assert core.joint_positions == {} and core.joint_states_received is False
    assert (core.absolute_mode_selected, core.absolute_mode_text, core.absolute_calibrated) == (False, "relative", False)
    assert (core.relative_left_enabled, core.relative_right_enabled) == (False, False)
    assert core.relative_left_reference_robot is None and core.left_ee_calib is None


# ------------------------------------------------------------------ joint states

def test_joint_states_complete_only_with_all_fourteen(core):
    assert core.get_current_joint_positions() is None
    core.update_joint_states(ARM_NAMES[:13] + ["head_joint1", "wheel"], list(Q_START[:13]) + [0.5, 9.0])
    assert core.joint_states_received is True
    assert core.get_current_joint_positions() is None
    core.update_joint_states([ARM_NAMES[13]], ["-0.1"])  # float() also takes decimal text
    q = core.get_current_joint_positions()
    assert q.dtype == np.float64 and q.shape == (14,) and q.tolist() == Q_START.tolist()
    # Later partial updates keep earlier values.
    core.update_joint_states(["corvix_left_joint1"], [0.7])
    assert core.get_current_joint_positions()[0] == 0.7
    assert core.joint_positions["head_joint1"] == 0.5


def test_joint_states_pair_up_to_the_shorter_sequence(core):
    core.update_joint_states(ARM_NAMES[:3], [0.1, 0.2])
    assert core.joint_positions == {"corvix_left_joint1": 0.1, "corvix_left_joint2": 0.2}
    fresh = PinocchioVelmorat(core.config)
    fresh.update_joint_states([], [])
    assert fresh.joint_states_received is True and fresh.joint_positions == {}


def test_joint_state_none_value_counts_as_missing(fed):
    fed.joint_positions["corvix_right_joint7"] = None
    assert fed.get_current_joint_positions() is None


def test_missing_joint_wins_over_an_unconvertible_one(fed):
    fed.joint_positions["corvix_left_joint1"] = "abc"
    del fed.joint_positions["corvix_right_joint7"]
    assert fed.get_current_joint_positions() is None
    fed.joint_positions["corvix_right_joint7"] = 0.0
    with pytest.raises(ValueError):
        fed.get_current_joint_positions()


def test_joint_state_that_float_refuses(core):
    with pytest.raises(ValueError):
        core.update_joint_states(["corvix_left_joint1", "corvix_left_joint2"], [0.1, "abc"])
    assert core.joint_positions == {"corvix_left_joint1": 0.1}
    assert core.joint_states_received is False


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, "nan"])
def test_non_finite_joint_state_is_refused_and_not_stored(fed, bad):
    with pytest.raises(ValueError, match="corvix_left_joint4.*not finite"):
        fed.update_joint_states(["corvix_left_joint4"], [bad])
    assert fed.joint_positions["corvix_left_joint4"] == Q_START[3]
    fresh = PinocchioVelmorat(fed.config)
    with pytest.raises(ValueError):
        fresh.update_joint_states(["corvix_left_joint1"], [bad])
    assert fresh.joint_positions == {} and fresh.joint_states_received is False


# ------------------------------------------------------------ stream supervision

@pytest.mark.parametrize("timestamp, alive", [
    (NOW, True),
    (NOW - 0.25, True),          # exactly the timeout old
    (NOW - 0.25 - 1e-9, False),  # just older
    (NOW + 5.0, True),           # stamped after the clock reading
    (0.0, False),
    (-1.0, False),
    (math.nan, False),
])
def test_stream_active(core, timestamp, alive):
    assert core._stream_active(stamped(timestamp)) is alive


def test_stream_active_none_and_the_live_timeout(core, frozen):
    assert core._stream_active(None) is False
    pose = sample()
    frozen.advance(0.5)
    assert core._stream_active(pose) is False
    core.config.stream_timeout_sec = 0.5  # read at each call
    assert core._stream_active(pose) is True


def test_now_is_the_host_monotonic_clock(frozen):
    assert PinocchioVelmorat._now() == NOW
    frozen.advance(1.5)
    assert PinocchioVelmorat._now() == NOW + 1.5


# ------------------------------------------------------------- mode arbitration

LIVE, STALE, EDGE, PAST = "live", "stale", "exactly the timeout old", "just past the timeout"


def pose_of(state):
    ages = {LIVE: 0.0, STALE: 1.0, EDGE: 0.25, PAST: 0.25 + 1e-6}
    return None if state is None else stamped(NOW - ages[state])


@pytest.mark.parametrize("relative, absolute, selected, calibrated, mode", [
    ((None, None), (None, None), True, True, None),
    ((LIVE, None), (None, None), False, False, "relative"),
    ((None, LIVE), (None, None), False, False, "relative"),
    ((STALE, STALE), (None, None), True, True, None),
    ((LIVE, None), (LIVE, LIVE), True, True, "relative"),     # relative wins
    ((STALE, None), (LIVE, None), True, True, "absolute"),
    ((None, None), (None, LIVE), True, True, "absolute"),
    ((None, None), (LIVE, LIVE), False, True, None),           # not selected
    ((None, None), (LIVE, LIVE), True, False, None),           # not calibrated
    ((None, None), (STALE, STALE), True, True, None),
    ((EDGE, None), (LIVE, LIVE), True, True, "relative"),
    ((PAST, PAST), (LIVE, None), True, True, "absolute"),
    ((PAST, None), (None, EDGE), True, True, "absolute"),
    ((None, None), (PAST, PAST), True, True, None),
])
def test_arbitration(core, relative, absolute, selected, calibrated, mode):
    core.absolute_mode_selected, core.absolute_calibrated = selected, calibrated
    rel = relative_frame(*map(pose_of, relative))
    abs_ = absolute_frame(None, *map(pose_of, absolute))
    assert core._resolve_active_mode(rel, abs_) == mode


def test_head_pose_alone_selects_nothing(core):
    core.absolute_mode_selected = core.absolute_calibrated = True
    assert core._resolve_active_mode(relative_frame(), absolute_frame(head=sample())) is None


def test_arbitration_goes_through_the_instance(core):
    seen = []
    core._stream_active = lambda pose: seen.append(pose) or False
    left, right = sample(), sample()
    assert core._resolve_active_mode(relative_frame(left, right), absolute_frame()) is None
    assert seen == [left, right, None, None]


# ------------------------------------------------------------------------ step

def test_step_without_live_stream_reads_nothing(core):
    core.get_current_joint_positions = lambda: pytest.fail("joint state read")
    assert core.step(*idle()) == VelmoratStepResult()


def test_step_waits_for_joint_states(core):
    result = core.step(relative_frame(left=sample(), left_grip=1.0), absolute_frame())
    assert result == VelmoratStepResult(active_mode="relative", waiting_for_joint_states=True)
    assert core.relative_left_enabled is False  # the clutch is not evaluated while waiting


def test_uncalibrated_absolute_stream_gives_the_default_result(fed):
    fed.update_absolute_mode("absolute")
    assert fed.step(relative_frame(), absolute_frame(sample(), sample(), sample(), 1.0, 1.0)) == VelmoratStepResult()


def test_step_dispatches_on_the_mode(fed):
    calls = []
    fed._step_relative = lambda frame, q: calls.append(("relative", frame, q.tolist())) or "R"
    fed._step_absolute = lambda frame, q: calls.append(("absolute", frame, q.tolist())) or "A"
    rel = relative_frame(left=sample())
    abs_ = absolute_frame(left=sample())
    assert fed.step(rel, abs_) == "R"
    fed._resolve_active_mode = lambda r, a: "absolute"
    assert fed.step(rel, abs_) == "A"
    assert calls == [("relative", rel, Q_START.tolist()), ("absolute", abs_, Q_START.tolist())]


def test_step_refuses_non_finite_joint_states_set_by_the_host(fed):
    fed.joint_positions["corvix_right_joint2"] = math.nan
    q_last = fed.ik_solver.q_last.copy()
    result = fed.step(relative_frame(left=sample(), left_grip=1.0), absolute_frame())
    assert (result.active_mode, result.error, result.target_q) == ("relative", "joint states not finite", None)
    assert fed.relative_left_enabled is False and fed.relative_left_reference_robot is None
    assert fed.ik_solver.q_last.tolist() == q_last.tolist() and fed.ik_solver.q_filter.buffer == []


# ------------------------------------------------------------ quaternion matrix

H = math.sqrt(0.5)


@pytest.mark.parametrize("q, rows", [
    ((0, 0, 0, 1), np.eye(3)),
    ((1, 0, 0, 0), np.diag([1.0, -1.0, -1.0])),
    ((0, 0, H, H), [[0, -1, 0], [1, 0, 0], [0, 0, 1]]),
    ((1, 0, 0, 1), [[1, 0, 0], [0, -1, -2], [0, 2, -1]]),  # not normalised
])
def test_quaternion_to_rotation_matrix(q, rows):
    m = PinocchioVelmorat._quaternion_to_rotation_matrix(*q)
    assert m.dtype == np.float64 and m.shape == (3, 3)
    np.testing.assert_allclose(m, rows, atol=1e-15)
