import functools
import importlib.util
import inspect
import shutil
import signal
from collections import deque
from pathlib import Path

import numpy as np
import pinocchio as pin
import pytest

from nimbrel_driver._lib import velmorat
from nimbrel_driver._lib.velmorat import CorvixIKSolver, WeightedMovingFilter

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
URDF = FIXTURES / "corvix_description" / "urdf" / "corvix_dual_arm.urdf"
ARM_NAMES = [f"corvix_{side}_joint{i}" for side in ("left", "right") for i in range(1, 8)]
LEFT_FRAME, RIGHT_FRAME = "corvix_left_link7_pico", "corvix_right_link7_pico"
# Elbows bent, away from the stretched-arm singularity; inside every limit.
Q_START = np.array([0.2, 0.4, -0.3, -1.2, 0.3, 0.6, 0.1, -0.2, 0.4, 0.3, -1.2, -0.3, 0.6, -0.1])


def _load_baseline():
    spec = importlib.util.spec_from_file_location("baseline_ik", HERE.parent / "bench" / "baseline_ik.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


baseline_ik = _load_baseline()


@pytest.fixture
def solver():
    return CorvixIKSolver(str(URDF))


@pytest.fixture(scope="module")
def library_model():
    return pin.buildModelFromUrdf(str(URDF))


def full_configuration(model, q_arm):
    q_full = pin.neutral(model)
    ids = [model.getJointId(name) for name in ARM_NAMES]
    q_full[[model.idx_qs[j] for j in ids]] = np.ravel(q_arm)
    return q_full


def rot_z(angle):
    c, s = np.cos(angle), np.sin(angle)
    return np.array([[c, -s, 0.0], [s, c, 0.0], [0.0, 0.0, 1.0]])


def moved(pose, translation=(0.0, 0.0, 0.0), z_angle=0.0, local=False):
    """pose moved in the world frame, or in its own frame with local=True."""
    step = np.eye(4)
    step[:3, :3] = rot_z(z_angle)
    step[:3, 3] = translation
    return pose @ step if local else step @ pose


def first_error(solver, q_arm, left, right):
    return solver._weighted_error_and_jacobian(np.asarray(q_arm, float), solver._to_se3(left), solver._to_se3(right))


# ------------------------------------------------------------------ the filter

@pytest.mark.parametrize("weights, stored", [
    ([2, 1, 1], [0.5, 0.25, 0.25]),
    ((3,), [1.0]),
    (np.array([1, 3], dtype=np.int32), [0.25, 0.75]),
    ([], []),
])
def test_filter_construction(weights, stored):
    f = WeightedMovingFilter(weights, dim=3)
    assert list(vars(f)) == ["weights", "window_size", "dim", "buffer"]
    assert f.weights.dtype == np.float64 and f.weights.tolist() == stored
    assert (f.window_size, f.dim, f.buffer) == (len(weights), 3, [])
    assert WeightedMovingFilter.__mro__ == (WeightedMovingFilter, object)
    assert WeightedMovingFilter.__doc__ == "Weighted moving average filter for smoothing trajectories."


def test_filter_weights_are_the_hosts_to_the_bit():
    rng = np.random.default_rng(7)
    for n in [*range(1, 40), 127, 128, 129, 255, 300, 1000]:
        w = rng.uniform(0, 1, n) * 10.0 ** rng.integers(-6, 6, n)
        assert np.array_equal(WeightedMovingFilter(w, 1).weights, w / np.sum(w)), n


def test_filter_weights_summing_to_zero_warn_and_are_not_finite():
    with pytest.warns(RuntimeWarning):
        f = WeightedMovingFilter([1, -1], 2)
    assert not np.isfinite(f.weights).any()


def test_filter_weights_without_length():
    with pytest.raises(TypeError):
        WeightedMovingFilter(5.0, 1)


def test_filter_passes_inputs_through_then_averages_newest_first():
    f = WeightedMovingFilter([2, 1, 1], 2)
    a, b, c, d = (np.array([1.0, 10.0]) * k for k in (1, 3, 7, 13))
    assert f.filter(a) is a
    assert f.filter(b) is b
    assert np.array_equal(f.filter(c), 0.5 * c + 0.25 * b + 0.25 * a)
    assert np.array_equal(f.filter(data=d), 0.5 * d + 0.25 * c + 0.25 * b)
    assert len(f.buffer) == 3


def test_filter_of_four_weights():
    f = WeightedMovingFilter(weights=[0.4, 0.3, 0.2, 0.1], dim=3)
    samples = [np.full(3, float(k)) + np.arange(3) for k in (1, 2, 5, 11, 17)]
    outputs = [f.filter(s) for s in samples]
    assert all(out is s for out, s in zip(outputs[:3], samples))
    for k in (3, 4):
        expected = 0.4 * samples[k] + 0.3 * samples[k - 1] + 0.2 * samples[k - 2] + 0.1 * samples[k - 3]
        np.testing.assert_allclose(outputs[k], expected, rtol=1e-15)
        w = f.weights
        exact = np.zeros(3) + w[0] * samples[k] + w[1] * samples[k - 1] + w[2] * samples[k - 2] + w[3] * samples[k - 3]
        if k == 4:
            assert np.array_equal(outputs[k], exact)


def test_filter_of_one_weight_returns_a_new_array():
    f = WeightedMovingFilter([5], 2)
    x = np.array([1.5, -2.0])
    out = f.filter(x)
    assert out is not x and out.dtype == np.float64 and out.tolist() == [1.5, -2.0]


def test_filter_without_weights_returns_zeros():
    f = WeightedMovingFilter([], (2, 2))
    for _ in range(2):
        assert f.filter(np.ones((2, 2))).tolist() == [[0.0, 0.0], [0.0, 0.0]]
    assert f.buffer == []


def test_filter_list_input_comes_back_until_full():
    f = WeightedMovingFilter([1, 1], 3)
    data = [1, 2, 3]
    assert f.filter(data) is data
    out = f.filter([3, 2, 1])
    assert type(out) is np.ndarray and out.tolist() == [2.0, 2.0, 2.0]


def test_filter_stores_copies():
    f = WeightedMovingFilter([1, 1, 1], 2)
    x = np.ones(2)
    f.filter(x)
    x[:] = 5.0
    assert f.buffer[0].tolist() == [1.0, 1.0]


def test_filter_reset_starts_filling_again():
    f = WeightedMovingFilter([1, 1, 1], 1)
    for k in range(4):
        f.filter(np.array([float(k)]))
    old = f.buffer
    assert f.reset() is None
    assert f.buffer == [] and f.buffer is not old and len(old) == 3
    x, y = np.array([7.0]), np.array([8.0])
    assert f.filter(x) is x and f.filter(y) is y


def test_filter_shape_mismatch_fails_until_the_sample_leaves_the_window():
    f = WeightedMovingFilter([1, 1], 2)
    wrong = np.ones(3)
    assert f.filter(wrong) is wrong
    with pytest.raises(ValueError):
        f.filter(np.ones(2))
    assert len(f.buffer) == 2
    assert f.filter(np.ones(2)).tolist() == [1.0, 1.0]


def test_filter_refuses_non_numbers_without_storing_them():
    f = WeightedMovingFilter([1, 1], 2)
    with pytest.raises(ValueError):
        f.filter("abc")
    assert f.buffer == []


def test_filter_reads_its_attributes_at_each_call():
    f = WeightedMovingFilter([1, 1], 2)
    f.buffer = deque()
    f.weights = [0.75, 0.25]
    f.filter(np.zeros(2))
    assert f.filter(np.ones(2)).tolist() == [0.75, 0.75]
    f.window_size = 4
    third = np.full(2, 4.0)
    assert f.filter(third) is third


# ------------------------------------------------------- model and layout

def test_solver_layout(solver, library_model):
    m = library_model
    assert list(vars(solver)) == [
        "urdf_path", "left_ee_frame", "right_ee_frame", "robot", "model", "data", "arm_joint_names",
        "arm_joint_ids", "arm_q_indices", "arm_v_indices", "nq", "left_ee_id", "right_ee_id", "_neutral_q",
        "_zero_v", "q_lower", "q_upper", "max_iterations", "position_weight", "rotation_weight", "damping",
        "step_size", "error_tolerance", "q_filter", "tauff_filter", "q_last"]
    assert CorvixIKSolver.__mro__ == (CorvixIKSolver, object)
    assert CorvixIKSolver.__doc__ == "Solve 14 arm joints against dual end-effector targets."
    assert solver.urdf_path == str(URDF)
    assert (solver.left_ee_frame, solver.right_ee_frame) == (LEFT_FRAME, RIGHT_FRAME)
    assert isinstance(solver.robot, pin.RobotWrapper) and solver.model is solver.robot.model
    assert isinstance(solver.data, pin.Data)
    assert solver.arm_joint_names == ARM_NAMES
    assert solver.arm_joint_ids == [m.getJointId(n) for n in ARM_NAMES]
    # The continuous waist takes two configuration entries and one velocity entry,
    # the left gripper sits between the arms.
    assert solver.arm_q_indices.dtype == np.int64 and solver.arm_v_indices.dtype == np.int64
    assert solver.arm_q_indices.tolist() == [*range(2, 9), *range(10, 17)]
    assert solver.arm_v_indices.tolist() == [*range(1, 8), *range(9, 16)]
    assert solver.nq == 14 and (solver.model.nq, solver.model.nv) == (17, 16)
    assert (solver.left_ee_id, solver.right_ee_id) == (m.getFrameId(LEFT_FRAME), m.getFrameId(RIGHT_FRAME))
    assert np.array_equal(solver._neutral_q, pin.neutral(m)) and solver._neutral_q[0] == 1.0
    assert solver._zero_v.dtype == np.float64 and solver._zero_v.tolist() == [0.0] * 16
    assert np.array_equal(solver.q_lower, np.asarray(m.lowerPositionLimit)[solver.arm_q_indices])
    assert np.array_equal(solver.q_upper, np.asarray(m.upperPositionLimit)[solver.arm_q_indices])
    assert (solver.q_lower[3], solver.q_upper[3], solver.q_upper[13]) == (-2.4, 0.2, 1.7)
    constants = [(solver.max_iterations, 30, int), (solver.position_weight, 50.0, float),
                 (solver.rotation_weight, 1.0, float), (solver.damping, 1e-4, float),
                 (solver.step_size, 0.5, float), (solver.error_tolerance, 1e-4, float)]
    assert all(type(value) is kind and value == expected for value, expected, kind in constants)
    assert solver.q_filter is not solver.tauff_filter
    for f in (solver.q_filter, solver.tauff_filter):
        assert type(f) is WeightedMovingFilter and f.dim == 14 and f.window_size == 4
        assert np.array_equal(f.weights, np.array([0.4, 0.3, 0.2, 0.1]) / np.sum([0.4, 0.3, 0.2, 0.1]))
    assert solver.q_last.dtype == np.float64 and solver.q_last.tolist() == [0.0] * 14


def test_path_object_is_stored_as_text_but_refused_by_the_loader():
    solver = CorvixIKSolver(URDF)
    assert solver.urdf_path == str(URDF)

    class Text(str):
        pass

    for bad in (URDF, None, Text(str(URDF))):
        with pytest.raises(TypeError, match="urdf_path"):
            CorvixIKSolver._build_robot_wrapper(bad)


@pytest.fixture
def scripted_loads(monkeypatch):
    """Replaces the library's URDF loader; each call takes the next outcome."""
    calls, outcomes = [], []

    def build(*args):
        calls.append(args)
        outcome = outcomes.pop(0) if outcomes else "robot"
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome

    monkeypatch.setattr(velmorat.RobotWrapper, "BuildFromURDF", staticmethod(build))
    return calls, outcomes


def _package_layouts(tmp_path, monkeypatch):
    nested = tmp_path / "corvix_description" / "inner" / "corvix_description" / "urdf"
    nested.mkdir(parents=True)
    (nested / "r.urdf").touch()
    plain = tmp_path / "robot"
    plain.mkdir()
    (plain / "r.urdf").touch()
    (tmp_path / "link.urdf").symlink_to(URDF)
    monkeypatch.chdir(tmp_path)
    return {
        "fixture": (str(URDF), URDF, FIXTURES),
        "nearest of two": (str(nested / "r.urdf"), nested / "r.urdf", tmp_path / "corvix_description" / "inner"),
        "none": (str(plain / "r.urdf"), plain / "r.urdf", None),
        "symlink followed": (str(tmp_path / "link.urdf"), URDF, FIXTURES),
        "relative": ("robot/../corvix_description/inner/corvix_description/urdf/r.urdf", nested / "r.urdf",
                     tmp_path / "corvix_description" / "inner"),
        "missing file": (str(tmp_path / "corvix_description" / "gone.urdf"),
                         tmp_path / "corvix_description" / "gone.urdf", tmp_path),
    }


@pytest.mark.parametrize("case", ["fixture", "nearest of two", "none", "symlink followed", "relative", "missing file"])
def test_package_directory_search(scripted_loads, tmp_path, monkeypatch, case):
    calls, _ = scripted_loads
    given, resolved, package_root = _package_layouts(tmp_path, monkeypatch)[case]
    assert CorvixIKSolver._build_robot_wrapper(given) == "robot"
    expected = (str(resolved),) if package_root is None else (str(resolved), str(package_root))
    assert calls == [expected]


@pytest.mark.parametrize("outcomes, raised, attempts", [
    ([ValueError("mesh"), "second"], None, 2),
    ([ValueError("mesh"), RuntimeError("again")], RuntimeError, 2),
    ([KeyboardInterrupt()], KeyboardInterrupt, 1),
])
def test_second_load_without_package_directory(scripted_loads, outcomes, raised, attempts):
    calls, queue = scripted_loads
    queue.extend(outcomes)
    if raised is None:
        assert CorvixIKSolver._build_robot_wrapper(str(URDF)) == "second"
    else:
        with pytest.raises(raised):
            CorvixIKSolver._build_robot_wrapper(str(URDF))
    assert calls[1:] == [(str(URDF),)] * (attempts - 1)
    assert len(calls) == attempts


def test_package_directory_resolves_the_mesh_reference(tmp_path):
    # The wrist mesh is a package:// reference: only the package directory finds it.
    shutil.copytree(FIXTURES / "corvix_description", tmp_path / "pkg" / "corvix_description")
    moved_urdf = tmp_path / "pkg" / "corvix_description" / "urdf" / URDF.name
    assert CorvixIKSolver(str(moved_urdf)).model.nq == 17
    stray = tmp_path / "elsewhere" / URDF.name
    stray.parent.mkdir()
    shutil.copy(URDF, stray)
    with pytest.raises(ValueError, match="wrist.stl"):
        CorvixIKSolver(str(stray))
    meshless = tmp_path / "bare" / "corvix_description" / URDF.name  # package found, mesh missing: both loads fail
    meshless.parent.mkdir(parents=True)
    shutil.copy(URDF, meshless)
    with pytest.raises(ValueError, match="wrist.stl"):
        CorvixIKSolver(str(meshless))


def test_constructor_loads_through_the_instance():
    seen = []

    class Recording(CorvixIKSolver):
        @staticmethod
        def _build_robot_wrapper(urdf_path):
            seen.append(urdf_path)
            return CorvixIKSolver._build_robot_wrapper(urdf_path)

    Recording(URDF)
    assert seen == [str(URDF)] and type(seen[0]) is str


def test_unknown_frame_fails_at_first_use(library_model):
    solver = CorvixIKSolver(str(URDF), left_ee_frame="no_such_frame")
    assert solver.left_ee_id == library_model.nframes
    with pytest.raises(IndexError):
        solver.get_end_effector_transforms()


# ------------------------------------------- embeddings, poses, kinematics

def test_full_configuration(solver):
    q = np.arange(14) / 10
    full = solver._build_full_configuration(q)
    assert full.dtype == np.float64 and full.shape == (17,)
    assert full[[0, 1, 9]].tolist() == [1.0, 0.0, 0.0]
    assert full[solver.arm_q_indices].tolist() == q.tolist()
    assert solver._build_full_configuration(0.25)[solver.arm_q_indices].tolist() == [0.25] * 14
    assert full is not solver._neutral_q and solver._neutral_q[2] == 0.0
    for bad in (np.zeros(13), np.zeros((2, 7))):
        with pytest.raises(ValueError):
            solver._build_full_configuration(bad)


def test_full_velocity(solver):
    zero = solver._build_full_velocity()
    assert zero.tolist() == [0.0] * 16 and zero is not solver._zero_v
    assert solver._build_full_velocity() is not zero
    half = solver._build_full_velocity(0.5)
    assert half[solver.arm_v_indices].tolist() == [0.5] * 14 and half[[0, 8]].tolist() == [0.0, 0.0]
    with pytest.raises(ValueError):
        solver._build_full_velocity(np.zeros(7))


def test_to_se3():
    T = np.eye(4)
    T[:3, :3] = rot_z(0.3)
    T[:3, 3] = [0.1, -0.2, 0.3]
    for given in (T, T.tolist(), T.ravel().tolist()):
        M = CorvixIKSolver._to_se3(given)
        assert isinstance(M, pin.SE3) and np.array_equal(M.homogeneous, T)
    junk_bottom = T.copy()
    junk_bottom[3] = [9, 9, 9, 9]
    assert np.array_equal(CorvixIKSolver._to_se3(junk_bottom).homogeneous, T)
    skewed = T.copy()
    skewed[0, 0] = 2.0  # kept as given, not orthonormalised
    assert CorvixIKSolver._to_se3(skewed).rotation[0, 0] == 2.0
    with pytest.raises(ValueError):
        CorvixIKSolver._to_se3(np.zeros(15))


@pytest.mark.parametrize("q_arm", [
    np.zeros(14), Q_START, np.random.default_rng(3).uniform(-1.2, 0.15, 14), Q_START.reshape(2, 7), list(Q_START)])
def test_end_effector_poses_match_the_library(solver, library_model, q_arm):
    data = library_model.createData()
    pin.framesForwardKinematics(library_model, data, full_configuration(library_model, q_arm))
    left, right = solver.get_end_effector_transforms(q_arm)
    for pose, frame in ((left, LEFT_FRAME), (right, RIGHT_FRAME)):
        assert pose.dtype == np.float64 and pose.shape == (4, 4) and pose[3].tolist() == [0, 0, 0, 1]
        np.testing.assert_allclose(pose, data.oMf[library_model.getFrameId(frame)].homogeneous, rtol=0, atol=1e-14)


def test_end_effector_poses_default_to_q_last_and_are_new_arrays(solver):
    solver.q_last = Q_START.copy()
    left, right = solver.get_end_effector_transforms()
    assert np.array_equal(left, solver.get_end_effector_transforms(Q_START)[0])
    left[:] = 0.0
    assert solver.get_end_effector_transforms()[0][3, 3] == 1.0
    assert np.array_equal(solver.q_last, Q_START)
    with pytest.raises(ValueError):
        solver.get_end_effector_transforms(np.zeros(13))


# ---------------------------------------------- weighted error and Jacobian

def _library_error_and_jacobian(model, q_arm, left_target, right_target, weights):
    """The weighted error and Jacobian written out with the library's Python API."""
    data = model.createData()
    q_full = full_configuration(model, q_arm)
    pin.computeJointJacobians(model, data, q_full)
    pin.framesForwardKinematics(model, data, q_full)
    v_idx = [model.idx_vs[model.getJointId(n)] for n in ARM_NAMES]
    errors, jacobians = [], []
    for frame, target in ((LEFT_FRAME, left_target), (RIGHT_FRAME, right_target)):
        fid = model.getFrameId(frame)
        errors.append(pin.log6(data.oMf[fid].inverse() * target).vector)
        jacobians.append(pin.computeFrameJacobian(model, data, q_full, fid, pin.LOCAL)[:, v_idx])
    return weights * np.concatenate(errors), np.vstack(jacobians) * weights[:, None]


WEIGHTS = np.array([1.0] * 3 + [50.0] * 3 + [1.0] * 3 + [50.0] * 3)


def test_weighted_error_and_jacobian_match_the_library(solver, library_model):
    rng = np.random.default_rng(11)
    for _ in range(5):
        q = rng.uniform(-1.0, 0.15, 14)
        left, right = pin.SE3.Random(), pin.SE3.Random()
        error, jacobian = solver._weighted_error_and_jacobian(q, left, right)
        assert error.shape == (12,) and jacobian.shape == (12, 14)
        ref_error, ref_jacobian = _library_error_and_jacobian(library_model, q, left, right, WEIGHTS)
        np.testing.assert_allclose(error, ref_error, rtol=0, atol=1e-12)
        np.testing.assert_allclose(jacobian, ref_jacobian, rtol=0, atol=1e-12)


def test_solver_data_holds_every_frame_of_the_latest_configuration(solver, library_model):
    q = np.random.default_rng(5).uniform(-1.0, 0.15, 14)
    solver._weighted_error_and_jacobian(q, pin.SE3.Identity(), pin.SE3.Identity())
    data = library_model.createData()
    pin.framesForwardKinematics(library_model, data, full_configuration(library_model, q))
    for frame_id in range(library_model.nframes):
        np.testing.assert_allclose(solver.data.oMf[frame_id].homogeneous, data.oMf[frame_id].homogeneous,
                                   rtol=0, atol=1e-12)


def test_weighted_jacobian_is_the_derivative_of_the_weighted_error(solver):
    # At the target the derivative of log6(current⁻¹·target) is minus the frame Jacobian.
    left, right = (solver._to_se3(T) for T in solver.get_end_effector_transforms(Q_START))
    _, jacobian = solver._weighted_error_and_jacobian(Q_START, left, right)
    h = 1e-6
    for j in range(14):
        step = np.zeros(14)
        step[j] = h
        plus = solver._weighted_error_and_jacobian(Q_START + step, left, right)[0]
        minus = solver._weighted_error_and_jacobian(Q_START - step, left, right)[0]
        np.testing.assert_allclose((plus - minus) / (2 * h), -jacobian[:, j], rtol=0, atol=2e-7)
    assert not jacobian[:6, 7:].any() and not jacobian[6:, :7].any()


@pytest.mark.parametrize("left_move, right_move, entry, value", [
    (dict(translation=(0.001, 0, 0)), {}, 0, 0.001),         # linear: rotation_weight 1.0
    ({}, dict(z_angle=0.001), 11, 0.05),                      # angular: position_weight 50.0
])
def test_error_entries_and_weights(solver, left_move, right_move, entry, value):
    left, right = solver.get_end_effector_transforms(Q_START)
    error, _ = first_error(solver, Q_START, moved(left, local=True, **left_move), moved(right, local=True, **right_move))
    expected = np.zeros(12)
    expected[entry] = value
    np.testing.assert_allclose(error, expected, rtol=1e-6, atol=1e-12)
    solver.position_weight, solver.rotation_weight = 2.0, 3.0
    reweighted, _ = first_error(solver, Q_START, moved(left, local=True, **left_move), moved(right, local=True, **right_move))
    assert reweighted[entry] == pytest.approx(value * (3.0 if entry == 0 else 2.0 / 50.0), rel=1e-6)


# ------------------------------------------------------------------- solve

def _reachable_targets(solver, q_goal):
    return solver.get_end_effector_transforms(q_goal)


CONVERGING = {
    "left a few cm": lambda L, R: (moved(L, (0.03, 0.02, -0.01)), R),
    "both arms": lambda L, R: (moved(L, (-0.02, 0.0, 0.03)), moved(R, (0.0, 0.04, 0.0))),
    "turn and shift": lambda L, R: (moved(L, (0.01, 0, 0), z_angle=0.05, local=True), moved(R, z_angle=-0.08, local=True)),
}


@pytest.mark.parametrize("case", list(CONVERGING))
def test_solve_converges_and_agrees_with_the_plain_version(solver, case):
    left, right = CONVERGING[case](*solver.get_end_effector_transforms(Q_START))
    q, tau = solver.solve_ik(left, right, current_q=Q_START)
    for out in (q, tau):
        assert type(out) is np.ndarray and out.shape == (14,) and out.dtype == np.float64 and out.flags.c_contiguous
    error, _ = first_error(solver, q, left, right)
    assert np.linalg.norm(error) < solver.error_tolerance
    plain = baseline_ik.BaselineIKSolver(str(URDF))
    q_ref, tau_ref = plain.solve_ik(left, right, current_q=Q_START)
    np.testing.assert_allclose(q, q_ref, rtol=0, atol=1e-8)
    np.testing.assert_allclose(tau, tau_ref, rtol=0, atol=1e-8)


def test_solve_leaves_every_frame_of_the_last_evaluation_in_data(solver):
    # The same solve with the error method dispatched through Python, which
    # places every frame at each evaluation.
    dispatched = CorvixIKSolver(str(URDF))
    dispatched._weighted_error_and_jacobian = (
        lambda q, left, right: CorvixIKSolver._weighted_error_and_jacobian(dispatched, q, left, right))
    left, right = _reachable_targets(solver, Q_START + 0.05)
    for each in (solver, dispatched):
        each.solve_ik(left, right, current_q=Q_START)
    for frame_id in range(solver.model.nframes):
        assert np.array_equal(solver.data.oMf[frame_id].homogeneous, dispatched.data.oMf[frame_id].homogeneous)
    assert not np.array_equal(solver.data.oMf[5].homogeneous, np.eye(4))


class Counting(CorvixIKSolver):
    """Counts the methods a solve dispatches through the instance."""

    def __init__(self, *args, **kwargs):
        self.calls = {}
        super().__init__(*args, **kwargs)

    def _count(self, name):
        self.calls[name] = self.calls.get(name, 0) + 1

    def _weighted_error_and_jacobian(self, q_arm, left_target, right_target):
        self._count("error")
        return super()._weighted_error_and_jacobian(q_arm, left_target, right_target)


def test_reached_target_takes_no_step_and_no_clip():
    solver = Counting(str(URDF))
    start = Q_START.copy()
    start[3] = 1.0  # above the joint's upper limit of 0.2
    left, right = solver.get_end_effector_transforms(start)
    q, _ = solver.solve_ik(left, right, current_q=start)
    assert solver.calls == {"error": 1}
    assert np.array_equal(q, start)


def test_unreachable_target_takes_every_step_within_the_limits(solver):
    counting = Counting(str(URDF))
    left, right = solver.get_end_effector_transforms(Q_START)
    far_left = moved(left, (2.0, 1.0, 0.5))
    q_fast, tau_fast = solver.solve_ik(far_left, right, current_q=Q_START)
    q_counted, tau_counted = counting.solve_ik(far_left, right, current_q=Q_START)
    assert counting.calls == {"error": 30}
    # The C++ loop and the loop through the Python method take the same steps.
    assert np.array_equal(q_fast, q_counted) and np.array_equal(tau_fast, tau_counted)
    assert np.all(q_fast >= solver.q_lower) and np.all(q_fast <= solver.q_upper)
    counting.max_iterations = 7
    counting.calls.clear()
    counting.solve_ik(far_left, right, current_q=Q_START)
    assert counting.calls == {"error": 7}


def test_error_exactly_at_the_tolerance_does_not_stop(solver):
    left, right = solver.get_end_effector_transforms(Q_START)
    left = moved(left, (0.001, 0, 0), local=True)
    norm = np.linalg.norm(first_error(solver, Q_START, left, right)[0])
    solver.error_tolerance = np.nextafter(norm, np.inf)
    assert np.array_equal(solver.solve_ik(left, right, current_q=Q_START)[0], Q_START)
    solver.reset()
    solver.error_tolerance = norm
    assert not np.array_equal(solver.solve_ik(left, right, current_q=Q_START)[0], Q_START)


def test_singular_normal_matrix_falls_back_to_least_squares():
    # On the link-6 frames joint 7 of each arm moves nothing, so its Jacobian
    # column is exactly zero; without damping the normal matrix is singular.
    frames = dict(left_ee_frame="corvix_left_link6", right_ee_frame="corvix_right_link6")
    solver = CorvixIKSolver(str(URDF), **frames)
    plain = baseline_ik.BaselineIKSolver(str(URDF), **frames)
    solver.damping = plain.damping = 0.0
    left, right = solver.get_end_effector_transforms(Q_START)
    left, right = moved(left, (0.02, 0.0, 0.01)), moved(right, (0.0, -0.02, 0.0))
    q, tau = solver.solve_ik(left, right, current_q=Q_START)
    q_ref, tau_ref = plain.solve_ik(left, right, current_q=Q_START)
    assert plain.least_squares_steps > 0  # NumPy found it singular as well
    assert q[6] == pytest.approx(Q_START[6], abs=1e-12) and q[13] == pytest.approx(Q_START[13], abs=1e-12)
    np.testing.assert_allclose(q, q_ref, rtol=0, atol=1e-8)
    np.testing.assert_allclose(tau, tau_ref, rtol=0, atol=1e-8)


def _solve_inputs(solver, count):
    left, right = solver.get_end_effector_transforms(Q_START)
    return [(moved(left, (0.01 * k, -0.005 * k, 0.0)), moved(right, (0.0, 0.01 * k, 0.005 * k)), Q_START + 0.02 * k)
            for k in range(count)]


def test_output_filters_average_the_unfiltered_solutions(solver, library_model):
    unfiltered = CorvixIKSolver(str(URDF))
    results, raw = [], []
    for left, right, start in _solve_inputs(solver, 6):
        results.append(solver.solve_ik(left, right, current_q=start))
        unfiltered.reset()
        raw.append(unfiltered.solve_ik(left, right, current_q=start)[0])
        assert np.array_equal(solver.q_last, results[-1][0]) and solver.q_last is not results[-1][0]
    # The torques enter their filter computed at each solve's filtered positions.
    data = library_model.createData()
    torques = [pin.rnea(library_model, data, full_configuration(library_model, q), np.zeros(16), np.zeros(16))
               [solver.arm_v_indices] for q, _ in results]
    weights = (0.4, 0.3, 0.2, 0.1)
    for k in range(3):
        assert np.array_equal(results[k][0], raw[k])
        np.testing.assert_allclose(results[k][1], torques[k], rtol=0, atol=1e-12)
    for k in range(3, 6):
        np.testing.assert_allclose(results[k][0], sum(w * raw[k - i] for i, w in enumerate(weights)), rtol=0, atol=1e-13)
        np.testing.assert_allclose(results[k][1], sum(w * torques[k - i] for i, w in enumerate(weights)),
                                   rtol=0, atol=1e-12)
    solver.reset()
    assert solver.q_last.tolist() == [0.0] * 14
    left, right, start = _solve_inputs(solver, 4)[3]
    assert np.array_equal(solver.solve_ik(left, right, current_q=start)[0], raw[3])


def test_start_configuration(solver):
    left, right, _ = _solve_inputs(solver, 2)[1]
    chained = CorvixIKSolver(str(URDF))
    first = solver.solve_ik(left, right)
    second = solver.solve_ik(left, right)
    chained.solve_ik(left, right)
    assert np.array_equal(second[0], chained.solve_ik(left, right, current_q=first[0])[0])
    given = Q_START.reshape(2, 7).copy()
    for current_q, like in ((given, Q_START), (list(Q_START), Q_START), (Q_START[:7], None)):
        a, b = CorvixIKSolver(str(URDF)), CorvixIKSolver(str(URDF))
        a.q_last = b.q_last = np.full(14, 0.1)
        result = a.solve_ik(left, right, current_q=current_q)[0]
        expected = b.solve_ik(left, right, current_q=like)[0]
        assert np.array_equal(result, expected)
    assert np.array_equal(given, Q_START.reshape(2, 7))


def test_feed_forward_torques_by_inverse_dynamics(solver, library_model):
    left, right, start = _solve_inputs(solver, 3)[2]
    dq = np.linspace(-0.5, 0.5, 14)
    for current_dq in (None, dq):
        solver.reset()
        q, tau = solver.solve_ik(left, right, current_q=start, current_dq=current_dq)
        v = np.zeros(16)
        if current_dq is not None:
            v[solver.arm_v_indices] = current_dq
        data = library_model.createData()
        tau_full = pin.rnea(library_model, data, full_configuration(library_model, q), v, np.zeros(16))
        np.testing.assert_allclose(tau, tau_full[solver.arm_v_indices], rtol=0, atol=1e-12)
        assert np.abs(tau).max() > 0.1


def test_velocities_that_do_not_fit_fail_after_the_position_filter(solver):
    left, right = solver.get_end_effector_transforms(Q_START)
    with pytest.raises(ValueError):
        solver.solve_ik(moved(left, (0.01, 0, 0)), right, current_q=Q_START, current_dq=np.zeros(7))
    assert len(solver.q_filter.buffer) == 1 and solver.tauff_filter.buffer == []
    assert np.array_equal(solver.q_last, solver.q_filter.buffer[0])


@pytest.mark.parametrize("bad", ["left", "right"])
def test_target_without_sixteen_numbers_changes_nothing(solver, bad):
    targets = dict(left_wrist=np.eye(4), right_wrist=np.eye(4))
    targets[f"{bad}_wrist"] = np.zeros(12)
    with pytest.raises(ValueError):
        solver.solve_ik(**targets)
    assert solver.q_filter.buffer == [] and solver.tauff_filter.buffer == []
    assert solver.q_last.tolist() == [0.0] * 14


@pytest.mark.parametrize("name, value", [
    ("max_iterations", 1), ("damping", 0.05), ("step_size", 1.0), ("rotation_weight", 4.0),
    ("position_weight", 10.0), ("error_tolerance", 0.01), ("q_upper", np.full(14, 0.05)), ("q_lower", -0.1),
])
def test_attributes_are_read_at_each_solve(solver, name, value):
    plain = baseline_ik.BaselineIKSolver(str(URDF))
    left, right = CONVERGING["both arms"](*solver.get_end_effector_transforms(Q_START))
    setattr(solver, name, value)
    setattr(plain, name, value)
    q, tau = solver.solve_ik(left, right, current_q=Q_START)
    q_ref, tau_ref = plain.solve_ik(left, right, current_q=Q_START)
    np.testing.assert_allclose(q, q_ref, rtol=0, atol=1e-7)
    np.testing.assert_allclose(tau, tau_ref, rtol=0, atol=1e-7)


def test_replaced_methods_are_called_through_the_instance(solver):
    calls = []

    class Replacing(CorvixIKSolver):
        def _build_full_configuration(self, q_arm):
            calls.append("configuration")
            return super()._build_full_configuration(q_arm)

        def _build_full_velocity(self, dq_arm=None):
            calls.append("velocity")
            return super()._build_full_velocity(dq_arm)

        @staticmethod
        def _to_se3(transform):
            calls.append("se3")
            return CorvixIKSolver._to_se3(transform)

    replacing = Replacing(str(URDF))
    left, right = CONVERGING["both arms"](*solver.get_end_effector_transforms(Q_START))
    expected = solver.solve_ik(left, right, current_q=Q_START)
    result = replacing.solve_ik(left, right, current_q=Q_START)
    assert all(np.array_equal(a, b) for a, b in zip(result, expected))
    evaluations = calls.count("configuration") - 1  # one more for the torques
    assert calls[:2] == ["se3", "se3"] and calls[-2:] == ["configuration", "velocity"]
    assert 1 < evaluations < 30
    calls.clear()
    replacing.get_end_effector_transforms(Q_START)
    assert calls == ["configuration"]


def test_replacements_on_the_instance_and_of_the_filters(solver):
    left, right = CONVERGING["left a few cm"](*solver.get_end_effector_transforms(Q_START))
    seen = []
    own = solver._weighted_error_and_jacobian

    def spy(q_arm, left_target, right_target):
        seen.append(q_arm.copy())
        return own(q_arm, left_target, right_target)

    class Halving:
        def filter(self, data):
            return np.asarray(data) / 2

    solver._weighted_error_and_jacobian = spy
    solver.q_filter = Halving()
    reference = CorvixIKSolver(str(URDF))
    q, _ = solver.solve_ik(left, right, current_q=Q_START)
    q_ref, _ = reference.solve_ik(left, right, current_q=Q_START)
    assert np.array_equal(seen[0], Q_START) and len(seen) > 1
    assert np.array_equal(q, q_ref / 2) and np.array_equal(solver.q_last, q)


def _replace(where, cls, instance, name, function, monkeypatch):
    """Puts function in place of cls.name on the instance, in a subclass or on the class itself."""
    if where == "instance":
        setattr(instance, name, function.__get__(instance))
    elif where == "class":
        monkeypatch.setattr(cls, name, function)
    else:
        instance.__class__ = type("Sub", (cls,), {name: function})


@pytest.mark.parametrize("where", ["instance", "subclass", "class"])
def test_step_and_filter_replacements_are_obeyed_wherever_they_live(solver, library_model, where, monkeypatch):
    left, right = CONVERGING["both arms"](*solver.get_end_effector_transforms(Q_START))
    expected = CorvixIKSolver(str(URDF)).solve_ik(left, right, current_q=Q_START)
    own_error = CorvixIKSolver._weighted_error_and_jacobian
    own_filter = WeightedMovingFilter.filter
    calls = []

    def error(self, q_arm, left_target, right_target):
        calls.append("error")
        return own_error(self, q_arm, left_target, right_target)

    def halving(self, data):
        calls.append("filter")
        return own_filter(self, data) / 2

    _replace(where, CorvixIKSolver, solver, "_weighted_error_and_jacobian", error, monkeypatch)
    _replace(where, WeightedMovingFilter, solver.q_filter, "filter", halving, monkeypatch)
    q, tau = solver.solve_ik(left, right, current_q=Q_START)
    assert 1 < calls.count("error") < 30
    assert np.array_equal(q, expected[0] / 2) and np.array_equal(solver.q_last, q)
    # Replaced on the class, it halves the torques too: both filters are of that class.
    assert calls.count("filter") == (2 if where == "class" else 1)
    gravity = pin.rnea(library_model, library_model.createData(), full_configuration(library_model, q), np.zeros(16),
                       np.zeros(16))[solver.arm_v_indices]
    np.testing.assert_allclose(tau, gravity / 2 if where == "class" else gravity, rtol=0, atol=1e-12)


@pytest.mark.parametrize("name, value", [("q_upper", np.full(14, 0.25)), ("step_size", 0.9), ("damping", 0.5)])
@pytest.mark.parametrize("step", ["error", "configuration"])
def test_settings_changed_by_host_code_in_the_loop_apply_from_the_next_step(name, value, step):
    # The host's code runs at each evaluation; what it changes counts, as in the plain solver.
    def changing(base, method):
        def replacement(self, *args):
            result = getattr(base, method)(self, *args)
            self.evaluations_seen = getattr(self, "evaluations_seen", 0) + 1
            if self.evaluations_seen == 2:
                setattr(self, name, value)
            return result
        return replacement

    method = "_weighted_error_and_jacobian" if step == "error" else "_build_full_configuration"
    ours = type("Ours", (CorvixIKSolver,), {method: changing(CorvixIKSolver, method)})(str(URDF))
    plain = type("Plain", (baseline_ik.BaselineIKSolver,), {method: changing(baseline_ik.BaselineIKSolver, method)})(
        str(URDF))
    left, right = CONVERGING["both arms"](*CorvixIKSolver(str(URDF)).get_end_effector_transforms(Q_START))
    q, tau = ours.solve_ik(left, right, current_q=Q_START)
    q_ref, tau_ref = plain.solve_ik(left, right, current_q=Q_START)
    assert getattr(ours, name) is value
    np.testing.assert_allclose(q, q_ref, rtol=0, atol=1e-8)
    np.testing.assert_allclose(tau, tau_ref, rtol=0, atol=1e-8)


# -------------------------------------------------------- non-finite input

def _poison(array, index, value):
    array = np.array(array, dtype=float)
    array[index] = value
    return array


@pytest.mark.parametrize("argument, index, value, message", [
    ("left_wrist", (0, 3), np.nan, "left_wrist"),
    ("left_wrist", (1, 1), np.inf, "left_wrist"),
    ("right_wrist", (2, 0), -np.inf, "right_wrist"),
    ("current_q", 4, np.nan, "current_q"),
    ("current_q", 13, np.inf, "current_q"),
    ("current_dq", 0, np.nan, "current_dq"),
])
def test_non_finite_input_is_refused_before_any_state_changes(solver, argument, index, value, message):
    left, right = solver.get_end_effector_transforms(Q_START)
    solver.solve_ik(moved(left, (0.01, 0, 0)), right, current_q=Q_START)
    state = (solver.q_last.copy(), len(solver.q_filter.buffer), len(solver.tauff_filter.buffer))
    arguments = dict(left_wrist=left, right_wrist=right, current_q=Q_START, current_dq=np.zeros(14))
    arguments[argument] = _poison(arguments[argument], index, value)
    with pytest.raises(ValueError, match=message):
        solver.solve_ik(**arguments)
    assert np.array_equal(solver.q_last, state[0])
    assert (len(solver.q_filter.buffer), len(solver.tauff_filter.buffer)) == state[1:]
    assert np.isfinite(solver.solve_ik(left, right, current_q=Q_START)[0]).all()


def test_non_finite_values_that_are_not_read_are_accepted(solver):
    left, right = solver.get_end_effector_transforms(Q_START)
    q, _ = solver.solve_ik(_poison(left, (3, 0), np.nan), right, current_q=np.full(7, np.nan))
    assert np.isfinite(q).all()


@pytest.mark.parametrize("cls, name, signature", [
    (WeightedMovingFilter, "__init__", "(self, weights, dim)"),
    (WeightedMovingFilter, "filter", "(self, data)"),
    (WeightedMovingFilter, "reset", "(self)"),
    (CorvixIKSolver, "__init__",
     "(self, urdf_path, left_ee_frame='corvix_left_link7_pico', right_ee_frame='corvix_right_link7_pico')"),
    (CorvixIKSolver, "_build_robot_wrapper", "(urdf_path)"),
    (CorvixIKSolver, "_build_full_configuration", "(self, q_arm)"),
    (CorvixIKSolver, "_build_full_velocity", "(self, dq_arm=None)"),
    (CorvixIKSolver, "_to_se3", "(transform)"),
    (CorvixIKSolver, "get_end_effector_transforms", "(self, q_arm=None)"),
    (CorvixIKSolver, "reset", "(self)"),
    (CorvixIKSolver, "_weighted_error_and_jacobian", "(self, q_arm, left_target, right_target)"),
    (CorvixIKSolver, "solve_ik", "(self, left_wrist, right_wrist, current_q=None, current_dq=None)"),
])
def test_signatures(cls, name, signature):
    assert str(inspect.signature(getattr(cls, name))) == signature


# --------------------------------------------------- results that are not finite

def _solver_state(solver):
    return (solver.q_last, solver.q_last.copy(), [b.copy() for b in solver.q_filter.buffer],
            [b.copy() for b in solver.tauff_filter.buffer])


def _assert_state_is(solver, state):
    q_last, values, q_samples, tau_samples = state
    assert solver.q_last is q_last and np.array_equal(solver.q_last, values)
    for buffer, saved in ((solver.q_filter.buffer, q_samples), (solver.tauff_filter.buffer, tau_samples)):
        assert len(buffer) == len(saved) and all(np.array_equal(a, b) for a, b in zip(buffer, saved))


NOT_FINITE = {
    # name: (change to the arguments, change to the solver, text of the refusal)
    "every target entry 1e308": (dict(left_wrist=np.full((4, 4), 1e308), right_wrist=np.full((4, 4), 1e308)), {},
                                 "joint positions"),
    "left translation 1e308": (dict(left_wrist="far"), {}, "joint positions"),
    "NaN damping": ({}, dict(damping=np.nan), "joint positions"),
    "infinite damping": ({}, dict(damping=np.inf), "joint positions"),
    "velocities of 1e200": (dict(current_dq=np.full(14, 1e200)), {}, "torques"),
}


@pytest.mark.parametrize("case", list(NOT_FINITE))
@pytest.mark.parametrize("earlier_solves", [1, 4])
def test_solve_with_a_result_that_is_not_finite_is_refused_and_changes_nothing(solver, case, earlier_solves):
    twin = CorvixIKSolver(str(URDF))
    inputs = _solve_inputs(solver, earlier_solves + 1)
    for each in (solver, twin):
        for left, right, start in inputs[:earlier_solves]:
            each.solve_ik(left, right, current_q=start)
    state = _solver_state(solver)
    argument_changes, solver_changes, text = NOT_FINITE[case]
    left, right, start = inputs[-1]
    arguments = {**dict(left_wrist=left, right_wrist=right, current_q=start), **argument_changes}
    if isinstance(arguments["left_wrist"], str):
        arguments["left_wrist"] = left.copy()
        arguments["left_wrist"][:3, 3] = 1e308
    for name, value in solver_changes.items():
        setattr(solver, name, value)
    with pytest.raises(ValueError, match=f"solve_ik: the .*{text} are not finite.*left as it was"):
        solver.solve_ik(**arguments)
    _assert_state_is(solver, state)
    for name in solver_changes:
        setattr(solver, name, getattr(twin, name))
    # The next solve goes on as if the refused one had never been asked for.
    for result, expected in zip(solver.solve_ik(left, right, current_q=start), twin.solve_ik(left, right, current_q=start)):
        assert np.isfinite(result).all() and np.array_equal(result, expected)


@pytest.mark.parametrize("damping", [np.nan, np.inf])
def test_non_finite_damping_is_harmless_when_no_step_is_taken(solver, damping):
    solver.damping = damping
    left, right = solver.get_end_effector_transforms(Q_START)
    q, tau = solver.solve_ik(left, right, current_q=Q_START)
    assert np.array_equal(q, Q_START) and np.isfinite(tau).all()


def test_refused_torques_put_back_a_replaced_q_last_and_a_filters_samples(solver):
    # Only our own filters' samples are put back; the solver's q_last always.
    left, right, start = _solve_inputs(solver, 1)[0]
    solver.q_last = np.full(14, 0.1)
    replaced = solver.q_last
    solver.q_filter.buffer = [np.ones(14)]
    kept = solver.q_filter.buffer
    with pytest.raises(ValueError, match="torques"):
        solver.solve_ik(left, right, current_q=start, current_dq=np.full(14, -1e200))
    assert solver.q_last is replaced and solver.q_filter.buffer is kept and len(kept) == 1
    assert np.array_equal(kept[0], np.ones(14)) and solver.tauff_filter.buffer == []


# --------------------------------------------------------- interrupted solves

class HostStop(Exception):
    pass


def _host_handler(signum, frame):
    raise HostStop


@pytest.fixture
def sigint_soon():
    """Arms a SIGINT that the process raises at itself a little later, with the
    given handler. The timer is the kernel's: it fires while a solve holds the
    interpreter, where no Python thread could run."""
    previous = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGALRM)}
    signal.signal(signal.SIGALRM, lambda signum, frame: signal.raise_signal(signal.SIGINT))

    def arm(sigint_handler):
        signal.signal(signal.SIGINT, sigint_handler)
        signal.setitimer(signal.ITIMER_REAL, 0.05)

    yield arm
    signal.setitimer(signal.ITIMER_REAL, 0)
    for signum, handler in previous.items():
        signal.signal(signum, handler)


