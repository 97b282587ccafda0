// Teleoperation IK: the weighted moving filter and the dual-arm solver.
//
// Both classes are plain Python classes (built with type()) whose methods are
// C++. Their state lives in instance attributes that the host may read and
// replace; every method reads them anew. The rigid-body model and its data are
// the host's pinocchio objects, reached in C++ through the library's own
// boost.python bindings without a copy. A solve runs in C++ unless a method it
// dispatches through the instance has been replaced, in which case that method
// is called as the host would call it.
#include <boost/python.hpp>

#include <pybind11/numpy.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/teleop/arm_ik.hpp"
#include "nimbrel/teleop/filter.hpp"
#include "velmorat/teleop.hpp"

namespace py = pybind11;
namespace bp = boost::python;
namespace tele = nimbrel::teleop;
namespace io = nimbrel::interop;

namespace {

using io::checked;
using io::interned;
using io::real_number;

constexpr const char* kPackageDirectoryName = "corvix_description";
constexpr const char* kDefaultLeftFrame = "corvix_left_link7_pico";
constexpr const char* kDefaultRightFrame = "corvix_right_link7_pico";
constexpr std::array<const char*, tele::kArmJointCount> kArmJointNames{
    "corvix_left_joint1",  "corvix_left_joint2",  "corvix_left_joint3",  "corvix_left_joint4",  "corvix_left_joint5",
    "corvix_left_joint6",  "corvix_left_joint7",  "corvix_right_joint1", "corvix_right_joint2", "corvix_right_joint3",
    "corvix_right_joint4", "corvix_right_joint5", "corvix_right_joint6", "corvix_right_joint7"};

struct SolverConstant {
    const char* name;
    double value;
    bool is_int;
};
constexpr SolverConstant kSolverConstants[] = {
    {"max_iterations", 30, true}, {"position_weight", 50.0, false}, {"rotation_weight", 1.0, false},
    {"damping", 1e-4, false},     {"step_size", 0.5, false},        {"error_tolerance", 1e-4, false},
};

struct State {
    py::module_ module;
    py::object np, float64, np_array, np_asarray, np_zeros;
    py::object path_class;
    // The classes' own functions, to tell them from a replacement.
    py::object own_filter, own_full_configuration, own_full_velocity, own_to_se3, own_error_and_jacobian;
};

[[noreturn]] void raise_error(PyObject* type, const std::string& text) {
    PyErr_SetString(type, text.c_str());
    throw py::error_already_set();
}

// ---------------------------------------------------------------- conversions

constexpr int kEnsureCopy = 0x0020;  // NPY_ARRAY_ENSURECOPY

py::array steal_array(PyObject* p) {
    if (p == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::array>(p);
}

// np.asarray(value, dtype=float64), or np.array(...) with kEnsureCopy, through
// the C API: unsafe casting, base-class arrays, no keyword call to build.
py::array to_float64(py::handle value, int flags) {
    auto& api = py::detail::npy_api::get();
    PyObject* descr = api.PyArray_DescrFromType_(py::detail::npy_api::NPY_DOUBLE_);
    flags |= py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | py::detail::npy_api::NPY_ARRAY_FORCECAST_;
    return steal_array(api.PyArray_FromAny_(value.ptr(), descr, 0, 0, flags, nullptr));
}

py::array float64_array(py::handle value) {
    if (py::isinstance<py::array_t<double>>(value)) return py::reinterpret_borrow<py::array>(value);
    return to_float64(value, 0);
}

py::array contiguous_float64(py::handle value) {
    if (py::isinstance<py::array_t<double>>(value)) {
        auto a = py::reinterpret_borrow<py::array>(value);
        if (a.flags() & py::array::c_style) return a;
    }
    return to_float64(value, py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_);
}

py::array copy_of(py::handle array) {
    return steal_array(py::detail::npy_api::get().PyArray_NewCopy_(array.ptr(), 0));
}

// np.asarray(value, dtype=float64).ravel(): a flat view, or the array itself.
py::array flat_float64(py::handle value) {
    py::array a = float64_array(value);
    if (a.ndim() == 1) return a;
    return a.attr(interned("ravel"))();
}

py::array new_vector(const double* values, py::ssize_t size) {
    py::array_t<double> out(size);
    std::copy(values, values + size, out.mutable_data());
    return out;
}

py::ssize_t length(py::handle value) {
    const py::ssize_t n = PyObject_Length(value.ptr());
    if (n < 0) throw py::error_already_set();
    return n;
}

long long index_number(py::handle value) {
    py::object index = checked(PyNumber_Index(value.ptr()));
    return index.cast<long long>();
}

bool all_finite(const double* values, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

// Reads 14 arm values; a single value stands for all of them, as NumPy broadcasts it.
tele::ArmVector arm_vector(py::handle value, const char* what, bool broadcast_single) {
    py::array a = contiguous_float64(value);
    const auto* data = static_cast<const double*>(a.data());
    tele::ArmVector out;
    if (a.size() == tele::kArmJointCount) {
        for (int i = 0; i < tele::kArmJointCount; ++i) out[i] = data[i];
    } else if (broadcast_single && a.size() == 1) {
        out.setConstant(data[0]);
    } else {
        raise_error(PyExc_ValueError, std::string(what) + " must hold " + std::to_string(tele::kArmJointCount) +
                                          " values, got " + std::to_string(a.size()));
    }
    return out;
}

Eigen::VectorXd full_vector(py::handle value) {
    py::array a = contiguous_float64(value);
    const auto* data = static_cast<const double*>(a.data());
    return Eigen::Map<const Eigen::VectorXd>(data, a.size());
}

// Arm indices into a vector of `size` entries, as NumPy's integer indexing
// takes them (negative from the end); nullopt for anything else.
std::optional<std::array<Eigen::Index, tele::kArmJointCount>> arm_indices(const State& st, py::handle value,
                                                                          Eigen::Index size) {
    py::array_t<std::int64_t> as_int;
    if (py::isinstance<py::array_t<std::int64_t>>(value)) {
        as_int = py::reinterpret_borrow<py::array_t<std::int64_t>>(value);
    } else {
        py::array a = st.np_asarray(value);
        const char kind = a.dtype().kind();
        if (kind != 'i' && kind != 'u') return std::nullopt;
        as_int = st.np_asarray(a, py::arg("dtype") = py::dtype::of<std::int64_t>());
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

py::array pose_matrix(const tele::SE3& pose) {
    py::array_t<double> out({4, 4});
    auto m = out.mutable_unchecked<2>();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) m(r, c) = r == c ? 1.0 : 0.0;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m(r, c) = pose.rotation()(r, c);
        m(r, 3) = pose.translation()[r];
    }
    return out;
}

// The solver's model and data, kept alive while C++ holds references into them.
struct RigidBody {
    py::object model_object, data_object;
    const tele::Model* model = nullptr;
    tele::Data* data = nullptr;
};

RigidBody rigid_body(py::handle self) {
    RigidBody rb;
    rb.model_object = self.attr(interned("model"));
    rb.data_object = self.attr(interned("data"));
    rb.model = library_object<tele::Model>(rb.model_object);
    if (rb.model == nullptr) raise_error(PyExc_TypeError, "model must be a pinocchio.Model");
    rb.data = library_object<tele::Data>(rb.data_object);
    if (rb.data == nullptr) raise_error(PyExc_TypeError, "data must be a pinocchio.Data");
    if (!tele::data_fits_model(*rb.model, *rb.data)) raise_error(PyExc_ValueError, "data was not created by model");
    return rb;
}

pinocchio::FrameIndex frame_id(py::handle self, const char* name, const tele::Model& model) {
    const long long id = index_number(self.attr(interned(name)));
    if (id < 0 || id >= model.nframes) {
        raise_error(PyExc_IndexError, std::string(name) + " " + std::to_string(id) + " is out of range for a model of " +
                                          std::to_string(model.nframes) + " frames");
    }
    return static_cast<pinocchio::FrameIndex>(id);
}

std::array<Eigen::Index, tele::kArmJointCount> velocity_indices(const State& st, py::handle self,
                                                                const tele::Model& model) {
    auto indices = arm_indices(st, self.attr(interned("arm_v_indices")), model.nv);
    if (!indices) {
        raise_error(PyExc_IndexError, "arm_v_indices must be " + std::to_string(tele::kArmJointCount) +
                                          " integer indices below the model's nv of " + std::to_string(model.nv));
    }
    return *indices;
}

// ----------------------------------------------------------- method dispatch

struct Dispatch {
    py::object bound;
    bool own = false;
};

// Whether `name` on the instance still is the class's own C++ method (not one
// replaced on the instance, in a subclass or on the class).
Dispatch dispatch(py::handle self, const char* name, const py::object& own) {
    Dispatch d;
    d.bound = checked(PyObject_GetAttr(self.ptr(), interned(name).ptr()));
    PyObject* p = d.bound.ptr();
    if (PyMethod_Check(p)) {
        d.own = PyMethod_GET_FUNCTION(p) == own.ptr() && PyMethod_GET_SELF(p) == self.ptr();
    } else {
        d.own = p == own.ptr();  // a static method comes back as the function itself
    }
    return d;
}

// ------------------------------------------------------- WeightedMovingFilter

void filter_init(const State& st, py::handle self, py::handle weights, py::handle dim) {
    py::array given = st.np_array(weights, py::arg("dtype") = st.float64);
    given = contiguous_float64(given);
    const auto count = static_cast<std::size_t>(given.size());
    const std::span<const double> values{static_cast<const double*>(given.data()), count};
    const double total = tele::host_sum(values);
    if (total == 0.0 || !std::isfinite(total)) {
        // NumPy divides, so its floating-point warning (or error, under np.errstate) reaches the host.
        self.attr(interned("weights")) = checked(PyNumber_TrueDivide(given.ptr(), st.np.attr(interned("sum"))(given).ptr()));
    } else {
        py::array normalized = st.np_array(given);  // a new array of the same shape
        tele::normalize_weights(values, {static_cast<double*>(normalized.mutable_data()), count});
        self.attr(interned("weights")) = normalized;
    }
    self.attr(interned("window_size")) = py::int_(length(weights));
    self.attr(interned("dim")) = dim;
    self.attr(interned("buffer")) = py::list();
}

// The weighted sum in C++ when weights and samples are plain float64 arrays of
// the output's shape; otherwise the host's own arithmetic on the objects.
py::object weighted_sum(py::handle weights, py::handle buffer, py::object filtered) {
    auto out = py::reinterpret_borrow<py::array>(filtered);
    if (py::isinstance<py::array_t<double>>(weights) && PyList_CheckExact(buffer.ptr())) {
        const auto w = py::reinterpret_borrow<py::array>(weights);
        const py::ssize_t count = w.size();
        const py::ssize_t stored = PyList_GET_SIZE(buffer.ptr());
        bool plain = w.ndim() == 1 && (w.flags() & py::array::c_style) && stored >= count;
        std::vector<const double*> newest_first;
        for (py::ssize_t i = 0; plain && i < count; ++i) {
            py::handle sample = PyList_GET_ITEM(buffer.ptr(), stored - 1 - i);
            if (!py::isinstance<py::array_t<double>>(sample)) {
                plain = false;
                break;
            }
            const auto a = py::reinterpret_borrow<py::array>(sample);
            plain = (a.flags() & py::array::c_style) && a.ndim() == out.ndim() &&
                    std::equal(a.shape(), a.shape() + a.ndim(), out.shape());
            newest_first.push_back(static_cast<const double*>(a.data()));
        }
        if (plain) {
            tele::weighted_average({static_cast<const double*>(w.data()), static_cast<std::size_t>(count)},
                                   newest_first,
                                   {static_cast<double*>(out.mutable_data()), static_cast<std::size_t>(out.size())});
            return filtered;
        }
    }
    py::ssize_t i = 0;
    for (py::handle weight : weights) {
        py::object sample = checked(PyObject_GetItem(buffer.ptr(), py::int_(-(i + 1)).ptr()));
        py::object product = checked(PyNumber_Multiply(weight.ptr(), sample.ptr()));
        filtered = checked(PyNumber_InPlaceAdd(filtered.ptr(), product.ptr()));
        ++i;
    }
    return filtered;
}

py::object filter_sample(const State& st, py::handle self, py::handle data) {
    py::object buffer = self.attr(interned("buffer"));
    py::object sample = to_float64(data, kEnsureCopy);
    if (PyList_CheckExact(buffer.ptr())) {
        if (PyList_Append(buffer.ptr(), sample.ptr()) != 0) throw py::error_already_set();
    } else {
        buffer.attr(interned("append"))(sample);
    }
    py::object window_size = self.attr(interned("window_size"));
    auto stored = [&] { return py::int_(length(buffer)); };
    if (stored() > window_size) {
        if (PyObject_DelItem(buffer.ptr(), py::int_(0).ptr()) != 0) throw py::error_already_set();
    }
    if (stored() < window_size) return py::reinterpret_borrow<py::object>(data);
    py::object dim = self.attr(interned("dim"));
    py::object filtered;
    if (PyLong_CheckExact(dim.ptr())) {
        py::array_t<double> zeros(dim.cast<py::ssize_t>());
        std::fill_n(zeros.mutable_data(), zeros.size(), 0.0);
        filtered = zeros;
    } else {
        filtered = st.np_zeros(dim);
    }
    return weighted_sum(self.attr(interned("weights")), buffer, filtered);
}

// `filter_object.filter(sample)`, straight into C++ when it is our own filter.
py::object call_filter(const State& st, py::handle filter_object, py::handle sample) {
    const Dispatch d = dispatch(filter_object, "filter", st.own_filter);
    if (d.own) return filter_sample(st, filter_object, sample);
    return d.bound(sample);
}

// ------------------------------------------------------------ CorvixIKSolver

py::object build_robot_wrapper(const State& st, py::handle urdf_path) {
    if (!PyUnicode_CheckExact(urdf_path.ptr())) {
        raise_error(PyExc_TypeError, std::string("Argument 'urdf_path' has incorrect type (expected str, got ") +
                                         Py_TYPE(urdf_path.ptr())->tp_name + ")");
    }
    py::object urdf = st.path_class(urdf_path).attr(interned("resolve"))();
    py::object package_root = py::none();
    for (py::handle ancestor : urdf.attr(interned("parents"))) {
        if (py::str(ancestor.attr(interned("name"))).equal(py::str(kPackageDirectoryName))) {
            package_root = ancestor.attr(interned("parent"));
            break;
        }
    }
    // Looked up at each call, as the host's module global would be.
    py::object build = st.module.attr(interned("RobotWrapper")).attr(interned("BuildFromURDF"));
    if (!package_root.is_none()) {
        try {
            return build(py::str(urdf), py::str(package_root));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
    }
    return build(py::str(urdf));
}

void solver_init(const State& st, py::handle self, py::handle urdf_path, py::handle left_ee_frame,
                 py::handle right_ee_frame) {
    self.attr(interned("urdf_path")) = py::str(urdf_path);
    self.attr(interned("left_ee_frame")) = left_ee_frame;
    self.attr(interned("right_ee_frame")) = right_ee_frame;
    self.attr(interned("robot")) = self.attr(interned("_build_robot_wrapper"))(self.attr(interned("urdf_path")));
    py::object model = self.attr(interned("robot")).attr(interned("model"));
    self.attr(interned("model")) = model;
    self.attr(interned("data")) = model.attr(interned("createData"))();

    py::list names, ids;
    for (const char* name : kArmJointNames) names.append(name);
    self.attr(interned("arm_joint_names")) = names;
    for (py::handle name : names) ids.append(model.attr(interned("getJointId"))(name));
    self.attr(interned("arm_joint_ids")) = ids;
    auto at_joints = [&](const char* table) {
        py::object source = model.attr(table);
        py::list entries;
        for (py::handle id : ids) entries.append(source[id]);
        return st.np_array(entries, py::arg("dtype") = py::dtype::of<std::int64_t>());
    };
    self.attr(interned("arm_q_indices")) = at_joints("idx_qs");
    self.attr(interned("arm_v_indices")) = at_joints("idx_vs");
    self.attr(interned("nq")) = py::len(names);
    self.attr(interned("left_ee_id")) = model.attr(interned("getFrameId"))(left_ee_frame);
    self.attr(interned("right_ee_id")) = model.attr(interned("getFrameId"))(right_ee_frame);
    self.attr(interned("_neutral_q")) = st.np_asarray(st.module.attr(interned("pin")).attr(interned("neutral"))(model), py::arg("dtype") = st.float64);
    self.attr(interned("_zero_v")) = st.np_zeros(model.attr(interned("nv")), py::arg("dtype") = st.float64);
    py::object q_indices = self.attr(interned("arm_q_indices"));
    self.attr(interned("q_lower")) = py::object(float64_array(model.attr(interned("lowerPositionLimit")))[q_indices]);
    self.attr(interned("q_upper")) = py::object(float64_array(model.attr(interned("upperPositionLimit")))[q_indices]);
    for (const SolverConstant& c : kSolverConstants) {
        self.attr(c.name) = c.is_int ? py::object(py::int_(static_cast<long>(c.value))) : py::object(py::float_(c.value));
    }
    py::object filter_class = st.module.attr(interned("WeightedMovingFilter"));
    for (const char* name : {"q_filter", "tauff_filter"}) {
        py::list weights;
        for (double w : tele::kOutputFilterWeights) weights.append(w);
        self.attr(name) = filter_class(py::arg("weights") = weights, py::arg("dim") = self.attr(interned("nq")));
    }
    self.attr(interned("q_last")) = self.attr(interned("_neutral_q"))[q_indices].attr(interned("copy"))();
}

// The default embeddings, with NumPy's own indexing rules and errors.
py::object host_full_configuration(py::handle self, py::handle q_arm) {
    py::object q_full = to_float64(self.attr(interned("_neutral_q")), kEnsureCopy);
    q_full[self.attr(interned("arm_q_indices"))] = to_float64(q_arm, 0);
    return q_full;
}

py::object host_full_velocity(py::handle self, py::handle dq_arm) {
    py::object v_full = to_float64(self.attr(interned("_zero_v")), kEnsureCopy);
    if (!dq_arm.is_none()) v_full[self.attr(interned("arm_v_indices"))] = to_float64(dq_arm, 0);
    return v_full;
}

tele::SE3 pose_from_matrix(py::handle transform) {
    py::array a = contiguous_float64(transform);
    if (a.size() != 16) {
        a.attr(interned("reshape"))(4, 4);  // raises NumPy's own error
        raise_error(PyExc_ValueError, "a pose needs 16 numbers");
    }
    const auto* m = static_cast<const double*>(a.data());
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
    Configurations(const State& st, py::handle self) : st_(st), self_(self) {
        dispatch_ = dispatch(self, "_build_full_configuration", st.own_full_configuration);
        if (!dispatch_.own) return;
        py::array neutral = float64_array(self.attr(interned("_neutral_q")));
        if (neutral.ndim() != 1) return;
        neutral_ = full_vector(neutral);
        indices_ = arm_indices(st, self.attr(interned("arm_q_indices")), neutral_.size());
    }

    bool in_cpp() const { return dispatch_.own && indices_.has_value(); }

    void embed(const tele::ArmVector& q_arm, Eigen::VectorXd& q_full) const {
        q_full = neutral_;
        for (int i = 0; i < tele::kArmJointCount; ++i) q_full[(*indices_)[i]] = q_arm[i];
    }

    // q_arm as the host passes it: any array-like.
    Eigen::VectorXd full(py::handle q_arm) const {
        if (in_cpp()) {
            py::array flat = float64_array(q_arm);
            if (flat.ndim() == 1 && flat.size() == tele::kArmJointCount) {
                Eigen::VectorXd q_full;
                embed(arm_vector(flat, "q_arm", false), q_full);
                return q_full;
            }
        }
        py::object q_full = dispatch_.own ? host_full_configuration(self_, q_arm) : dispatch_.bound(q_arm);
        return full_vector(q_full);
    }

private:
    const State& st_;
    py::handle self_;
    Dispatch dispatch_;
    Eigen::VectorXd neutral_;
    std::optional<std::array<Eigen::Index, tele::kArmJointCount>> indices_;
};

Eigen::VectorXd full_velocity(const State& st, py::handle self, py::handle dq_arm) {
    const Dispatch d = dispatch(self, "_build_full_velocity", st.own_full_velocity);
    if (!d.own) return full_vector(d.bound(dq_arm));
    py::array zero = float64_array(self.attr(interned("_zero_v")));
    if (zero.ndim() == 1) {
        Eigen::VectorXd v_full = full_vector(zero);
        if (dq_arm.is_none()) return v_full;
        py::array dq = float64_array(dq_arm);
        const auto indices = arm_indices(st, self.attr(interned("arm_v_indices")), v_full.size());
        if (indices && dq.ndim() == 1 && dq.size() == tele::kArmJointCount) {
            const tele::ArmVector values = arm_vector(dq, "current_dq", false);
            for (int i = 0; i < tele::kArmJointCount; ++i) v_full[(*indices)[i]] = values[i];
            return v_full;
        }
    }
    return full_vector(host_full_velocity(self, dq_arm));
}

tele::TaskVector task_weights_of(py::handle self) {
    return tele::task_weights(real_number(self.attr(interned("position_weight"))), real_number(self.attr(interned("rotation_weight"))));
}

void read_step_settings(py::handle self, tele::SolveSettings& settings) {
    settings.damping = real_number(self.attr(interned("damping")));
    settings.step_size = real_number(self.attr(interned("step_size")));
    settings.error_tolerance = real_number(self.attr(interned("error_tolerance")));
    settings.lower = arm_vector(self.attr(interned("q_lower")), "q_lower", true);
    settings.upper = arm_vector(self.attr(interned("q_upper")), "q_upper", true);
}

// What the C++ error needs besides the configuration: model, data, arm
// columns and end-effector frames.
struct ErrorContext {
    RigidBody rb;
    tele::ArmLayout layout;
    tele::IkWorkspace workspace;
};

std::unique_ptr<ErrorContext> error_context(const State& st, py::handle self) {
    auto ctx = std::make_unique<ErrorContext>();
    ctx->rb = rigid_body(self);
    ctx->layout.v_index = velocity_indices(st, self, *ctx->rb.model);
    ctx->layout.left_frame = frame_id(self, "left_ee_id", *ctx->rb.model);
    ctx->layout.right_frame = frame_id(self, "right_ee_id", *ctx->rb.model);
    ctx->workspace.prepare(*ctx->rb.model);
    return ctx;
}

const tele::SE3& target_pose(py::handle target, const char* name) {
    const auto* pose = library_object<tele::SE3>(target);
    if (pose == nullptr) raise_error(PyExc_TypeError, std::string(name) + " must be a pinocchio.SE3");
    return *pose;
}

py::tuple error_and_jacobian_result(const tele::TaskVector& error, const tele::TaskJacobian& jacobian) {
    py::array e = new_vector(error.data(), tele::kTaskSize);
    py::array_t<double> j({tele::kTaskSize, tele::kArmJointCount});
    auto m = j.mutable_unchecked<2>();
    for (int r = 0; r < tele::kTaskSize; ++r) {
        for (int c = 0; c < tele::kArmJointCount; ++c) m(r, c) = jacobian(r, c);
    }
    return py::make_tuple(e, j);
}

py::tuple weighted_error_and_jacobian(const State& st, py::handle self, py::handle q_arm, py::handle left_target,
                                      py::handle right_target) {
    const Eigen::VectorXd q_full = Configurations(st, self).full(q_arm);
    const tele::SE3& left = target_pose(left_target, "left_target");
    const tele::SE3& right = target_pose(right_target, "right_target");
    auto ctx = error_context(st, self);
    tele::TaskVector error;
    tele::TaskJacobian jacobian;
    tele::weighted_error_and_jacobian(*ctx->rb.model, *ctx->rb.data, q_full, ctx->layout, left, right,
                                      task_weights_of(self), ctx->workspace, error, jacobian);
    return error_and_jacobian_result(error, jacobian);
}

py::tuple end_effector_transforms(const State& st, py::handle self, py::handle q_arm) {
    py::object arm = q_arm.is_none() ? py::object(self.attr(interned("q_last"))) : py::reinterpret_borrow<py::object>(q_arm);
    const Eigen::VectorXd q_full = Configurations(st, self).full(flat_float64(arm));
    const RigidBody rb = rigid_body(self);
    tele::ArmLayout layout;
    layout.left_frame = frame_id(self, "left_ee_id", *rb.model);
    layout.right_frame = frame_id(self, "right_ee_id", *rb.model);
    const auto [left, right] = tele::end_effector_poses(*rb.model, *rb.data, q_full, layout);
    return py::make_tuple(pose_matrix(left), pose_matrix(right));
}

// A target as `_to_se3` gives it: the C++ pose, and the host's object when
// one exists or is needed.
struct Target {
    py::object host;
    std::optional<tele::SE3> pose;
};

Target make_target(const Dispatch& to_se3, py::handle wrist) {
    Target t;
    if (to_se3.own) {
        t.pose = pose_from_matrix(wrist);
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
    py::array dq;
    try {
        dq = contiguous_float64(current_dq);
    } catch (py::error_already_set&) {
        return;  // not numbers: NumPy reports it where the velocities are used
    }
    if (!all_finite(static_cast<const double*>(dq.data()), static_cast<std::size_t>(dq.size()))) {
        raise_error(PyExc_ValueError, "current_dq must hold finite joint velocities");
    }
}

tele::ArmVector start_configuration(py::handle self, py::handle current_q) {
    if (!current_q.is_none()) {
        py::array given = flat_float64(current_q);
        if (py::int_(given.size()).equal(self.attr(interned("nq")))) {
            const tele::ArmVector q = arm_vector(given, "current_q", false);
            if (!q.allFinite()) raise_error(PyExc_ValueError, "current_q must hold finite joint positions");
            return q;
        }
    }
    return arm_vector(self.attr(interned("q_last")), "q_last", false);
}

tele::SolveTrace iterate(const State& st, py::handle self, long long max_iterations, tele::SolveSettings& settings,
                         tele::ArmVector& q, Target& left, Target& right) {
    const Dispatch error_method = dispatch(self, "_weighted_error_and_jacobian", st.own_error_and_jacobian);
    if (!error_method.own) {
        py::object left_host = host_target(left), right_host = host_target(right);
        return tele::iterate_damped_least_squares(
            max_iterations, settings, q,
            [&](const tele::ArmVector& at, tele::SolveSettings& s, tele::TaskVector& e, tele::TaskJacobian& J) {
                py::tuple result = error_method.bound(new_vector(at.data(), tele::kArmJointCount), left_host, right_host);
                if (result.size() != 2) raise_error(PyExc_ValueError, "_weighted_error_and_jacobian must give two arrays");
                py::array error = contiguous_float64(result[0]);
                py::array jacobian = contiguous_float64(result[1]);
                if (error.size() != tele::kTaskSize || jacobian.ndim() != 2 || jacobian.shape(0) != tele::kTaskSize ||
                    jacobian.shape(1) != tele::kArmJointCount) {
                    raise_error(PyExc_ValueError, "_weighted_error_and_jacobian must give arrays of 12 and 12x14");
                }
                e = Eigen::Map<const tele::TaskVector>(static_cast<const double*>(error.data()));
                J = Eigen::Map<const Eigen::Matrix<double, tele::kTaskSize, tele::kArmJointCount, Eigen::RowMajor>>(
                    static_cast<const double*>(jacobian.data()));
                read_step_settings(self, s);
            });
    }
    const tele::SE3& left_pose = cpp_target(left, "left_wrist");
    const tele::SE3& right_pose = cpp_target(right, "right_wrist");
    auto ctx = error_context(st, self);
    const Configurations configurations(st, self);
    tele::TaskVector weights = task_weights_of(self);
    if (configurations.in_cpp()) {
        // The hot path: no Python between the first and the last iteration; the
        // other frames of data are placed once, from the last evaluation.
        const tele::SolveTrace trace = tele::iterate_damped_least_squares(
            max_iterations, settings, q,
            [&](const tele::ArmVector& at, tele::SolveSettings&, tele::TaskVector& e, tele::TaskJacobian& J) {
                configurations.embed(at, ctx->workspace.q_full);
                tele::weighted_error_and_jacobian(*ctx->rb.model, *ctx->rb.data, ctx->workspace.q_full, ctx->layout,
                                                  left_pose, right_pose, weights, ctx->workspace, e, J, false);
            });
        tele::update_all_frames(*ctx->rb.model, *ctx->rb.data);
        return trace;
    }
    return tele::iterate_damped_least_squares(
        max_iterations, settings, q,
        [&](const tele::ArmVector& at, tele::SolveSettings& s, tele::TaskVector& e, tele::TaskJacobian& J) {
            const Eigen::VectorXd q_full = configurations.full(new_vector(at.data(), tele::kArmJointCount));
            weights = task_weights_of(self);
            read_step_settings(self, s);
            tele::weighted_error_and_jacobian(*ctx->rb.model, *ctx->rb.data, q_full, ctx->layout, left_pose,
                                              right_pose, weights, ctx->workspace, e, J);
        });
}

py::tuple solve_ik(const State& st, py::handle self, py::handle left_wrist, py::handle right_wrist,
                   py::handle current_q, py::handle current_dq) {
    tele::ArmVector q = start_configuration(self, current_q);
    const Dispatch to_se3 = dispatch(self, "_to_se3", st.own_to_se3);
    Target left = make_target(to_se3, left_wrist);
    Target right = make_target(to_se3, right_wrist);
    refuse_non_finite(left, "left_wrist");
    refuse_non_finite(right, "right_wrist");
    refuse_non_finite_velocity(current_dq);

    const long long max_iterations = index_number(self.attr(interned("max_iterations")));
    tele::SolveSettings settings;
    read_step_settings(self, settings);
    iterate(st, self, max_iterations, settings, q, left, right);

    py::array q_arm = flat_float64(call_filter(st, self.attr(interned("q_filter")), new_vector(q.data(), tele::kArmJointCount)));
    self.attr(interned("q_last")) = copy_of(q_arm);

    const Eigen::VectorXd q_full = Configurations(st, self).full(q_arm);
    const Eigen::VectorXd v_full = full_velocity(st, self, current_dq);
    const RigidBody rb = rigid_body(self);
    const Eigen::VectorXd& tau_full = tele::zero_acceleration_torques(*rb.model, *rb.data, q_full, v_full);
    const auto v_index = velocity_indices(st, self, *rb.model);
    tele::ArmVector tau;
    for (int i = 0; i < tele::kArmJointCount; ++i) tau[i] = tau_full[v_index[i]];
    py::array tau_arm =
        flat_float64(call_filter(st, self.attr(interned("tauff_filter")), new_vector(tau.data(), tele::kArmJointCount)));
    return py::make_tuple(q_arm, tau_arm);
}

// ------------------------------------------------------------- class set-up

py::object new_class(const py::module_& m, const char* name, const char* doc) {
    py::dict ns;
    ns["__module__"] = m.attr(interned("__name__"));
    ns["__qualname__"] = name;
    ns["__doc__"] = doc;
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(name, py::tuple(), ns);
}

// Adds an instance method; returns the underlying function.
template <class Fn, class... Extra>
py::object def_method(py::object& cls, const char* name, Fn&& fn, const Extra&... extra) {
    py::cpp_function method(std::forward<Fn>(fn), py::name(name), py::is_method(cls), extra...);
    py::setattr(cls, name, method);
    return py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(method.ptr()));
}

template <class Fn, class... Extra>
py::object def_static(py::object& cls, const char* name, Fn&& fn, const Extra&... extra) {
    py::cpp_function function(std::forward<Fn>(fn), py::name(name), extra...);
    py::setattr(cls, name, checked(PyStaticMethod_New(function.ptr())));
    return function;
}

// pybind11 takes any function named __init__ for a constructor of one of its
// own classes, so __init__ is a plain C function that forwards the call.
PyObject* forward_init(PyObject* target, PyObject* args, PyObject* kwargs) {
    PyObject* result = PyObject_Call(target, args, kwargs);
    if (result == nullptr) return nullptr;
    Py_DECREF(result);
    Py_RETURN_NONE;
}

PyMethodDef filter_init_def{"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&forward_init)),
                            METH_VARARGS | METH_KEYWORDS,
                            "__init__(self, weights, dim)\n--\n\nStore the normalised weights and the output shape."};
PyMethodDef solver_init_def{
    "__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&forward_init)),
    METH_VARARGS | METH_KEYWORDS,
    "__init__(self, urdf_path, left_ee_frame='corvix_left_link7_pico', right_ee_frame='corvix_right_link7_pico')"
    "\n--\n\nLoad the robot model and set up the arm layout, limits, constants and output filters."};

template <class Fn, class... Extra>
void def_init(py::object& cls, PyMethodDef& def, Fn&& fn, const Extra&... extra) {
    py::cpp_function target(std::forward<Fn>(fn), py::name(py::str(cls.attr(interned("__name__"))).cast<std::string>().c_str()),
                            extra...);
    py::object function = checked(PyCFunction_NewEx(&def, target.ptr(), nullptr));
    py::setattr(cls, "__init__", checked(PyInstanceMethod_New(function.ptr())));
}

}  // namespace

NIMBREL_MODULE(velmorat, m) {
    // Each method's docstring starts with its signature as the host's inspect reads it.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Teleoperation IK: weighted moving filter and the dual-arm damped least-squares solver.";
    auto st = std::make_shared<State>();
    st->module = m;
    st->np = py::module_::import("numpy");
    st->float64 = st->np.attr("float64");
    st->np_array = st->np.attr(interned("array"));
    st->np_asarray = st->np.attr(interned("asarray"));
    st->np_zeros = st->np.attr(interned("zeros"));
    st->path_class = py::module_::import("pathlib").attr(interned("Path"));
    // Importing the library registers its boost.python converters, which reach
    // the host's Model, Data and SE3 objects from C++.
    py::module_ pin = py::module_::import("pinocchio");
    m.attr(interned("np")) = st->np;
    m.attr(interned("pin")) = pin;
    m.attr(interned("RobotWrapper")) = pin.attr(interned("RobotWrapper"));
    m.attr(interned("Path")) = st->path_class;
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const bp::error_already_set&) {
            // the Python error is already set
        }
    });

