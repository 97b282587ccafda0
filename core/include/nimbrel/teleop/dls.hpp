// Damped, weighted least-squares steps of the dual-arm IK: the weighting of
// the pose error, the step itself, the joint-limit clip and the loop.
#pragma once

#include <Eigen/Core>

namespace nimbrel::teleop {

inline constexpr int kArmJointCount = 14;  // seven per arm, left arm first
inline constexpr int kTaskSize = 12;       // per arm: linear x, y, z then angular x, y, z

using ArmVector = Eigen::Matrix<double, kArmJointCount, 1>;
using TaskVector = Eigen::Matrix<double, kTaskSize, 1>;
using TaskJacobian = Eigen::Matrix<double, kTaskSize, kArmJointCount>;
using NormalMatrix = Eigen::Matrix<double, kArmJointCount, kArmJointCount>;

// Per-entry weights: rotation_weight on the linear entries, position_weight on
// the angular ones (the names are historical; the layout is what the host sees).
TaskVector task_weights(double position_weight, double rotation_weight) noexcept;

// error[i] *= weights[i] and row i of the Jacobian likewise.
void apply_task_weights(const TaskVector& weights, TaskVector& error, TaskJacobian& jacobian) noexcept;

// sqrt of the sum of squares, summed in order.
double euclidean_norm(const TaskVector& error) noexcept;

enum class StepSolver { lu, least_squares };

// dq solves (JᵀJ + damping·I) dq = Jᵀe by LU with partial pivoting. A singular
// normal matrix (an exactly zero pivot, as LAPACK reports it) falls back to the
// minimum-norm least-squares solution that drops singular values at or below
// 14·eps times the largest, the host's default cut-off. A non-finite damping
// makes every off-diagonal entry NaN, as damping·I does in the host.
StepSolver damped_least_squares_step(const TaskJacobian& jacobian, const TaskVector& error, double damping,
                                     ArmVector& dq) noexcept;

// q = clip(q + step_size·dq, lower, upper) entry by entry, the clip being
// min(max(·, lower), upper) with NaN propagating as in the host's clip.
void step_within_limits(ArmVector& q, const ArmVector& dq, double step_size, const ArmVector& lower,
                        const ArmVector& upper) noexcept;

struct SolveSettings {
    double damping = 1e-4;
    double step_size = 0.5;
    double error_tolerance = 1e-4;
    ArmVector lower = ArmVector::Constant(-1.0);
    ArmVector upper = ArmVector::Constant(1.0);
};

struct SolveTrace {
    long long evaluations = 0;
    long long steps = 0;
    long long least_squares_steps = 0;
};

// At most max_iterations rounds of: evaluate the weighted error and Jacobian at
// q, stop once the error norm is below the tolerance (strictly, before any
// step), else step, scale and clip. `evaluate(q, settings, error, jacobian)`
// may refresh the settings it is given before they are used in its round.
template <class Evaluate>
SolveTrace iterate_damped_least_squares(long long max_iterations, SolveSettings& settings, ArmVector& q,
                                        Evaluate&& evaluate) {
    SolveTrace trace;
    TaskVector error;
    TaskJacobian jacobian;
    ArmVector dq;
    for (long long i = 0; i < max_iterations; ++i) {
        evaluate(static_cast<const ArmVector&>(q), settings, error, jacobian);
        ++trace.evaluations;
        if (euclidean_norm(error) < settings.error_tolerance) break;
        if (damped_least_squares_step(jacobian, error, settings.damping, dq) == StepSolver::least_squares) {
            ++trace.least_squares_steps;
        }
        step_within_limits(q, dq, settings.step_size, settings.lower, settings.upper);
        ++trace.steps;
    }
    return trace;
}

}  // namespace nimbrel::teleop
