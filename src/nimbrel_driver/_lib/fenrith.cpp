// Swerve-drive kinematics: the chassis value types, angle wrapping, module
// geometry and SwerveDriveKinematics. The arithmetic is core's; this file
// converts arguments as the host would, reads the host's objects and builds
// the records.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "nimbrel/swerve/kinematics.hpp"

namespace py = pybind11;
namespace io = nimbrel::interop;
namespace sw = nimbrel::swerve;

namespace {

// Shared lookup data for every binding in the module: the module itself, prebuilt attribute names,
// the keyword-name tuple for SwerveModuleState and float objects 0.0 and 1.0. The lambdas
// registered below capture it by reference, so it has to outlive them.
struct State {
    // The module is kept so that SwerveModuleState and ModulePosition are fetched from it at each
    // construction. Rebinding either name on the module therefore changes what the functions
    // build.
    py::module_ module;
    py::str x, y, vx, vy, omega, speed, angle;
    py::str module_state_name, module_position_name;
    py::str num_modules, ik_matrix, optimize, steering_min, steering_max, positions, build_ik_matrix;
    py::tuple speed_angle;  // keyword names of SwerveModuleState(speed=..., angle=...)
    // These same two float objects are placed in every matrix row and in every stopped module's
    // state, so those entries share one object each.
    py::float_ zero{0.0}, one{1.0};
};

// The State is allocated once and never freed. The reference taken from it in the module init is
// captured by every method lambda, so releasing it would leave those lambdas dangling.
State* make_state(const py::module_& m) {
    auto* st = new State;  // lives as long as the process, like the module's types
    st->module = m;
    st->x = io::interned("x");
    st->y = io::interned("y");
    st->vx = io::interned("vx");
    st->vy = io::interned("vy");
    st->omega = io::interned("omega");
    st->speed = io::interned("speed");
    st->angle = io::interned("angle");
    st->module_state_name = io::interned("SwerveModuleState");
    st->module_position_name = io::interned("ModulePosition");
    st->num_modules = io::interned("NUM_MODULES");
    st->ik_matrix = io::interned("_ik_matrix");
    st->optimize = io::interned("_optimize");
    st->steering_min = io::interned("steering_min");
    st->steering_max = io::interned("steering_max");
    st->positions = io::interned("positions");
    st->build_ik_matrix = io::interned("_build_ik_matrix");
    // This tuple is passed as the kwnames of a vectorcall, which makes speed and angle travel as
    // keywords rather than as positions.
    st->speed_angle = io::interned_names({"speed", "angle"});
    return st;
}

// Plain attribute read with one of the State's names. It runs any property or __getattr__ the
// object defines.
py::object attr(py::handle object, const py::str& name) {
    return io::checked(PyObject_GetAttr(object.ptr(), name.ptr()));
}

// A typed list parameter takes exactly the host's list.
void require_list(py::handle value, const char* name) {
    // Subclasses of list are refused as well. Passing a tuple for positions gives "Argument
    // 'positions' has incorrect type (expected list, got tuple)".
    if (!PyList_CheckExact(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected list, got %s)", name,
                     Py_TYPE(value.ptr())->tp_name);
        // PyErr_Format has already set the TypeError, and the throw carries that pending error out
        // to the caller of the binding.
        throw py::error_already_set();
    }
}

// container[index] as the host's subscript does it.
py::object item(py::handle container, Py_ssize_t index) {
    // Fast path for an exact list. An index at or past the end raises IndexError, and the callers
    // here only pass non-negative indices.
    if (PyList_CheckExact(container.ptr())) {
        if (index >= PyList_GET_SIZE(container.ptr())) io::raise_text(PyExc_IndexError, "list index out of range");
        return py::reinterpret_borrow<py::object>(PyList_GET_ITEM(container.ptr(), index));
    }
    // Any other container goes through its __getitem__ with an int key, so tuples and custom
    // sequences are accepted as matrix rows or angle lists.
    const py::object key = io::checked(PyLong_FromSsize_t(index));
    return io::checked(PyObject_GetItem(container.ptr(), key.ptr()));
}

