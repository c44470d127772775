#pragma once
// Jenks natural breaks: the partition of sorted values into k classes of
// consecutive values with the least total sum of squared deviations from the
// class means (Fisher's exact grouping), over the column's exact values:
// doubles as the doubles they are, 64-bit integers as the integers they are.
// Equal values always share a class. Among partitions of equal exact cost the
// later classes start as early as possible, as jenkspy's loop chooses.
//
// Fisher's dynamic programme, its rows solved by divide and conquer in
// O(k * m log m) for m distinct values after one sort, runs in doubles with a
// rigorous error bound at every cell, each cell costed at the scale of its
// own values (breaks_layout.hpp). The exact best start lies among the starts
// that the bounds cannot rule out; exact integer arithmetic decides among
// those, at once where they span many runs and otherwise only for the cells
// the final partition can reach (breaks_exact.hpp). Each row holds only the
// ends a later row can read: the last class starts no earlier than the best
// start of the previous row's top cell, and each row's first end is planned
// down from the last class through the row before it (breaks_forward.cpp).
// The cost depends on the column's size and the class count, not on its
// magnitudes.
//
// Memory beyond the sorted column (measured): while it runs, 24 bytes per
// distinct value (prefix sums of offsets and of their squares, one row of the
// programme), 4 more where values repeat (where each run starts) and 4 more
// where the column has several segments (the carries); the backtrack table,
// at most 1.28 bytes per distinct value and class (a byte and a monotone row
// of about 2.25 bits per cell; the rows hold 0.60 to 0.68 of the cells on the
// columns measured, with 10 to 1000 classes); what the forward pass's exact
// decisions keep of each cell they decide, about 70 bytes, and about 170 more
// where its exact sums are kept (few cells on ordinary columns; on columns of
// true ties or of magnitudes far apart, and many classes, up to a few per
// distinct value: 88 000 cells for 10^5 values over 40 decades and 345 000,
// with exact sums, for 65 536 mirror-symmetric values, in 1000 classes); and
// 9 bytes per cell of the backtrack's cone of exact decisions
// (90 000 cells for the integers 0 .. 10^5 - 2 and 1e308 in 1000 classes).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bias/kernels/breaks_tuning.hpp"

namespace drift::bias {

// Positions into `sorted` (ascending, finite) of the last item of each of the
// k classes, ascending; the last is sorted.size() - 1. Requires
// 1 <= k <= the number of distinct values; std::invalid_argument otherwise,
// and for values that are not finite or not ascending. Interrupted when
// options.interrupted says so.
std::vector<std::size_t> natural_break_ends(std::span<const double> sorted, std::size_t k,
                                            const BreaksOptions& options = {});

// Integer values, compared and costed exactly.
std::vector<std::size_t> natural_break_ends(std::span<const std::int64_t> sorted, std::size_t k,
                                            const BreaksOptions& options = {});
std::vector<std::size_t> natural_break_ends(std::span<const std::uint64_t> sorted, std::size_t k,
                                            const BreaksOptions& options = {});

// Values converted to double from some other type, in which equality is
// decided: `differs` holds sorted.size() - 1 flags, flag i set when item i + 1
// differs from item i in that type.
std::vector<std::size_t> natural_break_ends(std::span<const double> sorted, std::span<const std::uint8_t> differs,
                                            std::size_t k, const BreaksOptions& options = {});

// Distinct values of ascending values (-0.0 and 0.0 are one), as np.unique
// counts them.
std::size_t distinct_values(std::span<const double> sorted);
std::size_t distinct_values(std::span<const std::int64_t> sorted);
std::size_t distinct_values(std::span<const std::uint64_t> sorted);

}  // namespace drift::bias
