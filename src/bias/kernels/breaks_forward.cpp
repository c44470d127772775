#include "bias/kernels/breaks_forward.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "bias/kernels/near_starts.hpp"

namespace drift::bias {

namespace {

// Cells per stored error bound of a row (the bound of a block is the largest
// of its cells'). Blocks do not cross segments: the cell before a segment is
// the one the segment's natural first start reads, and a block of the far
// larger bounds across the gap would blur it.
constexpr std::size_t kBlock = 32;
// Candidates few enough to be scanned in one plain pass.
constexpr std::size_t kFew = 8;

// The candidates of one cell that lie in one segment, and the bound of their
// totals: |T - exact T| <= (bound + eps) * factor + rho * |T|, eps the
// error bound of the previous row's cell p - 1.
struct Chunk {
    std::size_t first = 0;
    std::size_t last = 0;
    // Prefix moments at the right end of the class's part in this segment.
    double right_s = 0.0;
    double right_q = 0.0;
    double right_n = 0.0;
    // The segment's first run and its first block of error bounds.
    std::size_t segment_first = 0;
    std::size_t block_base = 0;
    // The class's part right of this segment, about this segment's anchor.
    double rest_count = 0.0;
    double rest_mean = 0.0;
    double rest_within = 0.0;
    double bound = 0.0;
    double factor = 1.0;
    double rho = 0.0;
    // Bounds of the mean of the class's part in this segment: its error and
    // its magnitude.
    double mean_error = 0.0;
    double mean_bound = 0.0;
};

inline double delta_of(const Chunk& c, double eps) { return (c.bound + eps) * c.factor + kTiny; }

struct UnitCounts {
    double operator()(std::size_t r) const { return static_cast<double>(r); }
};
template <class T>
struct RunCounts {
    const T* start;
    double operator()(std::size_t r) const { return static_cast<double>(start[r]); }
};

// 0, 1, 2, ... as doubles: the count of a class of single runs is a
// subtraction from them, which vectorises where a conversion would not.
struct Offsets {
    double at[kBatch];
    constexpr Offsets() : at() {
        for (std::size_t i = 0; i < kBatch; ++i) at[i] = static_cast<double>(i);
    }
};
constexpr Offsets kOffsets;

// Totals of candidates a .. a + len - 1 into t: the cost of class p..e (for
// a class across segments its part in p's segment joined with the rest) plus
// f[p], the previous row's best for runs 0..p-1.
template <bool Cross, class Counts>
void candidate_totals(const Chunk& c, const double* s, const double* q, const double* f, Counts counts, std::size_t a,
                      std::size_t len, double* t) {
    const double base = c.right_n - static_cast<double>(a);
    for (std::size_t i = 0; i < len; ++i) {
        const std::size_t p = a + i;
        double n;
        if constexpr (std::is_same_v<Counts, UnitCounts>)
            n = base - kOffsets.at[i];
        else
            n = c.right_n - counts(p);
        const double sum = c.right_s - s[p];
        const double mean = sum / n;
        double total = (c.right_q - q[p]) - sum * mean;
        if constexpr (Cross) {
            const double diff = c.rest_mean - mean;
            const double weight = n * c.rest_count / (n + c.rest_count);
            total = (total + c.rest_within) + weight * (diff * diff);
        }
        t[i] = total + f[p];
    }
}

template <class Counts>
class Forward {
    static constexpr bool kUnitRuns = std::is_same_v<Counts, UnitCounts>;

public:
    Forward(const Layout& layout, std::size_t k, Counts counts)
        : layout_(layout), m_(layout.runs), k_(k), counts_(counts) {}

