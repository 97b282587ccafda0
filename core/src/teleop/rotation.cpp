/*
 * Rotation helpers: quaternion to matrix, a rotation reduced to its heading about the y axis, and
 * projection of a near-rotation onto the nearest proper rotation. The 3×3 products are written out
 * term by term.
 */
#include "nimbrel/teleop/rotation.hpp"

#include <cmath>

#include <Eigen/LU>
#include <Eigen/SVD>

namespace nimbrel::teleop {

bool is_finite(const Quaternion& q) noexcept {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Uses the unit-quaternion formula without normalising, so a non-unit quaternion gives a
// non-orthonormal matrix.
Matrix3 quaternion_to_rotation(const Quaternion& q) noexcept {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix3 r;
    r << 1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),  //
        2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),   //
        2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y);
    return r;
}

Matrix3 yaw_rotation(const Quaternion& q) noexcept { return yaw_rotation(quaternion_to_rotation(q)); }

Matrix3 yaw_rotation(const Matrix3& r) noexcept {
    // The heading comes from where r sends the z axis, projected onto the x-z plane. If that
    // projection is zero, atan2(0, 0) gives yaw 0.
    const double yaw = std::atan2(r(0, 2), r(2, 2));
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    Matrix3 out;
    out << cy, 0.0, sy,  //
        0.0, 1.0, 0.0,   //
        -sy, 0.0, cy;
    return out;
}

Matrix3 normalize_rotation(const Matrix3& m) {
    Eigen::JacobiSVD<Matrix3> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Matrix3 u = svd.matrixU();
    const Matrix3 vt = svd.matrixV().transpose();
    // U·Vᵀ is the orthogonal matrix closest to m, but it may be a reflection.
    Matrix3 normalized = product(u, vt);
    if (normalized.determinant() < 0.0) {
        u.col(2) *= -1.0;  // the column of the smallest singular value
        normalized = product(u, vt);
    }
    return normalized;
}

Matrix3 product(const Matrix3& a, const Matrix3& b) noexcept {
    Matrix3 out;
    for (int r = 0; r < 3; ++r) {
        // Each entry is summed left to right over k, so the rounding order is fixed by this code.
        for (int c = 0; c < 3; ++c) out(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
    }
    return out;
}

Vector3 product(const Matrix3& a, const Vector3& v) noexcept {
    Vector3 out;
    for (int r = 0; r < 3; ++r) out[r] = a(r, 0) * v[0] + a(r, 1) * v[1] + a(r, 2) * v[2];
    return out;
}

}  // namespace nimbrel::teleop
