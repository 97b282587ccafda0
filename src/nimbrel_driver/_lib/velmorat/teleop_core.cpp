// PinocchioVelmorat: the teleoperation core. Its state lives in instance
// attributes the host may read; its methods call one another, and the solver,
// through the instance at each call, so a host's replacement is obeyed.
#include <array>
#include <cmath>

#include "nimbrel/teleop/pose_targets.hpp"
#include "teleop_support.hpp"

namespace nimbrel::velmorat {

namespace {

// An exact float is returned as a new reference to the same object. Anything else goes through the
// host's float() protocol, and its TypeError or ValueError propagates through io::checked.
py::object float_of(py::handle value) {
    if (PyFloat_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    return io::checked(PyNumber_Float(value.ptr()));
}

// The components are converted left to right, as a braced list guarantees, so the first one that
// fails raises before the later ones are read.
tele::Quaternion quaternion_from(py::handle qx, py::handle qy, py::handle qz, py::handle qw) {
    return {io::real_number(qx), io::real_number(qy), io::real_number(qz), io::real_number(qw)};
}

// A float attribute read as the host's float() would.
double real_attribute(py::handle object, const py::str& name) {
    // The read goes through the host's getattr, so properties and __getattr__ run, and a missing
    // attribute raises AttributeError.
    const auto value = io::checked(PyObject_GetAttr(object.ptr(), name.ptr()));
    if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    return io::real_number(value);
}

}  // namespace

void core_init(py::handle self, py::handle config) {
    const Names& n = names();
    const py::none none;
    const py::bool_ no(false);
    self.attr(n.config) = config;
    self.attr(n.ik_solver) = call(module_global(n.CorvixIKSolver), config.attr(n.urdf_path));
    // An empty dict that update_joint_states fills by name and get_current_joint_positions reads
    // by the arm joint names.
    self.attr(n.joint_positions) = py::dict();
    self.attr(n.joint_states_received) = no;
    self.attr(n.absolute_mode_selected) = no;
    // The mode text starts as the same string object that resolve_active_mode returns for the
    // relative mode.
    self.attr(n.absolute_mode_text) = n.relative;
    self.attr(n.absolute_calibrated) = no;
    // All calibration and reference fields of the absolute mode start as None.
    for (const py::str* name : {&n.body_anchor, &n.user_frame_rot, &n.left_reference_rel_user,
                                &n.right_reference_rel_user, &n.left_reference_rot, &n.right_reference_rot,
                                &n.left_ee_calib, &n.right_ee_calib}) {
        self.attr(*name) = none;
    }
    self.attr(n.relative_left_enabled) = no;
    self.attr(n.relative_right_enabled) = no;
    // update_relative_enable_state writes these references on grip engagement; a release leaves
    // them in place.
    self.attr(n.relative_left_reference_robot) = none;
    self.attr(n.relative_right_reference_robot) = none;
}

// Merges into the existing joint_positions mapping instead of replacing it, so joints absent from
// this call keep their earlier values.
void update_joint_states(py::handle self, py::handle joint_names, py::handle joint_positions) {
    py::object stored = self.attr(names().joint_positions);
    const py::object names_iterator = io::checked(PyObject_GetIter(joint_names.ptr()));
    const py::object positions = io::checked(PyObject_GetIter(joint_positions.ptr()));
    // A null object marks exhaustion. An error raised by an iterator is rethrown rather than taken
    // as the end of the sequence.
    auto next = [](const py::object& iterator) {
        PyObject* item = PyIter_Next(iterator.ptr());
        if (item == nullptr && PyErr_Occurred()) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(item);
    };
    // In step, as zip pairs them: the walk ends with the shorter sequence.
    for (;;) {
        const py::object name = next(names_iterator);
        if (!name) break;
        // When names outlast positions, the extra name is consumed and dropped. When positions
        // outlast names, no extra position is read.
        const py::object given = next(positions);
        if (!given) break;
        const py::object value = float_of(given);
        const double position = PyFloat_AS_DOUBLE(value.ptr());
        if (!std::isfinite(position)) {
            // A NaN or infinite position would reach the targets and the solver.
            PyErr_SetObject(PyExc_ValueError,
                            io::format("joint position of {!r} is not finite: {}", name, value).ptr());
            throw py::error_already_set();
        }
        // Entries stored before a non-finite position stay in the mapping. joint_states_received
        // is not set on that raise, because the throw skips the last line.
        if (PyObject_SetItem(stored.ptr(), name.ptr(), value.ptr()) != 0) throw py::error_already_set();
    }
    // Set even when both sequences are empty, so an empty update still marks the states as
    // received.
    self.attr(names().joint_states_received) = py::bool_(true);
}

py::object get_current_joint_positions(py::handle self) {
    const Names& n = names();
    // Returns None until update_joint_states has run once.
    if (!io::truthy(self.attr(n.joint_states_received))) return py::none();
    const py::object stored = self.attr(n.joint_positions);
    // An exact dict is read with PyDict_GetItemWithError, which reports absence without raising.
    // Any other mapping goes through its own __getitem__, where only KeyError means absent.
    const bool plain_dict = PyDict_CheckExact(stored.ptr());
    // Every joint must be known before any value is converted. A float is
    // read at once (its float() is itself); other values are kept for float().
    std::array<py::object, 14> values;
    std::array<double, 14> floats{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* key = n.arm_joints[i].ptr();
        PyObject* value = nullptr;
        if (plain_dict) {
            // The value is borrowed; stored keeps it alive for the rest of this call.
            value = PyDict_GetItemWithError(stored.ptr(), key);
            if (value == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return py::none();
            }
            if (PyFloat_CheckExact(value)) {
                floats[i] = PyFloat_AS_DOUBLE(value);
                continue;
            }
            values[i] = py::reinterpret_borrow<py::object>(value);
        } else {
            value = PyObject_GetItem(stored.ptr(), key);
            if (value == nullptr) {
                // Errors other than KeyError propagate. A KeyError is cleared and reported as
                // None.
                if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
                PyErr_Clear();
                return py::none();
            }
            values[i] = py::reinterpret_steal<py::object>(value);
        }
        // A joint stored as None counts as unknown. A float taken at the exact-float check never
        // reaches this test, because of the continue.
        if (values[i].is_none()) return py::none();
    }
    // A float64 array of the 14 arm joints in names().arm_joints order.
    py::array_t<double> q(static_cast<py::ssize_t>(values.size()));
    double* data = q.mutable_data();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // An empty slot holds a float already read in the first pass. Every other value is
        // converted only now, after all 14 keys are known present, so a missing joint returns None
        // before any float() call can raise.
        data[i] = values[i] ? PyFloat_AS_DOUBLE(float_of(values[i]).ptr()) : floats[i];
    }
    return q;
}

bool stream_active(py::handle self, py::handle pose) {
    const Names& n = names();
    // A missing sample is inactive, and neither its attributes nor the clock are read.
    if (pose.is_none()) return false;
    const double timestamp = real_attribute(pose, n.timestamp);
    if (timestamp <= 0.0) return false;  // no clock reading needed for a stream never started
    // The clock is read through the instance's clock method, so an override on the instance or a
    // subclass replaces the monotonic clock.
    const double now = io::real_number(call_method(self, n.now));
    // stream_timeout_sec is read from config on every call, so a change on config takes effect on
    // the next cycle.
    const double timeout = real_attribute(self.attr(n.config), n.stream_timeout_sec);
    return tele::stream_alive(now, timestamp, timeout);
}

py::object resolve_active_mode(py::handle self, py::handle relative_input, py::handle absolute_input) {
    const Names& n = names();
    // Each test goes through the instance's stream-active method. The || short-circuits, so the
    // right pose is tested only when the left one is not live.
    auto either_alive = [&](py::handle frame) {
        return io::truthy(call_method(self, n.stream_active, frame.attr(n.left_pose))) ||
               io::truthy(call_method(self, n.stream_active, frame.attr(n.right_pose)));
    };
    // Relative wins: a live relative stream on either arm selects it, even when absolute is
    // selected and calibrated.
    if (either_alive(relative_input)) return n.relative;
    // The absolute streams are tested before the flags, so the selected and calibrated attributes
    // are read only when an absolute stream lives.
    if (either_alive(absolute_input) && io::truthy(self.attr(n.absolute_mode_selected)) &&
        io::truthy(self.attr(n.absolute_calibrated))) {
        return n.absolute;
    }
    return py::none();
}

py::object step(py::handle self, py::handle relative_input, py::handle absolute_input) {
    const Names& n = names();
    // The result of this level is built only where it is returned: a mode's step makes its own.
    py::object mode = call_method(self, n.resolve_active_mode, relative_input, absolute_input);
    auto early_result = [&] {
        py::object result = call(module_global(n.VelmoratStepResult));
        result.attr(n.active_mode) = mode;
        return result;
    };
    // With no mode, the result carries only active_mode, which is None here, and the joint
    // positions are never read.
    if (mode.is_none()) return early_result();
    py::object current_q = call_method(self, n.get_current_joint_positions);
    // The result names the mode that would run and marks that it is waiting for joint states. No
    // solve takes place.
    if (current_q.is_none()) {
        py::object result = early_result();
        result.attr(n.waiting_for_joint_states) = py::bool_(true);
        return result;
    }
    // Identity is the fast path; equal() also accepts an equal string from an overridden mode
    // resolver. Any other non-None mode falls through to the absolute step.
    if (mode.is(n.relative) || mode.equal(n.relative)) {
        return call_method(self, n.step_relative, relative_input, current_q);
    }
    return call_method(self, n.step_absolute, absolute_input, current_q);
}

// Each bound method is a lambda over the free function of the same role. The class is stored in
// the module under names().PinocchioVelmorat only at the end, and _yaw_rotation_from_quaternion
// looks it up there when called.
void add_teleop_core(py::module_& m) {
    py::object cls = io::make_plain_class(
        m, "PinocchioVelmorat",
        "Teleoperation core: turns relative or absolute operator poses into dual-arm joint targets.");
    const py::none none;
    io::def_method(cls, "__init__", [](py::object self, py::object config) { core_init(self, config); },
                   "Build the IK solver from config.urdf_path and start with no joint states, clutches released "
                   "and the absolute mode unselected and uncalibrated.",
                   py::arg("config"));
    io::def_method(
        cls, "update_joint_states",
        [](py::object self, py::object joint_names, py::object joint_positions) {
            update_joint_states(self, joint_names, joint_positions);
        },
        "Store measured joint positions by name (pairs up to the shorter sequence); a non-finite position raises "
        "ValueError and is not stored.",
        py::arg("joint_names"), py::arg("joint_positions"));
    io::def_method(
        cls, "update_absolute_mode", [](py::object self, py::object mode_text) { update_absolute_mode(self, mode_text); },
        "Select the absolute mode when the stripped, lower-cased text is \"absolute\".", py::arg("mode_text"));
    io::def_method(
        cls, "calibrate_absolute",
        [](py::object self, py::object absolute_input) { return calibrate_absolute(self, absolute_input); },
        "Capture the user frame, body anchor and hand references; False when a pose is missing or not finite.",
        py::arg("absolute_input"));
    io::def_method(
        cls, "step",
        [](py::object self, py::object relative_input, py::object absolute_input) {
            return step(self, relative_input, absolute_input);
        },
        "One control cycle: arbitrate the mode, wait for joint states, run the mode's step.",
        py::arg("relative_input"), py::arg("absolute_input"));
    io::def_method(
        cls, "compute_absolute_capture_targets",
        [](py::object self, py::object absolute_input) { return compute_absolute_capture_targets(self, absolute_input); },
        "Both arms' absolute end-effector targets for the current hand poses, without a solve; None when not "
        "selected, not calibrated or a hand pose is missing.",
        py::arg("absolute_input"));
    io::def_method(
        cls, "get_current_joint_positions", [](py::object self) { return get_current_joint_positions(self); },
        "The 14 measured arm joint positions in arm order, or None while any is unknown.");
    io::def_method(
        cls, "_step_relative",
        [](py::object self, py::object relative_input, py::object current_q) {
            return step_relative(self, relative_input, current_q);
        },
        "The clutched relative step.", py::arg("relative_input"), py::arg("current_q"));
    io::def_method(
        cls, "_step_absolute",
        [](py::object self, py::object absolute_input, py::object current_q) {
            return step_absolute(self, absolute_input, current_q);
        },
        "The calibrated absolute step.", py::arg("absolute_input"), py::arg("current_q"));
    // left_active, right_active and current_q are keyword-only, matching the py::kw_only marker.
    io::def_method(
        cls, "_compute_absolute_targets",
        [](py::object self, py::object absolute_input, py::object left_active, py::object right_active,
           py::object current_q) {
            return compute_absolute_targets(self, absolute_input, left_active, right_active, current_q);
        },
        "The (left, right) targets: the driven arms' absolute targets, the others' present poses.",
        py::arg("absolute_input"), py::kw_only(), py::arg("left_active"), py::arg("right_active"),
        py::arg("current_q"));
    io::def_method(
        cls, "_resolve_active_mode",
        [](py::object self, py::object relative_input, py::object absolute_input) {
            return resolve_active_mode(self, relative_input, absolute_input);
        },
        "\"relative\" while a relative hand stream lives, \"absolute\" when an absolute hand stream lives and the "
        "mode is selected and calibrated, else None.",
        py::arg("relative_input"), py::arg("absolute_input"));
    io::def_method(
        cls, "_update_relative_enable_state",
        [](py::object self, py::object arm, py::object pose, py::object grip, py::object current_q) {
            update_relative_enable_state(self, arm, pose, grip, current_q);
        },
        "The grip clutch of one arm: latch the end-effector pose on engagement, release at or below the threshold.",
        py::arg("arm"), py::arg("pose"), py::arg("grip"), py::arg("current_q"));
    io::def_method(
        cls, "_build_relative_target_transform",
        [](py::object self, py::object pose, py::object reference) {
            return build_relative_target_transform(self, pose, reference);
        },
        "The latched reference with the delta pose applied on its own axes.", py::arg("pose"), py::arg("reference"));
    io::def_method(
        cls, "_build_absolute_target_transform",
        [](py::object self, py::object pose, py::object reference_rel_user, py::object reference_rot,
           py::object ee_calib, py::object axis_matrix, py::object orientation_matrix) {
            return build_absolute_target_transform(self, pose, reference_rel_user, reference_rot, ee_calib,
                                                   axis_matrix, orientation_matrix);
        },
        "The zero-configuration pose moved and turned by the hand's motion since calibration.", py::arg("pose"),
        py::arg("reference_rel_user"), py::arg("reference_rot"), py::arg("ee_calib"), py::arg("axis_matrix"),
        py::arg("orientation_matrix"));
    io::def_method(
        cls, "_stream_active", [](py::object self, py::object pose) { return stream_active(self, pose); },
        "Whether a pose sample is stamped after 0 and at most stream_timeout_sec before the clock.", py::arg("pose"));
    io::def_static(
        cls, "_quaternion_to_rotation_matrix",
        [](py::object qx, py::object qy, py::object qz, py::object qw) {
            return new_array(tele::quaternion_to_rotation(quaternion_from(qx, qy, qz, qw)));
        },
        "The 3x3 rotation matrix of the quaternion (x, y, z, w), not normalised.", py::arg("qx"), py::arg("qy"),
        py::arg("qz"), py::arg("qw"));
    io::def_static(
        cls, "_normalize_rotation",
        [](py::object rotation) { return new_array(tele::normalize_rotation(read_matrix3(rotation, "rotation"))); },
        "The proper rotation nearest to a 3x3 matrix.", py::arg("rotation"));
    io::def_static(
        cls, "_yaw_rotation_from_quaternion",
        [](py::object qx, py::object qy, py::object qz, py::object qw) {
            // The rotation comes from the class's own helper, looked up now, as a host may replace it.
            const Names& n = names();
            const py::object rotation =
                call_method(module_global(n.PinocchioVelmorat), n.quaternion_to_rotation_matrix, qx, qy, qz, qw);
            return new_array(tele::yaw_rotation(read_matrix3(rotation, "rotation")));
        },
        "The heading of an orientation alone: a rotation about the vertical y axis.", py::arg("qx"), py::arg("qy"),
        py::arg("qz"), py::arg("qw"));
    // Returns a new Python float of io::monotonic() seconds on each call.
    io::def_static(
        cls, "_now", []() { return py::float_(io::monotonic()); }, "The host's monotonic clock in seconds.");
    m.attr(names().PinocchioVelmorat) = cls;
}

}  // namespace nimbrel::velmorat