    Brackets run() {
        Brackets out;
        out.lower.resize(k_ - 1);
        out.upper.resize(k_ - 1);
        row_.assign(m_, 0.0);
        std::size_t blocks = 0;
        for (const Segment& g : layout_.segments) {
            block_base_.push_back(blocks);
            blocks += (g.last - g.first + kBlock) / kBlock;
        }
        eps_prev_.assign(blocks, 0.0);
        eps_cur_.assign(blocks, 0.0);
        rest_.resize(layout_.segments.size());
        first_row();
        for (std::size_t j = 1; j + 1 < k_; ++j) {
            next_row();
            const std::size_t hi = m_ - k_ + j;
            out.lower[j] = MonotoneRow(hi);
            out.upper[j] = MonotoneRow(hi);
            lower_run_ = upper_run_ = hi;
            lower_row_ = &out.lower[j];
            upper_row_ = &out.upper[j];
            fill_row(j, hi, j, hi);
        }
        next_row();
        const NearStarts::Cell last = evaluate(segment_index(m_ - 1), m_ - 1, k_ - 1, m_ - 1);
        out.last_lower = last.lo;
        out.last_upper = last.hi;
        return out;
    }

private:
    void next_row() {
        std::swap(eps_prev_, eps_cur_);
        std::fill(eps_cur_.begin(), eps_cur_.end(), 0.0);
    }

    std::size_t segment_index(std::size_t e) const {
        return layout_.segments.size() == 1 ? 0 : layout_.segment_of(e);
    }

    void store(std::size_t g, std::size_t e, double value, double error) {
        row_[e] = value;
        double& block = eps_cur_[block_base_[g] + (e - layout_.segments[g].first) / kBlock];
        block = std::max(block, error);
    }

    // One class: runs 0..e. In the first segment a block of cells shares one
    // bound; beyond it the class joins the earlier segments' moments.
    void first_row() {
        const std::size_t last = m_ - k_;
        const Segment& first = layout_.segments[0];
        for (std::size_t e0 = 0; e0 <= std::min(last, first.last); e0 += kBlock) {
            const std::size_t e1 = std::min({last, first.last, e0 + kBlock - 1});
            Chunk c = right_end(first, 0, 0, e1);
            c.right_s = std::max(std::fabs(c.right_s), std::fabs(layout_.after_s(e0, first)));
            c.right_q = std::max(std::fabs(c.right_q), std::fabs(layout_.after_q(e0, first)));
            bound_part(c, std::max(offset_bound(first, 0), offset_bound(first, e1)), false);
            const double delta = c.bound * (1.0 + 8.0 * kUnit) + kTiny;
            for (std::size_t e = e0; e <= e1; ++e) {
                const double sum = layout_.after_s(e, first) - layout_.s[0];
                const double total = (layout_.after_q(e, first) - layout_.q[0]) - sum * (sum / counts_(e + 1));
                const NearStarts::Cell cell = cell_of(0, &total, 1, delta, 4.0 * kUnit);
                store(0, e, cell.value, cell.error);
            }
        }
        std::size_t g = 0;
        for (std::size_t e = first.last + 1; e <= last; ++e) {
            while (layout_.segments[g].last < e) ++g;
            const Segment& seg = layout_.segments[g];
            const Moments all = combine(seg.before, layout_.span(seg, seg.first, e));
            store(g, e, all.within.v, all.within.e);
        }
    }

    // Row j for the ends in [elo, ehi], the last class starting in [plo,
    // min(e, phi)]. One array holds the previous row and this one: entry e is
    // overwritten once every larger end is done (only larger ends read the
    // previous row's entry e), so the ends are stored in descending order, as
    // the bracket rows take them.
    void fill_row(std::size_t elo, std::size_t ehi, std::size_t plo, std::size_t phi) {
        while (elo <= ehi) {
            if (phi - plo < kFew && ehi - elo < kBatch / kFew && plo <= elo) {
                const std::size_t g = segment_index(ehi);
                if (plo >= layout_.segments[g].first) return fill_few(g, elo, ehi, plo, std::min(phi, ehi));
            }
            const std::size_t mid = elo + (ehi - elo) / 2;
            const std::size_t top = std::min(mid, phi);
            const std::size_t g = segment_index(mid);
            const NearStarts::Cell c = evaluate(g, mid, std::min(plo, top), top);
            if (mid < ehi) fill_row(mid + 1, ehi, c.lo, phi);
            finish_cell(g, mid, c);
            if (mid == elo) break;
            ehi = mid - 1;
            phi = c.hi;
        }
    }

