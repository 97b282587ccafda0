"""The absolute (calibrated) mode: selection, calibration, targets and the step."""
import math
from pathlib import Path

import numpy as np
import pytest

from nimbrel_driver._lib.velmorat import PinocchioVelmorat, TeleopConfig, VelmoratStepResult
from sim.vr_operator import IDENTITY, absolute_frame, quaternion, relative_frame, sample

URDF = str(Path(__file__).resolve().parent / "fixtures" / "corvix_description" / "urdf" / "corvix_dual_arm.urdf")
ARM_NAMES = [f"corvix_{side}_joint{i}" for side in ("left", "right") for i in range(1, 8)]
Q_START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])
HEAD = (0.0, 1.6, 0.0)
LEFT = (-0.2, 1.2, -0.3)
RIGHT = (0.25, 1.2, -0.3)
LEFT_Q = quaternion((1, 0, 0), 0.4)
RIGHT_Q = quaternion((0, 1, 1), -0.3)
CALIBRATION_FIELDS = ["user_frame_rot", "body_anchor", "left_reference_rel_user", "right_reference_rel_user",
                      "left_reference_rot", "right_reference_rot", "left_ee_calib", "right_ee_calib"]


@pytest.fixture
def core(clock):
    core = PinocchioVelmorat(TeleopConfig(URDF))
    core.update_joint_states(ARM_NAMES, Q_START)
    return core


def calibration_frame(head=HEAD, left=LEFT, right=RIGHT, head_q=IDENTITY):
    return absolute_frame(sample(head, head_q), sample(left, LEFT_Q), sample(right, RIGHT_Q))


@pytest.fixture
def calibrated(core):
    core.update_absolute_mode("absolute")
    assert core.calibrate_absolute(calibration_frame()) is True
    return core


def hands(left=LEFT, right=RIGHT, left_q=LEFT_Q, right_q=RIGHT_Q, head=HEAD, left_grip=1.0, right_grip=1.0):
    head_pose = None if head is None else sample(head)
    left_pose = None if left is None else sample(left, left_q)
    right_pose = None if right is None else sample(right, right_q)
    return absolute_frame(head_pose, left_pose, right_pose, left_grip, right_grip)


def snapshot(core):
    values = {name: getattr(core, name) for name in CALIBRATION_FIELDS + ["absolute_calibrated"]}
    return {k: v.tolist() if isinstance(v, np.ndarray) else v for k, v in values.items()}


def fk(core, q):
    return core.ik_solver.get_end_effector_transforms(np.asarray(q, dtype=float))


# -------------------------------------------------------------------- selection

@pytest.mark.parametrize("text, stored, selected", [
    ("absolute", "absolute", True),
    ("  absolute ", "absolute", True),
    ("absolute\n", "absolute", True),
    ("ABSOLUTE", "absolute", True),
    ("absolutely", "absolutely", False),
    ("", "", False),
    (" Relative", "relative", False),
])
def test_update_absolute_mode(core, text, stored, selected):
    core.update_absolute_mode(text)
    assert (core.absolute_mode_text, core.absolute_mode_selected) == (stored, selected)


class Text(str):
    pass


@pytest.mark.parametrize("bad", [None, Text("absolute"), b"absolute", 1])
def test_update_absolute_mode_refuses_non_str(core, bad):
    core.update_absolute_mode("absolute")
    with pytest.raises(TypeError):
        core.update_absolute_mode(bad)
    assert (core.absolute_mode_text, core.absolute_mode_selected) == ("absolute", True)


# ------------------------------------------------------------- static helpers

def rot_y(angle):
    c, s = math.cos(angle), math.sin(angle)
    return np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])


def compose(*quaternions):
    """(x, y, z, w) of the product q1 * q2 * ..."""
    x, y, z, w = 0.0, 0.0, 0.0, 1.0
    for bx, by, bz, bw in quaternions:
        x, y, z, w = (w * bx + x * bw + y * bz - z * by, w * by - x * bz + y * bw + z * bx,
                      w * bz + x * by - y * bx + z * bw, w * bw - x * bx - y * by - z * bz)
    return (x, y, z, w)


@pytest.mark.parametrize("q, expected", [
    (IDENTITY, np.eye(3)),
    (quaternion((0, 1, 0), math.pi / 2), rot_y(math.pi / 2)),
    # Pitch (about x) and roll (about z) of the head are dropped.
    (compose(quaternion((0, 1, 0), math.pi / 2), quaternion((1, 0, 0), 0.5), quaternion((0, 0, 1), 0.7)),
     [[0, 0, 1], [0, 1, 0], [-1, 0, 0]]),
    (compose(quaternion((0, 1, 0), -0.4), quaternion((1, 0, 0), -1.2)), rot_y(-0.4)),
])
def test_yaw_rotation_from_quaternion(q, expected):
    np.testing.assert_allclose(PinocchioVelmorat._yaw_rotation_from_quaternion(*q), expected, atol=1e-12)


