#pragma once
// Numeric value ranges: splitting sorted values into clusters, and the
// buffered (widened) range test used when payload values are checked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/kernels/compare.hpp"

namespace drift::constraints {

template <class T>
struct ValueRange {
    T min;
    T max;
    std::size_t count;
};

// One sort-free pass over ascending values (no NaN): a new range starts
// wherever values[i] − values[i−1] > threshold (strict), and ranges of at
// most n × 0.005 values are dropped. Empty input gives no ranges.
std::vector<ValueRange<double>> split_ranges_sorted(std::span<const double> sorted, double buffer);
std::vector<ValueRange<std::int64_t>> split_ranges_sorted(std::span<const std::int64_t> sorted, double buffer);

// Margin added on each side of a learned range, `c` being the buffer
// fraction: c × (hi − lo). For integer bounds the span is exact and the
// margin is rounded up to a whole number (returned as an integral double).
double range_margin(double lo, double hi, double c);
double range_margin(std::int64_t lo, std::int64_t hi, double c);

// A learned range widened by its margin on both sides; closed, so a value
// equal to either end is inside. Integer bounds give exact integer ends
// (compared exactly with both int and double values); other bounds give
// double ends. NaN values are never outside.
struct BufferedRange {
    bool integral = false;
    int128 ilo = 0, ihi = 0;  // ends when integral
    double lo = 0, hi = 0;    // ends when not integral

    bool outside(double v) const {
        return integral ? (less(v, ilo) || greater(v, ihi)) : (v < lo || v > hi);
    }
    bool outside(std::int64_t v) const {
        return integral ? (v < ilo || v > ihi) : (less(int128{v}, lo) || greater(int128{v}, hi));
    }
};
BufferedRange buffered_range(std::int64_t lo, std::int64_t hi, double c);
BufferedRange buffered_range(double lo, double hi, double c);

}  // namespace drift::constraints
