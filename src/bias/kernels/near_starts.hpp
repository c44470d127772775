#pragma once
// What a scan of one cell's candidates in the natural-breaks programme knows:
// each candidate's total in doubles lies within delta + rho * |total| of its
// exact total, so the cell's exact value lies between the least lower and the
// least upper bound, and the candidates whose lower bound is below that upper
// bound (the near starts) hold the exact best start.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bias/kernels/breaks_bounds.hpp"

namespace drift::bias {

// Searches of a batch of totals.
double least_of(const double* t, std::size_t len);
// The first i in [from, len) with t[i] < x (or <= x when `inclusive`), or len.
std::size_t first_below(const double* t, std::size_t from, std::size_t len, double x, bool inclusive);
// The last i with t[i] <= x, or len when there is none.
std::size_t last_at_most(const double* t, std::size_t len, double x);

// The same for the few totals of one small cell (1 <= len <= 32), inline:
// a leaf of the programme asks this of every cell. The least is NaN if any
// total is, so that such a cell is costed again in long doubles.
inline double least_of_few(const double* t, std::size_t len) {
    std::size_t i = 0;
    double least = kInf;
    bool nan = false;
#if defined(__SSE2__)
    __m128d m = _mm_set1_pd(kInf);
    __m128d bad = _mm_setzero_pd();
    for (; i + 2 <= len; i += 2) {
        const __m128d v = _mm_loadu_pd(t + i);
        m = _mm_min_pd(m, v);
        bad = _mm_or_pd(bad, _mm_cmpunord_pd(v, v));
    }
    // A NaN lane is reported below, so a plain comparison picks the least
    // (std::fmin is a library call).
    const double lo = _mm_cvtsd_f64(m);
    const double hi = _mm_cvtsd_f64(_mm_unpackhi_pd(m, m));
    least = hi < lo ? hi : lo;
    nan = _mm_movemask_pd(bad) != 0;
#endif
    for (; i < len; ++i) {
        nan = nan || std::isnan(t[i]);
        least = t[i] < least ? t[i] : least;
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : least;
}
// Bit i set where t[i] <= x, for len <= 32.
inline std::uint32_t at_most_mask(const double* t, std::size_t len, double x) {
    std::uint32_t mask = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d v = _mm_set1_pd(x);
    for (; i + 2 <= len; i += 2)
        mask |= static_cast<std::uint32_t>(_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(t + i), v))) << i;
#endif
    for (; i < len; ++i) mask |= static_cast<std::uint32_t>(t[i] <= x) << i;
    return mask;
}

// An upper bound of the largest t with t - rho |t| <= v: with v = y + delta,
// of the largest total whose lower bound is at most y, and so of the largest
// whose upper bound is at most y - 2 delta.
inline double largest_total(double v, double rho) { return v + (2.0 * rho + 4.0 * kUnit) * std::fabs(v) + kUnder; }

// The same bound on the near starts of a cell, as a function of its least
// total alone, for totals within delta + rho |t| of their exact values
// (rho <= 1/4): least + a |least| + b, three dependent operations where
// largest_total's form takes nine (a leaf of the programme waits for it at
// every cell). Derived in breaks_errors.md.
struct NearLimit {
    double a;
    double b;
    NearLimit(double delta, double rho)
        : a((3.0 * rho + 2.0 * rho * rho + 2.0 * kUnit) * kGrow),
          b((2.0 * delta * (1.0 + 2.0 * rho) + 2.0 * kUnder) * kGrow) {}
    double operator()(double least) const { return least + (a * std::fabs(least) + b); }
};

// The near starts of one cell, from batches of candidates in ascending order.
class NearStarts {
public:
    struct Cell {
        double value;   // within `error` of the cell's exact value
        double error;
        std::size_t lo;  // the first and last near starts
        std::size_t hi;
    };

    // `remembered`: near starts kept at most while the candidates are scanned.
    explicit NearStarts(std::size_t remembered) : remembered_(remembered < 1 ? 1 : remembered) {}

    void reset();
    // Candidates p0 .. p0 + len - 1 with totals t[0 .. len).
    void absorb(std::size_t p0, const double* t, std::size_t len, double delta, double rho);
    // The least upper bound of the cell's value so far.
    double upper() const { return upper_; }
    Cell finish();

private:
    // Inline: a plateau of near-ties pushes every candidate of a batch.
    void push(std::size_t p, double low) {
        if (overflow_) return;
        if (queue_.size() - head_ >= remembered_) {
            overflow_ = true;
            dropped_ = p;
            return;
        }
        if (head_ > remembered_) {
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
        queue_.emplace_back(p, low);
    }

    std::size_t remembered_;
    double upper_ = 0.0;
    double lower_ = 0.0;
    // Candidates whose lower bound was below every earlier one's.
    std::vector<std::pair<std::size_t, double>> queue_;
    std::size_t head_ = 0;
    bool overflow_ = false;
    std::size_t dropped_ = 0;
    std::size_t last_near_ = 0;
};

}  // namespace drift::bias