// The module's record types are looked up at each use, as the host's globals would be.
py::object new_module_state(const State& st, py::handle speed, py::handle angle) {
    const py::object cls = attr(st.module, st.module_state_name);
    PyObject* args[] = {speed.ptr(), angle.ptr()};
    // nargsf is 0 and two keyword names are given, so the call is SwerveModuleState(speed=...,
    // angle=...). A replacement class must accept those keywords.
    return io::checked(PyObject_Vectorcall(cls.ptr(), args, 0, st.speed_angle.ptr()));
}

py::float_ normalize_angle(double angle) {
    // The host's sine refuses an infinite angle with this text.
    if (!sw::wrappable(angle)) io::raise_text(PyExc_ValueError, "math domain error");
    return py::float_(sw::normalize_angle(angle));
}

// One ModulePosition is built per point of the core layout, in the layout's order. Each is
// constructed positionally as (x, y), with the class fetched again for every point.
py::list default_module_positions(const State& st, double wheelbase, double track_width) {
    py::list result;
    for (const sw::ModulePoint& p : sw::default_module_layout(wheelbase, track_width)) {
        result.append(attr(st.module, st.module_position_name)(p.x, p.y));
    }
    return result;
}

// For position k, the function emits two rows: row 2k is [1.0, 0.0, -y] and row 2k+1 is [0.0, 1.0,
// x]. Position (0.3, 0.25) thus gives [1.0, 0.0, -0.25] and [0.0, 1.0, 0.3], and four positions
// give 8 rows of 3.
py::list build_ik_matrix(const State& st, py::handle positions) {
    require_list(positions, "positions");
    py::list matrix;
    // The list is read live: a position's attribute may run host code.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(positions.ptr()); ++k) {
        const py::object pos = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(positions.ptr(), k));
        const py::object y = attr(pos, st.y);
        // The entries stay host objects: y is negated with the host's unary minus and x is stored
        // as read. They are only converted to doubles in to_module_states.
        const py::object minus_y = io::checked(PyNumber_Negative(y.ptr()));
        const py::object x = attr(pos, st.x);
        py::list forward_row(3), leftward_row(3);
        forward_row[0] = st.one;
        forward_row[1] = st.zero;
        forward_row[2] = minus_y;
        leftward_row[0] = st.zero;
        leftward_row[1] = st.one;
        leftward_row[2] = x;
        matrix.append(forward_row);
        matrix.append(leftward_row);
    }
    return matrix;
}

// All three arguments are checked to be exact lists before anything is stored on self. The
// caller's lists themselves are kept, so later changes to them are seen by to_module_states.
void init_kinematics(const State& st, py::handle self, py::handle positions, py::handle steering_min,
                     py::handle steering_max) {
    require_list(positions, "positions");
    require_list(steering_min, "steering_min");
    require_list(steering_max, "steering_max");
    const py::object count = io::checked(PyLong_FromSsize_t(PyList_GET_SIZE(positions.ptr())));
    // The required length comes from self.NUM_MODULES, compared with the host's !=. A subclass or
    // instance overriding NUM_MODULES therefore changes it; with the class value 4, a 3-element
    // list raises ValueError.
    const py::object expected = attr(self, st.num_modules);
    const py::object differs = io::checked(PyObject_RichCompare(count.ptr(), expected.ptr(), Py_NE));
    if (io::truthy(differs)) io::raise_text(PyExc_ValueError, "positions 长度须为 4");
    py::setattr(self, st.positions, positions);
    py::setattr(self, st.steering_min, steering_min);
    py::setattr(self, st.steering_max, steering_max);
    // The matrix is built last, through self._build_ik_matrix, so an override of that method is
    // used.
    py::setattr(self, st.ik_matrix, attr(self, st.build_ik_matrix)(positions));
}

// The desired angle is converted before anything else. The reversed speed is computed before the
// choice is made, so a speed that cannot be negated raises even when the forward choice would win.
py::object optimize(const State& st, py::handle desired, double current_angle, double min_angle, double max_angle) {
    const double desired_angle = io::real_number(attr(desired, st.angle));
    const py::object speed = attr(desired, st.speed);
    // An exact float is negated directly. Any other speed uses the host's unary minus and keeps
    // its own type.
    const py::object reversed_speed = PyFloat_CheckExact(speed.ptr())
                                          ? py::float_(-PyFloat_AS_DOUBLE(speed.ptr()))
                                          : io::checked(PyNumber_Negative(speed.ptr()));
    const auto choice = sw::optimize(desired_angle, current_angle, min_angle, max_angle);
    // An empty choice from the core is reported as ValueError("math domain error").
    if (!choice) io::raise_text(PyExc_ValueError, "math domain error");
    return new_module_state(st, choice->reversed ? reversed_speed : speed, py::float_(choice->angle));
}

