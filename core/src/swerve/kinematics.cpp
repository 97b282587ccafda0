/*
 * Swerve-drive wheel kinematics. Four modules sit at the corners of a wheelbase-by-track
 * rectangle. A chassis velocity becomes each module's point velocity through two coefficient rows,
 * and that becomes a speed and heading. The steering step then picks between the direct heading
 * and the opposite one, weighing steering travel against overshoot of the limits. When the fastest
 * wheel is too fast, all speeds are scaled down together. Speeds come from host_hypot, a
 * power-of-two-scaled hypotenuse with an error-compensated sum.
 */
#include "nimbrel/swerve/kinematics.hpp"

#include <cfloat>
#include <cmath>
#include <numbers>

namespace nimbrel::swerve {

namespace {

// A value held as an unevaluated sum hi + lo, where lo keeps the rounding error of hi.
struct DoubleLength {
    double hi;
    double lo;
};

// a + b exactly as hi + lo, for |a| >= |b|.
DoubleLength fast_sum(double a, double b) noexcept {
    const double x = a + b;
    const double z = x - a;
    // Because |a| >= |b|, x - a is exact, so b - z is exactly the part of b lost when x was
    // rounded.
    return {x, b - z};
}

// x * y exactly as hi + lo.
DoubleLength exact_product(double x, double y) noexcept {
    const double z = x * y;
    // The fused multiply-add rounds only once, so x*y - z is exact and recovers the product's
    // rounding error.
    return {z, std::fma(x, y, -z)};
}

}  // namespace

std::array<ModulePoint, 4> default_module_layout(double wheelbase, double track_width) noexcept {
    const double hx = wheelbase * 0.5;
    const double hy = track_width * 0.5;
    // Corners in the order (+,+), (+,-), (-,+), (-,-); a 0.6 by 0.5 layout gives (0.3, 0.25),
    // (0.3, -0.25), (-0.3, 0.25), (-0.3, -0.25).
    return {{{hx, hy}, {hx, -hy}, {-hx, hy}, {-hx, -hy}}};
}

double host_hypot(double x, double y) noexcept {
    const double a = std::fabs(x);
    const double b = std::fabs(y);
    // Infinity is tested before NaN, so a pair of infinity and NaN gives infinity.
    if (std::isinf(a) || std::isinf(b)) return INFINITY;
    if (std::isnan(a) || std::isnan(b)) return NAN;
    const double max = a > b ? a : b;
    if (max == 0.0) return max;
    int max_e = 0;
    // max = m * 2^max_e with m in [0.5, 1); for example, 4 gives max_e 3.
    std::frexp(max, &max_e);
    // For subnormal inputs, 2^-max_e would exceed the double range, so the power-of-two scale
    // would overflow to infinity.
    if (max_e < -1023) {
        // Below the reach of a power-of-two scale: divide by the larger one.
        double csum = 1.0;
        double frac = 0.0;
        for (double v : {a, b}) {
            v /= max;
            v = v * v;
            const double old = csum;
            csum += v;
            frac += (old - csum) + v;
        }
        return max * std::sqrt(csum - 1.0 + frac);
    }
    // Scaling by a power of two is exact and brings the larger value into [0.5, 1). Each square is
    // then below 1 and below csum, which is at least 1, as fast_sum requires.
    const double scale = std::ldexp(1.0, -max_e);
    double csum = 1.0;
    double frac1 = 0.0;
    double frac2 = 0.0;
    for (double v : {a, b}) {
        v *= scale;
        const DoubleLength pr = exact_product(v, v);
        const DoubleLength sm = fast_sum(csum, pr.hi);
        csum = sm.hi;
        frac1 += pr.lo;
        frac2 += sm.lo;
    }
    // First estimate. For x = 3, y = 4: the scale is 1/8, the squares are 0.140625 and 0.25,
    // sqrt(0.390625) = 0.625, and 0.625 * 8 = 5.
    double h = std::sqrt(csum - 1.0 + (frac1 + frac2));
    // Subtracts h² exactly from the compensated sum, leaving the residual (x² + y²) - h² in scaled
    // units.
    const DoubleLength pr = exact_product(-h, h);
    const DoubleLength sm = fast_sum(csum, pr.hi);
    csum = sm.hi;
    frac1 += pr.lo;
    frac2 += sm.lo;
    const double correction = csum - 1.0 + (frac1 + frac2);
    // One Newton step for the square root: h + r / (2h) removes most of the rounding error left in
    // the first estimate.
    h += correction / (2.0 * h);
    return h / scale;
}

// Only infinities are rejected; NaN passes and flows on as NaN.
bool wrappable(double angle) noexcept { return !std::isinf(angle); }

// Maps any finite angle into [-π, π] by its direction; for example, 3π/2 becomes -π/2.
double normalize_angle(double angle) noexcept { return std::atan2(std::sin(angle), std::cos(angle)); }

PointVelocity module_velocity(const std::array<double, 3>& forward_row, const std::array<double, 3>& leftward_row,
                              const std::array<double, 3>& chassis) noexcept {
    PointVelocity v{0.0, 0.0};
    for (std::size_t j = 0; j < 3; ++j) {
        v.vx = v.vx + forward_row[j] * chassis[j];
        v.vy = v.vy + leftward_row[j] * chassis[j];
    }
    return v;
}

bool is_stopped(double speed) noexcept { return speed < kStoppedSpeed; }

WheelTarget desired_target(PointVelocity v) noexcept { return {host_hypot(v.vx, v.vy), std::atan2(v.vy, v.vx)}; }

// Limits from above first. A NaN angle fails both tests and yields max_angle, and min_angle wins
// whenever it exceeds max_angle.
double clamp_steering(double angle, double min_angle, double max_angle) noexcept {
    const double upper = angle < max_angle ? angle : max_angle;
    return upper > min_angle ? upper : min_angle;
}

std::optional<SteeringChoice> optimize(double desired_angle, double current_angle, double min_angle,
                                       double max_angle) noexcept {
    const double forward_turn = desired_angle - current_angle;
    if (!wrappable(forward_turn)) return std::nullopt;
    const double fwd_delta = normalize_angle(forward_turn);
    const double fwd_angle = current_angle + fwd_delta;

    // The reverse option aims the wheel opposite the desired heading. For example, with current 0
    // and desired 3π/4 the reverse delta is -π/4, which is cheaper than 3π/4 while inside the
    // limits.
    const double opposite = desired_angle + std::numbers::pi;
    if (!wrappable(opposite)) return std::nullopt;
    const double rev_target = normalize_angle(opposite);
    const double reverse_turn = rev_target - current_angle;
    if (!wrappable(reverse_turn)) return std::nullopt;
    const double rev_delta = normalize_angle(reverse_turn);
    const double rev_angle = current_angle + rev_delta;

    const double fwd_clamped = clamp_steering(fwd_angle, min_angle, max_angle);
    const double fwd_error = std::fabs(fwd_angle - fwd_clamped);
    const double rev_clamped = clamp_steering(rev_angle, min_angle, max_angle);
    const double rev_error = std::fabs(rev_angle - rev_clamped);

    const double fwd_cost = std::fabs(fwd_delta) + fwd_error * kClampPenalty;
    const double rev_cost = std::fabs(rev_delta) + rev_error * kClampPenalty;
    // Ties go to the forward option; the flag is true only for the reversed choice.
    if (fwd_cost <= rev_cost) return SteeringChoice{false, fwd_clamped};
    return SteeringChoice{true, rev_clamped};
}

double highest_speed(std::span<const double> speeds) noexcept {
    double highest = 0.0;
    for (double speed : speeds) {
        const double magnitude = std::fabs(speed);
        // NaN fails the comparison and is skipped; an empty span gives 0.
        if (magnitude > highest) highest = magnitude;
    }
    return highest;
}

std::optional<double> desaturation_scale(double highest, double max_speed) noexcept {
    // For example, highest 5 and max 4 give 0.8; there is no scale when max_speed is zero or
    // negative.
    if (highest > max_speed && max_speed > 0.0) return max_speed / highest;
    return std::nullopt;
}

double desaturated(double speed, double scale) noexcept { return speed * scale; }

}  // namespace nimbrel::swerve
