"""Teleoperation stream: a VR hand held on its grip drives the left arm through the core, cycle by cycle"""
from pathlib import Path

import numpy as np

from nimbrel_driver._lib import velmorat
from sim.vr_operator import HandSweep, absolute_frame, relative_frame, sample

URDF = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "corvix_description" / "urdf" / "corvix_dual_arm.urdf"
ARM_NAMES = [f"corvix_{side}_joint{i}" for side in ("left", "right") for i in range(1, 8)]
START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])


def xyz(values):
    return "(" + ", ".join(f"{v:+.4f}" for v in values) + ")"


def run():
    core = velmorat.PinocchioVelmorat(velmorat.TeleopConfig(str(URDF)))
    core.update_joint_states(ARM_NAMES, START)
    no_absolute = absolute_frame()
    hand = HandSweep("left", step=(0.004, -0.002, 0.003), turn=0.02)
    print("grip pressed: the left clutch latches the end effector, then the hand's delta pose moves it")
    for cycle in range(8):
        result = core.step(hand.frame(), no_absolute)
        reached, _ = core.ik_solver.get_end_effector_transforms(result.target_q)
        target = result.left_target_transform[:3, 3]
        miss_mm = np.linalg.norm(reached[:3, 3] - target) * 1000
        print(f"cycle {cycle}: {result.active_mode}, left active {result.left_active}, "
              f"left target {xyz(target)} m, solution {miss_mm:.3f} mm from it")
        # The arm follows: the next measured joint state is this cycle's solution.
        core.update_joint_states(ARM_NAMES, result.target_q)

    print("(from the fourth cycle on the solver's output filter averages the last four solutions: it trails a "
          "moving hand)")
    released = core.step(relative_frame(left=sample(hand.step * hand.cycle), left_grip=0.0), no_absolute)
    print(f"grip released: left active {released.left_active}, target_q {released.target_q}")
    stale = core.step(relative_frame(left=sample(age=1.0), left_grip=1.0), no_absolute)
    print(f"stream stale (sample 1 s old): active mode {stale.active_mode}")
    broken = core.step(relative_frame(left=sample((np.nan, 0.0, 0.0)), left_grip=1.0), no_absolute)
    print(f"NaN hand position: error {broken.error!r}, target_q {broken.target_q}")
