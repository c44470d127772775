#pragma once
// Intervals of the single-distribution outlier tests: a value is an outlier
// when it is strictly below `lower` or strictly above `upper`.
#include <cstdint>

#include "common/kernels/compare.hpp"

namespace drift::constraints {

struct OutlierInterval {
    double lower, upper;
    // NaN is never outside; integers compare exactly, as Python compares int with float.
    bool outside(double v) const { return v < lower || v > upper; }
    bool outside(std::int64_t v) const { return less(int128{v}, lower) || greater(int128{v}, upper); }
};

// [loc, loc + scale]
OutlierInterval uniform_interval(double loc, double scale);
// [loc - 6 scale, loc + 6 scale]
OutlierInterval norm_interval(double loc, double scale);
// [loc - 0.1 scale, loc + 9.21 scale]
OutlierInterval expon_interval(double loc, double scale);
// [loc, loc + scale]
OutlierInterval beta_interval(double loc, double scale);

}  // namespace drift::constraints
