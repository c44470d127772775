#pragma once
// The forward pass of the natural-breaks programme: Fisher's rows F(j, e),
// the least cost of runs 0..e in j + 1 classes, by divide and conquer over e,
// in doubles with a rigorous error bound at every cell.
//
// For each cell it keeps every start p of the last class that the bounds
// cannot rule out ("near" starts); they hold the exact leftmost best start
// A(e), which never decreases with e (the cost is Monge), so the divide and
// conquer narrows each side to the near starts of the middle and stays
// exact. Per row it stores two non-decreasing bounds that bracket A(e); the
// exact pass decides inside them.
#include <cstddef>
#include <vector>

#include "bias/kernels/breaks_layout.hpp"
#include "bias/kernels/monotone_row.hpp"

namespace drift::bias {

struct Brackets {
    // Rows 1 .. k-2 (entry j): lower[j].at(e) <= A(e) <= upper[j].at(e).
    std::vector<MonotoneRow> lower;
    std::vector<MonotoneRow> upper;
    // The bracket of the last class's start at the last run, in k classes.
    std::size_t last_lower = 0;
    std::size_t last_upper = 0;
};

// 2 <= k <= layout.runs.
Brackets bracket_starts(const Layout& layout, std::size_t k);

}  // namespace drift::bias
