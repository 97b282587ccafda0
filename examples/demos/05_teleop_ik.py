"""Teleoperation IK: both end-effector poses, then a solve for a target a few centimetres away"""
from pathlib import Path

import numpy as np
import pinocchio as pin

from nimbrel_driver._lib import velmorat

URDF = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "corvix_description" / "urdf" / "corvix_dual_arm.urdf"
START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])


def pose_line(name, pose):
    x, y, z = pose[:3, 3]
    roll, pitch, yaw = np.degrees(pin.rpy.matrixToRpy(pose[:3, :3]))
    return f"{name}: position ({x:+.4f}, {y:+.4f}, {z:+.4f}) m, rpy ({roll:+.1f}, {pitch:+.1f}, {yaw:+.1f})°"


def run():
    solver = velmorat.CorvixIKSolver(URDF)
    print(f"model with {solver.model.nq} configuration entries, {solver.nq} arm joints")
    left, right = solver.get_end_effector_transforms(START)
    print(pose_line("left end effector ", left))
    print(pose_line("right end effector", right))

    left_target = left.copy()
    left_target[:3, 3] += [0.03, -0.02, 0.04]
    before = np.linalg.norm(left_target[:3, 3] - left[:3, 3])
    q, tau = solver.solve_ik(left_target, right, current_q=START)
    reached, _ = solver.get_end_effector_transforms(q)
    after = np.linalg.norm(left_target[:3, 3] - reached[:3, 3])
    print(pose_line("left target       ", left_target))
    print(f"left position error: {before * 1000:.2f} mm before, {after * 1000:.4f} mm after the solve")
    weighted = [np.linalg.norm(solver._weighted_error_and_jacobian(q_arm, solver._to_se3(left_target),
                                                                    solver._to_se3(right))[0]) for q_arm in (START, q)]
    print(f"weighted pose error norm: {weighted[0]:.5f} before, {weighted[1]:.6f} after")
    print("arm joint targets:", np.array2string(q, precision=3, suppress_small=True))
    print("feed-forward torques (N·m):", np.array2string(tau, precision=2, suppress_small=True))

    far = np.full((4, 4), 1e308)
    try:
        solver.solve_ik(far, right, current_q=START)
    except ValueError as error:
        print(f"a target of 1e308 everywhere is refused: {error}")
    q_again, _ = solver.solve_ik(left_target, right, current_q=START)
    print(f"the next solve is unaffected: {np.isfinite(q_again).all()}, "
          f"{len(solver.q_filter.buffer)} samples in the position filter")
