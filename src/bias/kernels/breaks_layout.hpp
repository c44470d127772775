#pragma once
// The fast costs of the natural-breaks programme, in doubles, each with a
// rigorous bound on its distance from the exact cost.
//
// The runs of equal values are cut into segments where a gap exceeds many
// times the extent of the segment so far (values below 1 next to a cluster
// near 1e15, a cluster near 2^61 after one near 2^60) or many times the gaps
// at its start (values whose scale grows by orders of magnitude). Each
// segment keeps prefix sums of its values taken about one of its own values,
// summed outward from it (so the terms of each sum share one sign and the
// compensated sums are accurate to a few units in the last place of the sum
// itself): a class inside a segment is costed from two prefix sums of its own
// magnitude, a class across segments from the moments of its parts. Values
// are scaled by a power of two so that the column's range is below 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace drift::bias {

inline constexpr double kUnit = 0x1p-53;
inline constexpr double kInf = std::numeric_limits<double>::infinity();
// Covers the rounding of the bound computations themselves.
inline constexpr double kGrow = 1.0 + 0x1p-48;
// Absolute slack for underflow, far below any cost a double can resolve
// next to the scaled values.
inline constexpr double kTiny = 0x1p-1000;

// A double and a bound on its distance from the exact value it stands for.
struct Bounded {
    double v = 0.0;
    double e = 0.0;
};

inline Bounded operator+(Bounded a, Bounded b) {
    const double v = a.v + b.v;
    return {v, (a.e + b.e + kUnit * std::fabs(v)) * kGrow};
}
inline Bounded operator-(Bounded a, Bounded b) {
    const double v = a.v - b.v;
    return {v, (a.e + b.e + kUnit * std::fabs(v)) * kGrow};
}
inline Bounded operator*(Bounded a, Bounded b) {
    const double v = a.v * b.v;
    return {v, (std::fabs(a.v) * b.e + std::fabs(b.v) * a.e + a.e * b.e + kUnit * std::fabs(v) + kTiny) * kGrow};
}
// Division by an exact positive count.
inline Bounded operator/(Bounded a, double n) {
    const double v = a.v / n;
    return {v, (a.e / n + kUnit * std::fabs(v) + kTiny) * kGrow};
}

// Count, mean and within sum of squares of some runs, the mean as an offset
// from the anchor of a segment.
struct Moments {
    double count = 0.0;
    Bounded mean;
    Bounded within;
};

// The union of two sets of runs whose means are taken about one anchor.
Moments combine(const Moments& a, const Moments& b);
// The same runs about an anchor `shift` below the current one.
inline Moments shifted(Moments m, Bounded shift) {
    m.mean = m.mean + shift;
    return m;
}
inline Bounded operator-(Bounded a) { return {-a.v, a.e}; }

struct Segment {
    std::size_t first = 0;  // runs
    std::size_t last = 0;
    double end_s = 0.0;  // prefix moments after the last run
    double end_q = 0.0;
    Bounded shift;       // the next segment's anchor minus this one
    double gap = 0.0;    // at most the next segment's first value minus this last one
    Moments total;       // the segment about its anchor
    Moments before;      // the earlier segments about this anchor
};

struct Layout {
    std::size_t runs = 0;
    // Prefix moments: slot r holds the sums of the segment of run r up to
    // run r (excluded); slot `runs` the end of the last segment.
    std::vector<double> s;
    std::vector<double> q;
    // Item index where each run starts (runs + 1 entries), unless every run
    // holds one item.
    std::vector<std::uint32_t> starts32;
    std::vector<std::uint64_t> starts64;
    std::vector<Segment> segments;
    // |stored prefix - exact prefix| <= alpha * |stored prefix|.
    double alpha = 0.0;

    bool unit() const { return starts32.empty() && starts64.empty(); }
    std::uint64_t start(std::size_t run) const {
        if (!starts32.empty()) return starts32[run];
        if (!starts64.empty()) return starts64[run];
        return run;
    }
    std::size_t segment_of(std::size_t run) const;
    // Prefix moments of the segment of run e after run e.
    double after_s(std::size_t e, const Segment& g) const { return e == g.last ? g.end_s : s[e + 1]; }
    double after_q(std::size_t e, const Segment& g) const { return e == g.last ? g.end_q : q[e + 1]; }
    // Runs a..b of segment g.
    Moments span(const Segment& g, std::size_t a, std::size_t b) const;
};

// Items ascending and finite, `runs` runs of equal values.
template <class Items>
Layout build_layout(const Items& items, std::size_t runs);

}  // namespace drift::bias
