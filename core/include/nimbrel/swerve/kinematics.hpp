// Swerve-drive arithmetic: a chassis command to wheel-module speeds and
// steering angles, the forward/reverse choice per module and the wheel-speed
// desaturation. Every step follows the host's double arithmetic in the same
// order (built without fused multiply-adds), so results equal the host's own
// computation to the last bit.
#pragma once

#include <array>
#include <optional>
#include <span>

namespace nimbrel::swerve {

// Below this wheel speed (strictly) a module is stopped and keeps its angle.
inline constexpr double kStoppedSpeed = 1e-4;

// A radian lost to clamping weighs this many radians of steering travel.
inline constexpr double kClampPenalty = 2.0;

// A module's wheel in the chassis frame: x forward, y to the left.
struct ModulePoint {
    double x;
    double y;
};

// Modules of a rectangular chassis, centred: front-left, front-right,
// back-left, back-right. Sizes are not tested (zero or negative mirror).
std::array<ModulePoint, 4> default_module_layout(double wheelbase, double track_width) noexcept;

// The host's math.hypot(x, y): scaled, compensated sum of squares with a
// corrected square root. The C library's hypot differs from it in the last
// bit for some inputs.
double host_hypot(double x, double y) noexcept;

// The host's sine raises for an infinite angle; the wrapping must not be
// reached with one.
bool wrappable(double angle) noexcept;

// atan2(sin(angle), cos(angle)): the angle in [-pi, pi], both ends included.
double normalize_angle(double angle) noexcept;

// Velocity of a module's point, from its two inverse-kinematics rows (forward
// [1, 0, -y], leftward [0, 1, x]) applied to the chassis vector (vx, vy,
// omega): each sum starts at 0.0 and adds its three products in order, zero
// entries included, so signed zeros and NaNs come out as the host's loop
// gives them.
struct PointVelocity {
    double vx;
    double vy;
};
PointVelocity module_velocity(const std::array<double, 3>& forward_row, const std::array<double, 3>& leftward_row,
                              const std::array<double, 3>& chassis) noexcept;

bool is_stopped(double speed) noexcept;

// The wheel speed and heading that make a moving module's point move at v.
struct WheelTarget {
    double speed;
    double angle;
};
WheelTarget desired_target(PointVelocity v) noexcept;

// Upper limit first, lower limit last: min_angle wins when the limits cross.
double clamp_steering(double angle, double min_angle, double max_angle) noexcept;

// The steering angle a module goes to and whether its wheel drives reversed.
struct SteeringChoice {
    bool reversed;
    double angle;
};

// Forward at the desired angle or reversed at the opposite one, reached by
// the shortest turn from the present angle (not wrapped) and clamped into the
// limits; the cheaper of the two wins, forward on a tie. nullopt when an
// infinite angle would reach the wrapping.
std::optional<SteeringChoice> optimize(double desired_angle, double current_angle, double min_angle,
                                       double max_angle) noexcept;

// The largest |speed|, in order (a NaN never replaces it); 0.0 when empty.
double highest_speed(std::span<const double> speeds) noexcept;

// The factor that brings the fastest wheel down to max_speed, or nullopt when
// no wheel exceeds it or the limit is not positive.
std::optional<double> desaturation_scale(double highest, double max_speed) noexcept;

// One wheel's speed after desaturation: the sign is kept.
double desaturated(double speed, double scale) noexcept;

}  // namespace nimbrel::swerve
