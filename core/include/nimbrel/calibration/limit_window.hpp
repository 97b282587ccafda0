// Whether a joint stands against a mechanical limit, from a sliding window of
// its angles: the angle has stopped changing over the window, the current
// velocity is near zero and the current torque is high.
#pragma once

#include <cstddef>
#include <span>

namespace nimbrel::calibration {

struct LimitThresholds {
    double angle = 0.01;          // rad: spread of the window's angles must stay below
    double velocity = 0.1;        // rad/s: |current velocity| must stay below
    double torque = 1.0;          // N·m: |current torque| must exceed
    double check_duration = 0.5;  // s: length of the window
};

// A window needs this many samples before anything else is judged.
inline constexpr std::size_t kMinWindowSamples = 5;

// Number of samples to drop from the oldest end at `now`: those strictly more
// than check_duration old. A negative duration drops every sample, the
// newest included.
std::size_t expired_samples(std::span<const double> times, double now, double check_duration) noexcept;

// |largest - smallest| of the angles; 0 for an empty window.
double angle_spread(std::span<const double> angles) noexcept;

// The verdict on an already trimmed window holding the newest sample:
// enough samples, spread < angle threshold, |velocity| < velocity threshold,
// |torque| > torque threshold, all strict. Only the newest velocity and
// torque count.
bool limit_reached(std::span<const double> angles, double velocity, double torque,
                   const LimitThresholds& thresholds) noexcept;

}  // namespace nimbrel::calibration