def _own_method_as_host_code(name):
    # A replacement that runs no Python code of its own, so that only the
    # solver's loop can notice the signal.
    return lambda solver: setattr(solver, name, functools.partial(getattr(CorvixIKSolver, name), solver))


LOOP_PATHS = {
    "own steps": lambda solver: None,
    "error method replaced": _own_method_as_host_code("_weighted_error_and_jacobian"),
    "configuration method replaced": _own_method_as_host_code("_build_full_configuration"),
}


@pytest.mark.parametrize("path", list(LOOP_PATHS))
@pytest.mark.parametrize("handler, raised", [(signal.default_int_handler, KeyboardInterrupt), (_host_handler, HostStop)])
def test_signal_during_a_long_solve_ends_it_and_changes_nothing(solver, sigint_soon, path, handler, raised):
    twin = CorvixIKSolver(str(URDF))
    inputs = _solve_inputs(solver, 5)
    for each in (solver, twin):
        for left, right, start in inputs[:4]:
            each.solve_ik(left, right, current_q=start)
    LOOP_PATHS[path](solver)
    left, right = solver.get_end_effector_transforms(Q_START)
    far_left = moved(left, (2.0, 1.0, 0.5))  # out of reach: every iteration is taken
    solver.max_iterations = 10 ** 6
    state, data = _solver_state(solver), solver.data.copy()
    sigint_soon(handler)
    with pytest.raises(raised):
        solver.solve_ik(far_left, right, current_q=Q_START)
    _assert_state_is(solver, state)
    assert solver.data == data
    # The next solve goes on as if the interrupted one had never been asked for.
    solver.max_iterations = twin.max_iterations
    left, right, start = inputs[-1]
    for result, expected in zip(solver.solve_ik(left, right, current_q=start), twin.solve_ik(left, right, current_q=start)):
        assert np.array_equal(result, expected)


