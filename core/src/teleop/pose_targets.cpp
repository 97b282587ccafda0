/*
 * Builds 4×4 end-effector targets from VR hand poses. Relative mode applies a pose change in the
 * reference pose's own frame. Absolute mode works from a body anchor calibrated in the user frame:
 * each hand's displacement from its calibrated reference is mapped and scaled onto output axes.
 * That displacement is added to a calibrated end-effector pose, along with a re-expressed rotation
 * change.
 */
#include "nimbrel/teleop/pose_targets.hpp"

#include <cmath>

namespace nimbrel::teleop {

namespace {

Matrix4 transform(const Matrix3& rotation, const Vector3& translation) noexcept {
    Matrix4 out = Matrix4::Identity();
    out.topLeftCorner<3, 3>() = rotation;
    out.topRightCorner<3, 1>() = translation;
    return out;
}

// Rᵀ·v: a VR-space vector in the user frame's axes.
Vector3 in_user_frame(const Matrix3& user_frame_rot, const Vector3& v) noexcept {
    return product(Matrix3(user_frame_rot.transpose()), v);
}

}  // namespace

Matrix4 relative_target(const Vector3& reference_position, const Matrix3& reference_rotation,
                        const Vector3& delta_position, const Matrix3& delta_rotation) noexcept {
    // Both parts of the delta are taken in the reference frame: R·ΔR and p + R·Δp.
    return transform(product(reference_rotation, delta_rotation),
                     reference_position + product(reference_rotation, delta_position));
}

UserCalibration calibrate_user_frame(const Matrix3& user_frame_rot, const Vector3& head_position,
                                     const Vector3& left_position, const Vector3& right_position,
                                     const Vector3& body_anchor_offset) noexcept {
    UserCalibration out;
    out.body_anchor = head_position + product(user_frame_rot, body_anchor_offset);
    const Vector3 initial_left = in_user_frame(user_frame_rot, left_position - out.body_anchor);
    const Vector3 initial_right = in_user_frame(user_frame_rot, right_position - out.body_anchor);
    // Centre the anchor sideways between the hands, so both arms get the same reach.
    const double lateral_center_offset = 0.5 * (initial_left[0] + initial_right[0]);
    // Column 0 is the user frame's x axis in VR space. For example, hand x offsets of 0.3 and -0.1
    // move the anchor 0.1 along it, leaving 0.2 and -0.2.
    out.body_anchor = out.body_anchor + Vector3(user_frame_rot.col(0)) * lateral_center_offset;
    // References are recomputed from the moved anchor, which absolute_displacement later subtracts
    // too.
    out.left_reference_rel_user = in_user_frame(user_frame_rot, left_position - out.body_anchor);
    out.right_reference_rel_user = in_user_frame(user_frame_rot, right_position - out.body_anchor);
    return out;
}

Vector3 absolute_displacement(const AbsoluteArmMapping& mapping, const Vector3& hand_position) noexcept {
    const Vector3 current_rel_user = in_user_frame(mapping.user_frame_rot, hand_position - mapping.body_anchor);
    const Vector3 delta_user = current_rel_user - mapping.reference_rel_user;
    // Per-axis scaling is applied after axis_matrix maps the user-frame change to output axes.
    return mapping.position_scale.cwiseProduct(product(mapping.axis_matrix, delta_user));
}

Matrix3 mapped_rotation_change(const Matrix3& reference_rotation, const Matrix3& current_rotation,
                               const Matrix3& orientation_matrix) noexcept {
    const Matrix3 delta_rot = product(Matrix3(reference_rotation.transpose()), current_rotation);
    // Rrefᵀ·Rcur is the change in the controller's own frame; conjugating by the orientation
    // matrix expresses it in the target's axes.
    return product(product(orientation_matrix, delta_rot), Matrix3(orientation_matrix.transpose()));
}

Matrix4 absolute_target(const Matrix4& ee_calib, const Vector3& displacement, const Matrix3& rotation_change) noexcept {
    Matrix4 target = ee_calib;
    target.topRightCorner<3, 1>() = Vector3(ee_calib.topRightCorner<3, 1>()) + displacement;
    // The change post-multiplies, so it acts in the calibrated end-effector frame; the bottom row
    // stays as in ee_calib.
    target.topLeftCorner<3, 3>() = product(Matrix3(ee_calib.topLeftCorner<3, 3>()), rotation_change);
    return target;
}

bool stream_alive(double now, double timestamp, double timeout) noexcept {
    // A zero or negative timestamp means nothing has arrived; an age exactly equal to timeout
    // still counts as alive.
    if (timestamp <= 0.0) return false;
    return now - timestamp <= timeout;
}

double gripper_from_trigger(double trigger) noexcept {
    double m = trigger < 1.0 ? trigger : 1.0;  // NaN fails the test and counts as fully pressed
    m = m > 0.0 ? m : 0.0;
    return m * 0.04;
}

}  // namespace nimbrel::teleop
