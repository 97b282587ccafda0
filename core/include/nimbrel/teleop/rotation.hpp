// Rotation helpers of the teleoperation modes: quaternions from the VR side,
// the headset's heading, and the nearest proper rotation of a 3x3 matrix.
#pragma once

#include <Eigen/Core>

namespace nimbrel::teleop {

using Vector3 = Eigen::Vector3d;
using Matrix3 = Eigen::Matrix3d;
using Matrix4 = Eigen::Matrix4d;

// Components in the VR side's order x, y, z, w.
struct Quaternion {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

bool is_finite(const Quaternion& q) noexcept;

// The rotation matrix of a unit quaternion. The quaternion is not normalised:
// any other quaternion goes through the same formula and gives no rotation.
Matrix3 quaternion_to_rotation(const Quaternion& q) noexcept;

// The headset's heading alone: a rotation about the vertical (y) axis of the
// VR space that maps its z axis onto the horizontal projection of the
// headset's z axis. Pitch and roll are dropped.
Matrix3 yaw_rotation(const Quaternion& q) noexcept;

// The same heading taken from the orientation's rotation matrix: the angle of
// its z axis (column 2) about y, atan2(r[0][2], r[2][2]).
Matrix3 yaw_rotation(const Matrix3& r) noexcept;

// The proper rotation nearest to m: u·vᵀ of its singular value decomposition,
// with the axis of the smallest singular value flipped if that gave a
// reflection.
Matrix3 normalize_rotation(const Matrix3& m);

// a·b and a·v with each entry summed left to right, as the host writes them.
Matrix3 product(const Matrix3& a, const Matrix3& b) noexcept;
Vector3 product(const Matrix3& a, const Vector3& v) noexcept;

}  // namespace nimbrel::teleop
