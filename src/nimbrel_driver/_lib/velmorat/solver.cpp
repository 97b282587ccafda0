// The solver's state lives in instance attributes that the host may read and
// replace; every method reads them anew. The rigid-body model and its data are
// the host's pinocchio objects, reached in C++ through the library's own
// boost.python bindings without a copy. Methods that a solve dispatches
// through the instance are looked up once per solve: the C++ step runs unless
// the host replaced one, in which case the host's method is called.
#include <boost/python.hpp>

#include "solver.hpp"

#include <pybind11/numpy.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "arrays.hpp"
#include "names.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "nimbrel/teleop/arm_ik.hpp"
#include "nimbrel/teleop/filter.hpp"

namespace nimbrel::velmorat {

namespace bp = boost::python;
namespace io = nimbrel::interop;

namespace {

using io::checked;
using io::real_number;

constexpr const char* kPackageDirectoryName = "corvix_description";
constexpr const char* kDefaultLeftFrame = "corvix_left_link7_pico";
constexpr const char* kDefaultRightFrame = "corvix_right_link7_pico";

struct SolverConstant {
    const char* name;
    double value;
    bool is_int;
};
constexpr SolverConstant kSolverConstants[] = {
    {"max_iterations", 30, true}, {"position_weight", 50.0, false}, {"rotation_weight", 1.0, false},
    {"damping", 1e-4, false},     {"step_size", 0.5, false},        {"error_tolerance", 1e-4, false},
};

// A solve holds the interpreter, so the loop itself looks for Ctrl-C: once in
// so many rounds (about half a millisecond apart in C++), which a usual solve
// of a few dozen rounds never reaches.
constexpr long long kSignalCheckRounds = 256;

constexpr const char* kPositionsNotFinite =
    "solve_ik: the joint positions are not finite (targets or settings out of range); "
    "the solver is left as it was";
constexpr const char* kTorquesNotFinite =
    "solve_ik: the feed-forward torques are not finite (velocities out of range); the solver is left as it was";

// The module's names, and the services and own functions the solver uses.
struct Solver : Names {
    py::module_ module;
    py::object np_array, np_asarray, np_zeros, np_float64, np_int64, path_class;
    std::shared_ptr<const FilterClass> filters;
    // The class's own functions, to tell them from a replacement.
    py::object own_full_configuration, own_full_velocity, own_to_se3, own_error_and_jacobian;
};

// ---------------------------------------------------------------- conversions

// max_iterations as the host's range() takes it: an int (operator.index);
// below zero no iteration; beyond 64 bits refused with a clear text.
long long iteration_count(py::handle value) {
    const py::object index = checked(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0) return 0;
    if (overflow > 0) {
        raise_error(PyExc_OverflowError,
                    "max_iterations " + py::str(index).cast<std::string>() + " is too large (at most 2**63 - 1)");
    }
    return count;
}

// Arm indices into a vector of `size` entries, as NumPy's integer indexing
// takes them (negative from the end); nullopt for anything else.
std::optional<std::array<Eigen::Index, tele::kArmJointCount>> arm_indices(const Solver& n, py::handle value,
                                                                          Eigen::Index size) {
    py::array_t<std::int64_t> as_int;
    if (py::isinstance<py::array_t<std::int64_t>>(value)) {
        as_int = py::reinterpret_borrow<py::array_t<std::int64_t>>(value);
    } else {
        py::array a = n.np_asarray(value);
        const char kind = a.dtype().kind();
        if (kind != 'i' && kind != 'u') return std::nullopt;
        as_int = n.np_asarray(a, py::arg("dtype") = n.np_int64);
    }
    if (as_int.ndim() != 1 || as_int.size() != tele::kArmJointCount) return std::nullopt;
    auto view = as_int.unchecked<1>();
    std::array<Eigen::Index, tele::kArmJointCount> out{};
    for (int i = 0; i < tele::kArmJointCount; ++i) {
        std::int64_t index = view(i);
        if (index < 0) index += size;
        if (index < 0 || index >= size) return std::nullopt;
        out[i] = static_cast<Eigen::Index>(index);
    }
    return out;
}

Eigen::VectorXd full_vector(py::handle value) {
    const Float64 a = c_float64(value);
    return Eigen::Map<const Eigen::VectorXd>(a.data(), a.size());
}

// ------------------------------------------------------- rigid-body objects

template <class T>
T* library_object(py::handle value) {
    bp::extract<T&> extracted(value.ptr());
    if (!extracted.check()) return nullptr;
    return &extracted();
}

py::object to_host(const tele::SE3& pose) {
    bp::object converted(pose);
    return py::reinterpret_borrow<py::object>(converted.ptr());
}

using RowMajor4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
using RowMajorJacobian = Eigen::Matrix<double, tele::kTaskSize, tele::kArmJointCount, Eigen::RowMajor>;

py::array_t<double> pose_matrix(const tele::SE3& pose) {
    py::array_t<double> out({4, 4});
    Eigen::Map<RowMajor4>(out.mutable_data()) = pose.toHomogeneousMatrix();
    return out;
}

// The solver's model and data, kept alive while C++ holds references into them.
struct RigidBody {
    py::object model_object, data_object;
    const tele::Model* model = nullptr;
    tele::Data* data = nullptr;

