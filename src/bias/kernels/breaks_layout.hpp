#pragma once
// The column as the natural-breaks programme costs it: runs of equal values,
// cut into segments, each segment costed at its own scale.
//
// A segment ends where a gap far exceeds the segment's extent so far or its
// first gaps (values below 1 next to a cluster near 1e15, a sentinel of
// 1e308 after ordinary values, scales growing over many decades). Each
// segment has an anchor (one of its values) and a unit 2^sigma that brings
// its offsets from the anchor below 1; its prefix sums of offsets and of
// their squares are taken outward from the anchor, so that the terms of each
// sum share one sign, in compensated sums (the sums of offsets kept with
// their carries, as two doubles): the sum over a span of runs is then
// accurate to a few units in the last place of its own terms. A class inside a segment is costed from
// two prefix sums in that segment's units (costs in 2^(2 sigma)), a class
// across segments from the moments of its parts. Long doubles, whose
// exponent range holds every square of a double, carry what leaves the range
// of one segment's units.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "bias/kernels/breaks_bounds.hpp"
#include "bias/kernels/breaks_tuning.hpp"

namespace drift::bias {

static_assert(std::numeric_limits<long double>::max_exponent >= 16384 && std::numeric_limits<long double>::digits >= 64,
              "natural breaks carry squares of doubles in long doubles of at least 64 bits and 15 exponent bits");

struct Segment {
    std::size_t first = 0;  // runs
    std::size_t last = 0;
    int sigma = 0;          // offsets in units 2^sigma, costs in 2^(2 sigma)
    std::size_t anchor_run = 0;
    long double anchor = 0; // the value offsets are taken from, exactly
    double end_s = 0.0;     // prefix moments after the last run
    double end_s_lo = 0.0;  // the carry, as a float
    double end_q = 0.0;
    long double gap = 0;    // at most the next segment's first value minus this last one
    Moments<double> total;  // the segment about its anchor, in its units
    Moments<double> before; // the earlier segments about this anchor, in its units (maybe beyond them)
};

// The rounding of a carry kept as a float: relative, and absolute.
inline constexpr double kCarryUnit = 0x1p-24;
inline constexpr double kCarryUnder = 0x1p-148;

struct Layout {
    std::size_t runs = 0;
    // Prefix moments: slot r holds the sums of the segment of run r from its
    // anchor up to run r (excluded), negated left of the anchor; slot `runs`
    // the end of the last segment. s + s_lo is the compensated sum of
    // offsets: the carries, read only by classes across segments, are kept
    // as floats (to within 2^-24 of themselves and 2^-149), and not at all
    // for a column of one segment.
    std::vector<double> s;
    std::vector<float> s_lo;
    std::vector<double> q;
    // Item index where each run starts (runs + 1 entries), unless every run
    // holds one item.
    std::vector<std::uint32_t> starts32;
    std::vector<std::uint64_t> starts64;
    std::vector<Segment> segments;
    // |s + s_lo - sum of the rounded terms| <= alpha_s * |s| + beta, and the
    // same for q with alpha_q, in the units of its segment; each rounded term
    // is within 2.01 (offsets) or 4.01 (squares) units in the last place of
    // its exact value.
    double alpha_s = 0.0;
    double alpha_q = 0.0;
    double beta = 0.0;

    bool unit() const { return starts32.empty() && starts64.empty(); }
    std::uint64_t start(std::size_t run) const {
        if (!starts32.empty()) return starts32[run];
        if (!starts64.empty()) return starts64[run];
        return run;
    }
    // Each segment's first run: a search over whole segments would read a
    // cache line per step.
    std::vector<std::size_t> firsts;
    std::size_t segment_of(std::size_t run) const;
    // Prefix moments of the segment of run e after run e.
    double after_s(std::size_t e, const Segment& g) const { return e == g.last ? g.end_s : s[e + 1]; }
    double carry(std::size_t r) const { return s_lo.empty() ? 0.0 : static_cast<double>(s_lo[r]); }
    double after_s_lo(std::size_t e, const Segment& g) const { return e == g.last ? g.end_s_lo : carry(e + 1); }
    double after_q(std::size_t e, const Segment& g) const { return e == g.last ? g.end_q : q[e + 1]; }
    // Runs a..b of segment g, about its anchor in its units.
    Moments<double> span(const Segment& g, std::size_t a, std::size_t b) const;
    // The same in absolute units.
    Moments<long double> wide_span(const Segment& g, std::size_t a, std::size_t b) const;
    // Moments about g's anchor in g's units, in absolute units.
    static Moments<long double> widened(const Moments<double>& m, const Segment& g);
    // Moments about `from`'s anchor in units 2^tau, about `to`'s anchor.
    static Moments<double> moved(const Moments<double>& m, const Segment& from, const Segment& to, int tau);
    // Moments about segment `from`'s anchor in its units, about segment
    // `to`'s anchor in units 2^tau.
    Moments<double> framed(const Moments<double>& m, std::size_t from, std::size_t to, int tau) const;
    // Segments g+1 .. h-1, about g's anchor in units 2^tau.
    Moments<double> between(std::size_t g, std::size_t h, int tau) const;

    // A tree over the segments' totals for `between`: node i holds the
    // segments of its leaves about its first leaf's anchor, in that
    // segment's units.
    std::size_t leaves = 0;
    std::vector<Moments<double>> tree;
    std::vector<std::size_t> first_leaf;
};

// Items ascending and finite, `runs` runs of equal values, for k classes.
template <class Items>
Layout build_layout(const Items& items, std::size_t runs, std::size_t k, const BreaksTuning& tuning);

}  // namespace drift::bias
