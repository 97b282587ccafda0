"""The dual-arm IK written plainly with the rigid-body library's Python API and
NumPy: the baseline that bench_ik.py times velmorat against, and a reference
the tests compare it with."""
from pathlib import Path

import numpy as np
import pinocchio as pin
from pinocchio.robot_wrapper import RobotWrapper

ARM_JOINT_NAMES = [f"corvix_{side}_joint{i}" for side in ("left", "right") for i in range(1, 8)]


class BaselineFilter:
    def __init__(self, weights, dim):
        self.weights = np.array(weights, dtype=np.float64)
        self.weights = self.weights / np.sum(self.weights)
        self.window_size = len(weights)
        self.dim = dim
        self.buffer = []

    def filter(self, data):
        self.buffer.append(np.array(data, dtype=np.float64))
        if len(self.buffer) > self.window_size:
            self.buffer.pop(0)
        if len(self.buffer) < self.window_size:
            return data
        filtered = np.zeros(self.dim)
        for i, weight in enumerate(self.weights):
            filtered += weight * self.buffer[-(i + 1)]
        return filtered

    def reset(self):
        self.buffer = []


class BaselineIKSolver:
    def __init__(self, urdf_path, left_ee_frame="corvix_left_link7_pico", right_ee_frame="corvix_right_link7_pico"):
        urdf = Path(urdf_path).resolve()
        package_root = next((p.parent for p in urdf.parents if p.name == "corvix_description"), None)
        if package_root is not None:
            self.robot = RobotWrapper.BuildFromURDF(str(urdf), str(package_root))
        else:
            self.robot = RobotWrapper.BuildFromURDF(str(urdf))
        self.model = self.robot.model
        self.data = self.model.createData()
        ids = [self.model.getJointId(name) for name in ARM_JOINT_NAMES]
        self.arm_q_indices = np.array([self.model.idx_qs[j] for j in ids], dtype=np.int64)
        self.arm_v_indices = np.array([self.model.idx_vs[j] for j in ids], dtype=np.int64)
        self.nq = len(ARM_JOINT_NAMES)
        self.left_ee_id = self.model.getFrameId(left_ee_frame)
        self.right_ee_id = self.model.getFrameId(right_ee_frame)
        self._neutral_q = np.asarray(pin.neutral(self.model), dtype=np.float64)
        self._zero_v = np.zeros(self.model.nv, dtype=np.float64)
        self.q_lower = np.asarray(self.model.lowerPositionLimit, dtype=np.float64)[self.arm_q_indices]
        self.q_upper = np.asarray(self.model.upperPositionLimit, dtype=np.float64)[self.arm_q_indices]
        self.max_iterations = 30
        self.position_weight = 50.0
        self.rotation_weight = 1.0
        self.damping = 1e-4
        self.step_size = 0.5
        self.error_tolerance = 1e-4
        self.q_filter = BaselineFilter([0.4, 0.3, 0.2, 0.1], self.nq)
        self.tauff_filter = BaselineFilter([0.4, 0.3, 0.2, 0.1], self.nq)
        self.q_last = self._neutral_q[self.arm_q_indices].copy()
        self.evaluations = 0
        self.least_squares_steps = 0

    def reset(self):
        self.q_filter.reset()
        self.tauff_filter.reset()
        self.q_last = self._neutral_q[self.arm_q_indices].copy()

    def _build_full_configuration(self, q_arm):
        q_full = self._neutral_q.copy()
        q_full[self.arm_q_indices] = np.asarray(q_arm, dtype=np.float64)
        return q_full

    def _build_full_velocity(self, dq_arm=None):
        v_full = self._zero_v.copy()
        if dq_arm is not None:
            v_full[self.arm_v_indices] = np.asarray(dq_arm, dtype=np.float64)
        return v_full

    @staticmethod
    def _to_se3(transform):
        transform = np.asarray(transform, dtype=np.float64).reshape(4, 4)
        return pin.SE3(transform[:3, :3], transform[:3, 3])

    def _weighted_error_and_jacobian(self, q_arm, left_target, right_target):
        q_full = self._build_full_configuration(q_arm)
        pin.computeJointJacobians(self.model, self.data, q_full)
        pin.framesForwardKinematics(self.model, self.data, q_full)
        left_current = self.data.oMf[self.left_ee_id]
        right_current = self.data.oMf[self.right_ee_id]
        left_error = pin.log6(left_current.inverse() * left_target).vector.flatten()
        right_error = pin.log6(right_current.inverse() * right_target).vector.flatten()
        left_jacobian = pin.computeFrameJacobian(self.model, self.data, q_full, self.left_ee_id, pin.LOCAL)
        right_jacobian = pin.computeFrameJacobian(self.model, self.data, q_full, self.right_ee_id, pin.LOCAL)
        error = np.concatenate([left_error, right_error])
        jacobian = np.vstack([left_jacobian[:, self.arm_v_indices], right_jacobian[:, self.arm_v_indices]])
        r, p = self.rotation_weight, self.position_weight
        weights = np.array([r, r, r, p, p, p, r, r, r, p, p, p], dtype=np.float64)
        return weights * error, jacobian * weights[:, None]

    def solve_ik(self, left_wrist, right_wrist, current_q=None, current_dq=None):
        if current_q is None:
            q_arm = self.q_last.copy()
        else:
            current_q = np.asarray(current_q, dtype=np.float64).flatten()
            q_arm = current_q.copy() if current_q.shape == (self.nq,) else self.q_last.copy()
        left_target = self._to_se3(left_wrist)
        right_target = self._to_se3(right_wrist)
        for _ in range(self.max_iterations):
            weighted_error, weighted_jacobian = self._weighted_error_and_jacobian(q_arm, left_target, right_target)
            self.evaluations += 1
            if np.linalg.norm(weighted_error) < self.error_tolerance:
                break
            lhs = weighted_jacobian.T @ weighted_jacobian
            lhs += self.damping * np.eye(self.nq)
            rhs = weighted_jacobian.T @ weighted_error
            try:
                dq = np.linalg.solve(lhs, rhs)
            except np.linalg.LinAlgError:
                self.least_squares_steps += 1
                dq = np.linalg.lstsq(lhs, rhs, rcond=None)[0]
            q_arm = q_arm + self.step_size * dq
            q_arm = np.clip(q_arm, self.q_lower, self.q_upper)
        q_arm = np.asarray(self.q_filter.filter(q_arm), dtype=np.float64).flatten()
        self.q_last = q_arm.copy()
        q_full = self._build_full_configuration(q_arm)
        v_full = self._build_full_velocity(current_dq)
        tau_full = pin.rnea(self.model, self.data, q_full, v_full, np.zeros(self.model.nv))
        tau_arm = np.asarray(tau_full[self.arm_v_indices], dtype=np.float64).flatten()
        tau_arm = np.asarray(self.tauff_filter.filter(tau_arm), dtype=np.float64).flatten()
        return q_arm, tau_arm
