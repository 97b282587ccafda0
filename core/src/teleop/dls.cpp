#include "nimbrel/teleop/dls.hpp"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <cmath>
#include <limits>

namespace nimbrel::teleop {

TaskVector task_weights(double position_weight, double rotation_weight) noexcept {
    TaskVector weights;
    for (int arm = 0; arm < 2; ++arm) {
        weights.segment<3>(6 * arm).setConstant(rotation_weight);
        weights.segment<3>(6 * arm + 3).setConstant(position_weight);
    }
    return weights;
}

void apply_task_weights(const TaskVector& weights, TaskVector& error, TaskJacobian& jacobian) noexcept {
    for (int i = 0; i < kTaskSize; ++i) {
        error[i] = weights[i] * error[i];
        for (int j = 0; j < kArmJointCount; ++j) jacobian(i, j) = jacobian(i, j) * weights[i];
    }
}

double euclidean_norm(const TaskVector& error) noexcept {
    double sum = 0.0;
    for (int i = 0; i < kTaskSize; ++i) sum += error[i] * error[i];
    return std::sqrt(sum);
}

namespace {

bool has_zero_pivot(const Eigen::PartialPivLU<NormalMatrix>& lu) {
    for (int i = 0; i < kArmJointCount; ++i) {
        if (lu.matrixLU()(i, i) == 0.0) return true;
    }
    return false;
}

// Minimum-norm least-squares solution through the SVD, as LAPACK's gelsd.
ArmVector least_squares(const NormalMatrix& lhs, const ArmVector& rhs) {
    const Eigen::JacobiSVD<NormalMatrix> svd(lhs, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const auto& s = svd.singularValues();
    const double cutoff = std::numeric_limits<double>::epsilon() * kArmJointCount * s[0];
    ArmVector projected = svd.matrixU().transpose() * rhs;
    for (int i = 0; i < kArmJointCount; ++i) projected[i] = s[i] > cutoff ? projected[i] / s[i] : 0.0;
    return svd.matrixV() * projected;
}

}  // namespace

StepSolver damped_least_squares_step(const TaskJacobian& jacobian, const TaskVector& error, double damping,
                                     ArmVector& dq) noexcept {
    NormalMatrix lhs = jacobian.transpose() * jacobian;
    // + damping·I on every entry, so a non-finite damping spreads as it would in the host.
    for (int j = 0; j < kArmJointCount; ++j) {
        for (int i = 0; i < kArmJointCount; ++i) lhs(i, j) += damping * (i == j ? 1.0 : 0.0);
    }
    const ArmVector rhs = jacobian.transpose() * error;
    const Eigen::PartialPivLU<NormalMatrix> lu(lhs);
    if (!has_zero_pivot(lu)) {
        dq = lu.solve(rhs);
        return StepSolver::lu;
    }
    dq = least_squares(lhs, rhs);
    return StepSolver::least_squares;
}

void take_step(ArmVector& q, const ArmVector& dq, double step_size) noexcept {
    for (int i = 0; i < kArmJointCount; ++i) q[i] = q[i] + step_size * dq[i];
}

void clip_to_limits(ArmVector& q, const ArmVector& lower, const ArmVector& upper) noexcept {
    for (int i = 0; i < kArmJointCount; ++i) {
        double value = q[i];
        if (!std::isnan(value)) value = value > lower[i] ? value : lower[i];
        if (!std::isnan(value)) value = value < upper[i] ? value : upper[i];
        q[i] = value;
    }
}

}  // namespace nimbrel::teleop
