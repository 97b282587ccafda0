// Arithmetic of the motion sequences: the ramp of a return to zero and the
// clamp of the CSP parameter writes.
#pragma once

#include <cstdint>

namespace nimbrel::motor {

// A joint within this band (strictly) counts as at zero and is not moved.
inline constexpr double kZeroBand = 0.01;

bool within_zero_band(double angle) noexcept;

enum class RampError { none, not_a_number, infinite, too_many_steps, negative_frequency, zero_frequency };

// total_steps = trunc(duration * control_freq), at least 1; dt = 1 / control_freq.
// The step count is checked before the pause, as the host computes them; a
// negative rate is refused before the first command, as no pause could follow it.
struct ZeroRamp {
    std::int64_t total_steps = 1;
    double dt = 0.0;
    RampError error = RampError::none;
};
ZeroRamp zero_ramp(double duration, double control_freq) noexcept;

// Target of step `step` of `total_steps`: start * (1 - step / total_steps), so
// step 0 holds the start and the last step commands exactly 0.
double ramp_target(double start, std::int64_t step, std::int64_t total_steps) noexcept;

// CSP writes: the upper bound is tested first, then the lower one against the
// result, so a range with min > max yields min.
enum class ClampedTo { none, max, min };
struct Clamped {
    double value = 0.0;
    ClampedTo bound = ClampedTo::none;
};
Clamped clamp_upper_first(double value, double min, double max) noexcept;

// Pauses of the CSP entry sequence: after the stop frame, and after the mode
// write, the limit step and the enable frame.
inline constexpr double kCspStopPause = 0.01;
inline constexpr double kCspStepPause = 0.005;

}  // namespace nimbrel::motor