    RigidBody(const Solver& n, py::handle self)
        : model_object(self.attr(n.model)), data_object(self.attr(n.data)) {
        model = library_object<tele::Model>(model_object);
        if (model == nullptr) raise_error(PyExc_TypeError, "model must be a pinocchio.Model");
        data = library_object<tele::Data>(data_object);
        if (data == nullptr) raise_error(PyExc_TypeError, "data must be a pinocchio.Data");
        if (!tele::data_fits_model(*model, *data)) raise_error(PyExc_ValueError, "data was not created by model");
    }
};

pinocchio::FrameIndex frame_id(py::handle self, const py::str& name, const tele::Model& model) {
    const py::object index = checked(PyNumber_Index(self.attr(name).ptr()));
    int overflow = 0;
    const long long id = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (id == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || id < 0 || id >= model.nframes) {
        raise_error(PyExc_IndexError, name.cast<std::string>() + " " + py::str(index).cast<std::string>() +
                                          " is out of range for a model of " + std::to_string(model.nframes) +
                                          " frames");
    }
    return static_cast<pinocchio::FrameIndex>(id);
}

std::array<Eigen::Index, tele::kArmJointCount> velocity_indices(const Solver& n, py::handle self,
                                                                const tele::Model& model) {
    auto indices = arm_indices(n, self.attr(n.arm_v_indices), model.nv);
    if (!indices) {
        raise_error(PyExc_IndexError, "arm_v_indices must be " + std::to_string(tele::kArmJointCount) +
                                          " integer indices below the model's nv of " + std::to_string(model.nv));
    }
    return *indices;
}

// What the C++ error and the torques need besides the configuration: model,
// data, arm columns and (for the error) the end-effector frames.
struct Kinematics {
    RigidBody rb;
    tele::ArmLayout layout;
    tele::IkWorkspace workspace;

    Kinematics(const Solver& n, py::handle self) : rb(n, self) {
        layout.v_index = velocity_indices(n, self, *rb.model);
    }

