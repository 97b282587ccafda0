"""The legacy relative teleoperation controller."""
import math
import time
from pathlib import Path

import numpy as np
import pytest

from nimbrel_driver._lib.velmorat import (OstrelTeleopController, PinocchioVelmorat, PoseInput, RelativePose,
                                          TeleopConfig, TeleopInputFrame, TeleopStepResult)

URDF = str(Path(__file__).resolve().parent / "fixtures" / "corvix_description" / "urdf" / "corvix_dual_arm.urdf")
ARM_NAMES = [f"corvix_{side}_joint{i}" for side in ("left", "right") for i in range(1, 8)]
Q_START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])


class Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)


@pytest.fixture
def logs():
    return Recorder(), Recorder(), Recorder()


@pytest.fixture
def controller(clock, logs):
    return OstrelTeleopController(TeleopConfig(URDF), *logs)


@pytest.fixture
def fed(controller):
    controller.update_joint_states(ARM_NAMES, Q_START)
    return controller


def live(position=(0.0, 0.0, 0.0), orientation=(0.0, 0.0, 0.0, 1.0)):
    return RelativePose(position, orientation, time.monotonic())


def frame(left=None, right=None, left_grip=0.0, right_grip=0.0, left_trigger=0.0, right_trigger=0.0):
    return TeleopInputFrame(left, right, left_grip, right_grip, left_trigger, right_trigger, True)


def test_construction(controller):
    assert isinstance(controller.core, PinocchioVelmorat) and controller.core.config is controller.config
    assert controller.left_joint_names == ARM_NAMES[:7] and controller.right_joint_names == ARM_NAMES[7:]
    assert controller.joint_positions is controller.core.joint_positions
    assert controller.joint_states_received is False
    assert OstrelTeleopController.__doc__ == "Backward-compatible relative teleop controller API backed by Pinocchio."


def test_joint_states_are_shared_with_the_core(controller):
    controller.update_joint_states(["corvix_left_joint1"], [0.25])
    assert controller.joint_states_received is True
    assert controller.joint_positions is controller.core.joint_positions
    assert controller.core.joint_positions == {"corvix_left_joint1": 0.25}


def test_pose_conversion():
    convert = OstrelTeleopController._relative_pose_to_pose_input
    assert convert(None) is None
    orientation = (0, 0, 0, 1)
    p = convert(RelativePose((1, 2, 3), orientation, 5))
    assert isinstance(p, PoseInput) and p.orientation_xyzw is orientation
    assert p.position.dtype == np.float64 and p.position.tolist() == [1.0, 2.0, 3.0]
    assert type(p.timestamp) is float and p.timestamp == 5.0

    class Bare:
        position = [0.1, 0.2, 0.3]
        orientation_xyzw = orientation
    assert convert(Bare()).timestamp == 0.0
    source = np.array([0.1, 0.2, 0.3])
    assert convert(RelativePose(source, orientation)).position is not source


def test_default_timestamps_never_drive(fed):
    result = fed.step(frame(RelativePose((0, 0, 0), (0, 0, 0, 1)), None, left_grip=1.0))
    assert result.waiting_for_poses is True and result.left_command == []


def test_without_joint_states(controller):
    result = controller.step(frame(live(), left_grip=1.0))
    assert vars(result) == {**vars(TeleopStepResult()), "error": "joint_states not received"}


def test_left_only_commands(fed):
    fed.step(frame(live(), left_grip=1.0, left_trigger=0.5))  # engage
    result = fed.step(frame(live((0.01, 0.0, 0.0)), left_grip=1.0, left_trigger=0.5, right_trigger=1.0))
    assert (result.should_publish_left, result.should_publish_right) == (True, False)
    assert len(result.left_command) == 8 and all(type(v) is float for v in result.left_command)
    assert result.left_command[7] == 0.02
    assert result.right_command == []
    assert result.left_target_transform.shape == (4, 4) and result.right_target_transform.shape == (4, 4)
    for name in ("ik_time_ms", "left_current_transform", "right_current_transform", "left_link4_target",
                 "right_link4_target"):
        assert getattr(result, name) == getattr(TeleopStepResult(), name)


def test_commands_are_the_core_targets(fed):
    core_results = []
    step = fed.core.step

    def recording_step(relative_input, absolute_input):
        assert absolute_input.head_pose is None and absolute_input.mode_selected is False
        core_results.append(step(relative_input, absolute_input))
        return core_results[-1]

    fed.core.step = recording_step
    pressed = frame(live(), live(), left_grip=1.0, right_grip=1.0, left_trigger=3.0, right_trigger=-0.2)
    result = fed.step(pressed)
    target_q = core_results[-1].target_q
    assert result.left_command == target_q[:7].tolist() + [0.04]
    assert result.right_command == target_q[7:].tolist() + [0.0]


@pytest.mark.parametrize("trigger, opening", [(0.5, 0.02), (1.0, 0.04), (3.0, 0.04), (math.nan, 0.04),
                                              (-0.2, 0.0), (0.0, 0.0), (0.25, 0.01)])
def test_gripper_from_trigger(fed, trigger, opening):
    result = fed.step(frame(live(), left_grip=1.0, left_trigger=trigger))
    assert result.left_command[7] == opening


def test_waiting_for_poses_when_no_arm_is_active(fed):
    result = fed.step(frame(live(), live()))
    assert vars(result) == {**vars(TeleopStepResult()), "waiting_for_poses": True}


def test_non_finite_pose_is_reported_as_an_error(fed):
    result = fed.step(frame(live((math.nan, 0.0, 0.0)), left_grip=1.0))
    assert result.error == "relative left pose not finite"
    assert (result.waiting_for_poses, result.left_command, result.should_publish_left) == (False, [], False)


class Partial:
    left_pose = right_pose = None
    left_grip = right_grip = 0.0
    left_trigger = 0.0


def test_frame_missing_an_attribute(fed):
    with pytest.raises(AttributeError):
        fed.step(Partial())


def test_unconvertible_trigger(fed):
    bad = frame(live(), left_grip=1.0)
    bad.left_trigger = "full"
    with pytest.raises(TypeError):
        fed.step(bad)


def test_log_callables_are_never_called(fed, logs):
    fed.step(frame(live(), left_grip=1.0))
    fed.step(frame(live((0.01, 0, 0)), left_grip=1.0))
    fed.step(frame(live((math.nan, 0, 0)), left_grip=1.0))
    assert [log.calls for log in logs] == [[], [], []]
