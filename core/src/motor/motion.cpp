/*
 * Helps ramp a value to zero: zero_ramp turns a duration and control rate into a step count and
 * step period, ramp_target interpolates linearly from the start to zero, within_zero_band tests
 * closeness to zero, and clamp_upper_first limits a value and reports which bound applied.
 */
#include "nimbrel/motor/motion.hpp"

#include <cmath>

namespace nimbrel::motor {

bool within_zero_band(double angle) noexcept {
    return std::fabs(angle) < kZeroBand;
}

ZeroRamp zero_ramp(double duration, double control_freq) noexcept {
    const double product = duration * control_freq;
    if (std::isnan(product)) return {0, 0.0, RampError::not_a_number};
    if (std::isinf(product)) return {0, 0.0, RampError::infinite};
    // Example: duration 2.5 at frequency 100 gives 250 steps with period 0.01; fractions truncate
    // and fewer than one step becomes one.
    const double steps = std::trunc(product);
    // 2^63: anything at or beyond it would never finish anyway.
    if (std::fabs(steps) >= 9223372036854775808.0) return {0, 0.0, RampError::too_many_steps};
    auto total = static_cast<std::int64_t>(steps);
    if (total < 1) total = 1;
    // Frequency errors are checked after counting, so these results still carry a step total.
    if (control_freq < 0.0) return {total, 0.0, RampError::negative_frequency};
    if (control_freq == 0.0) return {total, 0.0, RampError::zero_frequency};
    return {total, 1.0 / control_freq, RampError::none};
}

double ramp_target(double start, std::int64_t step, std::int64_t total_steps) noexcept {
    // step equal to total_steps gives exactly 0; total_steps must not be 0, which zero_ramp's
    // minimum of 1 ensures.
    const double t = static_cast<double>(step) / static_cast<double>(total_steps);
    return start * (1.0 - t);
}

Clamped clamp_upper_first(double value, double min, double max) noexcept {
    Clamped result{value, ClampedTo::none};
    // If min exceeds max, the min check runs last and wins, reporting min.
    if (max < result.value) result = {max, ClampedTo::max};
    if (min > result.value) result = {min, ClampedTo::min};
    return result;
}

}  // namespace nimbrel::motor
