#pragma once
// The forward pass of the natural-breaks programme: Fisher's rows F(j, e),
// the least cost of runs 0..e in j + 1 classes, by divide and conquer over e,
// in doubles with a rigorous error bound at every cell.
//
// Each cell is costed in the units of its end's segment; a cell whose value
// leaves them is carried in long doubles. For each cell the pass keeps every
// start p of the last class that the bounds cannot rule out ("near" starts);
// they hold the exact leftmost best start A(e), which never decreases with e
// (the cost is Monge), so the divide and conquer narrows each side to the
// near starts of the middle and stays exact. Where the near starts span more
// than a few runs (true ties far apart, as in mirror-symmetric columns), the
// cell is decided exactly at once, so that the ranges passed on stay narrow.
// Per row it stores two non-decreasing bounds that bracket A(e); the exact
// decisions of the backtrack take place inside them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bias/kernels/breaks_layout.hpp"
#include "bias/kernels/breaks_tuning.hpp"
#include "bias/kernels/monotone_row.hpp"

namespace drift::bias {

// Rows 1 .. k-2 of the programme (entry j), as the backtrack needs them:
// first(j, e) <= A(e) <= last(j, e). The last near starts, as the least over
// e and every larger end, never decrease with e and take about 2 bits per
// cell; each cell's first near start is kept as its distance below that, in
// a byte (a cell whose near starts span more is decided exactly at once).
// Row j's entries start at end low[j]: no later row reads the ones below
// (the row before the last class holds even fewer).
struct Brackets {
    std::vector<MonotoneRow> upper;
    std::vector<std::vector<std::uint8_t>> below;
    std::vector<std::size_t> low;

    std::size_t last(std::size_t j, std::size_t e) const { return upper[j].at(e); }
    std::size_t first(std::size_t j, std::size_t e) const { return upper[j].at(e) - below[j][e - low[j]]; }
};

// The widest near starts a cell of the brackets keeps undecided.
inline constexpr std::size_t kWidestBracket = 255;

// Exact decisions the forward pass asks for: the leftmost exact best start of
// row j's cell e among `starts` (ascending, holding it), rows below j
// bracketed already.
class ExactDecider {
public:
    virtual std::size_t decide(std::size_t row, std::size_t end, std::span<const std::size_t> starts) = 0;

protected:
    ~ExactDecider() = default;
};

// Fills rows 1 .. k-2 of `brackets` (2 <= k <= layout.runs) and returns the
// exact best start of the last class in k classes.
std::size_t forward_pass(const Layout& layout, std::size_t k, const BreaksOptions& options, Poll& poll,
                         Brackets& brackets, ExactDecider& decider);

}  // namespace drift::bias
