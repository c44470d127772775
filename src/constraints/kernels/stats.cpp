/*
 * Computes percentiles, quartile fences, the mean and the population standard deviation of numeric
 * spans, rounding step by step as numpy does, and combines them into a column summary.
 * summarize_impl takes the quartiles of all values, derives 1.5 IQR fences from them, and finds
 * the run of ascending values inside the fences by binary search. It then takes min, max, moments
 * and quartiles of that run alone. Callers pass ascending values, which sorted_present gives after
 * dropping missing entries and NaN.
 */
#include "constraints/kernels/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/kernels/sort.hpp"

namespace drift::constraints {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
std::vector<T> present(std::span<const T> values, std::span<const std::uint8_t> missing) {
    std::vector<T> out;
    out.reserve(values.size());
    // An empty mask means nothing is missing; otherwise missing[i] flags values[i].
    const bool masked = !missing.empty();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (masked && missing[i]) continue;
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(values[i])) continue;
        }
        out.push_back(values[i]);
    }
    return out;
}

// numpy's _lerp: a + d t, or b - d (1 - t) from t = 0.5 on.
double lerp(double a, double b, double d, double t) { return t >= 0.5 ? b - d * (1 - t) : a + d * t; }

// The interpolation's value with a zero of either sign as 0.0: the rank
// formula v(lo) + t (v(hi) - v(lo)) ends in an addition, which never gives
// -0.0, while numpy's second branch (b - d (1 - t)) can. Every other value is
// numpy's.
double interpolated(double a, double b, double d, double t) { return lerp(a, b, d, t) + 0.0; }

template <class T>
double percentile_impl(std::span<const T> s, double q) {
    const std::size_t n = s.size();
    if (n == 0) return kNaN;
    // h is the fractional rank: with 5 values and q = 0.25, h = 1, so lo = 1, hi = 2, t = 0 and
    // the result is s[1]; with 4 values and q = 0.5, h = 1.5 and t = 0.5 takes numpy's second
    // branch.
    const double h = static_cast<double>(n - 1) * q;
    double prev = std::floor(h);
    std::size_t lo, hi;
    // Here lo and hi are both the last index, so the difference is 0 and the result is the last
    // value whatever t is; prev = -1 only gives t numpy's value.
    if (h >= static_cast<double>(n - 1)) {
        // numpy takes the last value twice and its gamma from index -1
        lo = hi = n - 1;
        prev = -1.0;
    } else if (h < 0) {
        // A negative q clamps the same way to the first value.
        lo = hi = 0;
    } else {
        lo = static_cast<std::size_t>(prev);
        hi = lo + 1;
    }
    const double t = h - prev;
    if constexpr (std::is_same_v<T, double>) {
        return interpolated(s[lo], s[hi], s[hi] - s[lo], t);
    } else {
        // The difference is taken in integers first, as numpy does (exactly here).
        const __int128 d = static_cast<__int128>(s[hi]) - static_cast<__int128>(s[lo]);
        return interpolated(static_cast<double>(s[lo]), static_cast<double>(s[hi]), static_cast<double>(d), t);
    }
}

template <class T>
Quartiles quartiles_impl(std::span<const T> s) {
    return {percentile_impl(s, 0.25), percentile_impl(s, 0.5), percentile_impl(s, 0.75)};
}

template <class T>
Run fence_run_impl(std::span<const T> s, Fences f) {
    auto below = [&](T v) { return static_cast<double>(v) < f.lower; };
    auto not_above = [&](T v) { return !(static_cast<double>(v) > f.upper); };
    // Both predicates are monotone over ascending values, so two binary searches find the first
    // kept value and the first value above the upper fence.
    const auto b = std::partition_point(s.begin(), s.end(), below);
    const auto e = std::partition_point(b, s.end(), not_above);
    return {static_cast<std::size_t>(b - s.begin()), static_cast<std::size_t>(e - s.begin())};
}

// numpy's pairwise summation over f(values[i]).
template <class T, class F>
double pairwise(const T* a, std::size_t n, F f) {
    // Below 8 values a plain loop adds them; up to 128 values, eight interleaved accumulators are
    // combined in a fixed tree and the leftover values are added after it; above 128 the span
    // splits and recurses.
    if (n < 8) {
        double res = 0.;
        for (std::size_t i = 0; i < n; ++i) res += f(a[i]);
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = f(a[j]);
        std::size_t i = 8;
        // The loop stops at a multiple of 8: with n = 20 the accumulators cover indices 0 to 15,
        // and 16 to 19 are added after the tree.
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += f(a[i + j]);
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += f(a[i]);
        return res;
    }
    // The split point is half of n rounded down to a multiple of 8: n = 300 gives halves of 144
    // and 156.
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise(a, n2, f) + pairwise(a + n2, n - n2, f);
}