    void read_frames(const Solver& n, py::handle self) {
        layout.left_frame = frame_id(self, n.left_ee_id, *rb.model);
        layout.right_frame = frame_id(self, n.right_ee_id, *rb.model);
        workspace.prepare(*rb.model);
    }
};

// ----------------------------------------------------------- method dispatch

struct Method {
    py::object bound;
    bool own = false;
};

// `self.<name>`, and whether it still is the class's own C++ function (not
// one replaced on the instance, in a subclass or on the class).
Method method(py::handle self, const py::str& name, const py::object& own) {
    Method d;
    d.bound = self.attr(name);
    PyObject* p = d.bound.ptr();
    if (PyMethod_Check(p)) {
        d.own = PyMethod_GET_FUNCTION(p) == own.ptr() && PyMethod_GET_SELF(p) == self.ptr();
    } else {
        d.own = p == own.ptr();  // a static method comes back as the function itself
    }
    return d;
}

// ------------------------------------------------------------ construction

py::object build_robot_wrapper(const Solver& n, py::handle urdf_path) {
    if (!PyUnicode_CheckExact(urdf_path.ptr())) {
        raise_error(PyExc_TypeError, std::string("Argument 'urdf_path' has incorrect type (expected str, got ") +
                                         Py_TYPE(urdf_path.ptr())->tp_name + ")");
    }
    py::object urdf = n.path_class(urdf_path).attr("resolve")();
    py::object package_root = py::none();
    for (py::handle ancestor : urdf.attr("parents")) {
        if (py::str(ancestor.attr("name")).equal(py::str(kPackageDirectoryName))) {
            package_root = ancestor.attr("parent");
            break;
        }
    }
    // Looked up at each call, as the host's module global would be.
    py::object build = n.module.attr("RobotWrapper").attr("BuildFromURDF");
    if (!package_root.is_none()) {
        try {
            return build(py::str(urdf), py::str(package_root));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    return build(py::str(urdf));
}

void solver_init(const Solver& n, py::handle self, py::handle urdf_path, py::handle left_ee_frame,
                 py::handle right_ee_frame) {
    self.attr(n.urdf_path) = py::str(urdf_path);
    self.attr(n.left_ee_frame) = left_ee_frame;
    self.attr(n.right_ee_frame) = right_ee_frame;
    self.attr(n.robot) = self.attr(n.build_robot_wrapper)(self.attr(n.urdf_path));
    py::object model = self.attr(n.robot).attr(n.model);
    self.attr(n.model) = model;
    self.attr(n.data) = model.attr("createData")();

    py::list names, ids;
    for (const py::str& name : n.arm_joints) names.append(name);
    self.attr(n.arm_joint_names) = names;
    for (py::handle name : names) ids.append(model.attr("getJointId")(name));
    self.attr(n.arm_joint_ids) = ids;
    auto at_joints = [&](const char* table) {
        py::object source = model.attr(table);
        py::list entries;
        for (py::handle id : ids) entries.append(source[id]);
        return n.np_array(entries, py::arg("dtype") = n.np_int64);
    };
    self.attr(n.arm_q_indices) = at_joints("idx_qs");
    self.attr(n.arm_v_indices) = at_joints("idx_vs");
    self.attr(n.nq) = py::len(names);
    self.attr(n.left_ee_id) = model.attr("getFrameId")(left_ee_frame);
    self.attr(n.right_ee_id) = model.attr("getFrameId")(right_ee_frame);
    self.attr(n.neutral_q) =
        n.np_asarray(n.module.attr("pin").attr("neutral")(model), py::arg("dtype") = n.np_float64);
    self.attr(n.zero_v) = n.np_zeros(model.attr("nv"), py::arg("dtype") = n.np_float64);
    py::object q_indices = self.attr(n.arm_q_indices);
    auto limits = [&](const char* name) {
        return py::object(n.np_asarray(model.attr(name), py::arg("dtype") = n.np_float64)[q_indices]);
    };
    self.attr(n.q_lower) = limits("lowerPositionLimit");
    self.attr(n.q_upper) = limits("upperPositionLimit");
    for (const SolverConstant& c : kSolverConstants) {
        self.attr(c.name) = c.is_int ? py::object(py::int_(static_cast<long>(c.value))) : py::object(py::float_(c.value));
    }
    py::object filter_class = n.module.attr("WeightedMovingFilter");
    for (const py::str& name : {n.q_filter, n.tauff_filter}) {
        py::list weights;
        for (double w : tele::kOutputFilterWeights) weights.append(w);
        self.attr(name) = filter_class(py::arg("weights") = weights, py::arg("dim") = self.attr(n.nq));
    }
    self.attr(n.q_last) = self.attr(n.neutral_q)[q_indices].attr(n.copy)();
}

// --------------------------------------------- embeddings, poses, kinematics

// The default embeddings, with NumPy's own indexing rules and errors.
py::object host_full_configuration(const Solver& n, py::handle self, py::handle q_arm) {
    py::object q_full = n.np_array(self.attr(n.neutral_q), py::arg("dtype") = n.np_float64);
    q_full[self.attr(n.arm_q_indices)] = n.np_asarray(q_arm, py::arg("dtype") = n.np_float64);
    return q_full;
}

py::object host_full_velocity(const Solver& n, py::handle self, py::handle dq_arm) {
    py::object v_full = n.np_array(self.attr(n.zero_v), py::arg("dtype") = n.np_float64);
    if (!dq_arm.is_none()) v_full[self.attr(n.arm_v_indices)] = n.np_asarray(dq_arm, py::arg("dtype") = n.np_float64);
    return v_full;
}

tele::SE3 pose_from_matrix(const Solver& n, py::handle transform) {
    const Float64 a = c_float64(transform);
    if (a.size() != 16) {
        a.attr(n.reshape)(4, 4);  // raises NumPy's own error
        raise_error(PyExc_ValueError, "a pose needs 16 numbers");
    }
    const double* m = a.data();
    tele::SE3 pose;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) pose.rotation()(r, c) = m[4 * r + c];
        pose.translation()[r] = m[4 * r + 3];
    }
    return pose;
}

// How arm configurations become full ones: in C++ from `_neutral_q` and
// `arm_q_indices` read once, or through the instance's method when it was
// replaced or the attributes are not plain (NumPy then has its say).
class Configurations {
public:
    Configurations(const Solver& n, py::handle self) : n_(n), self_(self) {
        method_ = method(self, n.full_configuration, n.own_full_configuration);
        if (!method_.own) return;
        const Float64 neutral = c_float64(self.attr(n.neutral_q));
        if (neutral.ndim() != 1) return;
        neutral_ = Eigen::Map<const Eigen::VectorXd>(neutral.data(), neutral.size());
        if (auto indices = arm_indices(n, self.attr(n.arm_q_indices), neutral_.size())) {
            layout_.q_index = *indices;
            in_cpp_ = true;
        }
    }

