// The dual-arm IK on the rigid-body model: pose errors and frame Jacobians of
// both end effectors, the forward kinematics of the two frames and the
// feed-forward torques. The model and its data come from the rigid-body
// library; nothing here re-derives its kinematics.
#pragma once

#include <array>
#include <utility>

#include <pinocchio/multibody.hpp>

#include "nimbrel/teleop/dls.hpp"

namespace nimbrel::teleop {

using Model = pinocchio::Model;
using Data = pinocchio::Data;
using SE3 = pinocchio::SE3;

// Where the 14 arm joints sit in the model's configuration and velocity
// vectors, and which frames are the two end effectors.
struct ArmLayout {
    std::array<Eigen::Index, kArmJointCount> q_index{};
    std::array<Eigen::Index, kArmJointCount> v_index{};
    pinocchio::FrameIndex left_frame = 0;
    pinocchio::FrameIndex right_frame = 0;
};

// The library checks this only in debug builds; a data of another model would
// be read out of bounds. The layout's indices are checked where they are read.
bool data_fits_model(const Model& model, const Data& data) noexcept;

// Eigen leaves a decomposition's status unset until its first compute, and the
// library's data holds two that the solve never computes: copying data would
// read them. Each one that holds nothing is computed on an empty matrix, which
// gives it a status and leaves it as empty as before.
void settle_uncomputed_decompositions(Data& data);

// Scratch of the solve, sized once per model so the loop allocates nothing.
struct IkWorkspace {
    Eigen::VectorXd q_full;
    Data::Matrix6x left_jacobian;
    Data::Matrix6x right_jacobian;
    void prepare(const Model& model);
};

// q_full = neutral with the arm entries replaced by q_arm.
void embed_arm_configuration(const Eigen::VectorXd& neutral, const ArmLayout& layout, const ArmVector& q_arm,
                             Eigen::VectorXd& q_full);

// Weighted pose error of both arms, log6(current⁻¹·target) in each end-effector
// frame, and the LOCAL frame Jacobians at the arm columns, weighted row by row.
// With `all_frames` false only the two end-effector frames of data are placed;
// a loop then calls update_all_frames once after its last evaluation.
void weighted_error_and_jacobian(const Model& model, Data& data, const Eigen::VectorXd& q_full,
                                 const ArmLayout& layout, const SE3& left_target, const SE3& right_target,
                                 const TaskVector& weights, IkWorkspace& workspace, TaskVector& error,
                                 TaskJacobian& jacobian, bool all_frames = true);

// Places every frame of data from its current joint placements.
void update_all_frames(const Model& model, Data& data);

// Placements of the two end-effector frames in the world after the full
// forward kinematics of q_full (all frames of data updated).
std::pair<SE3, SE3> end_effector_poses(const Model& model, Data& data, const Eigen::VectorXd& q_full,
                                       const ArmLayout& layout);

// Joint torques for zero acceleration at (q_full, v_full): gravity alone when v is zero.
const Eigen::VectorXd& zero_acceleration_torques(const Model& model, Data& data, const Eigen::VectorXd& q_full,
                                                 const Eigen::VectorXd& v_full);

}  // namespace nimbrel::teleop
