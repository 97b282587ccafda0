// Fixed numbers of the zero calibration: the limit search's command and
// pacing, the hold's pacing and the pauses between the calibration's steps.
#pragma once

namespace nimbrel::calibration {

// Limit search: a pure velocity command with damping, no stiffness.
inline constexpr double kSearchKp = 0.0;
inline constexpr double kSearchKd = 1.0;
// Receive deadline of every status read of the search and of the hold.
inline constexpr double kStatusTimeout = 0.1;
inline constexpr double kSearchCyclePause = 0.05;

inline constexpr double kHoldCyclePause = 0.02;

inline constexpr double kAfterEnablePause = 0.5;
inline constexpr double kBetweenSearchesPause = 1.0;
inline constexpr double kAfterHoldPause = 0.5;
inline constexpr double kAfterDisablePause = 0.5;
inline constexpr double kAfterZeroPause = 0.5;

// The rule line that frames the calibration's blocks.
inline constexpr int kRuleWidth = 80;

}  // namespace nimbrel::calibration