    void finish_cell(std::size_t g, std::size_t e, const NearStarts::Cell& c) {
        store(g, e, c.value, c.error);
        lower_run_ = std::min(lower_run_, c.lo);
        upper_run_ = std::min(upper_run_, c.hi);
        lower_row_->push(lower_run_);
        upper_row_->push(upper_run_);
    }

    // The ends elo..ehi when their starts lie in [plo, phi], a few runs of
    // segment g: one error bound for them all, the cells taken in descending
    // order, each up to the last near start of the one after it.
    void fill_few(std::size_t g, std::size_t elo, std::size_t ehi, std::size_t plo, std::size_t phi) {
        const Segment& seg = layout_.segments[g];
        const double* s = layout_.s.data();
        const double* q = layout_.q.data();
        // Prefix sums grow in magnitude away from the anchor: the right ends'
        // largest magnitude is at one end of the cells.
        Chunk c = right_end(seg, plo, phi, ehi);
        c.right_s = std::max(std::fabs(c.right_s), std::fabs(layout_.after_s(elo, seg)));
        c.right_q = std::max(std::fabs(c.right_q), std::fabs(layout_.after_q(elo, seg)));
        bound_part(c, std::max(offset_bound(seg, plo), offset_bound(seg, ehi)), false);
        const double delta = (c.bound + previous_error(c)) * (1.0 + 8.0 * kUnit) + kTiny;
        const double rho = 4.0 * kUnit;
        double t[kFew];
        std::size_t top = phi;
        for (std::size_t e = ehi + 1; e-- > elo;) {
            top = std::min(top, e);
            const double rs = layout_.after_s(e, seg);
            const double rq = layout_.after_q(e, seg);
            const double rn = counts_(e + 1);
            for (std::size_t p = plo; p <= top; ++p) {
                const double sum = rs - s[p];
                t[p - plo] = ((rq - q[p]) - sum * (sum / (rn - counts_(p)))) + row_[p - 1];
            }
            const NearStarts::Cell cell = cell_of(plo, t, top - plo + 1, delta, rho);
            finish_cell(g, e, cell);
            top = cell.hi;
        }
    }

    // A cell from a few totals row[0 .. len) of starts plo.. under one bound.
    static NearStarts::Cell cell_of(std::size_t plo, const double* row, std::size_t len, double delta, double rho) {
        // Said, not assumed: the mask holds a bit per total, and the compiler
        // then sees the callers' arrays of kFew are never overrun.
        if (len == 0 || len > kFew) throw std::logic_error("natural breaks: a cell of few starts takes 1 to 8 totals");
        double least = row[0];
        for (std::size_t i = 1; i < len; ++i) least = std::min(least, row[i]);
        const double w = delta + rho * std::fabs(least);
        const double near = largest_total(least + w + delta, rho);
        // The least total is near, so the mask is not empty.
        unsigned mask = 0;
        for (std::size_t i = 0; i < len; ++i) mask |= static_cast<unsigned>(row[i] <= near) << i;
        const double error = (w * (1.0 + 2.0 * kUnit) + kUnit * std::fabs(least) + kTiny) * kGrow;
        return {least, error, plo + static_cast<std::size_t>(std::countr_zero(mask)),
                plo + static_cast<std::size_t>(31 - std::countl_zero(mask))};
    }

