/*
 * Checks a window of recent samples for the limit condition: expired_samples counts the oldest
 * timestamps that have aged out so a caller can drop them, angle_spread measures the range of the
 * remaining angles, and limit_reached combines that spread with velocity and torque thresholds.
 */
#include "nimbrel/calibration/limit_window.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace nimbrel::calibration {

// Assumes times ascend: counting stops at the first sample young enough; times {0,1,2}, now 3,
// duration 1.5 gives 2.
std::size_t expired_samples(std::span<const double> times, double now, double check_duration) noexcept {
    std::size_t count = 0;
    // A sample exactly check_duration old stays.
    while (count < times.size() && now - times[count] > check_duration) ++count;
    return count;
}

double angle_spread(std::span<const double> angles) noexcept {
    if (angles.empty()) return 0.0;
    const auto [smallest, largest] = std::minmax_element(angles.begin(), angles.end());
    return std::fabs(*largest - *smallest);
}

bool limit_reached(std::span<const double> angles, double velocity, double torque,
                   const LimitThresholds& thresholds) noexcept {
    // Too few samples never report the limit, however still the readings are.
    if (angles.size() < kMinWindowSamples) return false;
    const bool angle_stable = angle_spread(angles) < thresholds.angle;
    const bool velocity_low = std::fabs(velocity) < thresholds.velocity;
    const bool torque_high = std::fabs(torque) > thresholds.torque;
    return angle_stable && velocity_low && torque_high;
}

}  // namespace nimbrel::calibration
