#include "bias/kernels/near_starts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drift::bias {

double least_of(const double* t, std::size_t len) {
    std::size_t i = 0;
    double least = kInf;
#if defined(__SSE2__)
    __m128d a = _mm_set1_pd(kInf);
    __m128d b = a;
    for (; i + 4 <= len; i += 4) {
        a = _mm_min_pd(a, _mm_loadu_pd(t + i));
        b = _mm_min_pd(b, _mm_loadu_pd(t + i + 2));
    }
    a = _mm_min_pd(a, b);
    least = std::min(_mm_cvtsd_f64(a), _mm_cvtsd_f64(_mm_unpackhi_pd(a, a)));
#endif
    for (; i < len; ++i) least = t[i] < least ? t[i] : least;
    return least;
}

std::size_t first_below(const double* t, std::size_t from, std::size_t len, double x, bool inclusive) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128d v = _mm_set1_pd(x);
    for (; i + 4 <= len; i += 4) {
        const __m128d lo = _mm_loadu_pd(t + i);
        const __m128d hi = _mm_loadu_pd(t + i + 2);
        const int mask = inclusive ? _mm_movemask_pd(_mm_cmple_pd(lo, v)) | (_mm_movemask_pd(_mm_cmple_pd(hi, v)) << 2)
                                   : _mm_movemask_pd(_mm_cmplt_pd(lo, v)) | (_mm_movemask_pd(_mm_cmplt_pd(hi, v)) << 2);
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < len; ++i)
        if (inclusive ? t[i] <= x : t[i] < x) return i;
    return len;
}

std::size_t last_at_most(const double* t, std::size_t len, double x) {
    std::size_t i = len;
#if defined(__SSE2__)
    const __m128d v = _mm_set1_pd(x);
    for (; i >= 4; i -= 4) {
        const int mask = _mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(t + i - 4), v)) |
                         (_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(t + i - 2), v)) << 2);
        if (mask != 0) return i - 4 + static_cast<std::size_t>(31 - std::countl_zero(static_cast<unsigned>(mask)));
    }
#endif
    while (i-- > 0)
        if (t[i] <= x) return i;
    return len;
}

void NearStarts::reset() {
    upper_ = lower_ = kInf;
    queue_.clear();
    head_ = 0;
    overflow_ = false;
    dropped_ = 0;
    last_near_ = 0;
}

void NearStarts::absorb(std::size_t p0, const double* t, std::size_t len, double delta, double rho) {
    const double least = least_of(t, len);
    // Bounds are monotone in the total: the least total has the least.
    const double w = delta + rho * std::fabs(least);
    const double lower_before = lower_;
    upper_ = std::min(upper_, least + w);
    lower_ = std::min(lower_, least - w);
    // Every candidate whose lower bound is below every earlier one (and not
    // above the upper bound, or it would go at once) is remembered: the first
    // near start is the first of them still below the final upper bound.
    const double limit = std::min(largest_total(lower_before + delta, rho), largest_total(upper_ + delta, rho));
    std::size_t i = first_below(t, 0, len, limit, true);
    while (i < len) {
        const double record = t[i];
        push(p0 + i, record - (delta + rho * std::fabs(record)));
        // Totals that fall candidate after candidate (classes that leave a
        // far value behind) are records one by one: no search between them.
        if (++i < len && t[i] < record) continue;
        i = first_below(t, i, len, record, false);
    }
    while (head_ < queue_.size() && queue_[head_].second > upper_) ++head_;
    // The last near start so far: the last candidate whose lower bound is
    // below the upper bound after its batch.
    const std::size_t last = last_at_most(t, len, largest_total(upper_ + delta, rho));
    if (last < len) last_near_ = p0 + last;
}

NearStarts::Cell NearStarts::finish() {
    while (head_ < queue_.size() && queue_[head_].second > upper_) ++head_;
    const std::size_t lo = head_ < queue_.size() ? queue_[head_].first : dropped_;
    const double value = 0.5 * upper_ + 0.5 * lower_;
    const double error = ((0.5 * upper_ - 0.5 * lower_) * (1.0 + 2.0 * kUnit) + kUnit * std::fabs(value) + kUnder) * kGrow;
    return {value, error, std::min(lo, last_near_), last_near_};
}

}  // namespace drift::bias
