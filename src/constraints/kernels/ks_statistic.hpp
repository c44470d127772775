#pragma once
// Two-sided one-sample Kolmogorov-Smirnov statistic against the fitted
// uniform, exponential and normal distributions, and a cheap bound on its
// p-value, so that a fit which certainly fails the test need not be handed to
// SciPy (whose kstest re-sorts the sample and computes the exact p-value).
#include <cstddef>
#include <span>

namespace drift::core {

enum class KsDistribution { Uniform, Expon, Norm };

// D = max over the sorted sample of max(i/n - F(x_i), F(x_i) - (i-1)/n),
// F the distribution's cdf with location `loc` and scale `scale` (> 0), as
// SciPy's kstest computes it. `sorted` must be ascending, finite, non-empty.
double ks_statistic(std::span<const double> sorted, KsDistribution dist, double loc, double scale);

// True when the two-sided p-value of statistic `d` over `n` values is
// certainly at most `alpha`: the Dvoretzky-Kiefer-Wolfowitz-Massart bound
// 2 exp(-2 n d^2), which bounds the exact and the asymptotic p-value alike,
// taken with `d` shrunk for rounding and required to be five times below
// `alpha`, so that no p-value SciPy could compute above `alpha` is missed.
bool ks_pvalue_certainly_at_most(double d, std::size_t n, double alpha);

}  // namespace drift::core
