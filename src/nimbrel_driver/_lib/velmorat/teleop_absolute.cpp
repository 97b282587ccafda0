// The absolute (calibrated) mode: the operator's frame is captured once, then
// each driven hand's motion since that moment moves its arm's end effector
// away from the arm's zero-configuration pose.
#include <cmath>

#include "nimbrel/teleop/pose_targets.hpp"
#include "teleop_support.hpp"

namespace nimbrel::velmorat {

namespace {

py::object attr(py::handle object, const char* name) { return object.attr(key(name)); }

tele::Vector3 position_of(py::handle pose) {
    return read_vector3(attr(attr(pose, "position"), "copy")(), "pose position");
}

// f(*pose.orientation_xyzw) for one of the core's quaternion helpers.
py::object from_quaternion(py::handle self, const char* helper, py::handle pose) {
    const py::tuple q = quaternion_arguments(attr(pose, "orientation_xyzw"));
    return attr(self, helper)(*q);
}

// Where one arm's calibration and mapping options live.
struct AbsoluteArm {
    const char* pose;
    const char* reference_rel_user;
    const char* reference_rot;
    const char* ee_calib;
    const char* axis_matrix;
    const char* orientation_matrix;
};
constexpr AbsoluteArm kLeftArm{"left_pose",     "left_reference_rel_user", "left_reference_rot",
                               "left_ee_calib", "left_axis_matrix",        "left_orientation_matrix"};
constexpr AbsoluteArm kRightArm{"right_pose",     "right_reference_rel_user", "right_reference_rot",
                                "right_ee_calib", "right_axis_matrix",        "right_orientation_matrix"};

py::object solver_transforms(py::handle self, py::handle q_arm) {
    return attr(attr(self, "ik_solver"), "get_end_effector_transforms")(q_arm);
}

}  // namespace

void update_absolute_mode(py::handle self, py::handle mode_text) {
    require_exact_str(mode_text, "mode_text");
    py::object mode = attr(attr(mode_text, "strip")(), "lower")();
    self.attr(key("absolute_mode_text")) = mode;
    self.attr(key("absolute_mode_selected")) = py::bool_(mode.equal(py::str("absolute")));
}

bool calibrate_absolute(py::handle self, py::handle absolute_input) {
    const py::object head = attr(absolute_input, "head_pose");
    if (head.is_none()) return false;
    const py::object left = attr(absolute_input, "left_pose");
    if (left.is_none()) return false;
    const py::object right = attr(absolute_input, "right_pose");
    if (right.is_none()) return false;
    // A NaN pose would become the reference of every later absolute target.
    if (pose_not_finite(head) || pose_not_finite(left) || pose_not_finite(right)) return false;

    const tele::Vector3 head_pos = position_of(head), left_pos = position_of(left), right_pos = position_of(right);
    const py::object user_frame_rot = from_quaternion(self, "_yaw_rotation_from_quaternion", head);
    self.attr(key("user_frame_rot")) = user_frame_rot;
    const tele::UserCalibration frame = tele::calibrate_user_frame(
        read_matrix3(user_frame_rot, "user_frame_rot"), head_pos, left_pos, right_pos,
        read_vector3(attr(attr(self, "config"), "body_anchor_offset"), "body_anchor_offset"));
    self.attr(key("body_anchor")) = new_array(frame.body_anchor);
    self.attr(key("left_reference_rel_user")) = new_array(frame.left_reference_rel_user);
    self.attr(key("right_reference_rel_user")) = new_array(frame.right_reference_rel_user);
    self.attr(key("left_reference_rot")) = from_quaternion(self, "_quaternion_to_rotation_matrix", left);
    self.attr(key("right_reference_rot")) = from_quaternion(self, "_quaternion_to_rotation_matrix", right);

    // The arms' reference poses are those of the all-zero configuration, whatever the arms do now.
    const auto nq = static_cast<py::ssize_t>(io::int64_of(attr(attr(self, "ik_solver"), "nq")));
    py::array_t<double> zeros(nq);
    std::fill(zeros.mutable_data(), zeros.mutable_data() + nq, 0.0);
    const auto [left_ee, right_ee] = unpack_pair(solver_transforms(self, zeros));
    self.attr(key("left_ee_calib")) = left_ee;
    self.attr(key("right_ee_calib")) = right_ee;
    self.attr(key("absolute_calibrated")) = py::bool_(true);
    return true;
}

py::array build_absolute_target_transform(py::handle self, py::handle pose, py::handle reference_rel_user,
                                          py::handle reference_rot, py::handle ee_calib, py::handle axis_matrix,
                                          py::handle orientation_matrix) {
    const tele::Vector3 current_pos = position_of(pose);
    tele::AbsoluteArmMapping mapping;
    mapping.body_anchor = read_vector3(attr(self, "body_anchor"), "body_anchor");
    mapping.user_frame_rot = read_matrix3(attr(self, "user_frame_rot"), "user_frame_rot");
    mapping.reference_rel_user = read_vector3(reference_rel_user, "reference_rel_user");
    mapping.axis_matrix = read_matrix3(axis_matrix, "axis_matrix");
    mapping.position_scale = read_vector3(attr(attr(self, "config"), "position_scale_xyz"), "position_scale_xyz");
    const tele::Vector3 displacement = tele::absolute_displacement(mapping, current_pos);

    const tele::Matrix3 current_rot =
        read_matrix3(from_quaternion(self, "_quaternion_to_rotation_matrix", pose), "hand rotation");
    const tele::Matrix3 mapped = tele::mapped_rotation_change(read_matrix3(reference_rot, "reference_rot"), current_rot,
                                                              read_matrix3(orientation_matrix, "orientation_matrix"));
    const tele::Matrix3 rotation_change =
        read_matrix3(attr(self, "_normalize_rotation")(new_array(mapped)), "normalized rotation");
    return new_array(tele::absolute_target(read_matrix4(ee_calib, "ee_calib"), displacement, rotation_change));
}

py::tuple compute_absolute_targets(py::handle self, py::handle absolute_input, py::handle left_active,
                                   py::handle right_active, py::handle current_q) {
    const bool left_driven = io::truthy(left_active), right_driven = io::truthy(right_active);
    auto [left_target, right_target] = unpack_pair(solver_transforms(self, current_q));
    const py::object config = attr(self, "config");
    auto replace = [&](py::object& target, bool driven, const AbsoluteArm& arm) {
        const py::object pose = attr(absolute_input, arm.pose);
        if (!driven || pose.is_none()) return;
        target = attr(self, "_build_absolute_target_transform")(
            pose, attr(self, arm.reference_rel_user), attr(self, arm.reference_rot), attr(self, arm.ee_calib),
            attr(config, arm.axis_matrix), attr(config, arm.orientation_matrix));
    };
    replace(left_target, left_driven, kLeftArm);
    replace(right_target, right_driven, kRightArm);
    return py::make_tuple(left_target, right_target);
}

py::object step_absolute(py::handle self, py::handle absolute_input, py::handle current_q) {
    py::object result = module_global("VelmoratStepResult")();
    result.attr(key("active_mode")) = py::str("absolute");
    auto fail = [&](const char* error) {
        result.attr(key("error")) = py::str(error);
        return result;
    };
    if (!io::truthy(attr(self, "absolute_calibrated"))) {
        result.attr(key("calibration_required")) = py::bool_(true);
        return result;
    }
    const double threshold = io::real_number(attr(attr(self, "config"), "grip_threshold"));
    const double left_grip = io::real_number(attr(absolute_input, "left_grip"));
    const double right_grip = io::real_number(attr(absolute_input, "right_grip"));
    const bool left_active = left_grip > threshold, right_active = right_grip > threshold;
    result.attr(key("left_active")) = py::bool_(left_active);
    result.attr(key("right_active")) = py::bool_(right_active);
    if (!left_active && !right_active) return result;

    const py::object head = attr(absolute_input, "head_pose");
    if (head.is_none()) return fail("absolute head pose missing");
    const py::object left_pose = attr(absolute_input, "left_pose");
    if (left_active && left_pose.is_none()) return fail("absolute left pose missing");
    const py::object right_pose = attr(absolute_input, "right_pose");
    if (right_active && right_pose.is_none()) return fail("absolute right pose missing");
    // Non-finite input of a driven arm is refused before the solver's filters take it in.
    if (pose_not_finite(head)) return fail("absolute head pose not finite");
    if (left_active && !std::isfinite(left_grip)) return fail("absolute left grip not finite");
    if (left_active && pose_not_finite(left_pose)) return fail("absolute left pose not finite");
    if (right_active && !std::isfinite(right_grip)) return fail("absolute right grip not finite");
    if (right_active && pose_not_finite(right_pose)) return fail("absolute right pose not finite");
    if (values_not_finite(current_q)) return fail(kJointStatesNotFinite);

    const auto [left_target, right_target] = unpack_pair(attr(self, "_compute_absolute_targets")(
        absolute_input, py::arg("left_active") = left_active, py::arg("right_active") = right_active,
        py::arg("current_q") = current_q));
    const py::object target_q = unpack_pair(attr(attr(self, "ik_solver"), "solve_ik")(
                                                left_target, right_target, py::arg("current_q") = current_q))
                                    .first;
    result.attr(key("target_q")) = target_q;
    result.attr(key("left_target_transform")) = left_target;
    result.attr(key("right_target_transform")) = right_target;
    return result;
}

py::object compute_absolute_capture_targets(py::handle self, py::handle absolute_input) {
    if (!io::truthy(attr(self, "absolute_mode_selected")) || !io::truthy(attr(self, "absolute_calibrated"))) {
        return py::none();
    }
    if (attr(absolute_input, "left_pose").is_none() || attr(absolute_input, "right_pose").is_none()) return py::none();
    return attr(self, "_compute_absolute_targets")(absolute_input, py::arg("left_active") = true,
                                                   py::arg("right_active") = true,
                                                   py::arg("current_q") = attr(self, "get_current_joint_positions")());
}

}  // namespace nimbrel::velmorat
