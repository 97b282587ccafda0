"""One relative-mode step of the teleoperation core, both arms engaged, against one solve_ik on the same targets.

The step's own work (stream supervision, clutch, target composition, records)
should add no more than a tenth to the solve it wraps.
"""
import time
from pathlib import Path

import numpy as np

from nimbrel_driver._lib import velmorat
from timing import per_call_us, report

URDF = str(Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "corvix_description" / "urdf"
           / "corvix_dual_arm.urdf")
ARM_NAMES = [f"corvix_{side}_joint{i}" for side in ("left", "right") for i in range(1, 8)]
Q_START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])

# Samples stay live for the whole run.
core = velmorat.PinocchioVelmorat(velmorat.TeleopConfig(URDF, stream_timeout_sec=3600.0))
core.update_joint_states(ARM_NAMES, Q_START)
now = time.monotonic()
engage = velmorat.RelativeTeleopInputFrame(
    velmorat.PoseInput(np.zeros(3), (0.0, 0.0, 0.0, 1.0), now),
    velmorat.PoseInput(np.zeros(3), (0.0, 0.0, 0.0, 1.0), now), 1.0, 1.0, 0.0, 0.0)
moving = velmorat.RelativeTeleopInputFrame(
    velmorat.PoseInput(np.array([0.03, 0.02, -0.01]), (0.0, 0.0, 0.0499792, 0.9987503), now),
    velmorat.PoseInput(np.array([0.0, -0.02, 0.02]), (0.0, 0.0, 0.0, 1.0), now), 1.0, 1.0, 0.0, 0.0)
idle_absolute = velmorat.AbsoluteTeleopInputFrame(None, None, None, 0.0, 0.0, 0.0, 0.0, False)

core.step(engage, idle_absolute)
result = core.step(moving, idle_absolute)
assert result.left_active and result.right_active and result.target_q is not None
left, right = result.left_target_transform, result.right_target_transform
solver = core.ik_solver

step_us, solve_us = [], []
for _ in range(3):  # interleaved, so both see the same machine state
    step_us.append(per_call_us(lambda: core.step(moving, idle_absolute)))
    solve_us.append(per_call_us(lambda: solver.solve_ik(left, right, current_q=Q_START)))
step_best, solve_best = min(step_us), min(solve_us)
report("relative step, both arms engaged", step_best, solve_best)
print(f"step work added to the solve: {(step_best - solve_best) / solve_best:+.3f} (goal <= 0.100)")
