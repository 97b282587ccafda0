// The relative (clutched) mode: while an arm's grip is held, its end effector
// follows the hand's delta pose applied to the pose latched at engagement.
#include <cmath>

#include "nimbrel/teleop/pose_targets.hpp"
#include "teleop_support.hpp"

namespace nimbrel::velmorat {

namespace {

// One arm's inputs of a relative frame and its clutch state on the core.
struct RelativeArm {
    py::str Names::*side;
    py::str Names::*pose;
    py::str Names::*grip;
    py::str Names::*enabled;
    py::str Names::*reference;
    const char* grip_not_finite;
    const char* pose_not_finite;
};

constexpr RelativeArm kArms[] = {
    {&Names::left, &Names::left_pose, &Names::left_grip, &Names::relative_left_enabled,
     &Names::relative_left_reference_robot, "relative left grip not finite", "relative left pose not finite"},
    {&Names::right, &Names::right_pose, &Names::right_grip, &Names::relative_right_enabled,
     &Names::relative_right_reference_robot, "relative right grip not finite", "relative right pose not finite"},
};

// The frame's fields, read once for the whole step.
struct ArmInputs {
    py::object pose, grip;
};

// Why this step must not run, or nullptr. Only arms whose grip would drive
// them count: an idle arm's pose is read by nothing in the step.
const char* non_finite_input(py::handle self, const ArmInputs (&inputs)[2], py::handle current_q) {
    if (values_not_finite(current_q)) return kJointStatesNotFinite;
    const auto threshold = try_real(self.attr(names().config).attr(names().grip_threshold));
    if (!threshold) return nullptr;
    for (int i = 0; i < 2; ++i) {
        const auto grip = try_real(inputs[i].grip);
        if (!grip || !(*grip > *threshold)) continue;
        if (!std::isfinite(*grip)) return kArms[i].grip_not_finite;
        if (pose_not_finite(inputs[i].pose)) return kArms[i].pose_not_finite;
    }
    return nullptr;
}

// The names of an arm's clutch attributes: the left and right arms' own, or
// made for any other text (whose lookup then fails as the host's would).
std::pair<py::object, py::object> clutch_names(py::handle arm) {
    const Names& n = names();
    for (const RelativeArm& a : kArms) {
        const py::str& side = n.*a.side;
        if (arm.is(side) || side.equal(arm)) return {n.*a.enabled, n.*a.reference};
    }
    const std::string text = arm.cast<std::string>();
    return {io::interned("relative_" + text + "_enabled"), io::interned("relative_" + text + "_reference_robot")};
}

// A pose's position as the step reads it: a copy taken through the object's
// own copy(), except for a plain float64 array, whose copy would be read once
// and dropped.
tele::Vector3 position_copy(py::handle pose) {
    const py::object position = pose.attr(names().position);
    if (is_plain_ndarray(position)) {
        return read_vector3(position, "pose position");
    }
    return read_vector3(call_method(position, names().copy), "pose position");
}

}  // namespace

void update_relative_enable_state(py::handle self, py::handle arm, py::handle pose, py::handle grip,
                                  py::handle current_q) {
    const Names& n = names();
    require_exact_str(arm, "arm");
    const double grip_value = io::real_number(grip);
    const auto [enabled_name, reference_name] = clutch_names(arm);
    const py::object enabled = self.attr(enabled_name);
    const double threshold = io::real_number(self.attr(n.config).attr(n.grip_threshold));
    if (!(grip_value > threshold)) {
        // Released: the reference stays until the next engagement overwrites it.
        self.attr(enabled_name) = py::bool_(false);
        return;
    }
    if (io::truthy(enabled) || pose.is_none()) return;
    const auto [left, right] = unpack_pair(call_method(self.attr(n.ik_solver), n.get_end_effector_transforms, current_q));
    const bool is_left = arm.is(n.left) || n.left.equal(arm);
    const tele::Matrix4 transform = read_matrix4(is_left ? left : right, "end-effector transform");
    py::dict reference;
    reference[n.position] = new_array(tele::Vector3(transform.topRightCorner<3, 1>()));
    reference[n.rotation] = new_array(tele::Matrix3(transform.topLeftCorner<3, 3>()));
    self.attr(reference_name) = reference;
    self.attr(enabled_name) = py::bool_(true);
}

py::array build_relative_target_transform(py::handle self, py::handle pose, py::handle reference) {
    const Names& n = names();
    const tele::Vector3 delta_position = position_copy(pose);
    const py::tuple q = quaternion_arguments(pose.attr(n.orientation_xyzw));
    const tele::Matrix3 delta_rotation = read_matrix3(
        io::checked(PyObject_Call(self.attr(n.quaternion_to_rotation_matrix).ptr(), q.ptr(), nullptr)),
        "delta rotation");
    const tele::Vector3 reference_position = read_vector3(reference[n.position], "reference position");
    const tele::Matrix3 reference_rotation = read_matrix3(reference[n.rotation], "reference rotation");
    return new_array(tele::relative_target(reference_position, reference_rotation, delta_position, delta_rotation));
}

py::object step_relative(py::handle self, py::handle relative_input, py::handle current_q) {
    const Names& n = names();
    const ArmInputs inputs[2] = {{relative_input.attr(n.left_pose), relative_input.attr(n.left_grip)},
                                 {relative_input.attr(n.right_pose), relative_input.attr(n.right_grip)}};
    py::object result = call(module_global(n.VelmoratStepResult));
    result.attr(n.active_mode) = n.relative;
    if (const char* error = non_finite_input(self, inputs, current_q)) {
        // Reported before any clutch moves: the state stays as it was.
        result.attr(n.error) = py::str(error);
        return result;
    }
    for (int i = 0; i < 2; ++i) {
        call_method(self, n.update_relative_enable_state, n.*kArms[i].side, inputs[i].pose, inputs[i].grip,
                    current_q);
    }

    py::object active[2];
    bool any_active = false;
    for (int i = 0; i < 2; ++i) {
        active[i] = host_and(self.attr(n.*kArms[i].enabled),
                             [&] { return call_method(self, n.stream_active, inputs[i].pose); });
        any_active = io::truthy(active[i]) || any_active;
    }
    result.attr(n.left_active) = active[0];
    result.attr(n.right_active) = active[1];
    if (!any_active) return result;

    const py::object solver = self.attr(n.ik_solver);
    auto [left_target, right_target] = unpack_pair(call_method(solver, n.get_end_effector_transforms, current_q));
    // An arm without an engaged, live hand is held at its measured pose.
    py::object* targets[2] = {&left_target, &right_target};
    for (int i = 0; i < 2; ++i) {
        if (!io::truthy(active[i]) || inputs[i].pose.is_none()) continue;
        const py::object reference = self.attr(n.*kArms[i].reference);
        if (reference.is_none()) continue;
        *targets[i] = call_method(self, n.build_relative_target_transform, inputs[i].pose, reference);
    }

    // The solve's torques are not used by the teleoperation targets.
    const py::object target_q =
        unpack_pair(call_method_keywords(solver, n.solve_ik, n.current_q_keyword, left_target, right_target, current_q))
            .first;
    result.attr(n.target_q) = target_q;
    result.attr(n.left_target_transform) = left_target;
    result.attr(n.right_target_transform) = right_target;
    return result;
}

}  // namespace nimbrel::velmorat