// current_angles must be an exact list. vx, vy and omega are read as attributes up front, in that
// order, and the module count comes from self.NUM_MODULES.
py::list to_module_states(const State& st, py::handle self, py::handle speeds, py::handle current_angles) {
    require_list(current_angles, "current_angles");
    const std::array<py::object, 3> chassis{attr(speeds, st.vx), attr(speeds, st.vy), attr(speeds, st.omega)};
    const std::int64_t count = io::int64_of(attr(self, st.num_modules));
    // Read where the host's loop first reads it: no module, no matrix.
    const py::object matrix = count > 0 ? attr(self, st.ik_matrix) : py::object();

    // The command is converted where the host's loop first multiplies it.
    std::array<double, 3> command{};
    // The chassis values are converted during the first module only and reused for the rest. Their
    // conversion is interleaved with the matrix entries: for j = 0, forward[0] is converted, then
    // vx, then the leftward row is fetched. So a bad matrix entry raises before a bad vx is looked
    // at.
    bool command_read = false;
    py::list result;
    for (std::int64_t i = 0; i < count; ++i) {
        std::array<double, 3> forward{}, leftward{};
        // Module i uses rows 2i and 2i+1, as build_ik_matrix lays them out; module 2 uses rows 4
        // and 5.
        const py::object forward_row = item(matrix, 2 * i);
        py::object leftward_row;
        for (std::size_t j = 0; j < 3; ++j) {
            forward[j] = io::real_number(item(forward_row, static_cast<Py_ssize_t>(j)));
            if (!command_read) command[j] = io::real_number(chassis[j]);
            if (j == 0) leftward_row = item(matrix, 2 * i + 1);
            leftward[j] = io::real_number(item(leftward_row, static_cast<Py_ssize_t>(j)));
        }
        command_read = true;

        const sw::WheelTarget target = sw::desired_target(sw::module_velocity(forward, leftward, command));
        // Stopped modules skip _optimize. Their state gets the shared 0.0 speed and the current
        // angle object as given, unconverted.
        if (sw::is_stopped(target.speed)) {
            // A stopped module keeps its present angle exactly as given.
            result.append(new_module_state(st, st.zero, item(current_angles, i)));
            continue;
        }
        const py::object desired = new_module_state(st, py::float_(target.speed), py::float_(target.angle));
        // _optimize and both steering lists are read from self again for each module, so overrides
        // and replaced lists are honored. The current angle and the limits are passed as host
        // objects and converted inside _optimize.
        const py::object optimize_method = attr(self, st.optimize);
        const py::object current = item(current_angles, i);
        const py::object low = item(attr(self, st.steering_min), i);
        const py::object high = item(attr(self, st.steering_max), i);
        result.append(optimize_method(desired, current, low, high));
    }
    return result;
}

// The caller has already required an exact list. The first pass converts every speed to a double
// to find the scale, and an empty scale leaves the states untouched.
void desaturate_wheel_speeds(const State& st, py::handle states, double max_speed) {
    std::vector<double> speeds;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(states.ptr()); ++k) {
        speeds.push_back(io::real_number(attr(PyList_GET_ITEM(states.ptr(), k), st.speed)));
    }
    const auto scale = sw::desaturation_scale(sw::highest_speed(speeds), max_speed);
    if (!scale) return;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(states.ptr()); ++k) {
        const py::object state = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(states.ptr(), k));
        // Each speed is read again here rather than taken from the first pass, then written back
        // as a float, mutating the records in place.
        const double speed = io::real_number(attr(state, st.speed));
        py::setattr(state, st.speed, py::float_(sw::desaturated(speed, *scale)));
    }
}

// The host's float type serves as the declared field type of every record in this module.
py::object float_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type)); }

}  // namespace

