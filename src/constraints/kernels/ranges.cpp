/*
 * Splits ascending values into clusters wherever a gap exceeds a fraction of the whole span, and
 * widens learned ranges by a margin on each side. Integer inputs take their spans in int128, so hi
 * - lo cannot overflow int64, and their thresholds and margins are rounded up to whole numbers.
 * buffered_range over integers keeps exact int128 ends next to their double images.
 */
#include "constraints/kernels/ranges.hpp"

#include <cmath>

namespace drift::constraints {

namespace {

double span_of(double lo, double hi) { return hi - lo; }
double span_of(std::int64_t lo, std::int64_t hi) {
    return static_cast<double>(static_cast<int128>(hi) - static_cast<int128>(lo));
}

template <class T>
double threshold_impl(std::span<const T> s, double buffer) {
    // The threshold is buffer times the span from first to last value; for values 0..50 and buffer
    // 0.1 it is 5, so a gap of exactly 5 keeps one range.
    const double t = buffer * span_of(s.front(), s.back());
    if constexpr (std::is_integral_v<T>) return std::ceil(t);
    return t;
}

bool gap_exceeds(double a, double b, double threshold) { return b - a > threshold; }
bool gap_exceeds(std::int64_t a, std::int64_t b, double threshold) {
    return static_cast<double>(static_cast<int128>(b) - static_cast<int128>(a)) > threshold;
}

template <class T>
std::vector<ValueRange<T>> split_impl(std::span<const T> s, double buffer) {
    std::vector<ValueRange<T>> out;
    const std::size_t n = s.size();
    if (n == 0) return out;
    const double threshold = threshold_impl(s, buffer);
    // A range must hold more than n × 0.005 values: with n = 1000, a cluster of 5 values is
    // dropped and one of 6 is kept.
    const double min_size = static_cast<double>(n) * 0.005;
    std::size_t start = 0;
    // close emits [start, end) only when it is large enough, but always moves start on, so a
    // dropped cluster does not merge into the next one.
    auto close = [&](std::size_t end) {
        const std::size_t size = end - start;
        if (static_cast<double>(size) > min_size) out.push_back({s[start], s[end - 1], size});
        start = end;
    };
    for (std::size_t i = 1; i < n; ++i)
        if (gap_exceeds(s[i - 1], s[i], threshold)) close(i);
    // The last cluster has no gap after it, so it is closed here.
    close(n);
    return out;
}

}  // namespace

std::vector<ValueRange<double>> split_ranges_sorted(std::span<const double> sorted, double buffer) {
    return split_impl(sorted, buffer);
}
std::vector<ValueRange<std::int64_t>> split_ranges_sorted(std::span<const std::int64_t> sorted, double buffer) {
    return split_impl(sorted, buffer);
}

double range_margin(double lo, double hi, double c) { return c * (hi - lo); }
double range_margin(std::int64_t lo, std::int64_t hi, double c) { return std::ceil(c * span_of(lo, hi)); }

BufferedRange buffered_range(std::int64_t lo, std::int64_t hi, double c) {
    BufferedRange r;
    const double m = range_margin(lo, hi, c);
    r.integral = true;
    // Margins beyond int128 only arise from absurd buffer fractions; clamp them.
    const double safe = detail::kInt128Safe;
    // A NaN margin becomes 0, and the clamp keeps the conversion to int128 within range.
    const int128 im = std::isnan(m) ? 0 : static_cast<int128>(m > safe ? safe : (m < -safe ? -safe : m));
    r.ilo = static_cast<int128>(lo) - im;
    r.ihi = static_cast<int128>(hi) + im;
    // The double ends are conversions of the exact ends and can round once they pass 2^53.
    r.lo = static_cast<double>(r.ilo);
    r.hi = static_cast<double>(r.ihi);
    return r;
}

BufferedRange buffered_range(double lo, double hi, double c) {
    BufferedRange r;
    const double m = range_margin(lo, hi, c);
    r.lo = lo - m;
    r.hi = hi + m;
    return r;
}

}  // namespace drift::constraints
