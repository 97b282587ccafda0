// Arithmetic of the weighted moving filter that smooths the IK output.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace nimbrel::teleop {

// Weights of the solver's two output filters, newest sample first.
inline constexpr std::array<double, 4> kOutputFilterWeights{0.4, 0.3, 0.2, 0.1};

// The host's float64 sum: NumPy's pairwise summation (blocks of eight) added
// onto 0.0, so normalised weights agree with the host's to the last bit.
double host_sum(std::span<const double> values) noexcept;

// out[i] = weights[i] / host_sum(weights); out may alias weights.
void normalize_weights(std::span<const double> weights, std::span<double> out) noexcept;

// out = 0, then out += weights[i] * newest_first[i] for i = 0, 1, ...
// (newest sample first), each sample holding out.size() values.
void weighted_average(std::span<const double> weights, std::span<const double* const> newest_first,
                      std::span<double> out) noexcept;

}  // namespace nimbrel::teleop
