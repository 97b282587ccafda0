/*
 * Tests the summation, weight normalization and newest-first weighted averaging behind the
 * teleoperation output filter. Sums are compared exactly against NumPy's pairwise result, which
 * differs from summing in order, and the normalized weights inherit that rounding. The last test
 * runs the output filter weights through normalization in place and then averages four samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nimbrel/teleop/filter.hpp"

using namespace nimbrel::teleop;

struct SumCase {
    std::vector<double> values;
    double sum;
};

TEST(HostSum, MatchesNumPysPairwiseSummation) {
    // 2^-53 is half an ulp of 1, so adding one such value to 1 rounds back to 1, while adding
    // several of them together first survives.
    const double tiny = 0x1p-53;
    const SumCase cases[] = {
        {{}, 0.0},
        {{0.4, 0.3, 0.2, 0.1}, 0x1.fffffffffffffp-1},  // not exactly 1
        {{2.0, 1.0, 1.0}, 4.0},
        // Nine entries: eight lanes, then the rest; summed in order this would be exactly 1.
        {{1.0, tiny, tiny, tiny, tiny, tiny, tiny, tiny, tiny}, 0x1.0000000000004p+0},
        {{1.0, tiny, tiny, tiny, tiny, tiny, tiny, tiny, 0, 0, 0, 0, 0, 0, 0, 0, 3.0}, 0x1.0000000000001p+2},
    };
    for (const auto& c : cases) EXPECT_EQ(host_sum(c.values), c.sum) << c.values.size() << " values";
}

// The sum starts from +0.0, so adding negative zeros cannot turn it into -0.0.
TEST(HostSum, StartsFromPositiveZero) {
    const std::vector<double> negative_zeros{-0.0, -0.0};
    EXPECT_FALSE(std::signbit(host_sum(negative_zeros)));
}

TEST(NormalizeWeights, DividesByTheHostSum) {
    struct Case {
        std::vector<double> weights, normalized;
    };
    const Case cases[] = {
        {{2, 1, 1}, {0.5, 0.25, 0.25}},
        {{0.4, 0.3, 0.2, 0.1}, {0.4000000000000001, 0.30000000000000004, 0.20000000000000004, 0.10000000000000002}},
        {{3}, {1}},
        {{1, -1, 2}, {0.5, -0.5, 1}},
    };
    for (const auto& c : cases) {
        std::vector<double> out(c.weights.size());
        normalize_weights(c.weights, out);
        EXPECT_EQ(out, c.normalized);
    }
}

// Nothing guards a zero sum: 1 and -1 are divided by 0 and become +inf and -inf.
TEST(NormalizeWeights, ZeroSumGivesNonFiniteWeights) {
    const std::vector<double> weights{1, -1};
    std::vector<double> out(2);
    normalize_weights(weights, out);
    EXPECT_TRUE(std::isinf(out[0]) && std::isinf(out[1]));
    EXPECT_TRUE(out[0] > 0 && out[1] < 0);
}

// The output is zeroed first, then weight i times sample i is added for every column: 0.5·8 +
// 0.25·4 + 0.25·2 = 5.5. The 99s show that earlier contents are discarded, and no weights leave
// zeros.
TEST(WeightedAverage, NewestFirstOntoZeros) {
    const double a[] = {1, 10}, b[] = {2, 20}, c[] = {4, 40}, d[] = {8, 80};
    struct Case {
        std::vector<double> weights;
        std::vector<const double*> newest_first;
        std::vector<double> out;
    };
    const Case cases[] = {
        {{0.5, 0.25, 0.25}, {c, b, a}, {0.5 * 4 + 0.25 * 2 + 0.25 * 1, 0.5 * 40 + 0.25 * 20 + 0.25 * 10}},
        {{0.5, 0.25, 0.25}, {d, c, b}, {5.5, 55}},
        {{1.0}, {d}, {8, 80}},
        {{}, {}, {0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<double> out(2, 99.0);
        weighted_average(c.weights, c.newest_first, out);
        EXPECT_EQ(out, c.out) << c.weights.size() << " weights";
    }
}

TEST(WeightedAverage, OutputFilterWeightsOnFourSamples) {
    const double s1[] = {1}, s2[] = {2}, s3[] = {3}, s4[] = {4};
    std::vector<double> weights(kOutputFilterWeights.begin(), kOutputFilterWeights.end());
    // The same vector is passed as input and output, so normalization must work in place.
    normalize_weights(weights, weights);
    const std::vector<const double*> newest_first{s4, s3, s2, s1};
    std::vector<double> out(1);
    weighted_average(weights, newest_first, out);
    EXPECT_NEAR(out[0], 0.4 * 4 + 0.3 * 3 + 0.2 * 2 + 0.1 * 1, 1e-15);
}