NIMBREL_MODULE(fenrith, m) {
    m.doc() = "Swerve-drive kinematics: chassis velocity commands to the speeds and steering angles of four wheel "
              "modules.";
    const State& st = *make_state(m);
    const py::object real = float_type();
    const py::float_ zero(0.0);

    // The field order fixes the positional order of the record constructors;
    // default_module_positions relies on ModulePosition(x, y).
    m.attr("ChassisSpeeds") = io::make_record(
        m, "ChassisSpeeds", "Chassis velocity command: forward speed vx, leftward speed vy, yaw rate omega.",
        {{"vx", real, zero}, {"vy", real, zero}, {"omega", real, zero}});
    m.attr("SwerveModuleState") = io::make_record(
        m, "SwerveModuleState",
        "Target of one wheel module: signed wheel speed (negative drives backwards) and steering angle in radians.",
        {{"speed", real, zero}, {"angle", real, zero}});
    m.attr("ModulePosition") = io::make_record(
        m, "ModulePosition", "Position of a module's wheel in the chassis frame (x forward, y to the left).",
        {{"x", real, zero}, {"y", real, zero}});

    io::def_function(
        m, "normalize_angle", [](py::object angle) { return normalize_angle(io::real_number(angle)); },
        "The angle wrapped into [-pi, pi]: atan2(sin(angle), cos(angle)).", py::arg("angle"));

    // NUM_MODULES = 4 is a class attribute, read through self in __init__ and to_module_states.
    const py::object cls = io::make_plain_class(m, "SwerveDriveKinematics",
                                                "四舵轮底盘运动学：vx/vy/omega → 各模块轮速与转向角。",
                                                {{"NUM_MODULES", py::int_(4)}});
    io::def_method(
        cls, "__init__",
        [&st](py::object self, py::object positions, py::object steering_min, py::object steering_max) {
            init_kinematics(st, self, positions, steering_min, steering_max);
        },
        "Keep the module positions and the per-module steering limits (the lists themselves) and build the "
        "inverse-kinematics matrix.",
        py::arg("positions"), py::arg("steering_min"), py::arg("steering_max"));
    // _build_ik_matrix is static, so __init__ reaches it through self with positions as its only
    // argument.
    io::def_static(
        cls, "_build_ik_matrix", [&st](py::object positions) { return build_ik_matrix(st, positions); },
        "8×3 逆运动学矩阵（行优先展开为 list of rows）。", py::arg("positions"));
    io::def_method(
        cls, "to_module_states",
        [&st](py::object self, py::object speeds, py::object current_angles) {
            return to_module_states(st, self, speeds, current_angles);
        },
        "One SwerveModuleState per module, in module order, for the chassis command; a stopped module keeps its "
        "present angle. No desaturation.",
        py::arg("speeds"), py::arg("current_angles"));
    // self is ignored. The current angle and the two limits are converted to doubles in that
    // order, before desired's attributes are read.
    io::def_method(
        cls, "_optimize",
        [&st](py::object, py::object desired, py::object current_angle, py::object min_angle, py::object max_angle) {
            const double current = io::real_number(current_angle);
            const double low = io::real_number(min_angle);
            const double high = io::real_number(max_angle);
            return optimize(st, desired, current, low, high);
        },
        "Forward at the desired angle or reversed at the opposite one, whichever needs less steering within the "
        "limits; a radian lost to clamping costs twice a radian of travel.",
        py::arg("desired"), py::arg("current_angle"), py::arg("min_angle"), py::arg("max_angle"));
    io::def_static(
        cls, "desaturate_wheel_speeds",
        [&st](py::object states, py::object max_speed) {
            require_list(states, "states");
            desaturate_wheel_speeds(st, states, io::real_number(max_speed));
        },
        "Scale every module speed in place so that the fastest is max_speed when it exceeds a positive max_speed.",
        py::arg("states"), py::arg("max_speed"));
    // The class is bound on the module only after all its methods are attached.
    m.attr("SwerveDriveKinematics") = cls;

    io::def_function(
        m, "default_module_positions",
        [&st](py::object wheelbase, py::object track_width) {
            // wheelbase is converted before track_width, so its error surfaces first.
            const double base = io::real_number(wheelbase);
            const double track = io::real_number(track_width);
            return default_module_positions(st, base, track);
        },
        "Four ModulePosition in the order front-left, front-right, back-left, back-right, with x forward and y to "
        "the left: (±wheelbase/2, ±track_width/2).",
        py::arg("wheelbase"), py::arg("track_width"));
}
