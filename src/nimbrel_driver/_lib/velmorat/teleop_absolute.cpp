// The absolute (calibrated) mode: the operator's frame is captured once, then
// each driven hand's motion since that moment moves its arm's end effector
// away from the arm's zero-configuration pose.
#include <cmath>

#include "nimbrel/teleop/pose_targets.hpp"
#include "teleop_support.hpp"

namespace nimbrel::velmorat {

namespace {

// Reads the pose's position, calls the copy method named in the names table on it, and converts
// the result with read_vector3, labelling any conversion error "pose position".
tele::Vector3 position_of(py::handle pose) {
    return read_vector3(call_method(pose.attr(names().position), names().copy), "pose position");
}

// self.<helper>(*pose.orientation_xyzw) for one of the core's quaternion helpers.
py::object from_quaternion(py::handle self, const py::str& helper, py::handle pose) {
    // PyObject_Call with null keywords unpacks the tuple built from orientation_xyzw as the
    // helper's positional arguments; a null result, which means a Python exception, goes through
    // io::checked.
    const py::tuple q = quaternion_arguments(pose.attr(names().orientation_xyzw));
    return io::checked(PyObject_Call(self.attr(helper).ptr(), q.ptr(), nullptr));
}

// Where one arm's inputs, calibration and mapping options live.
struct AbsoluteArm {
    // Each field is a pointer to a member of Names, so one lambda can fetch either arm's attribute
    // names with n.*arm.field instead of duplicating the code per side.
    py::str Names::*pose;
    py::str Names::*grip;
    py::str Names::*reference_rel_user;
    py::str Names::*reference_rot;
    py::str Names::*ee_calib;
    py::str Names::*axis_matrix;
    py::str Names::*orientation_matrix;
};
// The initialisers are positional, so their order must match the field order of AbsoluteArm, or
// one arm would read the other's attribute names.
constexpr AbsoluteArm kLeftArm{&Names::left_pose,     &Names::left_grip,        &Names::left_reference_rel_user,
                               &Names::left_reference_rot, &Names::left_ee_calib, &Names::left_axis_matrix,
                               &Names::left_orientation_matrix};
constexpr AbsoluteArm kRightArm{&Names::right_pose,     &Names::right_grip,        &Names::right_reference_rel_user,
                                &Names::right_reference_rot, &Names::right_ee_calib, &Names::right_axis_matrix,
                                &Names::right_orientation_matrix};

// Calls ik_solver.get_end_effector_transforms(q_arm); callers unpack the result as a pair (left
// transform, right transform).
py::object solver_transforms(py::handle self, py::handle q_arm) {
    return call_method(self.attr(names().ik_solver), names().get_end_effector_transforms, q_arm);
}

}  // namespace

// The text must be exactly a str; it is stripped and lower-cased, so padding or capitals still
// select absolute mode when the rest equals n.absolute, and both the normalised text and the flag
// are stored.
void update_absolute_mode(py::handle self, py::handle mode_text) {
    const Names& n = names();
    require_exact_str(mode_text, "mode_text");
    py::object mode = call_method(call_method(mode_text, n.strip), n.lower);
    self.attr(n.absolute_mode_text) = mode;
    self.attr(n.absolute_mode_selected) = py::bool_(mode.equal(n.absolute));
}

// Returns false and stores nothing when the head or either hand pose is None or non-finite; on
// success it stores the frame, the hand references and the zero-configuration end-effector poses,
// and sets absolute_calibrated only as its last step.
bool calibrate_absolute(py::handle self, py::handle absolute_input) {
    const Names& n = names();
    const py::object head = absolute_input.attr(n.head_pose);
    if (head.is_none()) return false;
    const py::object left = absolute_input.attr(n.left_pose);
    if (left.is_none()) return false;
    const py::object right = absolute_input.attr(n.right_pose);
    if (right.is_none()) return false;
    // A NaN pose would become the reference of every later absolute target.
    if (pose_not_finite(head) || pose_not_finite(left) || pose_not_finite(right)) return false;

    const tele::Vector3 head_pos = position_of(head), left_pos = position_of(left), right_pos = position_of(right);
    // The user frame comes from the head orientation through the core's
    // yaw_rotation_from_quaternion helper; it is stored on self and read back as a 3x3 matrix for
    // the frame calibration.
    const py::object user_frame_rot = from_quaternion(self, n.yaw_rotation_from_quaternion, head);
    self.attr(n.user_frame_rot) = user_frame_rot;
    // Combines the frame rotation, the three positions and the configured body_anchor_offset into
    // the body anchor and each hand's reference position relative to the user.
    const tele::UserCalibration frame = tele::calibrate_user_frame(
        read_matrix3(user_frame_rot, "user_frame_rot"), head_pos, left_pos, right_pos,
        read_vector3(self.attr(n.config).attr(n.body_anchor_offset), "body_anchor_offset"));
    self.attr(n.body_anchor) = new_array(frame.body_anchor);
    self.attr(n.left_reference_rel_user) = new_array(frame.left_reference_rel_user);
    self.attr(n.right_reference_rel_user) = new_array(frame.right_reference_rel_user);
    // These are the hands' rotations at calibration time, against which
    // build_absolute_target_transform later measures each hand's rotation change.
    self.attr(n.left_reference_rot) = from_quaternion(self, n.quaternion_to_rotation_matrix, left);
    self.attr(n.right_reference_rot) = from_quaternion(self, n.quaternion_to_rotation_matrix, right);

    // The arms' reference poses are those of the all-zero configuration, whatever the arms do now.
    const auto nq = static_cast<py::ssize_t>(io::int64_of(self.attr(n.ik_solver).attr(n.nq)));
    // An array_t created only with a size leaves its elements uninitialised, hence the explicit
    // fill with zeros.
    py::array_t<double> zeros(nq);
    std::fill(zeros.mutable_data(), zeros.mutable_data() + nq, 0.0);
    // The end-effector transforms of the all-zero joint vector become ee_calib, the base each
    // absolute target is offset from.
    const auto [left_ee, right_ee] = unpack_pair(solver_transforms(self, zeros));
    self.attr(n.left_ee_calib) = left_ee;
    self.attr(n.right_ee_calib) = right_ee;
    self.attr(n.absolute_calibrated) = py::bool_(true);
    return true;
}

// Reads body_anchor and user_frame_rot from self, so it needs a prior successful calibration; the
// position part and the orientation part are computed separately and then joined onto ee_calib by
// absolute_target.
py::array build_absolute_target_transform(py::handle self, py::handle pose, py::handle reference_rel_user,
                                          py::handle reference_rot, py::handle ee_calib, py::handle axis_matrix,
                                          py::handle orientation_matrix) {
    const Names& n = names();
    const tele::Vector3 current_pos = position_of(pose);
    tele::AbsoluteArmMapping mapping;
    mapping.body_anchor = read_vector3(self.attr(n.body_anchor), "body_anchor");
    mapping.user_frame_rot = read_matrix3(self.attr(n.user_frame_rot), "user_frame_rot");
    mapping.reference_rel_user = read_vector3(reference_rel_user, "reference_rel_user");
    mapping.position_scale = read_vector3(self.attr(n.config).attr(n.position_scale_xyz), "position_scale_xyz");
    mapping.axis_matrix = read_matrix3(axis_matrix, "axis_matrix");
    // The displacement is derived from the hand's current position against the stored anchor and
    // reference, with the frame rotation, per-axis position_scale_xyz and the arm's axis_matrix
    // applied.
    const tele::Vector3 displacement = tele::absolute_displacement(mapping, current_pos);

    const tele::Matrix3 current_rot =
        read_matrix3(from_quaternion(self, n.quaternion_to_rotation_matrix, pose), "hand rotation");
    const tele::Matrix3 mapped = tele::mapped_rotation_change(read_matrix3(reference_rot, "reference_rot"), current_rot,
                                                              read_matrix3(orientation_matrix, "orientation_matrix"));
    // Normalisation goes through self's Python normalize_rotation method, so an override of that
    // method changes the result.
    const tele::Matrix3 rotation_change =
        read_matrix3(call_method(self, n.normalize_rotation, new_array(mapped)), "normalized rotation");
    return new_array(tele::absolute_target(read_matrix4(ee_calib, "ee_calib"), displacement, rotation_change));
}

// Both targets start as the current end-effector transforms of current_q, so an undriven arm, or a
// driven arm whose pose is None, keeps its present pose as the target.
py::tuple compute_absolute_targets(py::handle self, py::handle absolute_input, py::handle left_active,
                                   py::handle right_active, py::handle current_q) {
    const Names& n = names();
    const bool left_driven = io::truthy(left_active), right_driven = io::truthy(right_active);
    auto [left_target, right_target] = unpack_pair(solver_transforms(self, current_q));
    const py::object config = self.attr(n.config);
    auto replace = [&](py::object& target, bool driven, const AbsoluteArm& arm) {
        if (!driven) return;  // an undriven arm's pose is not read
        const py::object pose = absolute_input.attr(n.*arm.pose);
        if (pose.is_none()) return;
        // Dispatched through self rather than called directly, so a Python override of
        // build_absolute_target_transform takes effect; the axis and orientation matrices come
        // from config per arm.
        target = call_method(self, n.build_absolute_target_transform, pose, self.attr(n.*arm.reference_rel_user),
                             self.attr(n.*arm.reference_rot), self.attr(n.*arm.ee_calib),
                             config.attr(n.*arm.axis_matrix), config.attr(n.*arm.orientation_matrix));
    };
    replace(left_target, left_driven, kLeftArm);
    replace(right_target, right_driven, kRightArm);
    return py::make_tuple(left_target, right_target);
}

// The result always reports the absolute mode; an early return leaves target_q and the target
// transforms unset, and each fail path also sets error.
py::object step_absolute(py::handle self, py::handle absolute_input, py::handle current_q) {
    const Names& n = names();
    py::object result = call(module_global(n.VelmoratStepResult));
    result.attr(n.active_mode) = n.absolute;
    auto fail = [&](const char* error) {
        result.attr(n.error) = py::str(error);
        return result;
    };
    // Uncalibrated input returns before any grip is read, so the activity flags are not set
    // either.
    if (!io::truthy(self.attr(n.absolute_calibrated))) {
        result.attr(n.calibration_required) = py::bool_(true);
        return result;
    }
    // grip > threshold as the host compares them; the comparison results are the activity flags.
    auto compare = [&](const AbsoluteArm& arm, py::object& grip) {
        // The grip is handed back through the reference so the later finite check tests the same
        // object that was compared.
        grip = absolute_input.attr(n.*arm.grip);
        const py::object threshold = self.attr(n.config).attr(n.grip_threshold);
        return io::checked(PyObject_RichCompare(grip.ptr(), threshold.ptr(), Py_GT));
    };
    py::object left_grip, right_grip;
    const py::object left_active = compare(kLeftArm, left_grip);
    const py::object right_active = compare(kRightArm, right_grip);
    result.attr(n.left_active) = left_active;
    result.attr(n.right_active) = right_active;
    const bool left_driven = io::truthy(left_active), right_driven = io::truthy(right_active);
    // With neither hand active the result carries only the flags; the head pose is not required.
    if (!left_driven && !right_driven) return result;

    const py::object head = absolute_input.attr(n.head_pose);
    if (head.is_none()) return fail("absolute head pose missing");
    // An undriven arm's pose is not read, so None there is not an error.
    const py::object left_pose = left_driven ? py::object(absolute_input.attr(n.left_pose)) : py::object(py::none());
    if (left_driven && left_pose.is_none()) return fail("absolute left pose missing");
    const py::object right_pose = right_driven ? py::object(absolute_input.attr(n.right_pose)) : py::object(py::none());
    if (right_driven && right_pose.is_none()) return fail("absolute right pose missing");
    // Non-finite input of a driven arm is refused before the solver's filters take it in.
    auto grip_not_finite = [](const py::object& grip) {
        // When try_real yields no value the grip is not refused here; only a number that is NaN or
        // infinite fails.
        const auto value = try_real(grip);
        return value && !std::isfinite(*value);
    };
    // The order of checks decides which error is reported when several inputs are bad: head pose,
    // then left grip and pose, then right grip and pose, then the joint states.
    if (pose_not_finite(head)) return fail("absolute head pose not finite");
    if (left_driven && grip_not_finite(left_grip)) return fail("absolute left grip not finite");
    if (left_driven && pose_not_finite(left_pose)) return fail("absolute left pose not finite");
    if (right_driven && grip_not_finite(right_grip)) return fail("absolute right grip not finite");
    if (right_driven && pose_not_finite(right_pose)) return fail("absolute right pose not finite");
    if (values_not_finite(current_q)) return fail(kJointStatesNotFinite);

    // Called by name with keywords so overrides on self apply; the host's comparison objects are
    // passed as the activity flags.
    const auto [left_target, right_target] = unpack_pair(call_method_keywords(
        self, n.compute_absolute_targets, n.absolute_targets_keywords, absolute_input, left_active, right_active,
        current_q));
    // Only the first element of solve_ik's returned pair, the joint target, is kept.
    const py::object target_q = unpack_pair(call_method_keywords(self.attr(n.ik_solver), n.solve_ik,
                                                                 n.current_q_keyword, left_target, right_target,
                                                                 current_q))
                                    .first;
    result.attr(n.target_q) = target_q;
    result.attr(n.left_target_transform) = left_target;
    result.attr(n.right_target_transform) = right_target;
    return result;
}

py::object compute_absolute_capture_targets(py::handle self, py::handle absolute_input) {
    const Names& n = names();
    // Returns None unless absolute mode is both selected and calibrated, and also when either hand
    // pose is missing.
    if (!io::truthy(self.attr(n.absolute_mode_selected)) || !io::truthy(self.attr(n.absolute_calibrated))) {
        return py::none();
    }
    if (absolute_input.attr(n.left_pose).is_none() || absolute_input.attr(n.right_pose).is_none()) return py::none();
    const py::bool_ yes(true);
    // Both arms are treated as driven regardless of grip, and the joints come from
    // get_current_joint_positions rather than from the caller.
    return call_method_keywords(self, n.compute_absolute_targets, n.absolute_targets_keywords, absolute_input, yes, yes,
                                call_method(self, n.get_current_joint_positions));
}

}  // namespace nimbrel::velmorat
