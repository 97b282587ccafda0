// Unit conversions of the UM drives' velocity and current values, evaluated
// in the host's order so that results match its double arithmetic exactly.
#pragma once

#include <numbers>

#include "nimbrel/canopen/values.hpp"

namespace nimbrel::canopen {

inline constexpr double kPi = std::numbers::pi;

// Velocity objects count in 0.1 rpm.
constexpr double rpm_of_01rpm(double value) noexcept { return value / kTargetUnitsPerRpm; }

constexpr double rads_of_rpm(double rpm) noexcept { return ((rpm * 2.0) * kPi) / 60.0; }

// rpm = (rad/s x 60) / (2 pi), in this order.
constexpr double rads_to_rpm(double speed_rads) noexcept { return (speed_rads * 60.0) / (2.0 * kPi); }

// Current actual counts in milliamperes.
constexpr double amperes_of_ma(double value) noexcept { return value / 1000.0; }

}  // namespace nimbrel::canopen
