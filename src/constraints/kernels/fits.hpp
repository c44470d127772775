#pragma once
// Closed-form maximum-likelihood fits of SciPy's uniform, exponential and
// normal distributions, with the arithmetic of their `fit` methods (numpy's
// min, max, ptp, pairwise mean), so that the fitted values are SciPy's bits.
#include <cstdint>
#include <optional>
#include <span>

namespace drift::constraints {

struct LocScale {
    double loc, scale;
};

// The extremes of a non-empty sample as numpy's min and max give them.
template <class T>
struct Extremes {
    T min{}, max{};
    // The extreme is a zero and the sample holds both zeros: numpy may give
    // either, so its sign is not known.
    bool min_sign_unknown = false, max_sign_unknown = false;
};

// Nothing when the sample is empty or holds a value that is not finite.
std::optional<Extremes<double>> finite_extremes(std::span<const double> values);
std::optional<Extremes<std::int64_t>> finite_extremes(std::span<const std::int64_t> values);

// uniform: loc = min, scale = ptp = max - min in the sample's type. Nothing
// when an extreme's sign is not known, or (integers) when max - min
// overflows, which numpy wraps around.
std::optional<LocScale> uniform_fit(const Extremes<double>& e);
std::optional<LocScale> uniform_fit(const Extremes<std::int64_t>& e);

// expon: loc = min, scale = mean - min, `mean` numpy's mean of the sample.
// Nothing when the minimum's sign is not known.
std::optional<LocScale> expon_fit(const Extremes<double>& e, double mean);
std::optional<LocScale> expon_fit(const Extremes<std::int64_t>& e, double mean);

}  // namespace drift::constraints
