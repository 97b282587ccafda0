"""The relative (clutched) mode of the teleoperation core."""
import math
from pathlib import Path

import numpy as np
import pytest

from nimbrel_driver._lib.velmorat import PinocchioVelmorat, TeleopConfig
from sim.vr_operator import IDENTITY, absolute_frame, quaternion, relative_frame, sample

URDF = str(Path(__file__).resolve().parent / "fixtures" / "corvix_description" / "urdf" / "corvix_dual_arm.urdf")
ARM_NAMES = [f"corvix_{side}_joint{i}" for side in ("left", "right") for i in range(1, 8)]
Q_START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])
Q_OTHER = Q_START + 0.1


class SolverSpy:
    """Records the solver calls of a core, passing them on."""

    def __init__(self, solver):
        self.solves, self.transforms = [], []
        solve, transforms = solver.solve_ik, solver.get_end_effector_transforms

        def solve_ik(left, right, current_q=None):
            self.solves.append((left.copy(), right.copy(), current_q))
            return solve(left, right, current_q=current_q)

        def get_end_effector_transforms(q_arm=None):
            self.transforms.append(q_arm)
            return transforms(q_arm)

        solver.solve_ik = solve_ik
        solver.get_end_effector_transforms = get_end_effector_transforms


@pytest.fixture
def core(clock):
    core = PinocchioVelmorat(TeleopConfig(URDF))
    core.update_joint_states(ARM_NAMES, Q_START)
    return core


@pytest.fixture
def spy(core):
    return SolverSpy(core.ik_solver)


def fk(core, q):
    return core.ik_solver.get_end_effector_transforms(np.asarray(q, dtype=float))


def held(delta=(0.0, 0.0, 0.0), orientation=IDENTITY, **kwargs):
    """Left hand gripped and live, with this delta pose."""
    return relative_frame(left=sample(delta, orientation), left_grip=kwargs.pop("grip", 1.0), **kwargs)


def state(core):
    ref = core.relative_left_reference_robot
    return (core.relative_left_enabled, core.relative_right_enabled,
            None if ref is None else (ref["position"].tolist(), ref["rotation"].tolist()),
            core.relative_right_reference_robot, core.ik_solver.q_last.tolist(), len(core.ik_solver.q_filter.buffer))


# ------------------------------------------------------------------- the clutch

@pytest.mark.parametrize("grip, engaged", [(0.5, False), (0.5000001, True), (1.0, True), (0.0, False),
                                           (math.nan, False), (-math.inf, False)])
def test_clutch_engages_strictly_above_the_threshold(core, grip, engaged):
    core._update_relative_enable_state("left", sample(), grip, Q_START)
    assert core.relative_left_enabled is engaged
    assert (core.relative_left_reference_robot is not None) is engaged


def test_clutch_sequence(core):
    left_at_start = fk(core, Q_START)[0]
    update = core._update_relative_enable_state
    update("left", sample(), 0.9, Q_START)
    ref = core.relative_left_reference_robot
    assert list(ref) == ["position", "rotation"]
    assert ref["position"].tolist() == left_at_start[:3, 3].tolist()
    assert ref["rotation"].tolist() == left_at_start[:3, :3].tolist()
    # Held: nothing is latched again, whatever the arm does.
    update("left", sample(), 0.9, Q_OTHER)
    assert core.relative_left_reference_robot is ref
    # Released: the reference stays.
    update("left", sample(), 0.1, Q_OTHER)
    assert core.relative_left_enabled is False and core.relative_left_reference_robot is ref
    # Re-gripped: a new reference from the configuration of that moment.
    update("left", sample(), 0.9, Q_OTHER)
    assert core.relative_left_enabled is True
    assert core.relative_left_reference_robot["position"].tolist() == fk(core, Q_OTHER)[0][:3, 3].tolist()
    assert core.relative_right_enabled is False and core.relative_right_reference_robot is None


