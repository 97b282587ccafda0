// The relative (clutched) mode: while an arm's grip is held, its end effector
// follows the hand's delta pose applied to the pose latched at engagement.
#include <cmath>
#include <string>

#include "nimbrel/teleop/pose_targets.hpp"
#include "teleop_support.hpp"

namespace nimbrel::velmorat {

namespace {

struct ArmInputs {
    const char* side;
    const char* grip;
    const char* pose;
    const char* grip_not_finite;
    const char* pose_not_finite;
};

constexpr ArmInputs kArms[] = {
    {"left", "left_grip", "left_pose", "relative left grip not finite", "relative left pose not finite"},
    {"right", "right_grip", "right_pose", "relative right grip not finite", "relative right pose not finite"},
};

// Why this step must not run, or nullptr. Only arms whose grip would drive
// them count: an idle arm's pose is read by nothing in the step.
const char* non_finite_input(py::handle self, py::handle relative_input, py::handle current_q) {
    if (values_not_finite(current_q)) return kJointStatesNotFinite;
    const auto threshold = try_real(self.attr(key("config")).attr(key("grip_threshold")));
    if (!threshold) return nullptr;
    for (const ArmInputs& arm : kArms) {
        const auto grip = try_real(relative_input.attr(key(arm.grip)));
        if (!grip || !(*grip > *threshold)) continue;
        if (!std::isfinite(*grip)) return arm.grip_not_finite;
        if (pose_not_finite(relative_input.attr(key(arm.pose)))) return arm.pose_not_finite;
    }
    return nullptr;
}

}  // namespace

void update_relative_enable_state(py::handle self, py::handle arm, py::handle pose, py::handle grip,
                                  py::handle current_q) {
    require_exact_str(arm, "arm");
    const double grip_value = io::real_number(grip);
    const std::string side = arm.cast<std::string>();
    // Any other arm text has no attributes of its own: the lookup below raises AttributeError.
    const py::object enabled_name = side == "left"    ? py::reinterpret_borrow<py::object>(key("relative_left_enabled"))
                                    : side == "right" ? py::reinterpret_borrow<py::object>(key("relative_right_enabled"))
                                                      : py::object(interned("relative_" + side + "_enabled"));
    const py::object reference_name =
        side == "left"    ? py::reinterpret_borrow<py::object>(key("relative_left_reference_robot"))
        : side == "right" ? py::reinterpret_borrow<py::object>(key("relative_right_reference_robot"))
                          : py::object(interned("relative_" + side + "_reference_robot"));
    const py::object enabled = self.attr(enabled_name);
    const double threshold = io::real_number(self.attr(key("config")).attr(key("grip_threshold")));
    if (!(grip_value > threshold)) {
        // Released: the reference stays until the next engagement overwrites it.
        self.attr(enabled_name) = py::bool_(false);
        return;
    }
    if (io::truthy(enabled) || pose.is_none()) return;
    const auto [left, right] =
        unpack_pair(self.attr(key("ik_solver")).attr(key("get_end_effector_transforms"))(current_q));
    const tele::Matrix4 transform = read_matrix4(side == "left" ? left : right, "end-effector transform");
    py::dict reference;
    reference["position"] = new_array(tele::Vector3(transform.topRightCorner<3, 1>()));
    reference["rotation"] = new_array(tele::Matrix3(transform.topLeftCorner<3, 3>()));
    self.attr(reference_name) = reference;
    self.attr(enabled_name) = py::bool_(true);
}

py::array build_relative_target_transform(py::handle self, py::handle pose, py::handle reference) {
    const tele::Vector3 delta_position =
        read_vector3(pose.attr(key("position")).attr(key("copy"))(), "pose position");
    const py::tuple q = quaternion_arguments(pose.attr(key("orientation_xyzw")));
    const tele::Matrix3 delta_rotation =
        read_matrix3(self.attr(key("_quaternion_to_rotation_matrix"))(*q), "delta rotation");
    const tele::Vector3 reference_position = read_vector3(reference["position"], "reference position");
    const tele::Matrix3 reference_rotation = read_matrix3(reference["rotation"], "reference rotation");
    return new_array(tele::relative_target(reference_position, reference_rotation, delta_position, delta_rotation));
}

py::object step_relative(py::handle self, py::handle relative_input, py::handle current_q) {
    py::object result = module_global("VelmoratStepResult")();
    result.attr(key("active_mode")) = py::str("relative");
    if (const char* error = non_finite_input(self, relative_input, current_q)) {
        // Reported before any clutch moves: the state stays as it was.
        result.attr(key("error")) = py::str(error);
        return result;
    }
    py::object update = self.attr(key("_update_relative_enable_state"));
    for (const ArmInputs& arm : kArms) {
        py::object pose = relative_input.attr(key(arm.pose));
        py::object grip = relative_input.attr(key(arm.grip));
        update(py::str(arm.side), pose, grip, current_q);
    }

    py::object is_alive = self.attr(key("_stream_active"));
    py::object left_active = host_and(self.attr(key("relative_left_enabled")),
                                      [&] { return is_alive(relative_input.attr(key("left_pose"))); });
    py::object right_active = host_and(self.attr(key("relative_right_enabled")),
                                       [&] { return is_alive(relative_input.attr(key("right_pose"))); });
    result.attr(key("left_active")) = left_active;
    result.attr(key("right_active")) = right_active;
    if (!io::truthy(left_active) && !io::truthy(right_active)) return result;

    py::object solver = self.attr(key("ik_solver"));
    auto [left_target, right_target] = unpack_pair(solver.attr(key("get_end_effector_transforms"))(current_q));
    // An arm without an engaged, live hand is held at its measured pose.
    auto follow = [&](py::object& target, const py::object& active, const char* pose_name, const char* reference_name) {
        if (!io::truthy(active)) return;
        py::object pose = relative_input.attr(key(pose_name));
        py::object reference = self.attr(key(reference_name));
        if (pose.is_none() || reference.is_none()) return;
        target = self.attr(key("_build_relative_target_transform"))(pose, reference);
    };
    follow(left_target, left_active, "left_pose", "relative_left_reference_robot");
    follow(right_target, right_active, "right_pose", "relative_right_reference_robot");

    // The solve's torques are not used by the teleoperation targets.
    const py::object target_q =
        unpack_pair(solver.attr(key("solve_ik"))(left_target, right_target, py::arg("current_q") = current_q)).first;
    result.attr(key("target_q")) = target_q;
    result.attr(key("left_target_transform")) = left_target;
    result.attr(key("right_target_transform")) = right_target;
    return result;
}

}  // namespace nimbrel::velmorat
