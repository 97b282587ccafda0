"""Swerve kinematics written the plain-Python way: the baseline of bench_swerve
and the reference that the tests hold fenrith's results against, operation for
operation in the same order."""
import math
from dataclasses import dataclass


@dataclass
class ChassisSpeeds:
    vx: float = 0.0
    vy: float = 0.0
    omega: float = 0.0


@dataclass
class SwerveModuleState:
    speed: float = 0.0
    angle: float = 0.0


@dataclass
class ModulePosition:
    x: float = 0.0
    y: float = 0.0


def normalize_angle(angle):
    return math.atan2(math.sin(angle), math.cos(angle))


def default_module_positions(wheelbase, track_width):
    hx = wheelbase * 0.5
    hy = track_width * 0.5
    return [ModulePosition(hx, hy), ModulePosition(hx, -hy), ModulePosition(-hx, hy), ModulePosition(-hx, -hy)]


def _clamp(angle, min_angle, max_angle):
    # Upper limit first, lower last; min()/max() would keep the other operand on ties and NaN.
    c = angle if angle < max_angle else max_angle
    return c if c > min_angle else min_angle


class SwerveDriveKinematics:
    NUM_MODULES = 4

    def __init__(self, positions, steering_min, steering_max):
        if len(positions) != self.NUM_MODULES:
            raise ValueError("positions 长度须为 4")
        self.positions = positions
        self.steering_min = steering_min
        self.steering_max = steering_max
        self._ik_matrix = self._build_ik_matrix(positions)

    @staticmethod
    def _build_ik_matrix(positions):
        matrix = []
        for pos in positions:
            matrix.append([1.0, 0.0, -pos.y])
            matrix.append([0.0, 1.0, pos.x])
        return matrix

    def to_module_states(self, speeds, current_angles):
        chassis = [speeds.vx, speeds.vy, speeds.omega]
        states = []
        for i in range(self.NUM_MODULES):
            vx_i = 0.0
            vy_i = 0.0
            for j in range(3):
                vx_i = vx_i + self._ik_matrix[2 * i][j] * chassis[j]
                vy_i = vy_i + self._ik_matrix[2 * i + 1][j] * chassis[j]
            speed = math.hypot(vx_i, vy_i)
            if speed < 1e-4:
                states.append(SwerveModuleState(speed=0.0, angle=current_angles[i]))
                continue
            angle = math.atan2(vy_i, vx_i)
            desired = SwerveModuleState(speed=speed, angle=angle)
            states.append(self._optimize(desired, current_angles[i], self.steering_min[i], self.steering_max[i]))
        return states

    def _optimize(self, desired, current_angle, min_angle, max_angle):
        fwd_delta = normalize_angle(desired.angle - current_angle)
        fwd_angle = current_angle + fwd_delta
        fwd_speed = desired.speed
        rev_target = normalize_angle(desired.angle + math.pi)
        rev_delta = normalize_angle(rev_target - current_angle)
        rev_angle = current_angle + rev_delta
        rev_speed = -desired.speed
        fwd_clamped = _clamp(fwd_angle, min_angle, max_angle)
        fwd_error = abs(fwd_angle - fwd_clamped)
        rev_clamped = _clamp(rev_angle, min_angle, max_angle)
        rev_error = abs(rev_angle - rev_clamped)
        fwd_cost = abs(fwd_delta) + fwd_error * 2.0
        rev_cost = abs(rev_delta) + rev_error * 2.0
        if fwd_cost <= rev_cost:
            return SwerveModuleState(speed=fwd_speed, angle=fwd_clamped)
        return SwerveModuleState(speed=rev_speed, angle=rev_clamped)

    @staticmethod
    def desaturate_wheel_speeds(states, max_speed):
        highest = 0.0
        for st in states:
            if abs(st.speed) > highest:
                highest = abs(st.speed)
        if highest > max_speed and max_speed > 0.0:
            scale = max_speed / highest
            for st in states:
                st.speed = st.speed * scale
