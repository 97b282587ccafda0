/*
 * Dual-arm inverse-kinematics helpers over Pinocchio. A full configuration is the neutral pose
 * with the arm joints overwritten. Kinematics on it yields both end-effector frame poses, their
 * log-map errors toward SE3 targets, and their LOCAL Jacobians cut down to the arm columns, all
 * weighted row by row. IkWorkspace holds reusable 6×nv Jacobians and must be prepared against the
 * model first.
 */
#include "nimbrel/teleop/arm_ik.hpp"

#include <pinocchio/algorithm/frames.hpp>
#include <pinocchio/algorithm/jacobian.hpp>
#include <pinocchio/algorithm/kinematics.hpp>
#include <pinocchio/algorithm/rnea.hpp>
#include <pinocchio/spatial.hpp>

namespace nimbrel::teleop {

// True only when Data was sized for this model: joint placements, frame placements and Jacobian
// columns all match.
bool data_fits_model(const Model& model, const Data& data) noexcept {
    return static_cast<int>(data.oMi.size()) == model.njoints && static_cast<int>(data.oMf.size()) == model.nframes &&
           data.J.cols() == model.nvExtended;
}

void settle_uncomputed_decompositions(Data& data) {
    for (auto* decomposition : {&data.llt_JMinvJt, &data.osim_llt}) {
        // Only a never-computed factorisation (zero rows) is run once on an empty matrix; one
        // already computed keeps its contents.
        if (decomposition->rows() == 0) decomposition->compute(Data::MatrixXs(0, 0));
    }
}

void IkWorkspace::prepare(const Model& model) {
    q_full.resize(model.nq);
    // Resizing only when nv changes keeps the buffers across calls; the zeroing below still runs
    // every call.
    if (left_jacobian.cols() != model.nv) {
        left_jacobian.resize(6, model.nv);
        right_jacobian.resize(6, model.nv);
    }
    // Columns outside a frame's support are never written.
    left_jacobian.setZero();
    right_jacobian.setZero();
}

void embed_arm_configuration(const Eigen::VectorXd& neutral, const ArmLayout& layout, const ArmVector& q_arm,
                             Eigen::VectorXd& q_full) {
    q_full = neutral;
    // q_index gives each arm joint's slot in the full configuration; every other slot keeps its
    // neutral value.
    for (int i = 0; i < kArmJointCount; ++i) q_full[layout.q_index[i]] = q_arm[i];
}

namespace {

void arm_block(const ArmLayout& layout, const Data::Matrix6x& frame_jacobian, int row, TaskJacobian& jacobian) {
    // Copies the frame Jacobian's columns at v_index into rows row..row+5; the left arm uses rows
    // 0-5 and the right uses rows 6-11.
    for (int j = 0; j < kArmJointCount; ++j) jacobian.block<6, 1>(row, j) = frame_jacobian.col(layout.v_index[j]);
}

}  // namespace

void weighted_error_and_jacobian(const Model& model, Data& data, const Eigen::VectorXd& q_full,
                                 const ArmLayout& layout, const SE3& left_target, const SE3& right_target,
                                 const TaskVector& weights, IkWorkspace& workspace, TaskVector& error,
                                 TaskJacobian& jacobian, bool all_frames) {
    // Fills the joint placements and data.J that the frame updates and getFrameJacobian below rely
    // on, so it must come first.
    pinocchio::computeJointJacobians(model, data, q_full);
    if (all_frames) {
        update_all_frames(model, data);
    } else {
        pinocchio::updateFramePlacement(model, data, layout.left_frame);
        pinocchio::updateFramePlacement(model, data, layout.right_frame);
    }
    const SE3& left_current = data.oMf[layout.left_frame];
    const SE3& right_current = data.oMf[layout.right_frame];
    // log6 of current⁻¹·target is the twist from the current frame to its target, expressed in the
    // current frame, matching the LOCAL Jacobians.
    error.head<6>() = pinocchio::log6(left_current.actInv(left_target)).toVector();
    error.tail<6>() = pinocchio::log6(right_current.actInv(right_target)).toVector();

    pinocchio::getFrameJacobian(model, data, layout.left_frame, pinocchio::LOCAL, workspace.left_jacobian);
    pinocchio::getFrameJacobian(model, data, layout.right_frame, pinocchio::LOCAL, workspace.right_jacobian);
    arm_block(layout, workspace.left_jacobian, 0, jacobian);
    arm_block(layout, workspace.right_jacobian, 6, jacobian);
    // Weighting comes last so each error entry and its Jacobian row are scaled by the same factor.
    apply_task_weights(weights, error, jacobian);
}

void update_all_frames(const Model& model, Data& data) { pinocchio::updateFramePlacements(model, data); }

std::pair<SE3, SE3> end_effector_poses(const Model& model, Data& data, const Eigen::VectorXd& q_full,
                                       const ArmLayout& layout) {
    pinocchio::framesForwardKinematics(model, data, q_full);
    return {data.oMf[layout.left_frame], data.oMf[layout.right_frame]};
}

const Eigen::VectorXd& zero_acceleration_torques(const Model& model, Data& data, const Eigen::VectorXd& q_full,
                                                 const Eigen::VectorXd& v_full) {
    const Eigen::VectorXd zero_acceleration = Eigen::VectorXd::Zero(model.nv);
    // RNEA with zero acceleration gives the torques that hold v_full against gravity and
    // velocity-dependent effects. The returned reference is into data and changes with the next
    // rnea call.
    return pinocchio::rnea(model, data, q_full, v_full, zero_acceleration);
}

}  // namespace nimbrel::teleop
