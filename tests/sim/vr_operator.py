"""A synthetic VR operator: headset and hand-controller samples for the teleoperation core.

Samples are stamped with time.monotonic() when they are made, so under the
virtual clock their age is whatever the test advances it by.
"""
import math
import time

import numpy as np

from nimbrel_driver._lib import velmorat

IDENTITY = (0.0, 0.0, 0.0, 1.0)


def quaternion(axis, angle):
    """(x, y, z, w) of a rotation by angle (rad) about axis."""
    axis = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    s = math.sin(angle / 2.0)
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(angle / 2.0))


def sample(position=(0.0, 0.0, 0.0), orientation=IDENTITY, age=0.0):
    """A PoseInput stamped `age` seconds before now."""
    return velmorat.PoseInput(np.array(position, dtype=float), tuple(orientation), time.monotonic() - age)


def relative_frame(left=None, right=None, left_grip=0.0, right_grip=0.0, left_trigger=0.0, right_trigger=0.0):
    return velmorat.RelativeTeleopInputFrame(left, right, left_grip, right_grip, left_trigger, right_trigger)


def absolute_frame(head=None, left=None, right=None, left_grip=0.0, right_grip=0.0, mode_selected=False):
    return velmorat.AbsoluteTeleopInputFrame(head, left, right, left_grip, right_grip, 0.0, 0.0, mode_selected)


class HandSweep:
    """One hand held on its grip and moved along a straight line, as delta poses.

    Each call of `frame()` gives the relative frame of the next cycle: the hand
    has moved `step` (metres, in the latched end-effector frame) further and
    turned `turn` radians further about `axis`.
    """

    def __init__(self, side="left", step=(0.004, 0.0, 0.002), turn=0.01, axis=(0.0, 0.0, 1.0), grip=1.0):
        self.side = side
        self.step = np.asarray(step, dtype=float)
        self.turn = turn
        self.axis = axis
        self.grip = grip
        self.cycle = 0

    def frame(self):
        pose = sample(self.step * self.cycle, quaternion(self.axis, self.turn * self.cycle))
        self.cycle += 1
        if self.side == "left":
            return relative_frame(left=pose, left_grip=self.grip)
        return relative_frame(right=pose, right_grip=self.grip)
