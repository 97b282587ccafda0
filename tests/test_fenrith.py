import importlib.util
import inspect
import math
import random
from pathlib import Path

import numpy as np
import pytest

from nimbrel_driver._lib import fenrith
from nimbrel_driver._lib.fenrith import (ChassisSpeeds, ModulePosition, SwerveDriveKinematics, SwerveModuleState,
                                         default_module_positions, normalize_angle)

HERE = Path(__file__).resolve().parent
PI = math.pi
WIDE = 10.0


def _load_baseline():
    spec = importlib.util.spec_from_file_location("baseline_swerve", HERE.parent / "bench" / "baseline_swerve.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


baseline = _load_baseline()


def kinematics(low=-PI, high=PI, wheelbase=0.5, track_width=0.4):
    return SwerveDriveKinematics(default_module_positions(wheelbase, track_width), [low] * 4, [high] * 4)


def reference(low=-PI, high=PI, wheelbase=0.5, track_width=0.4):
    return baseline.SwerveDriveKinematics(baseline.default_module_positions(wheelbase, track_width), [low] * 4,
                                          [high] * 4)


def pairs(states):
    return [(s.speed, s.angle) for s in states]


def same_bits(a, b):
    """Equal as the host's floats are, signed zeros and NaNs included."""
    if isinstance(a, float) and isinstance(b, float):
        return a.hex() == b.hex() if not (math.isnan(a) and math.isnan(b)) else True
    return type(a) is type(b) and a == b


# ---------------------------------------------------------------- module surface

def test_module_creates_its_names_in_order():
    names = [n for n in vars(fenrith) if not n.startswith("__")]
    assert names == ["ChassisSpeeds", "SwerveModuleState", "ModulePosition", "normalize_angle",
                     "SwerveDriveKinematics", "default_module_positions"]
    assert SwerveDriveKinematics.NUM_MODULES == 4 and type(SwerveDriveKinematics.NUM_MODULES) is int
    assert SwerveDriveKinematics.__bases__ == (object,)
    assert SwerveDriveKinematics.__doc__ == "四舵轮底盘运动学：vx/vy/omega → 各模块轮速与转向角。"
    assert SwerveDriveKinematics._build_ik_matrix.__doc__ == "8×3 逆运动学矩阵（行优先展开为 list of rows）。"
    assert "front-left, front-right, back-left, back-right" in default_module_positions.__doc__


@pytest.mark.parametrize("function, parameters", [
    (normalize_angle, ["angle"]),
    (default_module_positions, ["wheelbase", "track_width"]),
    (SwerveDriveKinematics.__init__, ["self", "positions", "steering_min", "steering_max"]),
    (SwerveDriveKinematics._build_ik_matrix, ["positions"]),
    (SwerveDriveKinematics.to_module_states, ["self", "speeds", "current_angles"]),
    (SwerveDriveKinematics._optimize, ["self", "desired", "current_angle", "min_angle", "max_angle"]),
    (SwerveDriveKinematics.desaturate_wheel_speeds, ["states", "max_speed"]),
    (ChassisSpeeds, ["vx", "vy", "omega"]),
    (SwerveModuleState, ["speed", "angle"]),
    (ModulePosition, ["x", "y"]),
])
def test_signatures(function, parameters):
    assert list(inspect.signature(function).parameters) == parameters


# ---------------------------------------------------------------- records

@pytest.mark.parametrize("cls, fields", [
    (ChassisSpeeds, ("vx", "vy", "omega")),
    (SwerveModuleState, ("speed", "angle")),
    (ModulePosition, ("x", "y")),
])
def test_records_behave_as_mutable_value_records(cls, fields):
    default = cls()
    assert all(getattr(default, f) == 0.0 and type(getattr(default, f)) is float for f in fields)
    values = [1.5 + i for i in range(len(fields))]
    by_position, by_keyword = cls(*values), cls(**dict(zip(fields, values)))
    assert by_position == by_keyword
    assert repr(by_position) == f"{cls.__name__}(" + ", ".join(f"{f}={v!r}" for f, v in zip(fields, values)) + ")"
    setattr(by_keyword, fields[-1], -2.0)
    assert getattr(by_keyword, fields[-1]) == -2.0 and by_keyword != by_position
    with pytest.raises(TypeError):
        hash(by_position)
    with pytest.raises(TypeError):
        by_position < by_keyword  # noqa: B015
    with pytest.raises(TypeError):
        cls(*values, 9.0)
    # Declared float, stored as given.
    odd = cls(*(["text", 3, None][:len(fields)]))
    assert getattr(odd, fields[0]) == "text"


def test_records_of_different_types_never_equal():
    assert SwerveModuleState(1.0, 0.5) == SwerveModuleState(speed=1.0, angle=0.5)
    assert SwerveModuleState(1.0, 0.5) != ModulePosition(1.0, 0.5)
    assert SwerveModuleState(1.0, 0.5) != (1.0, 0.5)


# ---------------------------------------------------------------- normalize_angle and layout

@pytest.mark.parametrize("angle, expected", [
    (PI, PI),
    (-PI, -PI),
    (3 * PI / 2, pytest.approx(-PI / 2, abs=1e-15)),
    (1, 1.0),
    (True, 1.0),
    (np.float64(0.5), 0.5),
    (np.int32(-2), -2.0),
    (0.0, 0.0),
    (7.0, pytest.approx(7.0 - 2 * PI, abs=1e-15)),
])
def test_normalize_angle(angle, expected):
    result = normalize_angle(angle)
    assert type(result) is float
    assert result == expected
    assert normalize_angle(angle=angle) == result


def test_normalize_angle_edges():
    assert math.copysign(1.0, normalize_angle(-0.0)) == -1.0
    assert math.isnan(normalize_angle(math.nan))
    for turns in (1, -1, 3):
        wrapped = normalize_angle(turns * 2 * PI)
        assert wrapped != 0.0 and abs(wrapped) < 1e-15


@pytest.mark.parametrize("angle, error, text", [
    ("1.0", TypeError, "must be real number, not str"),
    (None, TypeError, "must be real number, not NoneType"),
    (math.inf, ValueError, "math domain error"),
    (-math.inf, ValueError, "math domain error"),
])
def test_normalize_angle_refuses(angle, error, text):
    with pytest.raises(error, match=text):
        normalize_angle(angle)


def test_default_module_positions():
    first = default_module_positions(0.5, 0.4)
    assert first == [ModulePosition(0.25, 0.2), ModulePosition(0.25, -0.2), ModulePosition(-0.25, 0.2),
                     ModulePosition(-0.25, -0.2)]
    second = default_module_positions(wheelbase=0.5, track_width=0.4)
    assert second == first and second is not first and second[0] is not first[0]
    flat = default_module_positions(0.5, 0)
    assert [math.copysign(1.0, p.y) for p in flat] == [1.0, -1.0, 1.0, -1.0]
    assert all(type(p.x) is float and type(p.y) is float for p in flat)
    assert default_module_positions(-1, 2)[0] == ModulePosition(-0.5, 1.0)
    with pytest.raises(TypeError, match="must be real number, not str"):
        default_module_positions(0.5, "0.4")


# ---------------------------------------------------------------- construction

def test_constructor_keeps_the_lists_themselves():
    positions, low, high = default_module_positions(0.5, 0.4), [-1.0] * 4, [1.0] * 4
    k = SwerveDriveKinematics(positions, low, high)
    assert k.positions is positions and k.steering_min is low and k.steering_max is high
    assert list(vars(k)) == ["positions", "steering_min", "steering_max", "_ik_matrix"]
    assert k._ik_matrix == [[1.0, 0.0, -0.2], [0.0, 1.0, 0.25], [1.0, 0.0, 0.2], [0.0, 1.0, 0.25],
                            [1.0, 0.0, -0.2], [0.0, 1.0, -0.25], [1.0, 0.0, 0.2], [0.0, 1.0, -0.25]]


def test_matrix_is_fixed_at_construction_but_limits_are_read_at_each_call():
    k = kinematics(low=-WIDE, high=WIDE)
    k.positions[0].x = 99.0
    k.positions.append(ModulePosition())
    assert pairs(k.to_module_states(ChassisSpeeds(omega=1.0), [0.0] * 4)) == \
        pairs(kinematics(low=-WIDE, high=WIDE).to_module_states(ChassisSpeeds(omega=1.0), [0.0] * 4))
    k.steering_min[1], k.steering_max[1] = -1.0, 1.0
    states = k.to_module_states(ChassisSpeeds(vy=1.0), [0.0] * 4)
    assert pairs(states[:2]) == [(1.0, PI / 2), (1.0, 1.0)]


@pytest.mark.parametrize("positions", [default_module_positions(1, 1)[:3], default_module_positions(1, 1) * 2, []])
def test_constructor_needs_four_positions(positions):
    with pytest.raises(ValueError, match="^positions 长度须为 4$"):
        SwerveDriveKinematics(positions, [], [])


class ListSubclass(list):
    pass


@pytest.mark.parametrize("args, name, got", [
    ((tuple(default_module_positions(1, 1)), [0.0] * 4, [0.0] * 4), "positions", "tuple"),
    ((None, None, None), "positions", "NoneType"),
    ((default_module_positions(1, 1), ListSubclass([0.0] * 4), (0.0,) * 4), "steering_min", "ListSubclass"),
    ((default_module_positions(1, 1), [0.0] * 4, None), "steering_max", "NoneType"),
    # Types are tested before the length.
    ((default_module_positions(1, 1)[:3], [], ()), "steering_max", "tuple"),
])
def test_constructor_takes_exactly_lists(args, name, got):
    with pytest.raises(TypeError, match=rf"^Argument '{name}' has incorrect type \(expected list, got {got}\)$"):
        SwerveDriveKinematics(*args)


def test_build_ik_matrix_reads_coordinates_as_they_are():
    reads = []

    class Recorded:
        def __init__(self, x, y):
            self._x, self._y = x, y

        @property
        def x(self):
            reads.append("x")
            return self._x

        @property
        def y(self):
            reads.append("y")
            return self._y

    matrix = SwerveDriveKinematics._build_ik_matrix([Recorded(2, 3), Recorded(0.5, -0.0)])
    assert reads == ["y", "x", "y", "x"]
    assert matrix == [[1.0, 0.0, -3], [0.0, 1.0, 2], [1.0, 0.0, 0.0], [0.0, 1.0, 0.5]]
    assert type(matrix[0][2]) is int and math.copysign(1.0, matrix[2][2]) == 1.0
    assert kinematics()._build_ik_matrix([]) == []
    with pytest.raises(TypeError, match="'positions'.*got tuple"):
        SwerveDriveKinematics._build_ik_matrix(())
    with pytest.raises(AttributeError):
        SwerveDriveKinematics._build_ik_matrix([object()])


# ---------------------------------------------------------------- the documented examples

def via_optimize(desired_angle, current, low, high, speed=1.0):
    return kinematics()._optimize(SwerveModuleState(speed, desired_angle), current, low, high)


def via_desaturate(speeds, max_speed):
    states = [SwerveModuleState(s, 0.1 * i) for i, s in enumerate(speeds)]
    assert SwerveDriveKinematics.desaturate_wheel_speeds(states, max_speed) is None
    return [s.speed for s in states]


ROT_SPEED = math.hypot(0.2, 0.25)


def desired_states(command):
    """The states that to_module_states asks _optimize for, before any choice."""
    class Asking(SwerveDriveKinematics):
        def _optimize(self, desired, current_angle, min_angle, max_angle):
            return desired

    return pairs(Asking(default_module_positions(0.5, 0.4), [0.0] * 4, [0.0] * 4).to_module_states(command, [0.0] * 4))


EXAMPLES = [
    # (name, run, expected)
    ("straight ahead", lambda: pairs(kinematics().to_module_states(ChassisSpeeds(vx=1.0), [0.0] * 4)),
     [(1.0, 0.0)] * 4),
    ("pure rotation, desired speeds and angles", lambda: desired_states(ChassisSpeeds(omega=1.0)),
     [(ROT_SPEED, math.atan2(0.25, -0.2)), (ROT_SPEED, math.atan2(0.25, 0.2)),
      (ROT_SPEED, math.atan2(-0.25, -0.2)), (ROT_SPEED, math.atan2(-0.25, 0.2))]),
    ("pure rotation, front-left desired angle", lambda: desired_states(ChassisSpeeds(omega=1.0))[0][1],
     pytest.approx(2.2455, abs=1e-4)),
    ("pure rotation, speed about 0.3202", lambda: ROT_SPEED, pytest.approx(0.3202, abs=1e-4)),
    ("pure rotation from straight wheels: the rear-facing modules reverse",
     lambda: pairs(kinematics().to_module_states(ChassisSpeeds(omega=1.0), [0.0] * 4)),
     [(-ROT_SPEED, normalize_angle(normalize_angle(math.atan2(0.25, -0.2) + PI))), (ROT_SPEED, math.atan2(0.25, 0.2)),
      (-ROT_SPEED, normalize_angle(normalize_angle(math.atan2(-0.25, -0.2) + PI))),
      (ROT_SPEED, math.atan2(-0.25, 0.2))]),
    ("tie goes forward", lambda: via_optimize(0.0, PI / 2, -10, 10), SwerveModuleState(1.0, 0.0)),
    ("reversal is the shorter turn", lambda: via_optimize(3.0, 0.0, -PI, PI),
     SwerveModuleState(-1.0, normalize_angle(3.0 + PI))),
    ("reversal angle is 3 - pi", lambda: via_optimize(3.0, 0.0, -PI, PI).angle, pytest.approx(3.0 - PI)),
    ("forward clamped at pi still wins", lambda: via_optimize(-3.0, 3.0, -PI, PI), SwerveModuleState(1.0, PI)),
    ("wide limits reach beyond pi", lambda: via_optimize(-3.0, 3.0, -10, 10).angle,
     pytest.approx(3.0 + (2 * PI - 6.0))),
    ("tight limits make reversal cheaper", lambda: via_optimize(2.0, 0.0, -1.0, 1.0, speed=2.0),
     SwerveModuleState(-2.0, -1.0)),
    ("min above max gives min (forward)", lambda: via_optimize(0.3, 0.0, 0.5, -0.5).angle, 0.5),
    ("min above max gives min (reversed)", lambda: via_optimize(2.5, 0.0, 0.5, -0.5).angle, 0.5),
    ("desaturation scales to the limit", lambda: via_desaturate([3.0, -4.0], 2.0), [1.5, -2.0]),
    ("desaturation under the limit", lambda: via_desaturate([3.0, -4.0], 5.0), [3.0, -4.0]),
    ("desaturation at the limit", lambda: via_desaturate([3.0, -4.0], 4.0), [3.0, -4.0]),
    ("desaturation with a zero limit", lambda: via_desaturate([3.0, -4.0], 0.0), [3.0, -4.0]),
    ("desaturation with a negative limit", lambda: via_desaturate([3.0, -4.0], -1.0), [3.0, -4.0]),
    ("desaturation of nothing", lambda: via_desaturate([], 1.0), []),
]


@pytest.mark.parametrize("run, expected", [pytest.param(run, expected, id=name) for name, run, expected in EXAMPLES])
def test_documented_examples(run, expected):
    assert run() == expected


def test_forward_clamping_cost():
    # Forward: travel 6.0 - 2*pi... clamped by 0.1416 -> cost ~0.5664; reversed ~2.8584.
    fwd_delta = normalize_angle(-3.0 - 3.0)
    assert abs(fwd_delta) + (3.0 + fwd_delta - PI) * 2.0 == pytest.approx(0.5664, abs=1e-4)
    assert abs(normalize_angle(normalize_angle(-3.0 + PI) - 3.0)) == pytest.approx(2.8584, abs=1e-4)


def test_stopped_modules_keep_their_present_angle_unchanged():
    marker = object()
    k = SwerveDriveKinematics(default_module_positions(0.5, 0.4), [], [])  # a stopped module reads no limit
    states = k.to_module_states(ChassisSpeeds(), [5.0, -7, marker, "x"])
    assert [s.speed for s in states] == [0.0] * 4
    assert states[1].angle == -7 and type(states[1].angle) is int
    assert states[2].angle is marker and states[3].angle == "x"


def test_module_speed_of_exactly_the_threshold_moves():
    k = SwerveDriveKinematics([ModulePosition(0.0, 0.0)] * 4, [-PI] * 4, [PI] * 4)
    assert pairs(k.to_module_states(ChassisSpeeds(vx=1e-4), [0.5] * 4)) == [(1e-4, 0.0)] * 4
    assert pairs(k.to_module_states(ChassisSpeeds(vx=0.99e-4), [0.5] * 4)) == [(0.0, 0.5)] * 4


def test_optimize_passes_the_desired_speed_through():
    # The forward speed is the desired object itself; the reversed one its negation.
    assert via_optimize(0.0, 0.0, -PI, PI, speed=2).speed == 2
    assert type(via_optimize(0.0, 0.0, -PI, PI, speed=2).speed) is int
    assert via_optimize(PI, 0.0, -1.0, 1.0, speed=np.float32(1.5)).speed == np.float32(-1.5)
    result = kinematics()._optimize(SwerveModuleState(1.0, 0.2), 0, 0, 1)
    assert type(result) is SwerveModuleState and type(result.angle) is float


# ---------------------------------------------------------------- seeded sweep

def random_command(rng):
    scale = rng.choice([1e-5, 0.01, 1.0, 5.0])
    return ChassisSpeeds(rng.uniform(-scale, scale), rng.uniform(-scale, scale), rng.uniform(-scale, scale))


def sweep(seed, count=400):
    rng = random.Random(seed)
    for _ in range(count):
        wheelbase, track = rng.uniform(0.2, 1.2), rng.uniform(0.2, 1.0)
        command = random_command(rng)
        angles = [rng.uniform(-4.0, 4.0) for _ in range(4)]
        lows = [rng.uniform(-3.5, 0.0) for _ in range(4)]
        highs = [rng.uniform(0.0, 3.5) for _ in range(4)]
        yield wheelbase, track, command, angles, lows, highs


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_sweep_matches_the_plain_python_computation_bit_for_bit(seed):
    for wheelbase, track, command, angles, lows, highs in sweep(seed):
        k = SwerveDriveKinematics(default_module_positions(wheelbase, track), lows, highs)
        ref = baseline.SwerveDriveKinematics(baseline.default_module_positions(wheelbase, track), lows, highs)
        plain = baseline.ChassisSpeeds(command.vx, command.vy, command.omega)
        ours, theirs = k.to_module_states(command, angles), ref.to_module_states(plain, angles)
        assert all(same_bits(a, b) for a, b in zip(sum(pairs(ours), ()), sum(pairs(theirs), ()))), (command, angles)
        limit = max(abs(s.speed) for s in ours) * 0.7
        SwerveDriveKinematics.desaturate_wheel_speeds(ours, limit)
        baseline.SwerveDriveKinematics.desaturate_wheel_speeds(theirs, limit)
        assert all(same_bits(a.speed, b.speed) for a, b in zip(ours, theirs))
        for angle in angles:
            assert same_bits(normalize_angle(angle * 3), baseline.normalize_angle(angle * 3))


@pytest.mark.parametrize("seed", [4, 5])
def test_sweep_properties(seed):
    for wheelbase, track, command, angles, lows, highs in sweep(seed):
        positions = default_module_positions(wheelbase, track)
        wide = SwerveDriveKinematics(positions, [-WIDE] * 4, [WIDE] * 4).to_module_states(command, angles)
        for pos, state in zip(positions, wide):
            point = (command.vx - command.omega * pos.y, command.vy + command.omega * pos.x)
            if math.hypot(*point) < 1e-4:
                continue
            assert state.speed * math.cos(state.angle) == pytest.approx(point[0], abs=1e-12)
            assert state.speed * math.sin(state.angle) == pytest.approx(point[1], abs=1e-12)
            assert abs(state.angle - angles[positions.index(pos)]) <= PI / 2 + 1e-12  # the shorter turn

        tight = SwerveDriveKinematics(positions, lows, highs).to_module_states(command, angles)
        for i, state in enumerate(tight):
            if state.speed != 0.0:
                assert lows[i] <= state.angle <= highs[i]

        before = [s.speed for s in tight]
        fastest = max(abs(s) for s in before)
        if fastest == 0.0:
            continue
        limit = fastest / 3
        SwerveDriveKinematics.desaturate_wheel_speeds(tight, limit)
        after = [s.speed for s in tight]
        assert max(abs(s) for s in after) == pytest.approx(limit, rel=1e-15)
        for b, a in zip(before, after):
            assert a == pytest.approx(b * limit / fastest, rel=1e-15)
            assert math.copysign(1.0, a) == math.copysign(1.0, b)


# ---------------------------------------------------------------- dispatch through the instance

class Recording(SwerveDriveKinematics):
    def __init__(self, *args):
        self.calls = []
        super().__init__(*args)

    def _optimize(self, desired, current_angle, min_angle, max_angle):
        self.calls.append((desired, current_angle, min_angle, max_angle))
        return "chosen"


def test_subclass_optimize_is_used():
    k = Recording(default_module_positions(0.5, 0.4), [-1, -2, -3, -4], [1, 2, 3, 4])
    result = k.to_module_states(ChassisSpeeds(vx=2.0), [0.1, 0.2, 0.3, 0.4])
    assert result == ["chosen"] * 4
    assert k.calls == [(SwerveModuleState(2.0, 0.0), angle, -(i + 1), i + 1)
                       for i, angle in enumerate([0.1, 0.2, 0.3, 0.4])]


def test_num_modules_is_read_through_the_instance():
    class Three(SwerveDriveKinematics):
        NUM_MODULES = 3

    k = Three(default_module_positions(0.5, 0.4)[:3], [-PI] * 3, [PI] * 3)
    assert len(k._ik_matrix) == 6
    assert len(k.to_module_states(ChassisSpeeds(vx=1.0), [0.0] * 3)) == 3
    with pytest.raises(ValueError, match="^positions 长度须为 4$"):
        Three(default_module_positions(0.5, 0.4), [], [])

    k4 = kinematics()
    k4.NUM_MODULES = 2
    assert len(k4.to_module_states(ChassisSpeeds(vx=1.0), [0.0, 0.0])) == 2
    k4.NUM_MODULES = 5
    with pytest.raises(IndexError):
        k4.to_module_states(ChassisSpeeds(vx=1.0), [0.0] * 5)
    k4.NUM_MODULES = 0
    del k4._ik_matrix
    assert k4.to_module_states(ChassisSpeeds(vx=1.0), []) == []
    k4.NUM_MODULES = 4.0
    with pytest.raises(TypeError, match="'float' object cannot be interpreted as an integer"):
        k4.to_module_states(ChassisSpeeds(vx=1.0), [0.0] * 4)


def test_subclass_build_ik_matrix_is_used_and_replaced_matrix_read():
    class Doubled(SwerveDriveKinematics):
        @staticmethod
        def _build_ik_matrix(positions):
            return [[2.0, 0.0, 0.0], [0.0, 2.0, 0.0]] * len(positions)

    k = Doubled(default_module_positions(0.5, 0.4), [-PI] * 4, [PI] * 4)
    assert pairs(k.to_module_states(ChassisSpeeds(vx=1.0), [0.0] * 4)) == [(2.0, 0.0)] * 4
    k._ik_matrix = np.array([[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]] * 4)
    assert pairs(k.to_module_states(ChassisSpeeds(vy=1.0), [PI / 2] * 4)) == [(1.0, PI / 2)] * 4
    k._ik_matrix = [[1.0, 0.0]] * 8
    with pytest.raises(IndexError):
        k.to_module_states(ChassisSpeeds(vx=1.0), [0.0] * 4)


# ---------------------------------------------------------------- failures

@pytest.mark.parametrize("call, error, text", [
    (lambda k: k.to_module_states(ChassisSpeeds(), (0.0,) * 4), TypeError,
     r"^Argument 'current_angles' has incorrect type \(expected list, got tuple\)$"),
    (lambda k: k.to_module_states(ChassisSpeeds(vx=1.0), ListSubclass([0.0] * 4)), TypeError,
     "'current_angles'.*got ListSubclass"),
    (lambda k: k._optimize(SwerveModuleState(), "0", 0.0, 1.0), TypeError, "must be real number, not str"),
    (lambda k: k._optimize(SwerveModuleState(), 0.0, None, 1.0), TypeError, "must be real number, not NoneType"),
    (lambda k: k._optimize(SwerveModuleState(), 0.0, 0.0, [1.0]), TypeError, "must be real number, not list"),
    (lambda k: k.desaturate_wheel_speeds((SwerveModuleState(),), 1.0), TypeError,
     r"^Argument 'states' has incorrect type \(expected list, got tuple\)$"),
    (lambda k: k.desaturate_wheel_speeds([], "1.0"), TypeError, "must be real number, not str"),
    (lambda k: k.to_module_states(ChassisSpeeds(), [0.0] * 4, 1), TypeError, None),
    (lambda k: k.to_module_states(speeds=ChassisSpeeds()), TypeError, None),
    (lambda k: k._optimize(SwerveModuleState(), 0.0, 0.0, maximum=1.0), TypeError, None),
    (lambda k: k.to_module_states(object(), [0.0] * 4), AttributeError, "vx"),
    (lambda k: k._optimize(object(), 0.0, -1.0, 1.0), AttributeError, "angle"),
    (lambda k: k.desaturate_wheel_speeds([object()], 1.0), AttributeError, "speed"),
    (lambda k: k.to_module_states(ChassisSpeeds(), [0.0] * 3), IndexError, "list index out of range"),
    (lambda k: k.to_module_states(ChassisSpeeds(vx=1.0), [0.0, "a", 0.0, 0.0]), TypeError, "must be real number"),
    (lambda k: k._optimize(SwerveModuleState(1.0, math.inf), 0.0, -1.0, 1.0), ValueError, "math domain error"),
    (lambda k: k._optimize(SwerveModuleState(1.0, 0.0), -math.inf, -1.0, 1.0), ValueError, "math domain error"),
])
def test_failures(call, error, text):
    with pytest.raises(error, match=text):
        call(kinematics())


def test_short_steering_limits_fail_at_the_first_moving_module():
    # Turning on the spot about modules 2 and 3: only modules 0 and 1 move.
    positions = default_module_positions(0.5, 0.4)[:2] + [ModulePosition(), ModulePosition()]
    k = SwerveDriveKinematics(positions, [-PI] * 2, [PI] * 2)
    states = k.to_module_states(ChassisSpeeds(omega=1.0), [0.0, 0.0, 0.3, 0.4])
    assert [s.angle for s in states[2:]] == [0.3, 0.4] and states[0].speed != 0.0
    with pytest.raises(IndexError, match="list index out of range"):
        k.to_module_states(ChassisSpeeds(vx=1.0), [0.0] * 4)


def test_desaturation_changes_the_records_in_place():
    states = [SwerveModuleState(3.0, 0.1), SwerveModuleState(-4.0, 0.2)]
    kept = list(states)
    SwerveDriveKinematics.desaturate_wheel_speeds(states, 2.0)
    assert states == [SwerveModuleState(1.5, 0.1), SwerveModuleState(-2.0, 0.2)]
    assert all(a is b for a, b in zip(states, kept))
    kinematics().desaturate_wheel_speeds(states, max_speed=1)
    assert [s.speed for s in states] == [0.75, -1.0]


def test_desaturation_failing_part_way_keeps_what_it_scaled():
    class Fixed:
        speed = property(lambda self: 8.0)

    states = [SwerveModuleState(2.0, 0.0), Fixed(), SwerveModuleState(-4.0, 0.0)]
    with pytest.raises(AttributeError):
        SwerveDriveKinematics.desaturate_wheel_speeds(states, 4.0)
    assert states[0].speed == 1.0 and states[2].speed == -4.0
