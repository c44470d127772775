#pragma once
// Ascending sort of numeric values: LSD radix sort on order-preserving
// 64-bit keys for large inputs (a column of a million values sorts several
// times faster than with a comparison sort), std::sort for small ones.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace drift {

// Sorts ascending. Doubles must not hold NaN. Zeros of both signs: from 4096
// values on (the radix sort) -0.0 comes first, below that in no set order.
void sort_values(std::vector<double>& values);
void sort_values(std::vector<std::int64_t>& values);

// Sorts `values` ascending and moves `rows` (one per value) along with them.
// Stable: equal values keep their given order, so the result does not depend
// on the method (-0.0 and 0.0 are told apart, -0.0 first). Doubles must not
// hold NaN. The ascending order of a column is sorted once this way; each
// stable partition of it by group keeps every group ascending.
void sort_with_rows(std::vector<double>& values, std::vector<std::uint32_t>& rows);
void sort_with_rows(std::vector<std::int64_t>& values, std::vector<std::uint32_t>& rows);

// Sorts in place by counting when max - min < range_limit (one pass to
// count, one to write back; far quicker than a comparison or radix sort for
// integer columns of modest range). Returns false, leaving `values`
// untouched, when the range is wider.
bool counting_sort(std::span<std::int64_t> values, std::size_t range_limit);

}  // namespace drift
