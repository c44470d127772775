#pragma once
// Two-sided one-sample Kolmogorov-Smirnov statistic against the fitted
// uniform, exponential and normal distributions, computed as SciPy's kstest
// computes it, and a cheap bound on its p-value, so that a fit which certainly
// fails the test needs no p-value at all.
#include <cstddef>
#include <cstdint>
#include <span>

namespace drift::constraints {

enum class KsDistribution { Uniform, Expon, Norm };

// Entries [begin, end) of the cdf buffer that still need the distribution's
// own cdf function.
struct CdfRun {
    std::size_t begin = 0, end = 0;
    bool empty() const { return begin == end; }
};

// First half of SciPy's rv_continuous.cdf over the ascending finite `sorted`
// with a finite `loc` and a finite `scale` > 0: z = (x - loc) / scale, then
// 0 at and below the support's lower end, 1 at and above its upper end. The
// uniform's cdf inside its support is z itself, so it is finished here (its
// run is empty); for the exponential and the normal, `cdf` holds z on the
// returned run (contiguous: z is ascending), to be mapped by SciPy's own
// function (-expm1(-z), ndtr(z)). `cdf` is as long as `sorted`.
CdfRun ks_cdf_prepare(std::span<const double> sorted, KsDistribution dist, double loc, double scale,
                      std::span<double> cdf);

// D of the sorted sample's cdf values as kstest takes it: D+ = max of
// (i+1)/n - cdf[i], D- = max of cdf[i] - i/n (each the first maximum, a NaN
// being the maximum, as numpy's argmax), D+ when D+ > D-, else D-.
double ks_statistic_of_cdf(std::span<const double> cdf);

// A lower bound on the D that ks_statistic_of_cdf gives for the same sorted
// sample and fit, from at most `max_points` evenly spread values and the
// standard library's erfc and expm1 in place of SciPy's ndtr and expm1 (both
// within a few ulps, which the bound's margin covers). A fit that this bound
// already rejects needs no cdf over the whole sample. Same preconditions as
// ks_cdf_prepare; 0 for an empty sample.
double ks_statistic_lower_bound(std::span<const double> sorted, KsDistribution dist, double loc, double scale,
                                std::size_t max_points);
double ks_statistic_lower_bound(std::span<const std::int64_t> sorted, KsDistribution dist, double loc, double scale,
                                std::size_t max_points);

// True when the two-sided p-value that SciPy's kstwo gives for a statistic
// of at least `d` over `n` values is certainly at most `alpha`:
// - the Dvoretzky-Kiefer-Wolfowitz-Massart bound 2 exp(-2 n d^2), which
//   bounds the exact and the asymptotic p-value alike, taken with `d` shrunk
//   a little and required to be five times below `alpha`, so that no p-value
//   SciPy could compute above `alpha` is missed;
// - above 140 values, where n d^2 reaches 2.2 (as kstwo computes it), kstwo
//   takes twice the exact one-sided Smirnov probability, which the one-sided
//   Massart bound keeps below 2 exp(-2 n d^2) <= 2 exp(-4.4) < 0.025
//   (and 0 from 370 on). That branch costs SciPy time linear in n, and its
//   p-value never reaches such an `alpha`.
bool ks_pvalue_certainly_at_most(double d, std::size_t n, double alpha);

}  // namespace drift::constraints
