/*
 * Tests the damped least squares building blocks one at a time and then the loop that combines
 * them. The building blocks are the per-row task weights, the error norm, the step solver that
 * falls back from LU to minimum-norm least squares, and the clipped update. A linear problem
 * functor, with known error and Jacobian and a count of its calls, drives the loop. Those tests
 * check when the loop stops, how many evaluations and steps it reports, that joints stay within
 * limits, and that changes to the settings made by the evaluation callback take effect.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "nimbrel/teleop/dls.hpp"

using namespace nimbrel::teleop;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Eigen's Random draws from std::rand by default, so seeding first makes each seed give the same
// 12×14 matrix on every run.
TaskJacobian random_jacobian(unsigned seed) {
    std::srand(seed);
    return TaskJacobian::Random();
}

}  // namespace

TEST(TaskWeights, LinearEntriesTakeRotationWeight) {
    const TaskVector w = task_weights(50.0, 1.0);
    // The first argument weights entries 3 to 5 and 9 to 11 and the second argument weights the
    // rest; the swapped call shows that order.
    const double expected[kTaskSize] = {1, 1, 1, 50, 50, 50, 1, 1, 1, 50, 50, 50};
    for (int i = 0; i < kTaskSize; ++i) EXPECT_EQ(w[i], expected[i]) << i;
    const TaskVector swapped = task_weights(2.0, 3.0);
    EXPECT_EQ(swapped[0], 3.0);
    EXPECT_EQ(swapped[5], 2.0);
    EXPECT_EQ(swapped[6], 3.0);
    EXPECT_EQ(swapped[11], 2.0);
}

TEST(TaskWeights, ScaleErrorAndJacobianRows) {
    TaskVector error = TaskVector::Ones();
    TaskJacobian jacobian = TaskJacobian::Constant(2.0);
    // Each error entry and each Jacobian row is multiplied by its weight: row 3 of a Jacobian full
    // of 2s becomes 100.
    apply_task_weights(task_weights(50.0, 1.0), error, jacobian);
    EXPECT_EQ(error[2], 1.0);
    EXPECT_EQ(error[3], 50.0);
    EXPECT_EQ(jacobian(3, 13), 100.0);
    EXPECT_EQ(jacobian(8, 0), 2.0);
}

// The norm is the square root of the sum of squares: entries 3 and 4 give 5, and a single NaN
// makes the result NaN.
TEST(EuclideanNorm, SumOfSquares) {
    TaskVector e = TaskVector::Zero();
    EXPECT_EQ(euclidean_norm(e), 0.0);
    e[0] = 3;
    e[11] = 4;
    EXPECT_EQ(euclidean_norm(e), 5.0);
    e[5] = kNaN;
    EXPECT_TRUE(std::isnan(euclidean_norm(e)));
}

// The step must solve (JᵀJ + damping·I)·dq = Jᵀe, and the return value names the solver that was
// used.
TEST(DampedStep, SolvesTheDampedNormalEquations) {
    for (unsigned seed : {1u, 2u, 3u}) {
        for (double damping : {1e-4, 0.1, 10.0}) {
            const TaskJacobian J = random_jacobian(seed);
            const TaskVector e = TaskVector::LinSpaced(-1.0, 2.0);
            ArmVector dq;
            EXPECT_EQ(damped_least_squares_step(J, e, damping, dq), StepSolver::lu);
            const NormalMatrix lhs = J.transpose() * J + damping * NormalMatrix::Identity();
            const ArmVector residual = lhs * dq - J.transpose() * e;
            EXPECT_LT(residual.norm(), 1e-9 * (1 + dq.norm())) << seed << " " << damping;
        }
    }
}

// JᵀJ of a 12×14 matrix has rank at most 12, yet LU still reports success, so rank deficiency
// alone does not trigger the fallback.
TEST(DampedStep, UndampedRankDeficientSystemStillSolvesByLU) {
    // 12 rows cannot span 14 columns, yet rounding leaves no exact zero pivot.
    const TaskJacobian J = random_jacobian(7);
    ArmVector dq;
    EXPECT_EQ(damped_least_squares_step(J, TaskVector::Ones(), 0.0, dq), StepSolver::lu);
}

// The minimum-norm solution gives zero to the joints whose columns are zero and matches the
// pseudo-inverse of JᵀJ applied to Jᵀe.
TEST(DampedStep, ExactlySingularFallsBackToMinimumNormLeastSquares) {
    // Columns 6 and 13 are zero, as for a joint that cannot move its frame:
    // with no damping the normal matrix has exactly zero pivots.
    TaskJacobian J = random_jacobian(11);
    J.col(6).setZero();
    J.col(13).setZero();
    const TaskVector e = TaskVector::LinSpaced(0.5, -0.5);
    ArmVector dq;
    ASSERT_EQ(damped_least_squares_step(J, e, 0.0, dq), StepSolver::least_squares);
    EXPECT_EQ(dq[6], 0.0);
    EXPECT_EQ(dq[13], 0.0);
    const NormalMatrix lhs = J.transpose() * J;
    const ArmVector expected = lhs.completeOrthogonalDecomposition().pseudoInverse() * (J.transpose() * e);
    EXPECT_LT((dq - expected).norm(), 1e-9);
    // With damping the same system is regular again.
    EXPECT_EQ(damped_least_squares_step(J, e, 1e-4, dq), StepSolver::lu);
}

// dq starts at 3 everywhere, to show that it is overwritten completely when the Jacobian is zero.
TEST(DampedStep, ZeroJacobianGivesZeroStep) {
    ArmVector dq = ArmVector::Constant(3.0);
    EXPECT_EQ(damped_least_squares_step(TaskJacobian::Zero(), TaskVector::Ones(), 0.0, dq), StepSolver::least_squares);
    EXPECT_EQ(dq, ArmVector::Zero());
}

TEST(DampedStep, FiniteDampingOnlyOnTheDiagonal) {
    // The step equals the one from the full damping·I sum.
    for (double damping : {1e-4, 0.0, -0.5, 3.0}) {
        const TaskJacobian J = random_jacobian(9);
        const TaskVector e = TaskVector::LinSpaced(-0.3, 0.8);
        ArmVector dq;
        ASSERT_EQ(damped_least_squares_step(J, e, damping, dq), StepSolver::lu) << damping;
        const NormalMatrix lhs = J.transpose() * J + damping * NormalMatrix::Identity();
        EXPECT_LT((lhs * dq - J.transpose() * e).norm(), 1e-8 * (1 + dq.norm())) << damping;
    }
}

// For a non-finite damping the step is all NaN; the result is checked, not the solver.
TEST(DampedStep, NonFiniteDampingSpreadsToEveryEntry) {
    // damping·I puts 0·damping, a NaN, off the diagonal.
    for (double damping : {kNaN, kInf, -kInf}) {
        ArmVector dq;
        damped_least_squares_step(random_jacobian(3), TaskVector::Ones(), damping, dq);
        EXPECT_TRUE(dq.array().isNaN().all()) << damping;
    }
}

// Each case is the update q + step_size·dq followed by clipping, with the lower bound first and
// the upper bound last. Thus 1 + 0.5·13 = 7.5 stays inside ±10, crossed limits 2..1 always give
// the upper value 1, and a NaN anywhere gives NaN.
TEST(StepWithinLimits, AsTheHostsStepThenClip) {
    struct Case {
        double q, dq, step_size, lower, upper, expected;
    };
    const Case cases[] = {
        {1.0, 0.0, 0.5, -2, 2, 1.0},      {1.0, 13.0, 0.5, -10, 10, 7.5},  {0.5, 0.0, 0.5, -1, 1, 0.5},
        {-2, 0.0, 0.5, -1, 1, -1},        {2, 0.0, 0.5, -1, 1, 1},         {-1, 0.0, 0.5, -1, 1, -1},
        {1, 0.0, 0.5, -1, 1, 1},          {0.0, kInf, 0.5, -1, 1, 1},      {0.0, -kInf, 0.5, -1, 1, -1},
        {5, 0.0, 0.5, 2, 1, 1},           {0, 0.0, 0.5, 2, 1, 1},          {3, 0.0, 0.5, -kInf, kInf, 3},
        {kNaN, 0.0, 0.5, -1, 1, kNaN},    {0, kNaN, 0.5, -1, 1, kNaN},     {0, 1.0, kNaN, -1, 1, kNaN},
        {0, 0.0, 0.5, kNaN, 1, kNaN},     {0, 0.0, 0.5, -1, kNaN, kNaN},   {0.0, kInf, 0.0, -1, 1, kNaN},
    };
    for (const auto& c : cases) {
        ArmVector q = ArmVector::Constant(c.q);
        step_within_limits(q, ArmVector::Constant(c.dq), c.step_size, ArmVector::Constant(c.lower),
                           ArmVector::Constant(c.upper));
        const auto where = ::testing::Message() << c.q << " + " << c.step_size << "*" << c.dq << " in " << c.lower
                                                << ".." << c.upper;
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(q.array().isNaN().all()) << where;
        } else {
            EXPECT_TRUE((q.array() == c.expected).all()) << where;
        }
    }
}

namespace {

// A linear problem: the weighted error at q is J·(target - q).
struct LinearProblem {
    // Seed 5 fixes the same matrix for every test that uses this problem.
    TaskJacobian J = random_jacobian(5);
    ArmVector target = ArmVector::Constant(0.2);
    int calls = 0;
    void operator()(const ArmVector& q, SolveSettings&, TaskVector& error, TaskJacobian& jacobian) {
        ++calls;
        // The Jacobian is J rather than its negative, so the step solved from J and this error
        // moves q toward the target.
        error = J * (target - q);
        jacobian = J;
    }
};

}  // namespace

// At the target the error is exactly zero, so the first evaluation ends the loop before any step.
TEST(Iterate, StopsBeforeStepWhenBelowTolerance) {
    LinearProblem problem;
    SolveSettings settings;
    ArmVector q = problem.target;
    const SolveTrace trace = iterate_damped_least_squares(30, settings, q, std::ref(problem));
    EXPECT_EQ(trace.evaluations, 1);
    EXPECT_EQ(trace.steps, 0);
    EXPECT_EQ(q, problem.target);
}

TEST(Iterate, ConvergesOnAReachableTarget) {
    LinearProblem problem;
    SolveSettings settings;
    ArmVector q = ArmVector::Zero();
    const SolveTrace trace = iterate_damped_least_squares(30, settings, q, std::ref(problem));
    EXPECT_LT(trace.evaluations, 30);
    // Every evaluation but the last one is followed by a step; the last one finds the error below
    // tolerance and stops.
    EXPECT_EQ(trace.steps, trace.evaluations - 1);
    TaskVector error;
    TaskJacobian jacobian;
    problem(q, settings, error, jacobian);
    EXPECT_LT(euclidean_norm(error), settings.error_tolerance);
}

TEST(Iterate, UnreachableTargetTakesEveryStepAndStaysInLimits) {
    LinearProblem problem;
    // The ±1 range comes from the default SolveSettings.
    problem.target = ArmVector::Constant(5.0);  // beyond the limits of ±1
    SolveSettings settings;
    ArmVector q = ArmVector::Zero();
    const SolveTrace trace = iterate_damped_least_squares(30, settings, q, std::ref(problem));
    // The tolerance is never reached, so each of the 30 evaluations is followed by a step.
    EXPECT_EQ(trace.evaluations, 30);
    EXPECT_EQ(trace.steps, 30);
    EXPECT_TRUE((q.array() <= 1.0).all() && (q.array() >= -1.0).all());
}

// Stopping needs an error strictly below the tolerance; an error equal to it still takes a step.
TEST(Iterate, ErrorEqualToToleranceDoesNotStop) {
    LinearProblem problem;
    SolveSettings settings;
    ArmVector q = ArmVector::Zero();
    TaskVector error;
    TaskJacobian jacobian;
    problem(q, settings, error, jacobian);
    settings.error_tolerance = euclidean_norm(error);
    const SolveTrace trace = iterate_damped_least_squares(1, settings, q, std::ref(problem));
    EXPECT_EQ(trace.steps, 1);
}

// A count of zero or less runs no evaluation at all, so the callback is never called.
TEST(Iterate, NoIterationsForNonPositiveCount) {
    LinearProblem problem;
    SolveSettings settings;
    ArmVector q = ArmVector::Zero();
    EXPECT_EQ(iterate_damped_least_squares(0, settings, q, std::ref(problem)).evaluations, 0);
    EXPECT_EQ(iterate_damped_least_squares(-3, settings, q, std::ref(problem)).evaluations, 0);
    EXPECT_EQ(problem.calls, 0);
}

// The callback can change the limits on each evaluation, and the step that follows uses the new
// upper bound of 0.01.
TEST(Iterate, SettingsRefreshedByTheEvaluationApply) {
    LinearProblem problem;
    SolveSettings settings;
    ArmVector q = ArmVector::Zero();
    auto tighten = [&](const ArmVector& at, SolveSettings& s, TaskVector& e, TaskJacobian& J) {
        problem(at, s, e, J);
        s.upper = ArmVector::Constant(0.01);
    };
    iterate_damped_least_squares(1, settings, q, tighten);
    EXPECT_TRUE((q.array() <= 0.01).all());
}
