#include "constraints/kernels/ks_statistic.hpp"

#include <algorithm>
#include <cmath>

namespace drift::core {

namespace {

template <class Cdf>
double max_distance(std::span<const double> sorted, Cdf cdf) {
    const double n = static_cast<double>(sorted.size());
    double d = 0.0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const double c = cdf(sorted[i]);
        const double above = (static_cast<double>(i) + 1.0) / n - c;
        const double below = c - static_cast<double>(i) / n;
        d = std::max(d, std::max(above, below));
    }
    return d;
}

}  // namespace

double ks_statistic(std::span<const double> sorted, KsDistribution dist, double loc, double scale) {
    switch (dist) {
        case KsDistribution::Uniform:
            return max_distance(sorted, [=](double x) { return std::clamp((x - loc) / scale, 0.0, 1.0); });
        case KsDistribution::Expon:
            return max_distance(sorted, [=](double x) {
                const double z = (x - loc) / scale;
                return z <= 0.0 ? 0.0 : -std::expm1(-z);
            });
        case KsDistribution::Norm:
            break;
    }
    // erfc keeps full relative accuracy in the lower tail, where 0.5 + 0.5 erf would not.
    constexpr double kInvSqrt2 = 0.70710678118654752440;
    return max_distance(sorted, [=](double x) { return 0.5 * std::erfc(-(x - loc) / scale * kInvSqrt2); });
}

bool ks_pvalue_certainly_at_most(double d, std::size_t n, double alpha) {
    if (!(d > 0.0) || n == 0) return false;
    // Our cdf and SciPy's differ in the last bits; shrink d well past that.
    const double shrunk = d * (1.0 - 1e-9) - 1e-12;
    if (!(shrunk > 0.0)) return false;
    const double bound = 2.0 * std::exp(-2.0 * static_cast<double>(n) * shrunk * shrunk);
    return bound < alpha / 5.0;
}

}  // namespace drift::core