    const auto none = py::none();

    py::object filter_class = new_class(m, "WeightedMovingFilter", "Weighted moving average filter for smoothing trajectories.");
    def_init(
        filter_class, filter_init_def,
        [st](py::object self, py::object weights, py::object dim) { filter_init(*st, self, weights, dim); },
        py::arg("self"), py::arg("weights"), py::arg("dim"));
    st->own_filter = def_method(
        filter_class, "filter", [st](py::object self, py::object data) { return filter_sample(*st, self, data); },
        py::arg("data"), py::doc("filter(self, data)\n--\n\n"
                "Store one sample; its input while the window fills, else the weighted average."));
    def_method(
        filter_class, "reset", [](py::object self) { self.attr(interned("buffer")) = py::list(); },
        py::doc("reset(self)\n--\n\nForget the stored samples."));
    m.attr(interned("WeightedMovingFilter")) = filter_class;

    py::object solver_class = new_class(m, "CorvixIKSolver", "Solve 14 arm joints against dual end-effector targets.");
    def_init(
        solver_class, solver_init_def,
        [st](py::object self, py::object urdf_path, py::object left_ee_frame, py::object right_ee_frame) {
            solver_init(*st, self, urdf_path, left_ee_frame, right_ee_frame);
        },
        py::arg("self"), py::arg("urdf_path"), py::arg("left_ee_frame") = kDefaultLeftFrame,
        py::arg("right_ee_frame") = kDefaultRightFrame);
    def_static(
        solver_class, "_build_robot_wrapper", [st](py::object urdf_path) { return build_robot_wrapper(*st, urdf_path); },
        py::arg("urdf_path"),
        py::doc("_build_robot_wrapper(urdf_path)\n--\n\n"
                "Load the URDF, with the package directory above the nearest \"corvix_description\" if there is one."));
    st->own_full_configuration = def_method(
        solver_class, "_build_full_configuration",
        [st](py::object self, py::object q_arm) { return host_full_configuration(self, q_arm); },
        py::arg("q_arm"), py::doc("_build_full_configuration(self, q_arm)\n--\n\n"
                "The neutral configuration with the 14 arm entries replaced."));
    st->own_full_velocity = def_method(
        solver_class, "_build_full_velocity",
        [st](py::object self, py::object dq_arm) { return host_full_velocity(self, dq_arm); },
        py::arg("dq_arm") = none, py::doc("_build_full_velocity(self, dq_arm=None)\n--\n\n"
                "Zero velocities with the 14 arm entries replaced (all zero for None)."));
    st->own_to_se3 = def_static(
        solver_class, "_to_se3", [st](py::object transform) { return to_host(pose_from_matrix(transform)); },
        py::arg("transform"), py::doc("_to_se3(transform)\n--\n\n"
                "A pinocchio.SE3 from a 4x4 pose matrix (16 numbers, row by row)."));
    def_method(
        solver_class, "get_end_effector_transforms",
        [st](py::object self, py::object q_arm) { return end_effector_transforms(*st, self, q_arm); },
        py::arg("q_arm") = none, py::doc("get_end_effector_transforms(self, q_arm=None)\n--\n\n"
                "World poses (4x4) of the left and right end effectors at q_arm or q_last."));
    def_method(
        solver_class, "reset",
        [st](py::object self) {
            self.attr(interned("q_filter")).attr(interned("reset"))();
            self.attr(interned("tauff_filter")).attr(interned("reset"))();
            self.attr(interned("q_last")) = self.attr(interned("_neutral_q"))[self.attr(interned("arm_q_indices"))].attr(interned("copy"))();
        },
        py::doc("reset(self)\n--\n\nEmpty both output filters and return q_last to the neutral arm configuration."));
    st->own_error_and_jacobian = def_method(
        solver_class, "_weighted_error_and_jacobian",
        [st](py::object self, py::object q_arm, py::object left_target, py::object right_target) {
            return weighted_error_and_jacobian(*st, self, q_arm, left_target, right_target);
        },
        py::arg("q_arm"), py::arg("left_target"), py::arg("right_target"),
        py::doc("_weighted_error_and_jacobian(self, q_arm, left_target, right_target)\n--\n\n"
                "Weighted pose error (12) and weighted Jacobian (12x14) of both arms."));
    def_method(
        solver_class, "solve_ik",
        [st](py::object self, py::object left_wrist, py::object right_wrist, py::object current_q,
             py::object current_dq) { return solve_ik(*st, self, left_wrist, right_wrist, current_q, current_dq); },
        py::arg("left_wrist"), py::arg("right_wrist"), py::arg("current_q") = none, py::arg("current_dq") = none,
        py::doc("solve_ik(self, left_wrist, right_wrist, current_q=None, current_dq=None)\n--\n\n"
                "Arm joint targets and feed-forward torques, both (14,), for the two wrist targets."));
    m.attr(interned("CorvixIKSolver")) = solver_class;
    register_teleop(m);
}
