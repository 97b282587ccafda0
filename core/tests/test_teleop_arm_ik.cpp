/*
 * Tests the dual-arm inverse kinematics helpers against a robot model that Pinocchio builds from a
 * URDF file. The fixture maps the 14 arm joints to their configuration and velocity indices, takes
 * the neutral configuration, and prepares a workspace shared by every evaluation. The tests check
 * the index layout, whether data matches a model, the settling of decompositions that were never
 * computed, and how arm values are embedded in a full configuration. They also check the weighted
 * pose error and its Jacobian against finite differences, convergence of the damped least squares
 * loop, the torque helper, and the library's exception for a wrongly sized configuration.
 */
#include <gtest/gtest.h>

#include <pinocchio/algorithm/joint-configuration.hpp>
#include <pinocchio/parsers/urdf.hpp>

#include <string>

#include "nimbrel/teleop/arm_ik.hpp"

using namespace nimbrel::teleop;

namespace {

// Two 7-joint arms on a continuous waist joint, a gripper joint between the arms.
struct DualArm : ::testing::Test {
    Model model;
    // Data is built from the model only after SetUp has loaded it, so it is held by pointer and
    // not constructed with the fixture.
    std::unique_ptr<Data> data;
    ArmLayout layout;
    Eigen::VectorXd neutral;
    IkWorkspace workspace;

    void SetUp() override {
        pinocchio::urdf::buildModel(NIMBREL_TEST_URDF, model);
        data = std::make_unique<Data>(model);
        // Indices 0 to 6 are the left arm's joints 1 to 7 and indices 7 to 13 are the right arm's
        // joints 1 to 7, which is the column order of the task Jacobian.
        for (int i = 0; i < kArmJointCount; ++i) {
            const std::string name =
                std::string(i < 7 ? "corvix_left_joint" : "corvix_right_joint") + std::to_string(i % 7 + 1);
            const auto id = model.getJointId(name);
            // Configuration and velocity indices differ because the continuous waist joint takes
            // two configuration entries (cosine, sine) but only one velocity entry.
            layout.q_index[i] = model.idx_qs[id];
            layout.v_index[i] = model.idx_vs[id];
        }
        layout.left_frame = model.getFrameId("corvix_left_link7_pico");
        layout.right_frame = model.getFrameId("corvix_right_link7_pico");
        neutral = pinocchio::neutral(model);
        // The workspace is prepared for this model before any call to weighted_error_and_jacobian
        // uses it.
        workspace.prepare(model);
    }

    // Non-arm entries keep their neutral values, so the waist and the gripper stay where
    // pinocchio::neutral puts them.
    Eigen::VectorXd full(const ArmVector& q_arm) const {
        Eigen::VectorXd q_full;
        embed_arm_configuration(neutral, layout, q_arm, q_full);
        return q_full;
    }

    void evaluate(const ArmVector& q_arm, const SE3& left, const SE3& right, TaskVector& error,
                  TaskJacobian& jacobian) {
        // Weights of 50 and 1 scale task rows 3 to 5 and 9 to 11 by 50 and the other rows by 1.
        weighted_error_and_jacobian(model, *data, full(q_arm), layout, left, right, task_weights(50.0, 1.0),
                                    workspace, error, jacobian);
    }

    // Fourteen evenly spaced values from -0.6 to 0.7, one for each arm joint.
    static ArmVector sample_configuration() { return ArmVector::LinSpaced(-0.6, 0.7); }
};

}  // namespace

TEST_F(DualArm, LayoutSkipsTheWaistsSecondCoordinateAndTheGripper) {
    // The waist takes 2 entries, the arms 14 and the gripper 1, giving 17 configuration and 16
    // velocity entries. The left arm starts after the waist, and the right arm starts one entry
    // further on because of the gripper at q 9 / v 8.
    EXPECT_EQ(model.nq, 17);
    EXPECT_EQ(model.nv, 16);
    EXPECT_EQ(layout.q_index[0], 2);
    EXPECT_EQ(layout.v_index[0], 1);
    EXPECT_EQ(layout.q_index[7], 10);
    EXPECT_EQ(layout.v_index[7], 9);
    EXPECT_TRUE(data_fits_model(model, *data));
}

TEST_F(DualArm, DataOfAnotherModelDoesNotFit) {
    Model small;
    small.addJoint(0, pinocchio::JointModelRZ(), SE3::Identity(), "only");
    const Data small_data(small);
    EXPECT_FALSE(data_fits_model(model, small_data));
    EXPECT_TRUE(data_fits_model(small, small_data));
}

// Under the sanitizers, a copy of data with an unset status is a report.
TEST_F(DualArm, UncomputedDecompositionsGetAStatusAndStayEmptyComputedOnesAreKept) {
    data->llt_JMinvJt.compute(Eigen::MatrixXd::Identity(3, 3) * 4.0);
    settle_uncomputed_decompositions(*data);
    const Data copy(*data);
    EXPECT_EQ(copy.osim_llt.rows(), 0);
    EXPECT_EQ(copy.osim_llt.info(), Eigen::Success);
    EXPECT_EQ(copy.llt_JMinvJt.rows(), 3);
    EXPECT_EQ(copy.llt_JMinvJt.matrixL().toDenseMatrix(), Eigen::MatrixXd::Identity(3, 3) * 2.0);
    EXPECT_TRUE(data_fits_model(model, copy));
}