    bool in_cpp() const { return in_cpp_; }

    void embed(const tele::ArmVector& q_arm, Eigen::VectorXd& q_full) const {
        tele::embed_arm_configuration(neutral_, layout_, q_arm, q_full);
    }

    // q_arm as the host passes it: any array-like.
    Eigen::VectorXd full(py::handle q_arm) const {
        if (in_cpp_) {
            const Float64 flat = c_float64(q_arm);
            if (flat.ndim() == 1 && flat.size() == tele::kArmJointCount) {
                Eigen::VectorXd q_full;
                embed(Eigen::Map<const tele::ArmVector>(flat.data()), q_full);
                return q_full;
            }
        }
        return full_vector(method_.own ? host_full_configuration(n_, self_, q_arm) : method_.bound(q_arm));
    }

private:
    const Solver& n_;
    py::handle self_;
    Method method_;
    bool in_cpp_ = false;
    Eigen::VectorXd neutral_;
    tele::ArmLayout layout_;
};

Eigen::VectorXd full_velocity(const Solver& n, py::handle self, py::handle dq_arm) {
    const Method m = method(self, n.full_velocity, n.own_full_velocity);
    if (!m.own) return full_vector(m.bound(dq_arm));
    const Float64 zero = c_float64(self.attr(n.zero_v));
    if (zero.ndim() == 1) {
        Eigen::VectorXd v_full = Eigen::Map<const Eigen::VectorXd>(zero.data(), zero.size());
        if (dq_arm.is_none()) return v_full;
        const Float64 dq = c_float64(dq_arm);
        const auto indices = arm_indices(n, self.attr(n.arm_v_indices), v_full.size());
        if (indices && dq.ndim() == 1 && dq.size() == tele::kArmJointCount) {
            for (int i = 0; i < tele::kArmJointCount; ++i) v_full[(*indices)[i]] = dq.data()[i];
            return v_full;
        }
    }
    return full_vector(host_full_velocity(n, self, dq_arm));
}

tele::TaskVector task_weights_of(const Solver& n, py::handle self) {
    return tele::task_weights(real_number(self.attr(n.position_weight)), real_number(self.attr(n.rotation_weight)));
}

void read_step_settings(const Solver& n, py::handle self, tele::SolveSettings& settings) {
    settings.damping = real_number(self.attr(n.damping));
    settings.step_size = real_number(self.attr(n.step_size));
    settings.error_tolerance = real_number(self.attr(n.error_tolerance));
    settings.lower = arm_vector(self.attr(n.q_lower), "q_lower", true);
    settings.upper = arm_vector(self.attr(n.q_upper), "q_upper", true);
}

const tele::SE3& target_pose(py::handle target, const char* name) {
    const auto* pose = library_object<tele::SE3>(target);
    if (pose == nullptr) raise_error(PyExc_TypeError, std::string(name) + " must be a pinocchio.SE3");
    return *pose;
}

py::tuple error_and_jacobian_result(const tele::TaskVector& error, const tele::TaskJacobian& jacobian) {
    py::array_t<double> j({tele::kTaskSize, tele::kArmJointCount});
    Eigen::Map<RowMajorJacobian>(j.mutable_data()) = jacobian;
    return py::make_tuple(new_vector(error.data(), tele::kTaskSize), j);
}

py::tuple weighted_error_and_jacobian(const Solver& n, py::handle self, py::handle q_arm, py::handle left_target,
                                      py::handle right_target) {
    const Eigen::VectorXd q_full = Configurations(n, self).full(q_arm);
    const tele::SE3& left = target_pose(left_target, "left_target");
    const tele::SE3& right = target_pose(right_target, "right_target");
    Kinematics k(n, self);
    k.read_frames(n, self);
    tele::TaskVector error;
    tele::TaskJacobian jacobian;
    tele::weighted_error_and_jacobian(*k.rb.model, *k.rb.data, q_full, k.layout, left, right, task_weights_of(n, self),
                                      k.workspace, error, jacobian);
    return error_and_jacobian_result(error, jacobian);
}

py::tuple end_effector_transforms(const Solver& n, py::handle self, py::handle q_arm) {
    py::object arm = q_arm.is_none() ? py::object(self.attr(n.q_last)) : py::reinterpret_borrow<py::object>(q_arm);
    const Eigen::VectorXd q_full = Configurations(n, self).full(flat_float64(arm));
    const RigidBody rb(n, self);
    tele::ArmLayout layout;
    layout.left_frame = frame_id(self, n.left_ee_id, *rb.model);
    layout.right_frame = frame_id(self, n.right_ee_id, *rb.model);
    const auto [left, right] = tele::end_effector_poses(*rb.model, *rb.data, q_full, layout);
    return py::make_tuple(pose_matrix(left), pose_matrix(right));
}

// ------------------------------------------------------------------- solve

// A target as `_to_se3` gives it: the C++ pose, and the host's object when
// one exists or is needed.
struct Target {
    py::object host;
    std::optional<tele::SE3> pose;
};

Target make_target(const Solver& n, const Method& to_se3, py::handle wrist) {
    Target t;
    if (to_se3.own) {
        t.pose = pose_from_matrix(n, wrist);
    } else {
        t.host = to_se3.bound(wrist);
        if (const auto* pose = library_object<tele::SE3>(t.host)) t.pose = *pose;
    }
    return t;
}

py::object host_target(Target& t) {
    if (!t.host) t.host = to_host(*t.pose);
    return t.host;
}

const tele::SE3& cpp_target(const Target& t, const char* name) {
    if (!t.pose) raise_error(PyExc_TypeError, std::string("_to_se3 must give a pinocchio.SE3 for ") + name);
    return *t.pose;
}

// Non-finite input would come back as a NaN joint target reported as a normal
// result and stay in the filters and q_last; refused before any state changes.
void refuse_non_finite(const Target& t, const char* name) {
    if (t.pose && !(t.pose->rotation().allFinite() && t.pose->translation().allFinite())) {
        raise_error(PyExc_ValueError, std::string(name) + " must be a finite pose");
    }
}

void refuse_non_finite_velocity(py::handle current_dq) {
    if (current_dq.is_none()) return;
    const Float64 dq = Float64::ensure(current_dq);
    if (!dq) {
        PyErr_Clear();
        return;  // not numbers: NumPy reports it where the velocities are used
    }
    if (!all_finite(dq.data(), dq.size())) {
        raise_error(PyExc_ValueError, "current_dq must hold finite joint velocities");
    }
}

tele::ArmVector start_configuration(const Solver& n, py::handle self, py::handle current_q) {
    if (!current_q.is_none()) {
        const Float64 given = flat_float64(current_q);
        const py::object nq = self.attr(n.nq);
        bool fits;
        if (PyLong_CheckExact(nq.ptr())) {
            int overflow = 0;
            fits = PyLong_AsLongLongAndOverflow(nq.ptr(), &overflow) == given.size() && overflow == 0;
        } else {
            fits = py::int_(given.size()).equal(nq);
        }
        if (fits) {
            const tele::ArmVector q = arm_vector(given, "current_q", false);
            if (!q.allFinite()) raise_error(PyExc_ValueError, "current_q must hold finite joint positions");
            return q;
        }
    }
    return arm_vector(self.attr(n.q_last), "q_last", false);
}

// The host's `_weighted_error_and_jacobian` at q, read into e and J.
void host_error_and_jacobian(const py::object& bound, const tele::ArmVector& q, const py::object& left,
                             const py::object& right, tele::TaskVector& e, tele::TaskJacobian& J) {
    py::tuple result = bound(new_vector(q.data(), tele::kArmJointCount), left, right);
    if (result.size() != 2) raise_error(PyExc_ValueError, "_weighted_error_and_jacobian must give two arrays");
    const Float64 error = c_float64(result[0]);
    const Float64 jacobian = c_float64(result[1]);
    if (error.size() != tele::kTaskSize || jacobian.ndim() != 2 || jacobian.shape(0) != tele::kTaskSize ||
        jacobian.shape(1) != tele::kArmJointCount) {
        raise_error(PyExc_ValueError, "_weighted_error_and_jacobian must give arrays of 12 and 12x14");
    }
    e = Eigen::Map<const tele::TaskVector>(error.data());
    J = Eigen::Map<const RowMajorJacobian>(jacobian.data());
}

// The samples of one of our own filters, put back when a solve is refused
// after the filter took its sample. A host's filter keeps what it was given.
struct SavedSamples {
    py::object buffer, items;