def _host_method_failing_at(name, call, error):
    """A plain Python replacement of the solver's own method that fails with
    `error` at its call number `call`, after earlier calls changed the data."""
    def install(solver):
        own, calls = getattr(CorvixIKSolver, name), []

        def method(*args):
            calls.append(args)
            if len(calls) == call:
                raise error
            return own(solver, *args)

        setattr(solver, name, method)
    return install


# Ways out of a long solve by an exception other than the loop's own signal check.
LONG_SOLVE_WAYS_OUT = {
    "Ctrl-C in host configuration code": (_host_method_failing_at("_build_full_configuration", 300,
                                                                  KeyboardInterrupt()), {}, KeyboardInterrupt),
    "error in host error code": (_host_method_failing_at("_weighted_error_and_jacobian", 300, HostStop()), {},
                                 HostStop),
    "torques refused as not finite": (lambda solver: None, {"current_dq": np.full(14, -1e200)}, ValueError),
}


@pytest.mark.parametrize("way_out", list(LONG_SOLVE_WAYS_OUT))
def test_every_exception_out_of_a_long_solve_puts_its_data_back(solver, way_out):
    install, arguments, raised = LONG_SOLVE_WAYS_OUT[way_out]
    for left, right, start in _solve_inputs(solver, 2):
        solver.solve_ik(left, right, current_q=start)
    install(solver)
    left, right = solver.get_end_effector_transforms(Q_START)
    solver.max_iterations = 1000
    state, data = _solver_state(solver), solver.data.copy()
    with pytest.raises(raised):
        solver.solve_ik(moved(left, (2.0, 1.0, 0.5)), right, current_q=Q_START, **arguments)
    assert solver.data == data
    _assert_state_is(solver, state)


