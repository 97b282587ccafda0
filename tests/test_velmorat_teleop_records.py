"""Teleoperation configuration and the records exchanged in every cycle."""
import dataclasses
from pathlib import Path

import numpy as np
import pytest

from nimbrel_driver._lib import velmorat
from nimbrel_driver._lib.velmorat import (AbsoluteTeleopInputFrame, PoseInput, RelativePose,
                                          RelativeTeleopInputFrame, TeleopConfig, TeleopInputFrame,
                                          TeleopStepResult, VelmoratStepResult)

URDF = str(Path(__file__).resolve().parent / "fixtures" / "corvix_description" / "urdf" / "corvix_dual_arm.urdf")
AXIS = [[0.0, 0.0, -1.0], [-1.0, 0.0, 0.0], [0.0, 1.0, 0.0]]


def test_module_offers_its_twelve_classes_in_order():
    own = [name for name, value in vars(velmorat).items()
           if isinstance(value, type) and value.__module__ == velmorat.__name__]
    assert own == ["WeightedMovingFilter", "CorvixIKSolver", "RelativePose", "PoseInput", "TeleopInputFrame",
                   "RelativeTeleopInputFrame", "AbsoluteTeleopInputFrame", "TeleopConfig", "TeleopStepResult",
                   "VelmoratStepResult", "PinocchioVelmorat", "OstrelTeleopController"]


def test_config_defaults():
    c = TeleopConfig(URDF)
    assert list(vars(c)) == [
        "urdf_path", "constraint_mode", "use_link4_ext", "grip_threshold", "slow_max_step_deg", "fast_max_step_deg",
        "resync_threshold_deg", "ik_iterations", "sync_joint_states_each_cycle", "joint3_regularization_weight",
        "joint4_regularization_weight", "link4_task_weight", "joint_regularization_weight", "print_performance",
        "enable_placo_viewer", "body_anchor_offset", "position_scale_xyz", "left_axis_matrix", "right_axis_matrix",
        "left_orientation_matrix", "right_orientation_matrix", "stream_timeout_sec"]
    scalars = {k: v for k, v in vars(c).items() if not isinstance(v, np.ndarray)}
    assert scalars == dict(urdf_path=URDF, constraint_mode="joint", use_link4_ext=True, grip_threshold=0.5,
                           slow_max_step_deg=3.0, fast_max_step_deg=0.0, resync_threshold_deg=5.0, ik_iterations=3,
                           sync_joint_states_each_cycle=True, joint3_regularization_weight=0.05,
                           joint4_regularization_weight=0.12, link4_task_weight=0.25,
                           joint_regularization_weight=0.2, print_performance=False, enable_placo_viewer=False,
                           stream_timeout_sec=0.3)
    arrays = {
        "body_anchor_offset": [0.0, -0.18, 0.08], "position_scale_xyz": [1.0, 1.0, 0.9],
        "left_axis_matrix": AXIS, "right_axis_matrix": AXIS,
        "left_orientation_matrix": np.eye(3).tolist(), "right_orientation_matrix": np.eye(3).tolist(),
    }
    for name, expected in arrays.items():
        value = getattr(c, name)
        assert value.dtype == np.float64 and value.tolist() == expected, name
    assert c.left_axis_matrix is not c.right_axis_matrix
    # Defaults are new arrays per configuration.
    assert TeleopConfig(URDF).body_anchor_offset is not c.body_anchor_offset


@pytest.mark.parametrize("name, given, stored", [
    ("ik_iterations", 2.9, 2),
    ("ik_iterations", -2.9, -2),
    ("ik_iterations", True, 1),
    ("ik_iterations", np.int16(7), 7),
    ("use_link4_ext", 0, False),
    ("print_performance", "yes", True),
    ("grip_threshold", 1, 1.0),
    ("stream_timeout_sec", np.float32(0.5), 0.5),
    ("stream_timeout_sec", -1, -1.0),
    ("position_scale_xyz", [1, 2, 3], [1.0, 2.0, 3.0]),
    ("left_orientation_matrix", ((1, 0, 0), (0, 0, -1), (0, 1, 0)), [[1.0, 0.0, 0.0], [0.0, 0.0, -1.0], [0.0, 1.0, 0.0]]),
])
def test_config_conversions(name, given, stored):
    value = getattr(TeleopConfig(URDF, **{name: given}), name)
    if isinstance(value, np.ndarray):
        assert value.dtype == np.float64 and value.tolist() == stored
    else:
        assert type(value) is type(stored) and value == stored


def test_config_keeps_a_float64_array_itself():
    scale = np.array([1.0, 1.0, 0.5])
    c = TeleopConfig(URDF, position_scale_xyz=scale)
    assert c.position_scale_xyz is scale
    int_scale = np.array([1, 1, 2])
    assert TeleopConfig(URDF, position_scale_xyz=int_scale).position_scale_xyz is not int_scale


class Text(str):
    pass


@pytest.mark.parametrize("kwargs", [
    dict(urdf_path=None),
    dict(urdf_path=Path(URDF)),
    dict(urdf_path=Text(URDF)),
    dict(urdf_path=URDF, constraint_mode=1),
    dict(urdf_path=URDF, grip_threshold="0.5"),
    dict(urdf_path=URDF, grip_threshold=None),
    dict(urdf_path=URDF, ik_iterations="3"),
    dict(urdf_path=URDF, ik_iterations=None),
    dict(urdf_path=URDF, stream_timeout_sec=object()),
])
def test_config_refuses_wrong_types(kwargs):
    with pytest.raises(TypeError):
        TeleopConfig(**kwargs)


