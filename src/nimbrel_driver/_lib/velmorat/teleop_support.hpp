// Shared by the teleoperation sources of velmorat: host-rule argument checks,
// finiteness tests of pose samples, and the operations of the classes.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "arrays.hpp"
#include "interop/bind.hpp"
#include "interop/convert.hpp"
#include "interop/interop.hpp"
#include "names.hpp"
#include "nimbrel/teleop/rotation.hpp"

namespace nimbrel::velmorat {

namespace py = pybind11;
namespace io = nimbrel::interop;

// The four components of a quaternion sequence as the host's own objects, for
// a call f(*q); the host's TypeError when it does not hold exactly four.
py::tuple quaternion_arguments(py::handle orientation_xyzw);

// float(value), or nullopt where float() refuses it (the error is cleared):
// the finiteness checks leave malformed input to the operation that reads it.
std::optional<double> try_real(py::handle value);

// Whether a pose sample holds a non-finite position or orientation. A sample
// that cannot be read as numbers is not called non-finite here: reading it
// later raises the error the host expects.
bool pose_not_finite(py::handle pose);

// The host's TypeError of a typed str parameter: exactly str, nothing else.
void require_exact_str(py::handle value, const char* parameter);

// `a and b` of the host: a when it is false, else b().
template <class F>
py::object host_and(py::object a, F&& b) {
    return io::truthy(a) ? std::forward<F>(b)() : a;
}

// Unpacks a result into exactly two items, with the host's ValueError otherwise.
std::pair<py::object, py::object> unpack_pair(py::handle result);

// Registration of the classes, in the module's class order.
void add_relative_pose(py::module_& m);
void add_pose_input(py::module_& m);
void add_teleop_input_frame(py::module_& m);
void add_relative_input_frame(py::module_& m);
void add_absolute_input_frame(py::module_& m);
void add_teleop_config(py::module_& m);
void add_teleop_step_result(py::module_& m);
void add_velmorat_step_result(py::module_& m);
void add_teleop_core(py::module_& m);
void add_legacy_controller(py::module_& m);

// The core's operations, one per method of PinocchioVelmorat.
void core_init(py::handle self, py::handle config);
void update_joint_states(py::handle self, py::handle joint_names, py::handle joint_positions);
py::object get_current_joint_positions(py::handle self);
py::object step(py::handle self, py::handle relative_input, py::handle absolute_input);
py::object resolve_active_mode(py::handle self, py::handle relative_input, py::handle absolute_input);
bool stream_active(py::handle self, py::handle pose);
// Relative mode.
py::object step_relative(py::handle self, py::handle relative_input, py::handle current_q);
void update_relative_enable_state(py::handle self, py::handle arm, py::handle pose, py::handle grip,
                                  py::handle current_q);
py::array build_relative_target_transform(py::handle self, py::handle pose, py::handle reference);
// Absolute mode.
void update_absolute_mode(py::handle self, py::handle mode_text);
bool calibrate_absolute(py::handle self, py::handle absolute_input);
py::object compute_absolute_capture_targets(py::handle self, py::handle absolute_input);
py::object step_absolute(py::handle self, py::handle absolute_input, py::handle current_q);
py::tuple compute_absolute_targets(py::handle self, py::handle absolute_input, py::handle left_active,
                                   py::handle right_active, py::handle current_q);
py::array build_absolute_target_transform(py::handle self, py::handle pose, py::handle reference_rel_user,
                                          py::handle reference_rot, py::handle ee_calib, py::handle axis_matrix,
                                          py::handle orientation_matrix);

// The error texts of a cycle whose inputs for a driven arm are not finite.
inline constexpr const char* kJointStatesNotFinite = "joint states not finite";

}  // namespace nimbrel::velmorat