# ------------------------------------------------- integers beyond 64 bits

HUGE = 2 ** 70


@pytest.mark.parametrize("name, value, error, text", [
    ("max_iterations", HUGE, OverflowError, f"max_iterations {HUGE} is too large"),
    ("max_iterations", 30.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("left_ee_id", HUGE, IndexError, f"left_ee_id {HUGE} is out of range"),
    ("right_ee_id", -HUGE, IndexError, f"right_ee_id {-HUGE} is out of range"),
    ("arm_v_indices", [HUGE] * 14, IndexError, "arm_v_indices must be 14 integer indices"),
])
def test_solver_integers_out_of_range_are_refused_clearly(solver, name, value, error, text):
    left, right = CONVERGING["both arms"](*solver.get_end_effector_transforms(Q_START))
    setattr(solver, name, value)
    with pytest.raises(error, match=text):
        solver.solve_ik(left, right, current_q=Q_START)
    assert solver.q_filter.buffer == [] and solver.q_last.tolist() == [0.0] * 14


@pytest.mark.parametrize("name, value, start", [
    ("max_iterations", -HUGE, "given"), ("max_iterations", 0, "given"), ("nq", HUGE, "q_last")])
def test_solver_integers_out_of_range_that_python_accepts(solver, name, value, start):
    # No iteration for a count below zero, as range() has none; an nq that no
    # current_q matches makes the solve start from q_last.
    left, right = CONVERGING["both arms"](*solver.get_end_effector_transforms(Q_START))
    setattr(solver, name, value)
    q, _ = solver.solve_ik(left, right, current_q=Q_START)
    if start == "given":
        assert np.array_equal(q, Q_START)
    else:
        assert np.array_equal(q, CorvixIKSolver(str(URDF)).solve_ik(left, right)[0])


@pytest.mark.parametrize("dim, error, text", [
    (HUGE, ValueError, "Maximum allowed dimension exceeded"),
    (-HUGE, ValueError, "Maximum allowed dimension exceeded"),
    (-1, ValueError, "negative dimensions are not allowed"),
    ((HUGE, 1), ValueError, "Maximum allowed dimension exceeded"),
])
def test_filter_dim_out_of_range_gives_numpys_error(dim, error, text):
    f = WeightedMovingFilter([1.0], dim)
    assert f.dim == dim
    with pytest.raises(error, match=text):
        f.filter([1.0])


@pytest.mark.parametrize("window_size, passes_through", [(HUGE, True), (2.5, True), (1.0, False)])
def test_filter_window_size_compared_as_python_compares(window_size, passes_through):
    f = WeightedMovingFilter([1.0], 1)
    f.window_size = window_size
    sample = np.array([3.0])
    out = f.filter(sample)
    assert (out is sample) == passes_through and out.tolist() == [3.0]