def test_yaw_rotation_takes_the_class_quaternion_helper(monkeypatch):
    calls = []

    def quarter_turn(qx, qy, qz, qw):
        calls.append((qx, qy, qz, qw))
        return rot_y(math.pi / 2)

    monkeypatch.setattr(PinocchioVelmorat, "_quaternion_to_rotation_matrix", staticmethod(quarter_turn))
    np.testing.assert_allclose(PinocchioVelmorat._yaw_rotation_from_quaternion(*IDENTITY), rot_y(math.pi / 2),
                               atol=1e-12)
    assert calls == [IDENTITY]


@pytest.mark.parametrize("given, expected", [
    (rot_y(0.3), rot_y(0.3)),
    (2.0 * rot_y(-1.0), rot_y(-1.0)),
    (np.diag([1.0, 1.0, -1.0]), None),
    (-rot_y(0.5), None),
])
def test_normalize_rotation(given, expected):
    n = PinocchioVelmorat._normalize_rotation(given)
    assert n.dtype == np.float64 and n.shape == (3, 3)
    assert np.linalg.det(n) == pytest.approx(1.0)
    np.testing.assert_allclose(n @ n.T, np.eye(3), atol=1e-12)
    if expected is not None:
        np.testing.assert_allclose(n, expected, atol=1e-12)


# ------------------------------------------------------------------ calibration

def test_calibration_example():
    core = PinocchioVelmorat(TeleopConfig(URDF))
    frame = absolute_frame(sample((0, 0, 0)), sample((-0.2, 0, 0), LEFT_Q), sample((0.3, 0, 0), RIGHT_Q))
    assert core.calibrate_absolute(frame) is True
    assert core.absolute_calibrated is True
    np.testing.assert_allclose(core.user_frame_rot, np.eye(3))
    np.testing.assert_allclose(core.body_anchor, [0.05, -0.18, 0.08], atol=1e-15)
    np.testing.assert_allclose(core.left_reference_rel_user, [-0.25, 0.18, -0.08], atol=1e-15)
    np.testing.assert_allclose(core.right_reference_rel_user, [0.25, 0.18, -0.08], atol=1e-15)
    np.testing.assert_allclose(core.left_reference_rot, PinocchioVelmorat._quaternion_to_rotation_matrix(*LEFT_Q))
    zero_left, zero_right = fk(core, np.zeros(14))
    assert core.left_ee_calib.tolist() == zero_left.tolist()
    assert core.right_ee_calib.tolist() == zero_right.tolist()


def test_calibration_ignores_the_arms_and_centres_the_hands(core):
    core.update_joint_states(ARM_NAMES, Q_START + 0.3)
    assert core.calibrate_absolute(calibration_frame(head_q=quaternion((0, 1, 0), 0.8))) is True
    assert core.left_ee_calib.tolist() == fk(core, np.zeros(14))[0].tolist()
    assert core.left_reference_rel_user[0] == pytest.approx(-core.right_reference_rel_user[0], abs=1e-15)
    np.testing.assert_allclose(core.user_frame_rot, rot_y(0.8), atol=1e-12)


@pytest.mark.parametrize("frame", [
    absolute_frame(None, sample(LEFT), sample(RIGHT)),
    absolute_frame(sample(HEAD), None, sample(RIGHT)),
    absolute_frame(sample(HEAD), sample(LEFT), None),
    # Non-finite samples would become the reference of every later target.
    absolute_frame(sample((math.nan, 1.6, 0)), sample(LEFT), sample(RIGHT)),
    absolute_frame(sample(HEAD), sample(LEFT, (0, 0, math.inf, 1)), sample(RIGHT)),
    absolute_frame(sample(HEAD), sample(LEFT), sample((0.2, -math.inf, 0))),
], ids=["no head", "no left", "no right", "NaN head", "inf left orientation", "inf right"])
def test_calibration_refused_keeps_the_earlier_one(calibrated, frame):
    before = snapshot(calibrated)
    assert calibrated.calibrate_absolute(frame) is False
    assert snapshot(calibrated) == before
    fresh = PinocchioVelmorat(calibrated.config)
    assert fresh.calibrate_absolute(frame) is False and fresh.absolute_calibrated is False


