#pragma once
// Column typing: a column not listed as categorical is discrete when it holds
// few distinct values for its number of rows.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace drift::constraints {

// Distinct values of ascending values (no NaN); -0.0 and 0.0 are one value.
template <class T>
std::size_t count_distinct_sorted(std::span<const T> sorted) {
    std::size_t n = sorted.empty() ? 0 : 1;
    for (std::size_t i = 1; i < sorted.size(); ++i) n += !(sorted[i] == sorted[i - 1]);
    return n;
}

// Most distinct values (a missing value counting as one) a discrete column of
// `rows` rows may hold: 5 × log2(rows) rounded to the nearest whole number,
// ties to even. No rows gives -infinity (log2 0), so nothing is discrete.
inline double discrete_threshold(std::size_t rows) {
    if (rows == 0) return -INFINITY;
    return 5.0 * std::nearbyint(std::log2(static_cast<double>(rows)));
}

}  // namespace drift::constraints