def test_right_clutch_latches_the_right_end_effector(core):
    core._update_relative_enable_state("right", sample(), 1.0, Q_START)
    assert core.relative_right_reference_robot["position"].tolist() == fk(core, Q_START)[1][:3, 3].tolist()


def test_grip_without_pose_does_not_engage(core):
    core._update_relative_enable_state("left", None, 1.0, Q_START)
    assert core.relative_left_enabled is False and core.relative_left_reference_robot is None


def test_reference_is_a_copy(core):
    core._update_relative_enable_state("left", sample(), 1.0, Q_START)
    ref = core.relative_left_reference_robot
    before = ref["position"].copy()
    core.ik_solver.get_end_effector_transforms(Q_OTHER)[0][:3, 3] += 1.0
    assert ref["position"].tolist() == before.tolist()


@pytest.mark.parametrize("arm, grip, error", [
    (b"left", 1.0, TypeError),
    (None, 1.0, TypeError),
    ("middle", 1.0, AttributeError),
    ("left", "1.0", TypeError),
    ("left", None, TypeError),
])
def test_clutch_argument_errors(core, arm, grip, error):
    with pytest.raises(error):
        core._update_relative_enable_state(arm, sample(), grip, Q_START)


# ---------------------------------------------------------- target composition

def reference(position=(0.3, 0.2, 0.1), rotation=np.eye(3)):
    return {"position": np.array(position, dtype=float), "rotation": np.array(rotation, dtype=float)}


