// End-effector targets of the two teleoperation modes: the clutched relative
// mode (a delta pose applied to the pose latched at engagement) and the
// calibrated absolute mode (the hand's motion since calibration mapped onto
// the arms' zero-configuration poses).
#pragma once

#include "nimbrel/teleop/rotation.hpp"

namespace nimbrel::teleop {

// The reference transform multiplied on the right by the delta transform: the
// delta is expressed in the end-effector frame latched at engagement.
Matrix4 relative_target(const Vector3& reference_position, const Matrix3& reference_rotation,
                        const Vector3& delta_position, const Matrix3& delta_rotation) noexcept;

// The operator's frame at calibration: heading-only user frame, the body
// anchor moved sideways to the midpoint of the hands, and each hand's position
// relative to that anchor in user-frame axes.
struct UserCalibration {
    Vector3 body_anchor;
    Vector3 left_reference_rel_user;
    Vector3 right_reference_rel_user;
};

UserCalibration calibrate_user_frame(const Matrix3& user_frame_rot, const Vector3& head_position,
                                     const Vector3& left_position, const Vector3& right_position,
                                     const Vector3& body_anchor_offset) noexcept;

// What the absolute mode needs of one arm's calibration and mapping options.
struct AbsoluteArmMapping {
    Matrix3 user_frame_rot;
    Vector3 body_anchor;
    Vector3 reference_rel_user;
    Matrix3 axis_matrix;
    Vector3 position_scale;
};

// The hand's displacement since calibration in user-frame axes, mapped onto
// robot axes by the axis matrix, then scaled per robot axis.
Vector3 absolute_displacement(const AbsoluteArmMapping& mapping, const Vector3& hand_position) noexcept;

// The hand's rotation since calibration (in its calibration frame), conjugated
// by the orientation matrix: O·(Rrefᵀ·Rnow)·Oᵀ. Not yet a proper rotation.
Matrix3 mapped_rotation_change(const Matrix3& reference_rotation, const Matrix3& current_rotation,
                               const Matrix3& orientation_matrix) noexcept;

// The zero-configuration pose moved by the displacement (world axes) and
// turned by the rotation change on its own axes.
Matrix4 absolute_target(const Matrix4& ee_calib, const Vector3& displacement, const Matrix3& rotation_change) noexcept;

// Whether a pose sample stamped at `timestamp` on the monotonic clock belongs
// to a live stream at `now`: never for a stamp of 0 or less (no sample yet),
// else while its age is at most the timeout (a stamp in the future is live).
bool stream_alive(double now, double timestamp, double timeout) noexcept;

// Gripper opening in metres for a trigger value: the trigger clamped to
// [0, 1] (NaN counts as fully pressed) times the gripper's 0.04 m stroke.
double gripper_from_trigger(double trigger) noexcept;

}  // namespace nimbrel::teleop
