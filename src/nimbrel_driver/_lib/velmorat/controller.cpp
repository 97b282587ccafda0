// OstrelTeleopController: the older relative-only host interface, run on the
// teleoperation core, with eight-value arm commands (seven joints, gripper).
#include "nimbrel/teleop/pose_targets.hpp"
#include "teleop.hpp"
#include "teleop_support.hpp"

namespace nimbrel::velmorat {

namespace {

// getattr with a prepared name object. Any exception from the lookup propagates.
py::object attr(py::handle object, const py::str& name) { return object.attr(name); }

// Seven names, prefix1 through prefix7. For example, "corvix_left_joint" gives
// "corvix_left_joint1" to "corvix_left_joint7".
py::list joint_names(const char* prefix) {
    py::list names;
    for (int i = 1; i <= 7; ++i) names.append(py::str(std::string(prefix) + std::to_string(i)));
    return names;
}

// The order matters: the core is built from config first, because joint_positions is read from the
// core. joint_states_received starts False until update_joint_states mirrors the core's flag.
void controller_init(py::handle self, py::handle config) {
    self.attr(names().config) = config;
    self.attr(names().core) = module_global(names().PinocchioVelmorat)(config);
    self.attr(names().left_joint_names) = joint_names("corvix_left_joint");
    self.attr(names().right_joint_names) = joint_names("corvix_right_joint");
    // Binds the very object the core holds at this moment. If the core later rebinds its
    // attribute, only update_joint_states refreshes this one.
    self.attr(names().joint_positions) = attr(attr(self, names().core), names().joint_positions);
    self.attr(names().joint_states_received) = py::bool_(false);
}

// Forwards the measurement to the core. It then re-reads both fields, because the core's update
// may have bound new objects to them.
void controller_update_joint_states(py::handle self, py::handle joint_names, py::handle joint_positions) {
    py::object core = attr(self, names().core);
    attr(core, names().update_joint_states)(joint_names, joint_positions);
    self.attr(names().joint_positions) = attr(core, names().joint_positions);
    self.attr(names().joint_states_received) = attr(core, names().joint_states_received);
}

// The position becomes a new float64 array through np.array. The orientation is passed on
// unchanged, and the timestamp is coerced to a float.
py::object relative_pose_to_pose_input(py::handle pose) {
    if (pose.is_none()) return py::none();
    py::object np = module_global(names().np);
    py::object position = np.attr(names().array)(attr(pose, names().position), py::arg("dtype") = np.attr(names().float64));
    py::object orientation = attr(pose, names().orientation_xyzw);
    // getattr(pose, "timestamp", 0.0): only a missing attribute falls back.
    py::object timestamp = py::float_(0.0);
    // PyObject_GetAttr returns a new reference, so it is stolen instead of borrowed.
    if (PyObject* value = PyObject_GetAttr(pose.ptr(), names().timestamp.ptr())) {
        timestamp = py::reinterpret_steal<py::object>(value);
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
    } else {
        // Errors other than AttributeError, for example one raised inside a property, are not
        // swallowed.
        throw py::error_already_set();
    }
    return module_global(names().PoseInput)(position, orientation, py::float_(io::real_number(timestamp)));
}

// Seven joint targets from target_q[first:first + 7], then the gripper opening.
py::list arm_command(const py::object& target_q, py::ssize_t first, py::handle trigger) {
    // With first 0 (left arm), seven values are enough. With first 7 (right arm), fourteen are
    // needed, so a 10-value target_q fails only for the right arm and reports "got 10".
    const Float64 q = c_float64(target_q);
    if (q.size() < first + 7) {
        PyErr_Format(PyExc_ValueError, "target_q must hold 14 joint targets, got %zd", q.size());
        throw py::error_already_set();
    }
    py::list command;
    for (py::ssize_t i = first; i < first + 7; ++i) command.append(py::float_(q.data()[i]));
    // The eighth value is the gripper opening computed from the trigger, converted with
    // io::real_number.
    command.append(py::float_(tele::gripper_from_trigger(io::real_number(trigger))));
    return command;
}

// Converts both poses through the instance's own _relative_pose_to_pose_input, so a replacement on
// the instance or a subclass is used. It then runs the core with the relative frame and an empty
// absolute frame.
py::object controller_step(py::handle self, py::handle frame) {
    py::object to_pose_input = attr(self, names().relative_pose_to_pose_input);
    py::object left_pose = to_pose_input(attr(frame, names().left_pose));
    py::object right_pose = to_pose_input(attr(frame, names().right_pose));
    // Read one by one, in the frame's field order.
    py::object left_grip = attr(frame, names().left_grip);
    py::object right_grip = attr(frame, names().right_grip);
    py::object left_trigger = attr(frame, names().left_trigger);
    py::object right_trigger = attr(frame, names().right_trigger);
    py::object relative_input = module_global(names().RelativeTeleopInputFrame)(left_pose, right_pose, left_grip, right_grip,
                                                                          left_trigger, right_trigger);
    const py::none none;
    const py::float_ zero(0.0);
    // Positional arguments: three Nones, four zeros and False. This order must match
    // AbsoluteTeleopInputFrame's parameters.
    py::object absolute_input =
        module_global(names().AbsoluteTeleopInputFrame)(none, none, none, zero, zero, zero, zero, py::bool_(false));
    py::object core_result = attr(attr(self, names().core), names().step)(relative_input, absolute_input);
    // A default result. Each branch below sets only the fields that its case needs.
    py::object result = module_global(names().TeleopStepResult)();

    // The checks come in a fixed order: missing joint states first, then the core's error, then a
    // missing target.
    if (io::truthy(attr(core_result, names().waiting_for_joint_states))) {
        result.attr(names().error) = py::str("joint_states not received");
        return result;
    }
    py::object core_error = attr(core_result, names().error);
    if (!core_error.is_none()) {
        // A refused cycle (non-finite input) is an error, not a wait for poses.
        result.attr(names().error) = core_error;
        return result;
    }
    py::object target_q = attr(core_result, names().target_q);
    // No error and no target means the core has no poses yet.
    if (target_q.is_none()) {
        result.attr(names().waiting_for_poses) = py::bool_(true);
        return result;
    }
    py::object left_active = attr(core_result, names().left_active);
    py::object right_active = attr(core_result, names().right_active);
    result.attr(names().should_publish_left) = left_active;
    result.attr(names().should_publish_right) = right_active;
    // Only driven arms get a command. The trigger is read from the frame a second time here.
    if (io::truthy(left_active)) result.attr(names().left_command) = arm_command(target_q, 0, attr(frame, names().left_trigger));
    if (io::truthy(right_active)) {
        result.attr(names().right_command) = arm_command(target_q, 7, attr(frame, names().right_trigger));
    }
    // The target transforms are copied only when a target was produced.
    result.attr(names().left_target_transform) = attr(core_result, names().left_target_transform);
    result.attr(names().right_target_transform) = attr(core_result, names().right_target_transform);
    return result;
}

}  // namespace

// Registers OstrelTeleopController. Its __init__ takes the three log arguments only for signature
// compatibility.
void add_legacy_controller(py::module_& m) {
    py::object cls = io::make_plain_class(m, "OstrelTeleopController",
                                          "Backward-compatible relative teleop controller API backed by Pinocchio.");
    const py::none none;
    io::def_method(
        cls, "__init__",
        [](py::object self, py::object config, py::object, py::object, py::object) { controller_init(self, config); },
        "Build the teleoperation core from config; the log callables are accepted and not used.", py::arg("config"),
        py::arg("log_info") = none, py::arg("log_warn") = none, py::arg("log_error") = none);
    io::def_method(
        cls, "update_joint_states",
        [](py::object self, py::object joint_names, py::object joint_positions) {
            controller_update_joint_states(self, joint_names, joint_positions);
        },
        "Hand measured joint positions to the core and mirror its joint state.", py::arg("joint_names"),
        py::arg("joint_positions"));
    // It is a static method, so step can look it up on self whether it was called on an instance
    // or replaced in a subclass.
    io::def_static(
        cls, "_relative_pose_to_pose_input", [](py::object pose) { return relative_pose_to_pose_input(pose); },
        "A PoseInput of a legacy relative pose (None stays None).", py::arg("pose"));
    io::def_method(
        cls, "step", [](py::object self, py::object frame) { return controller_step(self, frame); },
        "One relative cycle through the core: eight-value commands for the driven arms.", py::arg("frame"));
    m.attr(names().OstrelTeleopController) = cls;
}

}  // namespace nimbrel::velmorat

// Adds the teleoperation classes to m one after another, with the legacy controller last.
void register_teleop(pybind11::module_& m) {
    using namespace nimbrel::velmorat;
    add_relative_pose(m);
    add_pose_input(m);
    add_teleop_input_frame(m);
    add_relative_input_frame(m);
    add_absolute_input_frame(m);
    add_teleop_config(m);
    add_teleop_step_result(m);
    add_velmorat_step_result(m);
    add_teleop_core(m);
    add_legacy_controller(m);
}