TEST_F(DualArm, EmbedKeepsNonArmEntriesNeutral) {
    const Eigen::VectorXd q_full = full(sample_configuration());
    // The neutral waist is the angle 0, stored as cosine 1 and sine 0.
    EXPECT_EQ(q_full[0], 1.0);  // waist cosine
    EXPECT_EQ(q_full[1], 0.0);
    EXPECT_EQ(q_full[9], 0.0);  // gripper
    EXPECT_EQ(q_full[2], -0.6);
    EXPECT_EQ(q_full[16], 0.7);
}

// With the targets set to the arm's own current poses, both pose errors vanish.
TEST_F(DualArm, ZeroErrorAtTheCurrentPoses) {
    const ArmVector q = sample_configuration();
    const auto [left, right] = end_effector_poses(model, *data, full(q), layout);
    TaskVector error;
    TaskJacobian jacobian;
    evaluate(q, left, right, error, jacobian);
    EXPECT_LT(error.norm(), 1e-12);
}

// The Jacobian column j is compared with a central difference of step 1e-6; it must equal minus
// the derivative of the weighted error.
TEST_F(DualArm, JacobianIsMinusTheErrorDerivativeAtTheTarget) {
    const ArmVector q = sample_configuration();
    const auto [left, right] = end_effector_poses(model, *data, full(q), layout);
    TaskVector error, plus, minus;
    TaskJacobian jacobian, unused;
    evaluate(q, left, right, error, jacobian);
    const double h = 1e-6;
    for (int j = 0; j < kArmJointCount; ++j) {
        ArmVector qp = q, qm = q;
        qp[j] += h;
        qm[j] -= h;
        evaluate(qp, left, right, plus, unused);
        evaluate(qm, left, right, minus, unused);
        const TaskVector derivative = (plus - minus) / (2 * h);
        EXPECT_LT((derivative + jacobian.col(j)).norm(), 1e-6) << "joint " << j;
    }
    // Arms do not move each other's frames.
    EXPECT_EQ((jacobian.block<6, 7>(0, 7).norm()), 0.0);
    EXPECT_EQ((jacobian.block<6, 7>(6, 0).norm()), 0.0);
}

TEST_F(DualArm, SolveReachesANearbyTarget) {
    const ArmVector goal = sample_configuration() * 0.5;
    const auto [left, right] = end_effector_poses(model, *data, full(goal), layout);
    SolveSettings settings;
    settings.lower = ArmVector::Constant(-2.9);
    settings.upper = ArmVector::Constant(2.9);
    // Every joint starts 0.05 away from the goal, well inside the ±2.9 limits.
    ArmVector q = goal + ArmVector::Constant(0.05);
    const auto weights = task_weights(50.0, 1.0);
    const SolveTrace trace = iterate_damped_least_squares(
        30, settings, q, [&](const ArmVector& at, SolveSettings&, TaskVector& e, TaskJacobian& J) {
            weighted_error_and_jacobian(model, *data, full(at), layout, left, right, weights, workspace, e, J);
        });
    // Fewer than 30 evaluations means the loop stopped on tolerance and did not run out of
    // iterations.
    EXPECT_LT(trace.evaluations, 30);
    TaskVector error;
    TaskJacobian jacobian;
    evaluate(q, left, right, error, jacobian);
    EXPECT_LT(euclidean_norm(error), 1e-4);
}

TEST_F(DualArm, GravityTorquesAtRestAndVelocityTerms) {
    const Eigen::VectorXd q_full = full(sample_configuration());
    // At rest only gravity is left, so the torques are nonzero. A velocity of all ones then adds
    // terms that depend on velocity.
    const Eigen::VectorXd rest = zero_acceleration_torques(model, *data, q_full, Eigen::VectorXd::Zero(model.nv));
    EXPECT_GT(rest.norm(), 0.1);
    EXPECT_EQ(rest.size(), model.nv);
    const Eigen::VectorXd moving = zero_acceleration_torques(model, *data, q_full, Eigen::VectorXd::Ones(model.nv));
    EXPECT_GT((moving - rest).norm(), 1e-6);
}

TEST_F(DualArm, WrongConfigurationSizeIsRefusedByTheLibrary) {
    const SE3 identity = SE3::Identity();
    TaskVector error;
    TaskJacobian jacobian;
    // Only 3 configuration entries instead of 17; the exception comes from Pinocchio's own size
    // check.
    EXPECT_THROW(weighted_error_and_jacobian(model, *data, Eigen::VectorXd::Zero(3), layout, identity, identity,
                                             task_weights(50.0, 1.0), workspace, error, jacobian),
                 std::invalid_argument);
}
