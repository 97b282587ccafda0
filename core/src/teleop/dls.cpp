#include "nimbrel/teleop/dls.hpp"

#include <Eigen/SVD>

#include <array>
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

// LU with partial pivoting in LAPACK's getf2 order: the pivot is the first
// entry of largest magnitude, and an exactly zero pivot makes the matrix
// singular (the factorisation goes on, the solve does not). Factorises a and
// solves b in place.
bool lu_solve(NormalMatrix& a, ArmVector& b) noexcept {
    constexpr int n = kArmJointCount;
    std::array<int, n> pivot{};
    bool singular = false;
    for (int k = 0; k < n; ++k) {
        int p = k;
        double largest = std::abs(a(k, k));
        for (int i = k + 1; i < n; ++i) {
            if (std::abs(a(i, k)) > largest) {
                largest = std::abs(a(i, k));
                p = i;
            }
        }
        pivot[k] = p;
        if (a(p, k) != 0.0) {
            if (p != k) a.row(k).swap(a.row(p));
            const double inverse = 1.0 / a(k, k);
            for (int i = k + 1; i < n; ++i) a(i, k) *= inverse;
        } else {
            singular = true;
        }
        for (int j = k + 1; j < n; ++j) {
            const double akj = a(k, j);
            for (int i = k + 1; i < n; ++i) a(i, j) -= a(i, k) * akj;
        }
    }
    if (singular) return false;
    for (int k = 0; k < n; ++k) std::swap(b[k], b[pivot[k]]);
    for (int j = 0; j < n; ++j) {
        for (int i = j + 1; i < n; ++i) b[i] -= a(i, j) * b[j];
    }
    for (int j = n - 1; j >= 0; --j) {
        b[j] /= a(j, j);
        for (int i = 0; i < j; ++i) b[i] -= a(i, j) * b[j];
    }
    return true;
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

// JᵀJ + damping·I. A finite damping changes only the diagonal (x + 0·d is x);
// a NaN or infinite one makes 0·d NaN, so the host's matrix is NaN off the
// diagonal as well.
void damped_normal_matrix(const TaskJacobian& jacobian, double damping, NormalMatrix& lhs) noexcept {
    // From column dot products, each computed once for the symmetric pair.
    for (int j = 0; j < kArmJointCount; ++j) {
        for (int i = j; i < kArmJointCount; ++i) lhs(i, j) = lhs(j, i) = jacobian.col(i).dot(jacobian.col(j));
    }
    for (int i = 0; i < kArmJointCount; ++i) lhs(i, i) += damping;
    if (!std::isfinite(damping)) {
        for (int j = 0; j < kArmJointCount; ++j) {
            for (int i = 0; i < kArmJointCount; ++i) {
                if (i != j) lhs(i, j) = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
}

}  // namespace

StepSolver damped_least_squares_step(const TaskJacobian& jacobian, const TaskVector& error, double damping,
                                     ArmVector& dq) noexcept {
    NormalMatrix lhs;
    damped_normal_matrix(jacobian, damping, lhs);
    for (int i = 0; i < kArmJointCount; ++i) dq[i] = jacobian.col(i).dot(error);
    const ArmVector rhs = dq;
    if (lu_solve(lhs, dq)) return StepSolver::lu;
    // The factorisation overwrote lhs; an exactly singular matrix is rare
    // enough to build it again rather than copy it at every step.
    damped_normal_matrix(jacobian, damping, lhs);
    dq = least_squares(lhs, rhs);
    return StepSolver::least_squares;
}

void step_within_limits(ArmVector& q, const ArmVector& dq, double step_size, const ArmVector& lower,
                        const ArmVector& upper) noexcept {
    for (int i = 0; i < kArmJointCount; ++i) {
        const double value = q[i] + step_size * dq[i];
        // max then min, each keeping a NaN from either side.
        const double above = std::isnan(value) || value > lower[i] ? value : lower[i];
        q[i] = std::isnan(above) || above < upper[i] ? above : upper[i];
    }
}

}  // namespace nimbrel::teleop