    // The candidates p in [plo, top] for end e: class p..e after the
    // previous row's best of runs 0..p-1.
    NearStarts::Cell evaluate(std::size_t gi, std::size_t e, std::size_t plo, std::size_t top) {
        const Segment& seg = layout_.segments[gi];
        if (plo >= seg.first && top - plo < kBatch) return evaluate_within(seg, e, plo, top);
        near_.reset();
        if (plo < seg.first) {
            // The class's part right of each earlier segment, about that
            // segment's anchor.
            const std::size_t g0 = layout_.segment_of(plo);
            Moments rest = layout_.span(seg, seg.first, e);
            for (std::size_t g = gi; g-- > g0;) {
                if (g + 1 < gi) rest = combine(layout_.segments[g + 1].total, rest);
                rest = shifted(rest, layout_.segments[g].shift);
                rest_[g] = rest;
            }
            for (std::size_t g = g0; g < gi; ++g) {
                const Segment& part = layout_.segments[g];
                const std::size_t a = std::max(plo, part.first);
                const std::size_t b = std::min(part.last, top);
                if (a > b) continue;
                Chunk c = chunk(part, a, b, part.last);
                cross_bound(c, part, rest_[g]);
                scan<true>(c);
            }
        }
        if (top >= seg.first) scan<false>(within_chunk(seg, std::max(plo, seg.first), top, e));
        return near_.finish();
    }

    Chunk within_chunk(const Segment& g, std::size_t a, std::size_t b, std::size_t e) const {
        Chunk c = chunk(g, a, b, e);
        c.factor = 1.0 + 8.0 * kUnit;
        c.rho = 4.0 * kUnit;
        return c;
    }

    // A few candidates in the segment of end e, in one pass that also
    // bounds their class means.
    NearStarts::Cell evaluate_few(const Segment& g, std::size_t e, std::size_t a, std::size_t b) {
        Chunk c = right_end(g, a, b, e);
        double t[kFew];
        double offsets = 0.0;
        for (std::size_t p = a; p <= b; ++p) {
            const double sum = c.right_s - layout_.s[p];
            const double mean = sum / (c.right_n - counts_(p));
            t[p - a] = ((c.right_q - layout_.q[p]) - sum * mean) + row_[p - 1];
            offsets = std::max(offsets, std::fabs(mean));
        }
        bound_part(c, offsets, true);
        const double delta = (c.bound + previous_error(c)) * (1.0 + 8.0 * kUnit) + kTiny;
        return cell_of(a, t, b - a + 1, delta, 4.0 * kUnit);
    }

    // Candidates a..b of one batch, all in the segment of end e: the cell's
    // bounds come from the least total alone.
    NearStarts::Cell evaluate_within(const Segment& g, std::size_t e, std::size_t a, std::size_t b) {
        if (b - a < kFew) return evaluate_few(g, e, a, b);
        const Chunk c = within_chunk(g, a, b, e);
        double eps = 0.0;
        if (group_end(c, a, eps) < b) {
            near_.reset();
            scan<false>(c);
            return near_.finish();
        }
        const double delta = delta_of(c, eps);
        const std::size_t len = b - a + 1;
        double* t = totals_.data();
        fill_totals<false>(c, a, len, t);
        const double least = least_of(t, len);
        const double w = delta + c.rho * std::fabs(least);
        const double near = largest_total(least + w + delta, c.rho);
        const std::size_t lo = first_below(t, 0, len, near, true);
        const std::size_t hi = last_at_most(t, len, near);
        const double error = (w * (1.0 + 2.0 * kUnit) + kUnit * std::fabs(least) + kTiny) * kGrow;
        return {least, error, a + std::min(lo, hi), a + hi};
    }

    // An upper bound of |value of run r - anchor of g| (scaled), r in g: the
    // run's term of the prefix sums over its count.
    double offset_bound(const Segment& g, std::size_t r) const {
        const double hi = layout_.after_s(r, g);
        const double lo = layout_.s[r];
        double bound = (std::fabs(hi - lo) + layout_.alpha * (std::fabs(hi) + std::fabs(lo)) + kTiny) * kGrow * kGrow;
        if constexpr (!kUnitRuns) bound /= counts_(r + 1) - counts_(r);
        return bound * kGrow;
    }

