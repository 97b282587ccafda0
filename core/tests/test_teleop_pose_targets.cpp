/*
 * Tests the pose math that turns tracked hand motion into arm targets, written as small pure
 * functions on Eigen matrices. One path applies a delta in the frame of a latched reference pose.
 * The other path calibrates a body anchor and per-hand references in the user frame, turns later
 * hand positions into robot-axis displacements and hand rotations into conjugated rotation
 * changes, and applies both to the end effector's pose at calibration. The tests also check a
 * timestamp-based liveness check for the stream and the mapping from trigger value to gripper
 * opening.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "nimbrel/teleop/pose_targets.hpp"

using namespace nimbrel::teleop;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Matrix3 about_z(double angle) {
    Matrix3 m;
    m << std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0, 0, 0, 1;
    return m;
}

Matrix3 about_x(double angle) {
    Matrix3 m;
    m << 1, 0, 0, 0, std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle);
    return m;
}

// Maps VR (x, y, z) to robot (-z, -x, y): forward along +z becomes robot -x, up becomes robot +z
// and right becomes robot -y.
Matrix3 default_axis_matrix() {
    Matrix3 m;
    m << 0, 0, -1, -1, 0, 0, 0, 1, 0;
    return m;
}

// The largest absolute entry, used as a tolerance check on every entry of a vector or matrix
// difference.
double max_abs(const Eigen::MatrixXd& m) { return m.cwiseAbs().maxCoeff(); }

}  // namespace

TEST(RelativeTarget, DeltaAppliedInTheLatchedFrame) {
    struct Case {
        std::string name;
        Vector3 reference_position;
        Matrix3 reference_rotation;
        Vector3 delta_position;
        Matrix3 delta_rotation;
        Vector3 expected_position;
        Matrix3 expected_rotation;
    };
    const Vector3 p(0.3, -0.2, 0.5);
    // The target position is the reference position plus the reference rotation applied to the
    // delta, and the target rotation is the reference rotation times the delta rotation.
    const Case cases[] = {
        {"zero delta reproduces the reference", p, about_x(0.4), Vector3::Zero(), Matrix3::Identity(), p, about_x(0.4)},
        {"translation with an unturned reference", p, Matrix3::Identity(), Vector3(0.1, 0.0, -0.05),
         Matrix3::Identity(), Vector3(0.4, -0.2, 0.45), Matrix3::Identity()},
        {"x delta with the reference turned 90 degrees about z moves along world y", p, about_z(M_PI / 2),
         Vector3(0.1, 0, 0), Matrix3::Identity(), Vector3(0.3, -0.1, 0.5), about_z(M_PI / 2)},
        {"pure rotation composes on the right and keeps the position", p, about_z(0.2), Vector3::Zero(),
         about_z(0.3), p, about_z(0.5)},
    };
    for (const auto& c : cases) {
        const Matrix4 t = relative_target(c.reference_position, c.reference_rotation, c.delta_position, c.delta_rotation);
        EXPECT_LT(max_abs(t.topRightCorner<3, 1>() - c.expected_position), 1e-12) << c.name;
        EXPECT_LT(max_abs(t.topLeftCorner<3, 3>() - c.expected_rotation), 1e-12) << c.name;
        // The bottom row must be exactly (0, 0, 0, 1) so that the result stays a homogeneous
        // transform.
        EXPECT_EQ(t.row(3), Eigen::RowVector4d(0, 0, 0, 1)) << c.name;
    }
}

TEST(CalibrateUserFrame, AnchorBetweenTheHands) {
    struct Case {
        std::string name;
        Matrix3 user_frame_rot;
        Vector3 head, left, right;
        Vector3 anchor, left_rel, right_rel;
    };
    const Vector3 offset(0.0, -0.18, 0.08);
    Matrix3 turned;  // head turned 90 degrees about the vertical y axis
    turned << 0, 0, 1, 0, 1, 0, -1, 0, 0;
    // In these cases the anchor is the head plus the offset turned into the user frame, except
    // along user x, where it sits midway between the hands. In the first case that gives (0.05,
    // -0.18, 0.08), and each hand reference is its position minus the anchor, expressed in the
    // user frame.
    const Case cases[] = {
        {"level head at the origin, hands at x -0.2 and +0.3", Matrix3::Identity(), Vector3::Zero(),
         Vector3(-0.2, 0, 0), Vector3(0.3, 0, 0), Vector3(0.05, -0.18, 0.08), Vector3(-0.25, 0.18, -0.08),
         Vector3(0.25, 0.18, -0.08)},
        // User x is VR -z: the hands at VR z +0.2 and -0.3 are user x -0.2 and +0.3.
        {"head turned 90 degrees", turned, Vector3(1, 1.6, 0), Vector3(1, 1.4, 0.2), Vector3(1, 1.4, -0.3),
         Vector3(1.08, 1.42, -0.05), Vector3(-0.25, -0.02, -0.08), Vector3(0.25, -0.02, -0.08)},
    };
    for (const auto& c : cases) {
        const UserCalibration cal = calibrate_user_frame(c.user_frame_rot, c.head, c.left, c.right, offset);
        EXPECT_LT(max_abs(cal.body_anchor - c.anchor), 1e-12) << c.name << "\n" << cal.body_anchor;
        EXPECT_LT(max_abs(cal.left_reference_rel_user - c.left_rel), 1e-12) << c.name << "\n" << cal.left_reference_rel_user;
        EXPECT_LT(max_abs(cal.right_reference_rel_user - c.right_rel), 1e-12) << c.name;
        // Because the anchor is centred between the hands along user x, the two hand references
        // are mirror images on that axis.
        EXPECT_NEAR(cal.left_reference_rel_user[0], -cal.right_reference_rel_user[0], 1e-15) << c.name;
    }
}

TEST(AbsoluteDisplacement, UserMotionToRobotAxes) {
    struct Case {
        std::string name;
        Vector3 hand_motion;  // VR space, from the calibration position
        Vector3 expected;     // robot axes
    };
    const Case cases[] = {
        {"at the calibration position", Vector3::Zero(), Vector3::Zero()},
        {"forward along user +z", Vector3(0, 0, 0.1), Vector3(-0.1, 0, 0)},
        {"raised along +y, z scaled by 0.9", Vector3(0, 0.1, 0), Vector3(0, 0, 0.09)},
        {"right along user +x", Vector3(0.1, 0, 0), Vector3(0, -0.1, 0)},
    };
    // The mapping takes the hand relative to the anchor in the user frame, subtracts the
    // calibrated reference, and then applies the axis matrix and the per-axis scale. The scale
    // acts on robot axes, so vertical hand motion of 0.1 becomes 0.09.
    AbsoluteArmMapping mapping;
    mapping.user_frame_rot = Matrix3::Identity();
    mapping.body_anchor = Vector3(0.05, -0.18, 0.08);
    mapping.reference_rel_user = Vector3(-0.25, 0.18, -0.08);
    mapping.axis_matrix = default_axis_matrix();
    mapping.position_scale = Vector3(1.0, 1.0, 0.9);
    const Vector3 calibration_position(-0.2, 0, 0);
    for (const auto& c : cases) {
        const Vector3 d = absolute_displacement(mapping, calibration_position + c.hand_motion);
        EXPECT_LT(max_abs(d - c.expected), 1e-12) << c.name << "\n" << d;
    }
}

// Each mapping's anchor plus its reference is the same calibrated hand position, the origin, so
// only the hand's motion from there matters.
TEST(AbsoluteDisplacement, AnchorCancels) {
    AbsoluteArmMapping a;
    a.user_frame_rot = about_z(0.0);
    a.body_anchor = Vector3(0.1, 0.2, 0.3);
    a.reference_rel_user = Vector3(-0.1, -0.2, -0.3);  // hand calibrated at the origin
    a.axis_matrix = default_axis_matrix();
    a.position_scale = Vector3(1, 1, 1);
    AbsoluteArmMapping b = a;
    b.body_anchor = Vector3(-1, 5, 2);
    b.reference_rel_user = Vector3(1, -5, -2);
    const Vector3 hand(0.02, -0.03, 0.04);
    EXPECT_LT(max_abs(absolute_displacement(a, hand) - absolute_displacement(b, hand)), 1e-12);
}

TEST(MappedRotationChange, Table) {
    struct Case {
        std::string name;
        Matrix3 reference, current, orientation, expected;
    };
    const Matrix3 ref = about_x(0.7);
    Matrix3 swap_xz;  // an axis permutation (a proper rotation)
    swap_xz << 0, 0, 1, 0, 1, 0, -1, 0, 0;
    // The change is the calibration rotation transposed times the current rotation, so turning
    // about the hand's own calibrated axes shows up unturned by the reference. The orientation
    // matrix then conjugates it into robot axes.
    const Case cases[] = {
        {"hand unturned since calibration", ref, ref, Matrix3::Identity(), Matrix3::Identity()},
        {"turned about its own calibration axes", ref, ref * about_z(0.3), Matrix3::Identity(), about_z(0.3)},
        {"conjugated by the orientation matrix", ref, ref * about_z(0.3), swap_xz,
         swap_xz * about_z(0.3) * swap_xz.transpose()},
    };
    for (const auto& c : cases) {
        EXPECT_LT(max_abs(mapped_rotation_change(c.reference, c.current, c.orientation) - c.expected), 1e-12) << c.name;
    }
}

TEST(AbsoluteTarget, MovesAndTurnsTheZeroPose) {
    Matrix4 ee_calib = Matrix4::Identity();
    ee_calib.topLeftCorner<3, 3>() = about_x(0.5);
    ee_calib.topRightCorner<3, 1>() = Vector3(0.3, 0.2, 0.1);
    // A zero displacement and an identity rotation must reproduce the calibration pose exactly.
    const Matrix4 held = absolute_target(ee_calib, Vector3::Zero(), Matrix3::Identity());
    EXPECT_LT(max_abs(held - ee_calib), 1e-15);
    const Matrix4 moved = absolute_target(ee_calib, Vector3(-0.1, 0, 0.09), about_z(0.2));
    // The displacement is added in world axes without being turned: (0.3, 0.2, 0.1) + (-0.1, 0,
    // 0.09) = (0.2, 0.2, 0.19), and the rotation change multiplies on the right.
    EXPECT_LT(max_abs(moved.topRightCorner<3, 1>() - Vector3(0.2, 0.2, 0.19)), 1e-15);
    EXPECT_LT(max_abs(moved.topLeftCorner<3, 3>() - about_x(0.5) * about_z(0.2)), 1e-15);
    EXPECT_EQ(moved.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

// A sample is alive when its stamp is positive and its age now - stamp is at most the timeout.
// Future stamps have a negative age and count as alive, a NaN stamp fails, and a negative timeout
// rejects even an age of zero.
TEST(StreamAlive, Table) {
    struct Case {
        std::string name;
        double now, timestamp, timeout;
        bool alive;
    };
    const Case cases[] = {
        {"fresh sample", 10.0, 9.9, 0.3, true},
        {"exactly the timeout old", 10.5, 10.25, 0.25, true},
        {"just past the timeout", 10.5, 10.25, 0.2499, false},
        {"stamped in the future", 10.0, 11.0, 0.3, true},
        {"zero stamp never lives", 0.1, 0.0, 0.3, false},
        {"negative stamp never lives", 0.0, -0.1, 5.0, false},
        {"NaN stamp", 10.0, kNaN, 0.3, false},
        {"negative timeout", 10.0, 10.0, -0.1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(stream_alive(c.now, c.timestamp, c.timeout), c.alive) << c.name;
}

TEST(GripperFromTrigger, Table) {
    struct Case {
        double trigger, opening;
    };
    // The opening is the trigger clamped to [0, 1] times 0.04, so 0.25 gives 0.01. NaN and +inf
    // give the full 0.04, while negative values including -inf give 0.
    const Case cases[] = {{0.5, 0.02}, {1.0, 0.04}, {3.0, 0.04}, {kNaN, 0.04}, {kInf, 0.04},
                          {-0.2, 0.0}, {0.0, 0.0},  {-kInf, 0.0}, {0.25, 0.01}};
    // EXPECT_DOUBLE_EQ allows a few ulps, since 0.04 times a fraction need not be exact.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(gripper_from_trigger(c.trigger), c.opening) << c.trigger;
}
