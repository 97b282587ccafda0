/*
 * Checks the teleop rotation helpers against tables of cases: quaternion-to-matrix conversion,
 * keeping only the heading, snapping a near-rotation to a proper rotation, the finiteness check
 * and the matrix product. Quaternions are written as {x, y, z, w}, so {0, 0, 0, 1} is the
 * identity. Expected matrices are spelled out row by row with the local helpers, and each case is
 * compared by its largest absolute element difference, with the case name printed on failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Geometry>

#include "nimbrel/teleop/rotation.hpp"

using namespace nimbrel::teleop;

namespace {

// Fills the matrix in row-major order through Eigen's comma initializer: a, b, c form the first
// row and g, h, i the last.
Matrix3 rows(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    Matrix3 m;
    m << a, b, c, d, e, f, g, h, i;
    return m;
}

// Right-handed turn about y. At angle π/2 it gives rows(0, 0, 1, 0, 1, 0, -1, 0, 0), the same
// matrix as the quarter-turn-about-y case below.
Matrix3 about_y(double angle) {
    return rows(std::cos(angle), 0, std::sin(angle), 0, 1, 0, -std::sin(angle), 0, std::cos(angle));
}

Matrix3 about_z(double angle) {
    return rows(std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0, 0, 0, 1);
}

Matrix3 about_x(double angle) {
    return rows(1, 0, 0, 0, std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle));
}

// Both cos(π/4) and sin(π/4), so {0, 0, k, k} is a quarter turn about z and {0, k, 0, k} a quarter
// turn about y.
constexpr double kHalfSqrt2 = 0.70710678118654757;  // √0.5

}  // namespace

TEST(QuaternionToRotation, Table) {
    struct Case {
        std::string name;
        Quaternion q;
        Matrix3 expected;
    };
    // The non-unit case follows from the usual formula with no division by the norm. With x = w =
    // 1, entry (2,3) = 2(yz − xw) = −2 and entry (2,2) = 1 − 2(x² + z²) = −1.
    const Case cases[] = {
        {"identity", {0, 0, 0, 1}, Matrix3::Identity()},
        {"half turn about x", {1, 0, 0, 0}, rows(1, 0, 0, 0, -1, 0, 0, 0, -1)},
        {"quarter turn about z", {0, 0, kHalfSqrt2, kHalfSqrt2}, rows(0, -1, 0, 1, 0, 0, 0, 0, 1)},
        {"quarter turn about y", {0, kHalfSqrt2, 0, kHalfSqrt2}, rows(0, 0, 1, 0, 1, 0, -1, 0, 0)},
        // Not normalised: the formula applies unchanged.
        {"non-unit (1, 0, 0, 1)", {1, 0, 0, 1}, rows(1, 0, 0, 0, -1, -2, 0, 2, -1)},
    };
    for (const auto& c : cases) {
        // A tolerance of 1e-15 allows only rounding error, including the rounding in kHalfSqrt2.
        EXPECT_LT((quaternion_to_rotation(c.q) - c.expected).cwiseAbs().maxCoeff(), 1e-15) << c.name;
    }
}

// Pitch and roll applied after a turn about y must drop out. Only the rotation about y survives,
// which is about_y(π/2) for the 90° case.
TEST(YawRotation, KeepsTheHeadingOnly) {
    struct Case {
        std::string name;
        Quaternion q;
        Matrix3 expected;
    };
    // A head turned 90° about y, then pitched (about its x) and rolled (about its z).
    const Eigen::Quaterniond turned(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()) *
                                    Eigen::AngleAxisd(-0.7, Eigen::Vector3d::UnitZ()));
    // A pure heading has no pitch or roll, so it must come back as exactly that turn about y.
    const Eigen::Quaterniond heading(Eigen::AngleAxisd(-0.6, Eigen::Vector3d::UnitY()));
    const Case cases[] = {
        {"level head", {0, 0, 0, 1}, Matrix3::Identity()},
        {"turned 90 degrees, pitched and rolled", {turned.x(), turned.y(), turned.z(), turned.w()},
         rows(0, 0, 1, 0, 1, 0, -1, 0, 0)},
        {"turned -0.6 rad", {heading.x(), heading.y(), heading.z(), heading.w()}, about_y(-0.6)},
    };
    for (const auto& c : cases) {
        // The computed matrix is printed on failure so the wrong heading can be read off directly.
        EXPECT_LT((yaw_rotation(c.q) - c.expected).cwiseAbs().maxCoeff(), 1e-12) << c.name << "\n" << yaw_rotation(c.q);
    }
}

TEST(NormalizeRotation, NearestProperRotation) {
    struct Case {
        std::string name;
        Matrix3 input;
        Matrix3 expected;
    };
    // An arbitrary composed rotation. Being orthonormal with determinant +1, it must come back
    // unchanged.
    const Matrix3 r = about_z(0.3) * about_x(-1.1);
    const Case cases[] = {
        {"a rotation comes back unchanged", r, r},
        {"a scaled rotation loses its scale", 2.0 * r, r},
        {"identity", Matrix3::Identity(), Matrix3::Identity()},
        {"a slightly sheared rotation", about_y(0.5) + 1e-9 * rows(0, 1, 0, 0, 0, 0, 0, 0, 0), about_y(0.5)},
    };
    for (const auto& c : cases) {
        // The 1e-8 tolerance leaves room for the 1e-9 shear case to come back close to
        // about_y(0.5).
        EXPECT_LT((normalize_rotation(c.input) - c.expected).cwiseAbs().maxCoeff(), 1e-8) << c.name;
    }
}

// Every input has determinant −1: the two diagonal matrices directly, and the negated 3×3 rotation
// because negation flips the sign of an odd-sized determinant. The test checks only that the
// result is orthonormal with determinant +1, not which rotation it is.
TEST(NormalizeRotation, ReflectionBecomesProper) {
    const Matrix3 reflections[] = {rows(1, 0, 0, 0, 1, 0, 0, 0, -1), rows(3, 0, 0, 0, 2, 0, 0, 0, -1),
                                   -about_z(0.8)};
    for (const auto& m : reflections) {
        const Matrix3 n = normalize_rotation(m);
        EXPECT_NEAR(n.determinant(), 1.0, 1e-12) << m;
        EXPECT_LT((n * n.transpose() - Matrix3::Identity()).cwiseAbs().maxCoeff(), 1e-12) << m;
    }
}

// A NaN or an infinity of either sign in any one of the four slots makes the quaternion
// non-finite.
TEST(QuaternionFinite, AnyNonFiniteComponent) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(is_finite({0, 0, 0, 1}));
    EXPECT_FALSE(is_finite({nan, 0, 0, 1}));
    EXPECT_FALSE(is_finite({0, inf, 0, 1}));
    EXPECT_FALSE(is_finite({0, 0, -inf, 1}));
    EXPECT_FALSE(is_finite({0, 0, 0, nan}));
}

// EXPECT_EQ demands bit-equal results, so product must add its terms in the same order Eigen does.
// For the vector case, a·(1, 0, −1) = (1−3, 4−6, 7−9) = (−2, −2, −2).
TEST(Product, SumsLeftToRight) {
    const Matrix3 a = rows(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(product(a, Matrix3(Matrix3::Identity())), a);
    EXPECT_EQ(product(a, Vector3(1, 0, -1)), Vector3(-2, -2, -2));
    EXPECT_EQ(product(a, a), a * a);
}