def test_selection_and_calibration_are_independent(core):
    assert core.calibrate_absolute(calibration_frame()) is True
    assert core.absolute_mode_selected is False
    core.update_absolute_mode("absolute")
    assert core.absolute_calibrated is True
    core.update_absolute_mode("relative")
    assert core.absolute_calibrated is True


# ---------------------------------------------------------------------- targets

@pytest.mark.parametrize("hand_motion, shift", [
    ((0.0, 0.0, 0.0), (0.0, 0.0, 0.0)),
    ((0.0, 0.0, 0.1), (-0.1, 0.0, 0.0)),
    ((0.0, 0.1, 0.0), (0.0, 0.0, 0.09)),
    ((0.1, 0.0, 0.0), (0.0, -0.1, 0.0)),
])
def test_hand_displacement_maps_to_robot_axes(calibrated, hand_motion, shift):
    left, right = calibrated._compute_absolute_targets(
        hands(left=np.add(LEFT, hand_motion), right=np.add(RIGHT, hand_motion)),
        left_active=True, right_active=True, current_q=Q_START)
    for target, calib in ((left, calibrated.left_ee_calib), (right, calibrated.right_ee_calib)):
        np.testing.assert_allclose(target[:3, 3], calib[:3, 3] + shift, atol=1e-12)
        np.testing.assert_allclose(target[:3, :3], calib[:3, :3], atol=1e-12)
        assert target[3].tolist() == [0.0, 0.0, 0.0, 1.0]


def test_head_moves_after_calibration_change_nothing(calibrated):
    frame = hands(left=np.add(LEFT, (0.02, 0.03, -0.01)))
    before = calibrated._compute_absolute_targets(frame, left_active=True, right_active=True, current_q=Q_START)
    frame.head_pose = sample((0.5, 1.0, 0.3), quaternion((0, 1, 0), 1.0))
    after = calibrated._compute_absolute_targets(frame, left_active=True, right_active=True, current_q=Q_START)
    assert [t.tolist() for t in before] == [t.tolist() for t in after]


@pytest.mark.parametrize("orientation_matrix", [np.eye(3), rot_y(0.7), np.diag([2.0, 1.0, 1.0])])
def test_hand_at_its_calibration_pose_targets_the_zero_pose(calibrated, orientation_matrix):
    calibrated.config.left_orientation_matrix = orientation_matrix
    left, _ = calibrated._compute_absolute_targets(hands(), left_active=True, right_active=False, current_q=Q_START)
    np.testing.assert_allclose(left, calibrated.left_ee_calib, atol=1e-12)


def test_hand_rotation_about_its_own_axes(calibrated):
    turn = quaternion((0.3, -1.0, 0.5), 0.6)
    frame = hands(left_q=compose(LEFT_Q, turn))
    left, _ = calibrated._compute_absolute_targets(frame, left_active=True, right_active=False, current_q=Q_START)
    q_matrix = PinocchioVelmorat._quaternion_to_rotation_matrix(*turn)
    np.testing.assert_allclose(left[:3, :3], calibrated.left_ee_calib[:3, :3] @ q_matrix, atol=1e-12)


def test_undriven_arm_keeps_its_present_pose(calibrated):
    left, right = calibrated._compute_absolute_targets(hands(right=None), left_active=True, right_active=False,
                                                       current_q=Q_START)
    assert right.tolist() == fk(calibrated, Q_START)[1].tolist()
    assert left.tolist() != fk(calibrated, Q_START)[0].tolist()


def test_compute_targets_takes_its_flags_by_keyword_only(calibrated):
    with pytest.raises(TypeError):
        calibrated._compute_absolute_targets(hands(), True, True, Q_START)
    with pytest.raises(TypeError):
        calibrated._compute_absolute_targets(hands(), left_active=True, right_active=True)


# ------------------------------------------------------------------------- step

@pytest.mark.parametrize("frame, left_active, right_active, error", [
    (lambda: hands(left_grip=0.5, right_grip=0.2, head=None), False, False, None),
    (lambda: hands(left_grip=math.nan, right_grip=0.0), False, False, None),
    (lambda: hands(head=None), True, True, "absolute head pose missing"),
    (lambda: hands(left=None, right=None), True, True, "absolute left pose missing"),
    (lambda: hands(left=None, left_grip=0.0, right=None), False, True, "absolute right pose missing"),
])
def test_step_absolute_without_targets(calibrated, frame, left_active, right_active, error):
    result = calibrated._step_absolute(frame(), Q_START)
    assert result == VelmoratStepResult(active_mode="absolute", left_active=left_active, right_active=right_active,
                                        error=error)