// numpy sums integers as doubles through its cast buffer: pairwise within
// blocks of 8192 values, the block sums added in order.
constexpr std::size_t kCastBlock = 8192;

template <class T>
double mean_impl(std::span<const T> v) {
    if (v.empty()) return kNaN;
    auto as_double = [](T x) { return static_cast<double>(x); };
    double sum = 0.0;
    if constexpr (std::is_floating_point_v<T>) {
        sum += pairwise(v.data(), v.size(), as_double);
    } else {
        // Each block of up to kCastBlock values is summed pairwise, and the block sums are added
        // in order; 20000 values give blocks of 8192, 8192 and 3616.
        for (std::size_t i = 0; i < v.size(); i += kCastBlock)
            sum += pairwise(v.data() + i, std::min(kCastBlock, v.size() - i), as_double);
    }
    return sum / static_cast<double>(v.size());
}

template <class T>
Moments moments_impl(std::span<const T> v) {
    if (v.empty()) return {kNaN, kNaN};
    const double m = mean_impl(v);
    // The mean is taken first, then the squared deviations from it are summed pairwise over the
    // whole span; std divides that sum by n.
    const double ss = 0.0 + pairwise(v.data(), v.size(), [m](T x) {
                          const double d = static_cast<double>(x) - m;
                          return d * d;
                      });
    return {m, std::sqrt(ss / static_cast<double>(v.size()))};
}

template <class T>
NumericSummary<T> summarize_impl(std::span<const T> s) {
    NumericSummary<T> out;
    out.untrimmed = quartiles_impl(s);
    out.sparse = out.untrimmed.coincide();
    const Fences f = quartile_fences(out.untrimmed.q25, out.untrimmed.q75);
    const Run run = fence_run_impl(s, f);
    // kept is a view of the ascending input, so its first and last values are the trimmed min and
    // max; when it is empty, moments and trimmed quartiles come back NaN.
    const auto kept = s.subspan(run.begin, run.size());
    out.count_actual = kept.size();
    out.has_values = !kept.empty();
    if (out.has_values) {
        out.min = kept.front();
        out.max = kept.back();
    }
    const Moments m = moments_impl(kept);
    out.mean = m.mean;
    out.std = m.std;
    out.trimmed = quartiles_impl(kept);
    return out;
}

}  // namespace

std::vector<double> sorted_present(std::span<const double> values, std::span<const std::uint8_t> missing) {
    auto out = present(values, missing);
    // The values are sorted only after missing values and NaN are dropped, so the sort never sees
    // NaN.
    sort_values(out);
    return out;
}

std::vector<std::int64_t> sorted_present(std::span<const std::int64_t> values,
                                         std::span<const std::uint8_t> missing) {
    auto out = present(values, missing);
    sort_values(out);
    return out;
}

Quartiles quartiles_sorted(std::span<const double> sorted) { return quartiles_impl(sorted); }
Quartiles quartiles_sorted(std::span<const std::int64_t> sorted) { return quartiles_impl(sorted); }

Fences quartile_fences(double first, double last) {
    // Example: first 1 and last 3 give iqr 2 and fences -2 and 6.
    const double iqr = last - first;
    return {first - iqr * 1.5, last + iqr * 1.5};
}

Run fence_run_sorted(std::span<const double> sorted, Fences f) { return fence_run_impl(sorted, f); }
Run fence_run_sorted(std::span<const std::int64_t> sorted, Fences f) { return fence_run_impl(sorted, f); }

Moments moments(std::span<const double> values) { return moments_impl(values); }
Moments moments(std::span<const std::int64_t> values) { return moments_impl(values); }
double mean(std::span<const double> values) { return mean_impl(values); }
double mean(std::span<const std::int64_t> values) { return mean_impl(values); }

NumericSummary<double> summarize_sorted(std::span<const double> sorted) { return summarize_impl(sorted); }
NumericSummary<std::int64_t> summarize_sorted(std::span<const std::int64_t> sorted) {
    return summarize_impl(sorted);
}

}  // namespace drift::constraints