    SavedSamples(const FilterClass& filters, py::handle filter_object) : buffer(filters.own_buffer(filter_object)) {
        if (buffer) items = checked(PyList_GetSlice(buffer.ptr(), 0, PY_SSIZE_T_MAX));
    }

    void restore() const {
        if (buffer && PyList_SetSlice(buffer.ptr(), 0, PY_SSIZE_T_MAX, items.ptr()) != 0) {
            throw py::error_already_set();
        }
    }
};

// The rigid-body data as a long solve found it, put back on every exception
// out of that solve; nothing is kept when the data is not the library's.
class SavedData {
public:
    SavedData(const Solver& n, py::handle self) : owner_(py::getattr(self, n.data, py::none())) {
        data_ = library_object<tele::Data>(owner_);
        if (data_ == nullptr) return;
        tele::settle_uncomputed_decompositions(*data_);
        copy_ = std::make_unique<tele::Data>(*data_);
    }

    void restore() const {
        if (copy_) *data_ = *copy_;
    }

private:
    py::object owner_;
    tele::Data* data_ = nullptr;
    std::unique_ptr<tele::Data> copy_;
};

// Runs the host's signal handlers; what one raises (KeyboardInterrupt for
// Ctrl-C) ends the solve.
void raise_if_signalled() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

py::tuple solve_ik(const Solver& n, py::handle self, py::handle left_wrist, py::handle right_wrist,
                   py::handle current_q, py::handle current_dq) {
    tele::ArmVector q = start_configuration(n, self, current_q);
    const Method to_se3 = method(self, n.to_se3, n.own_to_se3);
    Target left = make_target(n, to_se3, left_wrist);
    Target right = make_target(n, to_se3, right_wrist);
    refuse_non_finite(left, "left_wrist");
    refuse_non_finite(right, "right_wrist");
    refuse_non_finite_velocity(current_dq);

    const long long max_iterations = iteration_count(self.attr(n.max_iterations));
    tele::SolveSettings settings;
    read_step_settings(n, self, settings);

    // Which step the loop takes is decided here, once: the C++ error (with
    // the configuration embedded in C++ or by the host's method) or the
    // host's `_weighted_error_and_jacobian`.
    const Method error_method = method(self, n.error_and_jacobian, n.own_error_and_jacobian);
    std::optional<Kinematics> kinematics;
    std::optional<Configurations> configurations;
    const tele::SE3* left_pose = nullptr;
    const tele::SE3* right_pose = nullptr;
    py::object left_host, right_host;
    tele::TaskVector weights;
    if (error_method.own) {
        left_pose = &cpp_target(left, "left_wrist");
        right_pose = &cpp_target(right, "right_wrist");
        kinematics.emplace(n, self);
        kinematics->read_frames(n, self);
        configurations.emplace(n, self);
        weights = task_weights_of(n, self);
    } else {
        left_host = host_target(left);
        right_host = host_target(right);
    }
    // Host code that runs in the loop may change the attributes between steps.
    const bool host_in_loop = !error_method.own || !configurations->in_cpp();
    Eigen::VectorXd host_q_full;
    // The loop changes only the data before the filters take their samples;
    // a solve long enough to be interrupted keeps a copy of it, put back on
    // every way out by an exception: the loop's signal check, host code in
    // the loop, a refused result.
    std::optional<SavedData> saved_data;
    if (max_iterations >= kSignalCheckRounds) saved_data.emplace(n, self);
    try {
        long long rounds = 0;
        const tele::SolveTrace trace = tele::iterate_damped_least_squares(
            max_iterations, settings, q,
            [&](const tele::ArmVector& at, tele::SolveSettings& s, tele::TaskVector& e, tele::TaskJacobian& J) {
                if (++rounds % kSignalCheckRounds == 0) raise_if_signalled();
                if (!error_method.own) {
                    host_error_and_jacobian(error_method.bound, at, left_host, right_host, e, J);
                } else {
                    Kinematics& k = *kinematics;
                    const Eigen::VectorXd* q_full = &k.workspace.q_full;
                    if (configurations->in_cpp()) {
                        configurations->embed(at, k.workspace.q_full);
                    } else {
                        host_q_full = configurations->full(new_vector(at.data(), tele::kArmJointCount));
                        q_full = &host_q_full;
                        weights = task_weights_of(n, self);
                    }
                    // Without host code in the loop only the two end-effector
                    // frames are placed per step, the others once at the end.
                    tele::weighted_error_and_jacobian(*k.rb.model, *k.rb.data, *q_full, k.layout, *left_pose,
                                                      *right_pose, weights, k.workspace, e, J, host_in_loop);
                }
                if (host_in_loop) read_step_settings(n, self, s);
            });
        if (!host_in_loop && trace.evaluations > 0) {
            tele::update_all_frames(*kinematics->rb.model, *kinematics->rb.data);
        }
        if (!q.allFinite()) raise_error(PyExc_ValueError, kPositionsNotFinite);

        // From here on the solve changes the filters and q_last; a result that is
        // not finite puts them back before it is refused.
        const FilterClass& filters = *n.filters;
        py::object q_filter = self.attr(n.q_filter);
        const SavedSamples q_samples(filters, q_filter);
        // q_last as it was, or null when the host removed it (a solve given current_q does not need it).
        auto previous_q_last = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), n.q_last.ptr()));
        if (!previous_q_last) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
        }
        const Float64 q_arm = flat_float64(filters.filter(q_filter, new_vector(q.data(), tele::kArmJointCount)));
        self.attr(n.q_last) = copy_of(q_arm);
        auto refuse = [&](const char* text) {
            q_samples.restore();
            if (previous_q_last) {
                self.attr(n.q_last) = previous_q_last;
            } else if (PyObject_DelAttr(self.ptr(), n.q_last.ptr()) != 0) {
                throw py::error_already_set();
            }
            raise_error(PyExc_ValueError, text);
        };
        if (!all_finite(q_arm.data(), q_arm.size())) refuse(kPositionsNotFinite);

        if (!configurations) configurations.emplace(n, self);
        const Eigen::VectorXd q_full = configurations->full(q_arm);
        const Eigen::VectorXd v_full = full_velocity(n, self, current_dq);
        if (!kinematics) kinematics.emplace(n, self);
        const Kinematics& k = *kinematics;
        const Eigen::VectorXd& tau_full = tele::zero_acceleration_torques(*k.rb.model, *k.rb.data, q_full, v_full);
        tele::ArmVector tau;
        for (int i = 0; i < tele::kArmJointCount; ++i) tau[i] = tau_full[k.layout.v_index[i]];
        if (!tau.allFinite()) refuse(kTorquesNotFinite);

        py::object tau_filter = self.attr(n.tauff_filter);
        const SavedSamples tau_samples(filters, tau_filter);
        const Float64 tau_arm = flat_float64(filters.filter(tau_filter, new_vector(tau.data(), tele::kArmJointCount)));
        if (!all_finite(tau_arm.data(), tau_arm.size())) {
            tau_samples.restore();
            refuse(kTorquesNotFinite);
        }
        return py::make_tuple(q_arm, tau_arm);
    } catch (...) {
        if (saved_data) saved_data->restore();
        throw;
    }
}

}  // namespace

