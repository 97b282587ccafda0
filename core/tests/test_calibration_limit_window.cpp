/*
 * Tests the calibration limit-window functions. expired_samples counts stale times at the old end,
 * and angle_spread measures a window's angles. limit_reached judges those angles together with the
 * current velocity and torque. Whole sample streams are checked verdict by verdict, along with how
 * many samples survive trimming. The streams probe each threshold at equality, window-age
 * boundaries, zero and negative durations, and that the verdict is recomputed at every sample
 * rather than held.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "nimbrel/calibration/limit_window.hpp"

using namespace nimbrel::calibration;

namespace {

// A sample stream fed as the detector feeds it: append, trim the expired
// samples, decide.
class LimitWindow {
public:
    explicit LimitWindow(LimitThresholds thresholds = {}) : thresholds(thresholds) {}

    // Public so a test can change thresholds between checks; check reads them afresh on each call.
    LimitThresholds thresholds;

    // The new sample is appended before trimming, so it is judged against the duration too; a
    // negative duration expires it at once.
    bool check(double now, double angle, double velocity, double torque) {
        angles_.push_back(angle);
        times_.push_back(now);
        // expired_samples counts from the front, and both vectors are erased by that same count so
        // they stay parallel.
        const auto expired = static_cast<std::ptrdiff_t>(expired_samples(times_, now, thresholds.check_duration));
        angles_.erase(angles_.begin(), std::next(angles_.begin(), expired));
        times_.erase(times_.begin(), std::next(times_.begin(), expired));
        return limit_reached(angles_, velocity, torque, thresholds);
    }
    void reset() {
        // Clears the samples but keeps the thresholds.
        angles_.clear();
        times_.clear();
    }

    const std::vector<double>& angles() const noexcept { return angles_; }
    const std::vector<double>& times() const noexcept { return times_; }

private:
    std::vector<double> angles_;
    std::vector<double> times_;
};

struct Sample {
    double time, angle, velocity, torque;
};

// Five samples 0.1 s apart at one angle, standing still against a pushing torque.
std::vector<Sample> standing(double torque = 1.5, double velocity = 0.0, double angle = 2.0) {
    std::vector<Sample> samples;
    for (int i = 0; i < 5; ++i) samples.push_back({100.0 + 0.1 * i, angle, velocity, torque});
    return samples;
}

struct Stream {
    std::string name;
    LimitThresholds thresholds;
    std::vector<Sample> samples;
    std::vector<bool> verdicts;    // one per sample
    std::size_t final_size;        // samples left in the window
};

}  // namespace

TEST(LimitWindow, SampleStreams) {
    const LimitThresholds defaults;
    LimitThresholds flat_threshold = defaults;
    flat_threshold.angle = 0.25;
    LimitThresholds no_spread = defaults;
    no_spread.angle = 0.0;
    LimitThresholds instant = defaults;
    instant.check_duration = 0.0;
    LimitThresholds negative = defaults;
    negative.check_duration = -0.5;

    // Traces, with the 0.5 s window these streams assume. In old_outlier, at 0.5 the outlier is
    // exactly a window old and stays; at 0.6 it leaves and six equal angles fire. With zero
    // duration, equal readings all stay, since age 0 is not over 0, and the reading at 0.1 expires
    // them.
    const Stream streams[] = {
        {"fifth_sample_is_the_first_that_can_fire", defaults, standing(), {false, false, false, false, true}, 5},
        {"negative_torque_pushes_as_hard", defaults, standing(-1.5), {false, false, false, false, true}, 5},
        {"torque_equal_to_threshold_is_not_high", defaults, standing(1.0), {false, false, false, false, false}, 5},
        {"velocity_equal_to_threshold_is_not_low", defaults, standing(1.5, 0.1), {false, false, false, false, false},
         5},
        {"negative_velocity_equal_to_threshold", defaults, standing(1.5, -0.1), {false, false, false, false, false},
         5},
        {"spread_equal_to_threshold_is_not_stable",
         flat_threshold,
         {{0.0, 1.0, 0, 2}, {0.1, 1.25, 0, 2}, {0.2, 1.0, 0, 2}, {0.3, 1.0, 0, 2}, {0.4, 1.0, 0, 2}},
         {false, false, false, false, false},
         5},
        {"spread_below_threshold_is_stable",
         flat_threshold,
         {{0.0, 1.0, 0, 2}, {0.1, 1.125, 0, 2}, {0.2, 1.0, 0, 2}, {0.3, 1.0, 0, 2}, {0.4, 1.0, 0, 2}},
         {false, false, false, false, true},
         5},
        {"zero_angle_threshold_never_fires", no_spread, standing(), {false, false, false, false, false}, 5},
        {"sample_exactly_a_window_old_stays",
         defaults,
         {{0.0, 1, 0, 2}, {0.125, 1, 0, 2}, {0.25, 1, 0, 2}, {0.375, 1, 0, 2}, {0.5, 1, 0, 2}},
         {false, false, false, false, true},
         5},
        {"sample_older_than_the_window_leaves",
         defaults,
         {{0.0, 1, 0, 2}, {0.125, 1, 0, 2}, {0.25, 1, 0, 2}, {0.375, 1, 0, 2}, {0.5000001, 1, 0, 2}},
         {false, false, false, false, false},
         4},
        {"old_outlier_blocks_until_it_ages_out",
         defaults,
         {{0.0, 0.5, 0, 2},
          {0.1, 1, 0, 2},
          {0.2, 1, 0, 2},
          {0.3, 1, 0, 2},
          {0.4, 1, 0, 2},
          {0.5, 1, 0, 2},
          {0.6, 1, 0, 2}},
         {false, false, false, false, false, false, true},
         6},
        {"verdict_is_not_latched",
         defaults,
         {{0.0, 1, 0, 2}, {0.1, 1, 0, 2}, {0.2, 1, 0, 2}, {0.3, 1, 0, 2}, {0.4, 1, 0, 2}, {0.45, 1, 0, 0.5}},
         {false, false, false, false, true, false},
         6},
        {"pause_longer_than_the_window_restarts_the_count",
         defaults,
         {{0.0, 1, 0, 2}, {0.1, 1, 0, 2}, {0.2, 1, 0, 2}, {0.3, 1, 0, 2}, {0.4, 1, 0, 2}, {1.0, 1, 0, 2}},
         {false, false, false, false, true, false},
         1},
        {"zero_duration_keeps_only_one_clock_reading",
         instant,
         {{0.0, 1, 0, 2}, {0.0, 1, 0, 2}, {0.0, 1, 0, 2}, {0.0, 1, 0, 2}, {0.0, 1, 0, 2}, {0.1, 1, 0, 2}},
         {false, false, false, false, true, false},
         1},
        {"negative_duration_empties_every_time", negative, standing(), {false, false, false, false, false}, 0},
    };
    // A fresh window per stream keeps streams from sharing samples.
    for (const auto& stream : streams) {
        LimitWindow window(stream.thresholds);
        // A length mismatch ends the whole test, since ASSERT returns from the test body.
        ASSERT_EQ(stream.samples.size(), stream.verdicts.size()) << stream.name;
        for (std::size_t i = 0; i < stream.samples.size(); ++i) {
            const auto& s = stream.samples[i];
            EXPECT_EQ(window.check(s.time, s.angle, s.velocity, s.torque), stream.verdicts[i])
                << stream.name << " sample " << i;
        }
        // Both vectors are checked, so a trim that erased one but not the other would show.
        EXPECT_EQ(window.angles().size(), stream.final_size) << stream.name;
        EXPECT_EQ(window.times().size(), stream.final_size) << stream.name;
    }
}

TEST(LimitWindow, ThresholdChangeTakesEffectAtTheNextCheck) {
    LimitWindow window;
    // Five standing samples already fire under the default torque threshold before it is raised.
    for (const auto& s : standing(1.5)) window.check(s.time, s.angle, s.velocity, s.torque);
    window.thresholds.torque = 2.0;
    // 1.5 is not above 2.0, and at 100.45 the first sample is 0.45 s old, so all six remain.
    EXPECT_FALSE(window.check(100.45, 2.0, 0.0, 1.5));
    EXPECT_EQ(window.angles().size(), 6u);
    window.thresholds.torque = 1.0;
    EXPECT_TRUE(window.check(100.46, 2.0, 0.0, 1.5));
}

TEST(LimitWindow, ResetEmptiesTheWindowAndKeepsThresholds) {
    LimitThresholds loose;
    loose.torque = 0.5;
    LimitWindow window(loose);
    for (const auto& s : standing(0.75)) window.check(s.time, s.angle, s.velocity, s.torque);
    window.reset();
    EXPECT_TRUE(window.angles().empty());
    EXPECT_TRUE(window.times().empty());
    EXPECT_EQ(window.thresholds.torque, 0.5);
    std::vector<bool> verdicts;
    // Times are shifted by 1 s. Firing only at the fifth shows reset cleared the count, and torque
    // 0.75 above the kept 0.5 threshold is what fires.
    for (const auto& s : standing(0.75)) verdicts.push_back(window.check(s.time + 1.0, s.angle, 0.0, 0.75));
    EXPECT_EQ(verdicts, (std::vector<bool>{false, false, false, false, true}));
}

TEST(LimitWindow, ExpiredSamplesFromTheOldEnd) {
    struct Case {
        std::vector<double> times;
        double now, duration;
        std::size_t expired;
    };
    // For example, times {0, 0.5, 1} at now 1 with duration 0.5: only 0 is over 0.5 old, since an
    // age of exactly 0.5 is kept.
    const Case cases[] = {
        {{}, 1.0, 0.5, 0},
        {{0.0, 0.5, 1.0}, 1.0, 0.5, 1},
        {{0.0, 0.25, 0.5, 1.0}, 1.0, 0.5, 2},
        {{0.5, 1.0}, 1.0, 0.5, 0},
        {{1.0}, 1.0, 0.0, 0},
        {{1.0}, 1.0, -0.1, 1},
        {{0.0, 1.0}, 1.0, -0.1, 2},
        // only the oldest end is trimmed: a late old time behind a fresh one stays
        {{0.9, 0.0, 1.0}, 1.0, 0.5, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(expired_samples(c.times, c.now, c.duration), c.expired) << c.now;
}

TEST(LimitWindow, AngleSpread) {
    struct Case {
        std::vector<double> angles;
        double spread;
    };
    // Spread is max minus min, and 0 for an empty or single-angle window; {-3, -2.5, -2.75} gives
    // 0.5.
    const Case cases[] = {
        {{}, 0.0},           {{1.5}, 0.0},           {{1.0, -1.0}, 2.0},
        {{-3.0, -2.5, -2.75}, 0.5}, {{0.25, 0.0, 0.125, 0.0}, 0.25},
    };
    for (const auto& c : cases) EXPECT_EQ(angle_spread(c.angles), c.spread);
}

TEST(LimitWindow, VerdictNeedsFiveSamples) {
    const LimitThresholds defaults;
    const std::vector<double> four(4, 1.0), five(5, 1.0);
    // Four samples never fire, even when still and pushing hard.
    EXPECT_FALSE(limit_reached(four, 0.0, 5.0, defaults));
    EXPECT_TRUE(limit_reached(five, 0.0, 5.0, defaults));
    EXPECT_FALSE(limit_reached(five, 0.0, 0.5, defaults));
}