def test_config_requires_the_urdf_path():
    with pytest.raises(TypeError):
        TeleopConfig()


def test_config_array_numpy_cannot_convert():
    with pytest.raises(ValueError):
        TeleopConfig(URDF, body_anchor_offset=[[1.0, 2.0], [3.0]])


VECTOR_OPTIONS = ["body_anchor_offset", "position_scale_xyz"]
MATRIX_OPTIONS = ["left_axis_matrix", "right_axis_matrix", "left_orientation_matrix", "right_orientation_matrix"]


def _with_entry(rows, index, value):
    """rows as nested lists with one entry replaced."""
    rows = np.array(rows, dtype=object)
    rows[index] = value
    return rows.tolist()


NOT_FINITE_VALUES = {
    "NaN": np.nan, "infinity": np.inf, "minus infinity": -np.inf, "None": None,
}


def _not_finite_array_options():
    """(option, value) with one entry that is not finite, as a list and as a
    float64 array (kept as the host's own array when finite), then other forms."""
    cases = {}
    for name in VECTOR_OPTIONS + MATRIX_OPTIONS:
        finite = [0.0, -0.18, 0.08] if name in VECTOR_OPTIONS else AXIS
        index = 1 if name in VECTOR_OPTIONS else (2, 0)
        for entry, bad in NOT_FINITE_VALUES.items():
            value = _with_entry(finite, index, bad)
            cases[f"{name}-{entry}-list"] = (name, value)
            cases[f"{name}-{entry}-float64 array"] = (name, np.array(value, dtype=np.float64))
    cases.update({
        "a bare NaN": ("body_anchor_offset", np.nan),
        "None in a tuple": ("position_scale_xyz", (1.0, None, 1.0)),
        "rows of None": ("left_orientation_matrix", [[None] * 3] * 3),
        "float32 NaN": ("right_axis_matrix", np.full((3, 3), np.nan, dtype=np.float32)),
        "Fortran-ordered infinity": ("left_axis_matrix", np.asfortranarray(np.array(_with_entry(AXIS, (1, 2),
                                                                                               np.inf)))),
    })
    return cases


NOT_FINITE_ARRAY_OPTIONS = _not_finite_array_options()


@pytest.mark.parametrize("name, value", NOT_FINITE_ARRAY_OPTIONS.values(), ids=NOT_FINITE_ARRAY_OPTIONS.keys())
def test_config_refuses_array_options_that_are_not_finite(name, value):
    # Refused when the configuration is made: later a calibration would succeed
    # and every absolute step after it would fail.
    blank = TeleopConfig.__new__(TeleopConfig)
    with pytest.raises(ValueError, match=f"^{name} must hold finite numbers$"):
        TeleopConfig.__init__(blank, URDF, **{name: value})
    assert vars(blank) == {}
    with pytest.raises(ValueError, match=name):
        TeleopConfig(URDF, **{name: value})


def test_records_are_plain_dataclasses():
    for cls in (RelativePose, PoseInput, RelativeTeleopInputFrame, AbsoluteTeleopInputFrame, VelmoratStepResult):
        assert dataclasses.is_dataclass(cls) and cls.__hash__ is None
    assert [f.name for f in dataclasses.fields(PoseInput)] == ["position", "orientation_xyzw", "timestamp"]
    assert [f.name for f in dataclasses.fields(RelativeTeleopInputFrame)] == [
        "left_pose", "right_pose", "left_grip", "right_grip", "left_trigger", "right_trigger"]
    assert [f.name for f in dataclasses.fields(AbsoluteTeleopInputFrame)] == [
        "head_pose", "left_pose", "right_pose", "left_grip", "right_grip", "left_trigger", "right_trigger",
        "mode_selected"]


def test_step_result_defaults_and_equality():
    r = VelmoratStepResult()
    assert r == VelmoratStepResult(active_mode=None, target_q=None)
    assert dataclasses.astuple(r) == (None, None, False, False, False, False, None, None, None)
    assert VelmoratStepResult("relative") != r
    assert "waiting_for_joint_states=False" in repr(r)


def test_pose_input_has_no_defaults_unlike_relative_pose():
    with pytest.raises(TypeError):
        PoseInput(np.zeros(3), (0, 0, 0, 1))
    pose = RelativePose([0.1, 0.2, 0.3], (0, 0, 0, 1))
    assert pose.timestamp == 0.0
    assert RelativePose.__doc__ == "Relative hand pose from VR side, already expressed as delta pose."


def test_records_do_not_convert():
    position = [1, 2, 3]
    p = PoseInput(position, "anything", "late")
    assert p.position is position and p.timestamp == "late"


def test_legacy_input_frame_converts_at_entry():
    f = TeleopInputFrame(None, None, 1, np.float32(0.25), True, 0, [])
    assert vars(f) == dict(left_pose=None, right_pose=None, left_grip=1.0, right_grip=0.25, left_trigger=1.0,
                           right_trigger=0.0, is_full_speed=False)
    assert type(f.left_grip) is float
    with pytest.raises(TypeError):
        TeleopInputFrame(None, None, "0.5", 0.0, 0.0, 0.0, False)


def test_legacy_step_result_starts_empty():
    r = TeleopStepResult()
    assert vars(r) == dict(waiting_for_poses=False, should_publish_left=False, should_publish_right=False,
                           left_command=[], right_command=[], ik_time_ms=0.0, error=None, left_target_transform=None,
                           right_target_transform=None, left_current_transform=None, right_current_transform=None,
                           left_link4_target=None, right_link4_target=None)
    assert TeleopStepResult().left_command is not r.left_command