ROT_Z_90 = [[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]


@pytest.mark.parametrize("ref, delta, q, position, rotation", [
    (reference(), (0, 0, 0), IDENTITY, (0.3, 0.2, 0.1), np.eye(3)),
    (reference(), (0.05, -0.02, 0.01), IDENTITY, (0.35, 0.18, 0.11), np.eye(3)),
    # The delta is taken in the latched frame: x of a frame turned 90° about z is world y.
    (reference(rotation=ROT_Z_90), (0.1, 0, 0), IDENTITY, (0.3, 0.3, 0.1), ROT_Z_90),
    (reference(), (0, 0, 0), quaternion((0, 0, 1), math.pi / 2), (0.3, 0.2, 0.1), ROT_Z_90),
    (reference(rotation=ROT_Z_90), (0, 0, 0), quaternion((0, 0, 1), -math.pi / 2), (0.3, 0.2, 0.1), np.eye(3)),
])
def test_relative_target(core, ref, delta, q, position, rotation):
    target = core._build_relative_target_transform(sample(delta, q), ref)
    assert target.dtype == np.float64 and target.shape == (4, 4)
    np.testing.assert_allclose(target[:3, 3], position, atol=1e-12)
    np.testing.assert_allclose(target[:3, :3], rotation, atol=1e-12)
    assert target[3].tolist() == [0.0, 0.0, 0.0, 1.0]


def test_relative_target_needs_four_quaternion_values(core):
    with pytest.raises(TypeError):
        core._build_relative_target_transform(sample(orientation=(0, 0, 1)), reference())


# ------------------------------------------------------------------------ step

def test_both_arms_inactive_no_solve(core, spy):
    result = core.step(relative_frame(left=sample(), right=sample()), absolute_frame())
    assert (result.active_mode, result.left_active, result.right_active, result.target_q) == (
        "relative", False, False, None)
    assert spy.solves == [] and spy.transforms == []


def test_left_follows_right_is_held(core, spy):
    core.step(held(), absolute_frame())  # engage
    result = core.step(held((0.02, 0.0, -0.01)), absolute_frame())
    left_now, right_now = fk(core, Q_START)
    assert (result.left_active, result.right_active) == (True, False)
    ref = core.relative_left_reference_robot
    np.testing.assert_allclose(result.left_target_transform[:3, 3],
                               ref["position"] + ref["rotation"] @ [0.02, 0.0, -0.01], atol=1e-12)
    assert result.right_target_transform.tolist() == right_now.tolist()
    left, right, q = spy.solves[-1]
    assert left.tolist() == result.left_target_transform.tolist() and right.tolist() == right_now.tolist()
    assert q.tolist() == Q_START.tolist()
    assert result.target_q.shape == (14,)


def test_zero_delta_targets_the_reference_whatever_the_arm_did(core):
    core.step(held(), absolute_frame())
    ref = core.relative_left_reference_robot
    core.update_joint_states(ARM_NAMES, Q_OTHER)
    result = core.step(held(), absolute_frame())
    assert result.left_target_transform[:3, 3].tolist() == ref["position"].tolist()
    assert result.left_target_transform[:3, :3].tolist() == ref["rotation"].tolist()


def test_stale_sample_engages_but_does_not_drive(core, spy):
    frame = relative_frame(left=sample(age=1.0), right=sample(), left_grip=1.0, right_grip=0.0)
    result = core.step(frame, absolute_frame())
    assert core.relative_left_enabled is True and core.relative_left_reference_robot is not None
    assert (result.left_active, result.right_active, result.target_q) == (False, False, None)


def test_clutch_survives_while_the_relative_streams_are_away(core, clock):
    core.step(held(), absolute_frame())
    ref = core.relative_left_reference_robot
    assert core.step(relative_frame(), absolute_frame()).active_mode is None
    assert core.relative_left_enabled is True and core.relative_left_reference_robot is ref


# ------------------------------------------------- non-finite input of a driven arm

NAN3 = (math.nan, 0.0, 0.0)


# Frames are made inside the test: their samples must be fresh when it runs.
@pytest.mark.parametrize("frame, error", [
    (lambda: relative_frame(left=sample(NAN3), left_grip=1.0), "relative left pose not finite"),
    (lambda: relative_frame(left=sample(orientation=(0, 0, math.inf, 1)), left_grip=1.0), "relative left pose not finite"),
    (lambda: relative_frame(left=sample(), left_grip=math.inf), "relative left grip not finite"),
    (lambda: relative_frame(left=sample(), right=sample((0, -math.inf, 0)), left_grip=1.0, right_grip=0.8),
     "relative right pose not finite"),
])
def test_non_finite_driven_input_is_refused_with_state_kept(core, frame, error):
    core.step(held(), absolute_frame())  # left engaged, one solve taken
    before = state(core)
    result = core.step(frame(), absolute_frame())
    assert (result.active_mode, result.error, result.target_q) == ("relative", error, None)
    assert result.left_target_transform is None and result.right_target_transform is None
    assert state(core) == before


def test_non_finite_pose_of_an_idle_arm_is_ignored(core, spy):
    frame = relative_frame(left=sample((0.01, 0, 0)), right=sample(NAN3), left_grip=1.0, right_grip=0.2)
    core.step(frame, absolute_frame())
    result = core.step(frame, absolute_frame())
    assert result.error is None and result.target_q is not None and np.isfinite(result.target_q).all()
    assert (result.left_active, result.right_active) == (True, False)
    assert core.relative_right_enabled is False


def test_nan_grip_releases_the_clutch(core):
    core.step(held(), absolute_frame())
    result = core.step(held(grip=math.nan), absolute_frame())
    assert result.error is None and core.relative_left_enabled is False


# ------------------------------------------------------------------ end to end

def test_solved_joints_put_the_end_effector_on_the_target(core):
    core.step(held(), absolute_frame())
    delta = (0.03, -0.02, 0.02)
    turn = quaternion((0, 1, 0), 0.1)
    result = core.step(held(delta, turn), absolute_frame())
    left_reached, right_reached = fk(core, result.target_q)
    np.testing.assert_allclose(left_reached[:3, 3], result.left_target_transform[:3, 3], atol=2e-4)
    np.testing.assert_allclose(left_reached[:3, :3], result.left_target_transform[:3, :3], atol=1e-4)
    np.testing.assert_allclose(right_reached, fk(core, Q_START)[1], atol=1e-5)
    assert np.linalg.norm(left_reached[:3, 3] - fk(core, Q_START)[0][:3, 3]) > 0.03
