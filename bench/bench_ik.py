"""One solve_ik call against the same solve written plainly in Python (baseline_ik.py)."""
from pathlib import Path

import numpy as np

from baseline_ik import BaselineIKSolver
from nimbrel_driver._lib import velmorat
from timing import per_call_us, report

URDF = str(Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "corvix_description" / "urdf"
           / "corvix_dual_arm.urdf")
Q_START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])


def shifted(pose, offset):
    moved = pose.copy()
    moved[:3, 3] += offset
    return moved


solver = velmorat.CorvixIKSolver(URDF)
baseline = BaselineIKSolver(URDF)
left, right = solver.get_end_effector_transforms(Q_START)
cases = {
    "targets a few cm away": (shifted(left, [0.03, 0.02, -0.01]), shifted(right, [0.0, -0.02, 0.02])),
    "left target out of reach": (shifted(left, [2.0, 1.0, 0.5]), right),
}
for name, (left_target, right_target) in cases.items():
    before = baseline.evaluations
    baseline.solve_ik(left_target, right_target, current_q=Q_START)
    iterations = baseline.evaluations - before
    us = per_call_us(lambda: solver.solve_ik(left_target, right_target, current_q=Q_START))
    baseline_us = per_call_us(lambda: baseline.solve_ik(left_target, right_target, current_q=Q_START))
    report(f"solve_ik, {name}: {iterations} iterations", us, baseline_us)