    // The block of the previous row's error bounds holding cell p - 1, for
    // a candidate p of the chunk (the cell before the segment ends the
    // previous segment's last block), and the last candidate it serves.
    static std::size_t candidate_block(const Chunk& c, std::size_t p) {
        return c.block_base + (p - c.segment_first + kBlock - 1) / kBlock - 1;
    }
    static std::size_t last_served(const Chunk& c, std::size_t block) {
        return c.segment_first + (block + 1 - c.block_base) * kBlock;
    }

    // The largest error bound of the previous row's cells p - 1.
    double previous_error(const Chunk& c) const {
        double eps = 0.0;
        for (std::size_t i = candidate_block(c, c.first); i <= candidate_block(c, c.last); ++i)
            eps = std::max(eps, eps_prev_[i]);
        return eps;
    }

    // The candidates from p on (to c.last at most) whose cells p - 1 have
    // error bounds close enough to share one (their largest, into eps), so
    // that a region of large costs does not blur the bounds of one of small
    // costs: the last of them.
    std::size_t group_end(const Chunk& c, std::size_t p, double& eps) const {
        std::size_t block = candidate_block(c, p);
        double least = eps_prev_[block];
        eps = least;
        std::size_t end = std::min(c.last, last_served(c, block));
        while (end < c.last) {
            const double next = eps_prev_[++block];
            const double lo = std::min(least, next);
            const double hi = std::max(eps, next);
            if (c.bound + hi > 2.0 * (c.bound + lo)) break;
            least = lo;
            eps = hi;
            end = std::min(c.last, last_served(c, block));
        }
        return end;
    }

    // Candidates a..b of segment g, the class's part in g ending at run
    // `end`: the bound of that part's within cost, valid for every candidate
    // (prefix sums grow in magnitude away from the anchor, so their largest
    // magnitude over the candidates is at one end).
    Chunk chunk(const Segment& g, std::size_t a, std::size_t b, std::size_t end) const {
        Chunk c = right_end(g, a, b, end);
        bound_part(c, std::max(offset_bound(g, a), offset_bound(g, end)), false);
        return c;
    }

    Chunk right_end(const Segment& g, std::size_t a, std::size_t b, std::size_t end) const {
        Chunk c;
        c.first = a;
        c.last = b;
        c.right_s = layout_.after_s(end, g);
        c.right_q = layout_.after_q(end, g);
        c.right_n = counts_(end + 1);
        c.segment_first = g.first;
        c.block_base = block_base_[static_cast<std::size_t>(&g - layout_.segments.data())];
        return c;
    }

    // The bound of the within cost of the class's part in a segment, given a
    // bound of the values' offsets from the anchor (or, `computed`, of the
    // computed means).
    void bound_part(Chunk& c, double offsets, bool computed) const {
        const std::size_t a = c.first;
        const std::size_t b = c.last;
        const double grow = 1.0 + 3.0 * layout_.alpha;
        const double sp = std::max(std::fabs(layout_.s[a]), std::fabs(layout_.s[b])) * grow;
        const double qp = std::max(std::fabs(layout_.q[a]), std::fabs(layout_.q[b])) * grow;
        const double sr = std::fabs(c.right_s) + sp;
        const double qr = std::fabs(c.right_q) + qp;
        const double a_err = layout_.alpha + kUnit;
        const double ds = (a_err * sr + kTiny) * kGrow;
        const double dq = (a_err * qr + kTiny) * kGrow;
        const double rmax = computed ? (offsets * (1.0 + kUnit) + ds) * kGrow : (offsets + ds) * (1.0 + 2.0 * kUnit);
        const double spread = ds * (2.0 * rmax + ds);
        const double gmax = (qr + dq + spread) * (1.0 + 4.0 * kUnit);
        c.bound = (dq + spread * (1.0 + 2.0 * kUnit) + 3.1 * kUnit * gmax + kUnit * qr + kTiny) * kGrow;
        c.mean_error = (ds + kUnit * rmax) * kGrow;
        c.mean_bound = rmax;
    }

