/*
 * Tests the swerve-drive kinematics helpers as pure functions with no shared state, mostly through
 * tables of cases compared with exact equality, so rounding, signed zeros, NaN and infinity are
 * all pinned down bit for bit. The cases cover where the four modules sit, a hypotenuse that must
 * match the host's, angle wrapping into one turn, and the velocity of a point on a body that moves
 * and turns. They also cover the speed and heading that point asks of its wheel, steering clamps,
 * the forward-or-reversed steering choice and scaling wheel speeds down to a limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "nimbrel/swerve/kinematics.hpp"

using namespace nimbrel::swerve;

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::nan("");
}  // namespace

TEST(DefaultModuleLayout, FrontLeftFrontRightBackLeftBackRight) {
    struct Case {
        const char* name;
        double wheelbase, track_width;
        std::array<ModulePoint, 4> points;
    };
    // Each module sits at plus or minus half the wheelbase in x and half the track in y, with the
    // front-left module first: 0.5 by 0.4 gives (0.25, 0.2). Negative sizes are not rejected; a
    // wheelbase of -1 puts the front modules at x = -0.5.
    const Case cases[] = {
        {"rectangle", 0.5, 0.4, {{{0.25, 0.2}, {0.25, -0.2}, {-0.25, 0.2}, {-0.25, -0.2}}}},
        {"negative sizes mirror", -1.0, 2.0, {{{-0.5, 1.0}, {-0.5, -1.0}, {0.5, 1.0}, {0.5, -1.0}}}},
    };
    for (const auto& c : cases) {
        const auto points = default_module_layout(c.wheelbase, c.track_width);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(points[k].x, c.points[k].x) << c.name << " module " << k;
            EXPECT_EQ(points[k].y, c.points[k].y) << c.name << " module " << k;
        }
    }
    // No track: the right-hand modules sit at y = -0.0.
    const auto flat = default_module_layout(0.5, 0.0);
    // Only the sign bit tells the left-hand zero from the right-hand zero, so EXPECT_EQ alone
    // could not catch a lost sign.
    EXPECT_FALSE(std::signbit(flat[0].y));
    EXPECT_TRUE(std::signbit(flat[1].y));
    EXPECT_TRUE(std::signbit(flat[3].y));
}

// The expected results are written as hexadecimal literals so that the exact bits are compared,
// with no decimal rounding on the way in.
TEST(HostHypot, MatchesTheHostsResults) {
    struct Case {
        const char* name;
        double x, y, result;
    };
    // Expected values are the host's math.hypot; on the first two the C
    // library's hypot is one ulp lower.
    const Case cases[] = {
        {"libm rounds lower (a)", 1.7124717355858436, -1.8605947909114064, 0x1.43acc1e0fa874p+1},
        {"libm rounds lower (b)", -1.297485565248064, 2.34768896700675, 0x1.5757ebda48625p+1},
        {"three-four-five", 3.0, -4.0, 5.0},
        {"pure rotation module", -0.2, 0.25, 0x1.47d707ae6659ap-2},
        {"zero", 0.0, -0.0, 0.0},
        {"one axis", -2.5, 0.0, 2.5},
        {"subnormals", -0x0.006579a1d0c70p-1022, -0x0.21089eb11ab10p-1022, 0x0.21093a8b9d6ffp-1022},
        {"huge", 1e308, 1e308, 0x1.92c80954c51f5p+1023},
        {"infinity beats NaN", kNan, -kInf, kInf},
    };
    for (const auto& c : cases) EXPECT_EQ(host_hypot(c.x, c.y), c.result) << c.name;
    // A NaN paired with a finite value stays NaN.
    EXPECT_TRUE(std::isnan(host_hypot(kNan, 1.0)));
}

// Both pi and minus pi come back unchanged, so the range is closed at both ends rather than half
// open.
TEST(NormalizeAngle, WrapsIntoOneTurnWithBothEnds) {
    struct Case {
        const char* name;
        double angle, result;
    };
    const Case cases[] = {
        {"pi stays pi", kPi, kPi},
        {"minus pi stays minus pi", -kPi, -kPi},
        {"zero", 0.0, 0.0},
        {"three halves pi", 3 * kPi / 2, std::atan2(std::sin(3 * kPi / 2), std::cos(3 * kPi / 2))},
        {"inside", 1.0, 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_angle(c.angle), c.result) << c.name;
    // The sign of zero is kept through the wrapping.
    EXPECT_TRUE(std::signbit(normalize_angle(-0.0)));
    EXPECT_NEAR(normalize_angle(3 * kPi / 2), -kPi / 2, 1e-15);
    // The double nearest 2π is not an exact whole turn, so the result is a tiny nonzero angle
    // instead of zero.
    const double whole_turn = normalize_angle(2 * kPi);
    EXPECT_NE(whole_turn, 0.0);
    EXPECT_LT(std::fabs(whole_turn), 1e-15);
    EXPECT_TRUE(std::isnan(normalize_angle(kNan)));
    // Infinities are refused up front; NaN is accepted and simply comes out as NaN, as checked
    // just above.
    EXPECT_FALSE(wrappable(kInf));
    EXPECT_FALSE(wrappable(-kInf));
    EXPECT_TRUE(wrappable(kNan));
}

// The two rows are dotted with (vx, vy, omega): x gets vx - omega·y and y gets vy + omega·x. For
// the front-left module at (0.25, 0.2) with omega 1, that gives (-0.2, 0.25).
TEST(ModuleVelocity, PointOfABodyMovingAndTurning) {
    struct Case {
        const char* name;
        double x, y;
        std::array<double, 3> chassis;
        double vx, vy;
    };
    const Case cases[] = {
        {"straight", 0.25, 0.2, {1.0, 0.0, 0.0}, 1.0, 0.0},
        {"sideways", 0.25, -0.2, {0.0, 0.5, 0.0}, 0.0, 0.5},
        {"rotation front-left", 0.25, 0.2, {0.0, 0.0, 1.0}, -0.2, 0.25},
        {"rotation back-right", -0.25, -0.2, {0.0, 0.0, 1.0}, 0.2, -0.25},
        {"all three", 0.25, 0.2, {0.1, 0.2, 0.3}, 0.1 - 0.2 * 0.3 + 0.0, 0.0 + 0.2 + 0.25 * 0.3},
    };
    for (const auto& c : cases) {
        const PointVelocity v = module_velocity({1.0, 0.0, -c.y}, {0.0, 1.0, c.x}, c.chassis);
        EXPECT_EQ(v.vx, c.vx) << c.name;
        EXPECT_EQ(v.vy, c.vy) << c.name;
    }
}

// The accumulation starts from +0.0 and keeps every term, including those whose row entry is zero.
TEST(ModuleVelocity, SumsEveryTermFromZero) {
    // A zero entry times an infinite command is NaN: every term takes part.
    const PointVelocity v = module_velocity({1.0, 0.0, -0.2}, {0.0, 1.0, 0.25}, {1.0, kInf, 0.0});
    EXPECT_TRUE(std::isnan(v.vx));
    // Starting from +0.0, a sum of negative zeros stays +0.0.
    const PointVelocity z = module_velocity({1.0, 0.0, -0.0}, {0.0, 1.0, -0.0}, {-0.0, -0.0, 0.0});
    EXPECT_FALSE(std::signbit(z.vx));
    EXPECT_FALSE(std::signbit(z.vy));
}

TEST(DesiredTarget, SpeedAndHeadingOfThePoint) {
    // The wheel's speed is the hypotenuse of the point velocity and its heading is atan2(vy, vx);
    // (-0.2, 0.25) points about 2.2455 rad.
    const WheelTarget t = desired_target({-0.2, 0.25});
    EXPECT_EQ(t.speed, host_hypot(-0.2, 0.25));
    EXPECT_EQ(t.angle, std::atan2(0.25, -0.2));
    EXPECT_NEAR(t.angle, 2.2455, 1e-4);
    // Stopped means strictly below 1e-4; 1e-4 itself and NaN both count as moving.
    EXPECT_TRUE(is_stopped(0.99e-4));
    EXPECT_FALSE(is_stopped(1e-4));
    EXPECT_FALSE(is_stopped(kNan));
}

// The upper limit is applied first and the lower one last. With min 1 and max -1, an angle of 5
// becomes -1 and then 1, so crossed limits always yield the minimum.
TEST(ClampSteering, UpperFirstLowerLast) {
    struct Case {
        const char* name;
        double angle, min, max, result;
    };
    const Case cases[] = {
        {"inside", 0.5, -1.0, 1.0, 0.5},
        {"above", 1.5, -1.0, 1.0, 1.0},
        {"below", -1.5, -1.0, 1.0, -1.0},
        {"crossed limits give the minimum (above)", 5.0, 1.0, -1.0, 1.0},
        {"crossed limits give the minimum (below)", -5.0, 1.0, -1.0, 1.0},
        {"crossed limits give the minimum (between)", 0.0, 1.0, -1.0, 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(clamp_steering(c.angle, c.min, c.max), c.result) << c.name;
}

// The forward target is the current angle plus the wrapped difference to the desired one, and the
// reversed target adds pi to the desired angle; both are clamped before they are compared.
TEST(Optimize, ForwardOrReversedWithinTheLimits) {
    struct Case {
        const char* name;
        double desired, current, min, max;
        bool reversed;
        double angle;
    };
    const Case cases[] = {
        {"straight ahead", 0.0, 0.0, -kPi, kPi, false, 0.0},
        {"tie goes forward", 0.0, kPi / 2, -10.0, 10.0, false, 0.0},
        {"reversal is shorter", 3.0, 0.0, -kPi, kPi, true, normalize_angle(3.0 + kPi)},
        {"forward clamped at pi still wins", -3.0, 3.0, -kPi, kPi, false, kPi},
        {"wide limits leave one turn", -3.0, 3.0, -10.0, 10.0, false, 3.0 + normalize_angle(-3.0 - 3.0)},
        {"tight limits favour reversal", 2.0, 0.0, -1.0, 1.0, true, -1.0},
        {"crossed limits give the minimum", 0.3, 0.0, 0.5, -0.5, false, 0.5},
        {"crossed limits give the minimum reversed", 2.5, 0.0, 0.5, -0.5, true, 0.5},
    };
    for (const auto& c : cases) {
        const auto choice = optimize(c.desired, c.current, c.min, c.max);
        // ASSERT stops this case before the optional is dereferenced.
        ASSERT_TRUE(choice) << c.name;
        EXPECT_EQ(choice->reversed, c.reversed) << c.name;
        EXPECT_EQ(choice->angle, c.angle) << c.name;
    }
    EXPECT_NEAR(3.0 + normalize_angle(-6.0), 3.2832, 1e-4);
    EXPECT_NEAR(normalize_angle(3.0 + kPi), 3.0 - kPi, 1e-15);
}

// An empty optional means no choice is made. An infinite angle or current angle is refused, while
// infinite limits are accepted.
TEST(Optimize, InfiniteAngleNeverReachesTheWrapping) {
    EXPECT_FALSE(optimize(kInf, 0.0, -kPi, kPi));
    EXPECT_FALSE(optimize(0.0, -kInf, -kPi, kPi));
    // inf - inf is NaN, which wraps to NaN; the reversed turn is still infinite.
    EXPECT_FALSE(optimize(kInf, kInf, -kPi, kPi));
    EXPECT_TRUE(optimize(0.0, 0.0, -kInf, kInf));
}

// A scale is returned only when the highest absolute speed exceeds a positive limit, and it is the
// limit divided by that speed: 2 / 4 gives 0.5.
TEST(Desaturation, ScalesOnlyAboveAPositiveLimit) {
    struct Case {
        const char* name;
        std::vector<double> speeds;
        double max_speed;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {"fastest brought to the limit", {3.0, -4.0}, 2.0, 0.5},
        {"under the limit", {3.0, -4.0}, 5.0, std::nullopt},
        {"at the limit", {3.0, -4.0}, 4.0, std::nullopt},
        {"zero limit", {3.0, -4.0}, 0.0, std::nullopt},
        {"negative limit", {3.0, -4.0}, -1.0, std::nullopt},
        {"empty", {}, 1.0, std::nullopt},
        {"NaN is passed over", {kNan, 3.0}, 1.5, 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desaturation_scale(highest_speed(c.speeds), c.max_speed), c.scale) << c.name;
    }
    EXPECT_EQ(highest_speed(std::vector<double>{}), 0.0);
    // The highest speed compares magnitudes and is 0 for an empty list.
    EXPECT_EQ(highest_speed(std::vector<double>{-4.0, 4.0, 1.0}), 4.0);
}

// Multiplying by the scale keeps each sign, including -0.0, and keeps the ratios between the
// wheels.
TEST(Desaturation, KeepsSignsAndRatios) {
    const std::vector<double> speeds{3.0, -4.0, 0.0, -0.0};
    const double scale = *desaturation_scale(highest_speed(speeds), 2.0);
    const std::vector<double> expected{1.5, -2.0, 0.0, -0.0};
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        EXPECT_EQ(desaturated(speeds[i], scale), expected[i]) << i;
        EXPECT_EQ(std::signbit(desaturated(speeds[i], scale)), std::signbit(expected[i])) << i;
    }
}