void define_solver(py::module_& m, std::shared_ptr<const FilterClass> filters) {
    auto n = std::make_shared<Solver>();
    n->module = m;
    n->filters = std::move(filters);
    py::module_ np = py::module_::import("numpy");
    n->np_array = np.attr("array");
    n->np_asarray = np.attr("asarray");
    n->np_zeros = np.attr("zeros");
    n->np_float64 = np.attr("float64");
    n->np_int64 = np.attr("int64");
    n->path_class = m.attr("Path");
    // A boost.python error from the library's converters is a Python error already set.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const bp::error_already_set&) {
        }
    });

    const auto none = py::none();
    py::object cls = io::make_plain_class(m, "CorvixIKSolver", "Solve 14 arm joints against dual end-effector targets.");
    io::def_method(
        cls, "__init__",
        [n](py::object self, py::object urdf_path, py::object left_ee_frame, py::object right_ee_frame) {
            solver_init(*n, self, urdf_path, left_ee_frame, right_ee_frame);
        },
        "Load the robot model and set up the arm layout, limits, constants and output filters.",
        py::arg("urdf_path"), py::arg("left_ee_frame") = kDefaultLeftFrame, py::arg("right_ee_frame") = kDefaultRightFrame);
    io::def_static(
        cls, "_build_robot_wrapper", [n](py::object urdf_path) { return build_robot_wrapper(*n, urdf_path); },
        "Load the URDF, with the package directory above the nearest \"corvix_description\" if there is one.",
        py::arg("urdf_path"));
    n->own_full_configuration = io::def_method(
        cls, "_build_full_configuration",
        [n](py::object self, py::object q_arm) { return host_full_configuration(*n, self, q_arm); },
        "The neutral configuration with the 14 arm entries replaced.", py::arg("q_arm"));
    n->own_full_velocity = io::def_method(
        cls, "_build_full_velocity",
        [n](py::object self, py::object dq_arm) { return host_full_velocity(*n, self, dq_arm); },
        "Zero velocities with the 14 arm entries replaced (all zero for None).", py::arg("dq_arm") = none);
    io::def_static(
        cls, "_to_se3", [n](py::object transform) { return to_host(pose_from_matrix(*n, transform)); },
        "A pinocchio.SE3 from a 4x4 pose matrix (16 numbers, row by row).", py::arg("transform"));
    n->own_to_se3 = cls.attr("_to_se3");
    io::def_method(
        cls, "get_end_effector_transforms",
        [n](py::object self, py::object q_arm) { return end_effector_transforms(*n, self, q_arm); },
        "World poses (4x4) of the left and right end effectors at q_arm or q_last.", py::arg("q_arm") = none);
    io::def_method(
        cls, "reset",
        [n](py::object self) {
            self.attr(n->q_filter).attr(n->reset)();
            self.attr(n->tauff_filter).attr(n->reset)();
            self.attr(n->q_last) = self.attr(n->neutral_q)[self.attr(n->arm_q_indices)].attr(n->copy)();
        },
        "Empty both output filters and return q_last to the neutral arm configuration.");
    n->own_error_and_jacobian = io::def_method(
        cls, "_weighted_error_and_jacobian",
        [n](py::object self, py::object q_arm, py::object left_target, py::object right_target) {
            return weighted_error_and_jacobian(*n, self, q_arm, left_target, right_target);
        },
        "Weighted pose error (12) and weighted Jacobian (12x14) of both arms.", py::arg("q_arm"),
        py::arg("left_target"), py::arg("right_target"));
    io::def_method(
        cls, "solve_ik",
        [n](py::object self, py::object left_wrist, py::object right_wrist, py::object current_q,
            py::object current_dq) { return solve_ik(*n, self, left_wrist, right_wrist, current_q, current_dq); },
        "Arm joint targets and feed-forward torques, both (14,), for the two wrist targets.", py::arg("left_wrist"),
        py::arg("right_wrist"), py::arg("current_q") = none, py::arg("current_dq") = none);
    m.attr("CorvixIKSolver") = cls;
}

}  // namespace nimbrel::velmorat