    // A class starting in segment g and ending in a later one: its part in g
    // joined with the rest. The between-part term's rounding is relative to
    // itself, and so to the total, as long as the parts' mean difference,
    // at least the gap after g, is known well.
    void cross_bound(Chunk& c, const Segment& g, const Moments& rest) const {
        const double part_mean_err = c.mean_error;
        const double rmax = c.mean_bound;
        c.rest_count = rest.count;
        c.rest_mean = rest.mean.v;
        c.rest_within = rest.within.v;
        const double ddiff =
            (part_mean_err + rest.mean.e + kUnit * (std::fabs(rest.mean.v) + rmax) + kTiny) * (1.0 + 4.0 * kUnit);
        const double kappa = g.gap > 0.0 ? ddiff / g.gap : kInf;
        const double rel = (2.0 * kappa + kappa * kappa) * (1.0 + 5.0 * kUnit) + 4.2 * kUnit;
        c.bound += rest.within.e;
        if (rel <= 0.01) {
            c.factor = (1.0 + 2.0 * rel) * (1.0 + 8.0 * kUnit);
            c.rho = (8.0 * kUnit + rel) * (1.0 + 2.0 * rel);
        } else {
            const double hmax = std::min(c.right_n - counts_(c.first), rest.count);
            const double dmax = std::fabs(rest.mean.v) + rmax + ddiff;
            c.bound += hmax * (2.0 * dmax * ddiff + ddiff * ddiff) + 4.2 * kUnit * hmax * dmax * dmax;
            c.factor = (1.0 + 8.0 * kUnit) * kGrow;
            c.rho = 8.0 * kUnit;
        }
    }

    // Totals of candidates a .. a + len - 1 into t.
    template <bool Cross>
    void fill_totals(const Chunk& c, std::size_t a, std::size_t len, double* t) const {
        candidate_totals<Cross>(c, layout_.s.data(), layout_.q.data(), row_.data() - 1, counts_, a, len, t);
    }

    template <bool Cross>
    void scan(const Chunk& c) {
        double* t = totals_.data();
        for (std::size_t p = c.first; p <= c.last;) {
            double eps = 0.0;
            const std::size_t end = group_end(c, p, eps);
            const double delta = delta_of(c, eps);
            for (; p <= end; p += kBatch) {
                const std::size_t len = std::min(kBatch, end - p + 1);
                fill_totals<Cross>(c, p, len, t);
                near_.absorb(p, t, len, delta, c.rho);
            }
            p = end + 1;
        }
    }

    const Layout& layout_;
    std::size_t m_;
    std::size_t k_;
    Counts counts_;
    std::vector<double> row_;
    std::vector<std::size_t> block_base_;  // first block of each segment
    std::vector<double> eps_prev_;
    std::vector<double> eps_cur_;
    std::vector<Moments> rest_;
    std::vector<double> totals_ = std::vector<double>(kBatch);
    NearStarts near_;
    MonotoneRow* lower_row_ = nullptr;
    MonotoneRow* upper_row_ = nullptr;
    std::size_t lower_run_ = 0;
    std::size_t upper_run_ = 0;
};

}  // namespace

Brackets bracket_starts(const Layout& layout, std::size_t k) {
    if (!layout.starts32.empty())
        return Forward<RunCounts<std::uint32_t>>(layout, k, {layout.starts32.data()}).run();
    if (!layout.starts64.empty())
        return Forward<RunCounts<std::uint64_t>>(layout, k, {layout.starts64.data()}).run();
    return Forward<UnitCounts>(layout, k, {}).run();
}

}  // namespace drift::bias
