#pragma once
// Descriptive statistics over plain spans: percentiles, quartile fences,
// population mean and standard deviation, and the numeric column summary.
//
// Rounding follows numpy's float64 reductions step by step (pairwise
// summation, numpy.percentile's "linear" interpolation), so results are the
// same numbers numpy gives for the same ordered values.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace drift::constraints {

// The values not flagged in `missing` (and, for doubles, not NaN), ascending.
// `missing` is either empty (nothing missing) or as long as `values`.
std::vector<double> sorted_present(std::span<const double> values, std::span<const std::uint8_t> missing = {});
std::vector<std::int64_t> sorted_present(std::span<const std::int64_t> values,
                                         std::span<const std::uint8_t> missing = {});

struct Quartiles {
    double q25, q50, q75;
    // All three equal (NaN is unequal to itself, so NaN quartiles are not).
    bool coincide() const { return q50 == q25 && q75 == q25; }
};

// The 25th, 50th and 75th percentiles of ascending values.
Quartiles quartiles_sorted(std::span<const double> sorted);
Quartiles quartiles_sorted(std::span<const std::int64_t> sorted);

// Quartile fences with factor 1.5: lower = first - 1.5 iqr, upper = last + 1.5 iqr,
// iqr = last - first, rounded as the same float arithmetic in Python.
struct Fences {
    double lower, upper;
    // Not strictly outside; NaN compares false both ways and stays inside.
    bool keeps(double v) const { return !(v < lower) && !(v > upper); }
};
Fences quartile_fences(double first, double last);

// On ascending values without NaN the kept values are one run [begin, end).
struct Run {
    std::size_t begin = 0, end = 0;
    std::size_t size() const { return end - begin; }
};
Run fence_run_sorted(std::span<const double> sorted, Fences f);
Run fence_run_sorted(std::span<const std::int64_t> sorted, Fences f);

// Arithmetic mean and population standard deviation (divisor n), as
// numpy.mean / numpy.std(ddof=0) compute them. NaN when empty. Integers
// are taken as doubles.
struct Moments {
    double mean, std;
};
Moments moments(std::span<const double> values);
Moments moments(std::span<const std::int64_t> values);
double mean(std::span<const double> values);
double mean(std::span<const std::int64_t> values);

// Summary of one numeric column from its ascending present values:
// quartiles and sparse flag on the untrimmed values, then min, max, mean,
// std, count and quartiles of the values within the quartile fences.
template <class T>
struct NumericSummary {
    Quartiles untrimmed{};
    bool sparse = false;       // untrimmed quartiles coincide
    std::size_t count_actual = 0;
    bool has_values = false;   // false: min, max, mean, std are NaN
    T min{}, max{};
    double mean = 0, std = 0;
    Quartiles trimmed{};
};
NumericSummary<double> summarize_sorted(std::span<const double> sorted);
NumericSummary<std::int64_t> summarize_sorted(std::span<const std::int64_t> sorted);

}  // namespace drift::constraints
