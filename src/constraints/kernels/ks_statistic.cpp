#include "constraints/kernels/ks_statistic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace drift::constraints {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// numpy's argmax: the first maximum, or the first NaN.
template <class Term>
double first_max(std::size_t n, Term term) {
    double best = term(0);
    if (std::isnan(best)) return best;
    for (std::size_t i = 1; i < n; ++i) {
        const double v = term(i);
        if (std::isnan(v)) return v;
        if (v > best) best = v;
    }
    return best;
}

}  // namespace

CdfRun ks_cdf_prepare(std::span<const double> sorted, KsDistribution dist, double loc, double scale,
                      std::span<double> cdf) {
    // The open support (lower, upper) of the standard distribution.
    const double lower = dist == KsDistribution::Norm ? -kInf : 0.0;
    const double upper = dist == KsDistribution::Uniform ? 1.0 : kInf;
    CdfRun run{sorted.size(), sorted.size()};
    bool inside = false;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const double z = (sorted[i] - loc) / scale;
        if (z >= upper) {
            cdf[i] = 1.0;
        } else if (z > lower) {
            cdf[i] = z;
            if (!inside) {
                inside = true;
                run.begin = i;
            }
            run.end = i + 1;
        } else {
            cdf[i] = 0.0;
        }
    }
    if (dist == KsDistribution::Uniform || !inside) return {};
    return run;
}

double ks_statistic_of_cdf(std::span<const double> cdf) {
    const std::size_t n = cdf.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const double dn = static_cast<double>(n);
    const double plus = first_max(n, [&](std::size_t i) { return (static_cast<double>(i) + 1.0) / dn - cdf[i]; });
    const double minus = first_max(n, [&](std::size_t i) { return cdf[i] - static_cast<double>(i) / dn; });
    return plus > minus ? plus : minus;
}

namespace {

// The cdf of the standard distribution at the value, as ks_cdf_prepare and
// SciPy's functions take it, but with the standard library's functions.
double approximate_cdf(KsDistribution dist, double x, double loc, double scale) {
    const double z = (x - loc) / scale;
    switch (dist) {
        case KsDistribution::Uniform: return z >= 1.0 ? 1.0 : (z > 0.0 ? z : 0.0);
        case KsDistribution::Expon: return z > 0.0 ? -std::expm1(-z) : 0.0;
        case KsDistribution::Norm: break;
    }
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

// Far more than the error of either cdf, far less than a D that matters.
constexpr double kCdfMargin = 1e-12;

template <class T>
double lower_bound_impl(std::span<const T> sorted, KsDistribution dist, double loc, double scale,
                        std::size_t max_points) {
    const std::size_t n = sorted.size();
    if (n == 0 || max_points == 0) return 0.0;
    const double dn = static_cast<double>(n);
    const std::size_t points = std::min(n, max_points);
    double d = 0.0;
    for (std::size_t k = 0; k < points; ++k) {
        // Both ends are always among the points.
        const std::size_t i = points == 1 ? 0 : (k * (n - 1)) / (points - 1);
        const double cdf = approximate_cdf(dist, static_cast<double>(sorted[i]), loc, scale);
        const double plus = (static_cast<double>(i) + 1.0) / dn - cdf;
        const double minus = cdf - static_cast<double>(i) / dn;
        d = std::max({d, plus, minus});
    }
    return std::max(0.0, d - kCdfMargin);
}

}  // namespace

double ks_statistic_lower_bound(std::span<const double> sorted, KsDistribution dist, double loc, double scale,
                                std::size_t max_points) {
    return lower_bound_impl(sorted, dist, loc, scale, max_points);
}

double ks_statistic_lower_bound(std::span<const std::int64_t> sorted, KsDistribution dist, double loc, double scale,
                                std::size_t max_points) {
    return lower_bound_impl(sorted, dist, loc, scale, max_points);
}

bool ks_pvalue_certainly_at_most(double d, std::size_t n, double alpha) {
    if (!(d > 0.0) || n == 0) return false;
    if (n > 140) {
        // kstwo's own arithmetic: t = n x, then t x.
        const double n_x_squared = static_cast<double>(n) * d * d;
        if (n_x_squared >= 370.0 && alpha >= 0.0) return true;
        if (n_x_squared >= 2.2 && 2.0 * std::exp(-2.0 * n_x_squared) * (1.0 + 1e-6) <= alpha) return true;
    }
    // Headroom for the rounding of SciPy's own p-value computation.
    const double shrunk = d * (1.0 - 1e-9) - 1e-12;
    if (!(shrunk > 0.0)) return false;
    const double bound = 2.0 * std::exp(-2.0 * static_cast<double>(n) * shrunk * shrunk);
    return bound < alpha / 5.0;
}

}  // namespace drift::constraints
