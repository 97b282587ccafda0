// TeleopConfig: the options of the teleoperation core, converted at entry.
#include <array>
#include <string>
#include <vector>

#include "teleop_support.hpp"

namespace nimbrel::velmorat {

namespace {

// Stores the option as a Python float of the number io::real_number reads from the value. An int
// such as 3 is therefore kept as 3.0.
py::float_ float_option(py::handle value) { return py::float_(io::real_number(value)); }

// Stores the option as a real bool from io::truthy, so a non-bool value such as 1 or a non-empty
// list is kept as True.
py::bool_ bool_option(py::handle value) { return py::bool_(io::truthy(value)); }

// An int stays as it is; any other number goes through int() (toward zero).
py::object int_option(py::handle value, const char* parameter) {
    // Only an exact int passes unchanged. A bool is an int subclass, so it takes the PyNumber_Long
    // path below and True is stored as the plain int 1.
    if (PyLong_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    // Text and byte strings are refused even though int("3") could parse them. Anything that is
    // not a number fails here too, with a TypeError that names the parameter and the given type.
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) ||
        !PyNumber_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected int, got %s)", parameter,
                     Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    // PyNumber_Long truncates toward zero, so 3.7 gives 3 and -3.7 gives -3. Values it cannot
    // convert, such as NaN or infinity, fail inside that call.
    return io::checked(PyNumber_Long(value.ptr()));
}

// With None, side 1 gives a vector of all of rows, and any other side gives a side x side matrix
// read row by row from rows. For example, kIdentity with side 3 gives a 3x3 identity matrix.
py::array defaulted_array(py::handle value, const char* option, const std::vector<double>& rows, py::ssize_t side) {
    if (value.is_none()) {
        // A new array for every configuration: no two share a default.
        if (side == 1) return new_vector(rows.data(), static_cast<py::ssize_t>(rows.size()));
        return new_matrix(rows.data(), side, side);
    }
    // Kept as the host's own array when it already is float64, so later changes to it are seen.
    const py::object np = module_global(names().np);
    // A value given by the caller is not checked for shape here. Only its values are checked, and
    // only for finiteness.
    py::array stored = np.attr(names().asarray)(value, py::arg("dtype") = np.attr(names().float64));
    // A NaN or infinity (None inside a sequence converts to NaN) would let a
    // calibration succeed and then spoil every absolute step after it.
    if (values_not_finite(stored)) raise_error(PyExc_ValueError, std::string(option) + " must hold finite numbers");
    return stored;
}

// Default axis matrix, row by row: [0,0,-1], [-1,0,0], [0,1,0]. Applied to a column (x, y, z), it
// yields (-z, -x, y).
const std::vector<double> kAxisMatrix = {0.0, 0.0, -1.0, -1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
const std::vector<double> kIdentity = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

}  // namespace

// Builds the TeleopConfig class and registers it on the module under names().TeleopConfig. Its
// only method is __init__.
void add_teleop_config(py::module_& m) {
    py::object cls = io::make_plain_class(m, "TeleopConfig", "Options of the teleoperation core.");
    // One None object serves as the default for all six array options. defaulted_array then swaps
    // it for a fresh array.
    const py::none none;
    io::def_method(
        cls, "__init__",
        [](py::object self, py::object urdf_path, py::object constraint_mode, py::object use_link4_ext,
           py::object grip_threshold, py::object slow_max_step_deg, py::object fast_max_step_deg,
           py::object resync_threshold_deg, py::object ik_iterations, py::object sync_joint_states_each_cycle,
           py::object joint3_regularization_weight, py::object joint4_regularization_weight,
           py::object link4_task_weight, py::object joint_regularization_weight, py::object print_performance,
           py::object enable_placo_viewer, py::object body_anchor_offset, py::object position_scale_xyz,
           py::object left_axis_matrix, py::object right_axis_matrix, py::object left_orientation_matrix,
           py::object right_orientation_matrix, py::object stream_timeout_sec) {
            // Every conversion before the first attribute: a refused value leaves no half-built object.
            require_exact_str(urdf_path, "urdf_path");
            // Both string options are checked before any other option is converted, so a wrong
            // path type is reported first.
            require_exact_str(constraint_mode, "constraint_mode");
            const Names& n = names();
            // The options are converted in the order of this list, so the first bad option in this
            // order is the one whose error the caller sees. The array's size of 22 must equal the
            // number of entries.
            const std::array<std::pair<const py::str&, py::object>, 22> values{{
                {n.urdf_path, urdf_path},
                {n.constraint_mode, constraint_mode},
                {n.use_link4_ext, bool_option(use_link4_ext)},
                {n.grip_threshold, float_option(grip_threshold)},
                {n.slow_max_step_deg, float_option(slow_max_step_deg)},
                {n.fast_max_step_deg, float_option(fast_max_step_deg)},
                {n.resync_threshold_deg, float_option(resync_threshold_deg)},
                {n.ik_iterations, int_option(ik_iterations, "ik_iterations")},
                {n.sync_joint_states_each_cycle, bool_option(sync_joint_states_each_cycle)},
                {n.joint3_regularization_weight, float_option(joint3_regularization_weight)},
                {n.joint4_regularization_weight, float_option(joint4_regularization_weight)},
                {n.link4_task_weight, float_option(link4_task_weight)},
                {n.joint_regularization_weight, float_option(joint_regularization_weight)},
                {n.print_performance, bool_option(print_performance)},
                {n.enable_placo_viewer, bool_option(enable_placo_viewer)},
                {n.body_anchor_offset, defaulted_array(body_anchor_offset, "body_anchor_offset", {0.0, -0.18, 0.08}, 1)},
                {n.position_scale_xyz, defaulted_array(position_scale_xyz, "position_scale_xyz", {1.0, 1.0, 0.9}, 1)},
                {n.left_axis_matrix, defaulted_array(left_axis_matrix, "left_axis_matrix", kAxisMatrix, 3)},
                {n.right_axis_matrix, defaulted_array(right_axis_matrix, "right_axis_matrix", kAxisMatrix, 3)},
                {n.left_orientation_matrix,
                 defaulted_array(left_orientation_matrix, "left_orientation_matrix", kIdentity, 3)},
                {n.right_orientation_matrix,
                 defaulted_array(right_orientation_matrix, "right_orientation_matrix", kIdentity, 3)},
                {n.stream_timeout_sec, float_option(stream_timeout_sec)},
            }};
            // Attributes are set in list order, under the interned names from names(). Nothing is
            // set unless every conversion above succeeded.
            for (const auto& [name, value] : values) self.attr(name) = value;
        },
        "Store the options, each converted to its type; None array options take their defaults.",
        py::arg("urdf_path"), py::arg("constraint_mode") = "joint", py::arg("use_link4_ext") = true,
        py::arg("grip_threshold") = 0.5, py::arg("slow_max_step_deg") = 3.0, py::arg("fast_max_step_deg") = 0.0,
        py::arg("resync_threshold_deg") = 5.0, py::arg("ik_iterations") = 3,
        py::arg("sync_joint_states_each_cycle") = true, py::arg("joint3_regularization_weight") = 0.05,
        py::arg("joint4_regularization_weight") = 0.12, py::arg("link4_task_weight") = 0.25,
        py::arg("joint_regularization_weight") = 0.2, py::arg("print_performance") = false,
        py::arg("enable_placo_viewer") = false, py::arg("body_anchor_offset") = none,
        py::arg("position_scale_xyz") = none, py::arg("left_axis_matrix") = none,
        py::arg("right_axis_matrix") = none, py::arg("left_orientation_matrix") = none,
        py::arg("right_orientation_matrix") = none, py::arg("stream_timeout_sec") = 0.3);
    m.attr(names().TeleopConfig) = cls;
}

}  // namespace nimbrel::velmorat
