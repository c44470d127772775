#pragma once
// Jenks natural breaks: the partition of sorted values into k classes of
// consecutive values with the least total sum of squared deviations from the
// class means (Fisher's exact grouping), found by a dynamic programme whose
// rows are solved by divide and conquer: O(k * m log m) for m distinct values,
// after one sort. Memory: a few arrays of m doubles plus 2 bits per distinct
// value and class to recover the partition.
//
// The classes are the ones jenkspy's Fisher-Jenks programme picks. Equal
// values always share a class. Values that are integers (or multiples of one
// power of two) small enough for every class sum to be exact are costed with
// jenkspy's own arithmetic, bit for bit; other values are costed about the
// median with compensated sums, at least as accurately (so only a near-tie
// that jenkspy's rounding decides can come out the other way). Among
// partitions of equal cost the later classes start as early as possible, as
// in jenkspy's loop.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace drift::bias {

// Positions into `sorted` (ascending, finite) of the last item of each of the
// k classes, ascending; the last is sorted.size() - 1. Requires
// 1 <= k <= the number of distinct values; std::invalid_argument otherwise,
// and for values that are not finite or not ascending.
std::vector<std::size_t> natural_break_ends(std::span<const double> sorted, std::size_t k);

// int64 values: compared exactly, costed as doubles.
std::vector<std::size_t> natural_break_ends(std::span<const std::int64_t> sorted, std::size_t k);

// Values converted to double from some other type, in which equality is
// decided: `differs` holds sorted.size() - 1 flags, flag i set when item i + 1
// differs from item i in that type.
std::vector<std::size_t> natural_break_ends(std::span<const double> sorted, std::span<const std::uint8_t> differs,
                                            std::size_t k);

// Distinct values of ascending values (-0.0 and 0.0 are one), as np.unique
// counts them.
std::size_t distinct_values(std::span<const double> sorted);
std::size_t distinct_values(std::span<const std::int64_t> sorted);

}  // namespace drift::bias
