/*
 * Sums and weights used for sample filtering. host_sum reproduces NumPy's float64 pairwise
 * summation. normalize_weights divides each weight by that total, and weighted_average blends
 * samples given newest first with those weights.
 */
#include "nimbrel/teleop/filter.hpp"

namespace nimbrel::teleop {

namespace {

constexpr std::size_t kUnroll = 8;
constexpr std::size_t kPairwiseBlock = 128;

// NumPy's pairwise_sum for float64, step for step.
double pairwise_sum(const double* a, std::size_t n) noexcept {
    if (n < kUnroll) {
        double res = -0.0;  // keeps a sum of negative zeros negative
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= kPairwiseBlock) {
        double r[kUnroll];
        for (std::size_t j = 0; j < kUnroll; ++j) r[j] = a[j];
        std::size_t i = kUnroll;
        // Eight running sums over whole blocks of eight; the remaining n % 8 values are added one
        // by one afterwards.
        for (; i < n - (n % kUnroll); i += kUnroll) {
            for (std::size_t j = 0; j < kUnroll; ++j) r[j] += a[i + j];
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    // Splits near half, rounded down to a multiple of eight; for example, 300 splits into 144 and
    // 156.
    std::size_t n2 = n / 2;
    n2 -= n2 % kUnroll;
    return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

}  // namespace

double host_sum(std::span<const double> values) noexcept {
    // The reduction starts from the identity 0.0.
    return 0.0 + pairwise_sum(values.data(), values.size());
}

void normalize_weights(std::span<const double> weights, std::span<double> out) noexcept {
    const double total = host_sum(weights);
    // A zero total makes every output infinite or NaN.
    for (std::size_t i = 0; i < weights.size(); ++i) out[i] = weights[i] / total;
}

void weighted_average(std::span<const double> weights, std::span<const double* const> newest_first,
                      std::span<double> out) noexcept {
    for (double& value : out) value = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const double weight = weights[i];
        // weights[i] pairs with newest_first[i]; each sample must hold at least out.size() values.
        const double* sample = newest_first[i];
        for (std::size_t k = 0; k < out.size(); ++k) out[k] += weight * sample[k];
    }
}

}  // namespace nimbrel::teleop
