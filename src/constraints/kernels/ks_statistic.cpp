#include "constraints/kernels/ks_statistic.hpp"

#include <cmath>
#include <limits>

namespace drift::core {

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

bool ks_pvalue_certainly_at_most(double d, std::size_t n, double alpha) {
    if (!(d > 0.0) || n == 0) return false;
    // Headroom for the rounding of SciPy's own p-value computation.
    const double shrunk = d * (1.0 - 1e-9) - 1e-12;
    if (!(shrunk > 0.0)) return false;
    const double bound = 2.0 * std::exp(-2.0 * static_cast<double>(n) * shrunk * shrunk);
    return bound < alpha / 5.0;
}

}  // namespace drift::core
