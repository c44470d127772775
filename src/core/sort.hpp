#pragma once
// Ascending sort of numeric values: LSD radix sort on order-preserving
// 64-bit keys for large inputs (a column of a million values sorts several
// times faster than with a comparison sort), std::sort for small ones.
#include <cstdint>
#include <vector>

namespace drift::core {

// Sorts ascending. Doubles must not hold NaN; -0.0 sorts before 0.0.
void sort_values(std::vector<double>& values);
void sort_values(std::vector<std::int64_t>& values);

}  // namespace drift::core