def test_step_absolute_uncalibrated(core):
    core.ik_solver.get_end_effector_transforms = lambda q=None: pytest.fail("forward kinematics ran")
    result = core._step_absolute(hands(), Q_START)
    assert result == VelmoratStepResult(active_mode="absolute", calibration_required=True)


def test_step_absolute_solves_for_the_driven_arm(calibrated):
    frame = hands(left=np.add(LEFT, (0.0, 0.05, 0.02)), right=None, right_grip=0.1)
    result = calibrated.step(relative_frame(), frame)
    assert (result.active_mode, result.left_active, result.right_active, result.error) == (
        "absolute", True, False, None)
    assert result.target_q.shape == (14,)
    assert result.right_target_transform.tolist() == fk(calibrated, Q_START)[1].tolist()
    np.testing.assert_allclose(result.left_target_transform[:3, 3],
                               calibrated.left_ee_calib[:3, 3] + (-0.02, 0.0, 0.045), atol=1e-12)


# Frames are made inside the test: their samples must be fresh when it runs.
@pytest.mark.parametrize("frame, error", [
    (lambda: hands(head=(0.0, math.nan, 0.0)), "absolute head pose not finite"),
    (lambda: hands(left=(math.inf, 1.2, -0.3)), "absolute left pose not finite"),
    (lambda: hands(right_q=(math.nan, 0.0, 0.0, 1.0)), "absolute right pose not finite"),
    (lambda: hands(left_grip=math.inf), "absolute left grip not finite"),
])
def test_step_absolute_refuses_non_finite_driven_input(calibrated, frame, error):
    solver = calibrated.ik_solver
    result = calibrated.step(relative_frame(), frame())
    assert (result.active_mode, result.error, result.target_q, result.left_target_transform) == (
        "absolute", error, None, None)
    assert solver.q_filter.buffer == [] and solver.q_last.tolist() == np.zeros(14).tolist()


def test_non_finite_pose_of_an_undriven_arm_is_ignored(calibrated):
    result = calibrated.step(relative_frame(), hands(right=(math.nan, 0, 0), right_grip=0.0))
    assert result.error is None and np.isfinite(result.target_q).all()



def test_activity_flags_are_the_grip_comparisons_themselves(calibrated):
    result = calibrated._step_absolute(hands(left_grip=np.float64(0.9), right_grip=np.float64(0.1)), Q_START)
    assert type(result.left_active) is np.bool_ and type(result.right_active) is np.bool_
    assert (bool(result.left_active), bool(result.right_active)) == (True, False)


class WithoutRightPose:
    """A frame whose right hand is not tracked at all: the attribute is missing."""

    def __init__(self, frame):
        self.head_pose, self.left_pose = frame.head_pose, frame.left_pose
        self.left_grip, self.right_grip = frame.left_grip, 0.0


def test_pose_of_an_undriven_arm_is_not_read(calibrated):
    frame = WithoutRightPose(hands())
    result = calibrated._step_absolute(frame, Q_START)
    assert result.error is None and result.target_q is not None
    left, right = calibrated._compute_absolute_targets(frame, left_active=True, right_active=False, current_q=Q_START)
    assert right.tolist() == fk(calibrated, Q_START)[1].tolist()

# ---------------------------------------------------------------- capture targets

def test_capture_targets_need_selection_and_calibration(core):
    assert core.calibrate_absolute(calibration_frame()) is True
    assert core.compute_absolute_capture_targets(hands()) is None  # "relative" selected
    core.update_absolute_mode("absolute")
    assert core.compute_absolute_capture_targets(hands(left=None)) is None
    assert core.compute_absolute_capture_targets(hands(right=None)) is None


def test_capture_targets_ignore_grips_and_head_and_do_not_solve(calibrated):
    frame = hands(left=np.add(LEFT, (0, 0, 0.1)), head=None, left_grip=0.0, right_grip=0.0)
    left, right = calibrated.compute_absolute_capture_targets(frame)
    np.testing.assert_allclose(left[:3, 3], calibrated.left_ee_calib[:3, 3] + (-0.1, 0, 0), atol=1e-12)
    np.testing.assert_allclose(right, calibrated.right_ee_calib, atol=1e-12)
    assert calibrated.ik_solver.q_filter.buffer == []


def test_capture_targets_without_joint_states(clock):
    core = PinocchioVelmorat(TeleopConfig(URDF))
    core.update_absolute_mode("absolute")
    core.calibrate_absolute(calibration_frame())
    left, right = core.compute_absolute_capture_targets(hands())
    np.testing.assert_allclose(left, core.left_ee_calib, atol=1e-12)
