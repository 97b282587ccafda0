/*
 * Tests the motion helpers for ramping a joint to zero and clamping CSP targets. These cover the
 * step count and interval of a ramp from its duration and frequency, the target at each step, the
 * strict zero band, and a clamp that applies the upper bound before the lower.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nimbrel/motor/motion.hpp"

using namespace nimbrel::motor;

// The step count is duration × frequency truncated, with at least one step, and dt is 1/frequency
// compared exactly. For example, 1.99 × 50 = 99.5 gives 99 steps, while 2 × 0.3 = 0.6 and negative
// durations give 1.
TEST(ZeroRamp, StepsAndPause) {
    struct Case {
        double duration, freq;
        std::int64_t steps;
        double dt;
    };
    const Case cases[] = {
        {2.0, 50.0, 100, 0.02},  {1.99, 50.0, 99, 0.02},  {0.0, 50.0, 1, 0.02},  {0.01, 50.0, 1, 0.02},
        {1.0, 10.0, 10, 0.1},    {0.5, 4.0, 2, 0.25},     {3.0, 1.0, 3, 1.0},    {2.0, 0.3, 1, 1.0 / 0.3},
        {-1.0, 50.0, 1, 0.02},   {0.1, 30.0, 3, 1.0 / 30.0},
    };
    for (const auto& c : cases) {
        const auto ramp = zero_ramp(c.duration, c.freq);
        EXPECT_EQ(ramp.error, RampError::none) << c.duration << " at " << c.freq;
        EXPECT_EQ(ramp.total_steps, c.steps) << c.duration << " at " << c.freq;
        EXPECT_EQ(ramp.dt, c.dt) << c.duration << " at " << c.freq;
    }
}

// A NaN input is not_a_number, and an overflowing product such as 1e300 × 1e10 is infinite. A
// count beyond int64, such as 1e18 × 100, is too_many_steps. Negative zero is zero_frequency
// rather than negative_frequency.
TEST(ZeroRamp, Errors) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        double duration, freq;
        RampError error;
    };
    const Case cases[] = {
        {2.0, 0.0, RampError::zero_frequency}, {nan, 50.0, RampError::not_a_number},
        {inf, 0.0, RampError::not_a_number},   {inf, 50.0, RampError::infinite},
        {2.0, -inf, RampError::infinite},      {1e300, 1e10, RampError::infinite},
        {1e18, 100.0, RampError::too_many_steps}, {2.0, -50.0, RampError::negative_frequency},
        {-2.0, -0.5, RampError::negative_frequency}, {2.0, -0.0, RampError::zero_frequency},
    };
    for (const auto& c : cases) EXPECT_EQ(zero_ramp(c.duration, c.freq).error, c.error) << c.duration << " at " << c.freq;
    // the step count is known before the division fails
    EXPECT_EQ(zero_ramp(2.0, 0.0).total_steps, 1);
}

// The target is start × (1 - step/total). For example, step 1 of 100 gives 0.99, and step equal to
// total gives exactly 0.0.
TEST(ZeroRamp, TargetsFallLinearlyToExactZero) {
    struct Case {
        double start;
        std::int64_t step, total;
        double target;
    };
    const Case cases[] = {
        {1.0, 0, 100, 1.0},      {1.0, 100, 100, 0.0},  {1.0, 1, 100, 0.99},  {-0.5, 50, 100, -0.25},
        {0.3, 1, 1, 0.0},        {0.3, 0, 1, 0.3},      {2.0, 1, 3, 2.0 * (1.0 - 1.0 / 3.0)},
    };
    for (const auto& c : cases) EXPECT_EQ(ramp_target(c.start, c.step, c.total), c.target) << c.step << "/" << c.total;
}

// Inside means |angle| < 0.01 strictly. NaN is outside because every comparison with it is false.
TEST(ZeroRamp, ZeroBandIsStrict) {
    struct Case {
        double angle;
        bool inside;
    };
    const Case cases[] = {{0.0, true}, {0.009, true}, {-0.009, true}, {0.01, false}, {-0.01, false},
                          {1.0, false}, {std::nan(""), false}};
    for (const auto& c : cases) EXPECT_EQ(within_zero_band(c.angle), c.inside) << c.angle;
}

// A value above max becomes max, flagged max; then a value below min becomes min, flagged min; a
// value equal to a bound is unchanged and flagged none. With min above max the lower check runs
// last and overrides.
TEST(CspClamp, UpperBoundFirst) {
    struct Case {
        double value, min, max;
        double result;
        ClampedTo bound;
    };
    const Case cases[] = {
        {1.0, -2.0, 2.0, 1.0, ClampedTo::none},  {3.0, -2.0, 2.0, 2.0, ClampedTo::max},
        {-3.0, -2.0, 2.0, -2.0, ClampedTo::min}, {2.0, -2.0, 2.0, 2.0, ClampedTo::none},
        {-1.0, -2.0, 2.0, -1.0, ClampedTo::none},
        // min above max: every value ends at min
        {0.0, 5.0, 1.0, 5.0, ClampedTo::min},    {9.0, 5.0, 1.0, 5.0, ClampedTo::min},
    };
    for (const auto& c : cases) {
        const auto clamped = clamp_upper_first(c.value, c.min, c.max);
        EXPECT_EQ(clamped.value, c.result) << c.value;
        EXPECT_EQ(clamped.bound, c.bound) << c.value;
    }
}
