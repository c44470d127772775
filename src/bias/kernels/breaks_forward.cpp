#include "bias/kernels/breaks_forward.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "bias/kernels/near_starts.hpp"

namespace drift::bias {

namespace {

using L = long double;

constexpr L kWideInf = std::numeric_limits<L>::infinity();
// Candidate ranges up to this wide are scanned without asking the previous
// row, whose first near starts are kept at every 64th end.
constexpr std::size_t kNarrow = 64;
constexpr std::size_t kSampleShift = 6;
constexpr std::size_t kSampleMask = (std::size_t{1} << kSampleShift) - 1;
// A candidate costed in long doubles takes about as long as a few dozen in
// doubles: weighed so, for the polls.
constexpr std::size_t kSlowWork = 32;

struct UnitCounts {
    double operator()(std::size_t r) const { return static_cast<double>(r); }
};
template <class T>
struct RunCounts {
    const T* start;
    double operator()(std::size_t r) const { return static_cast<double>(start[r]); }
};

// The candidates of one cell that lie in one segment (the class's part
// there ending at `right`), reading the previous row in one unit, and the
// bound of their totals in the cell's working units:
// |T - exact T| <= (bound + eps) * factor + rho * |T|, eps the error bound
// of the previous row's cell p - 1.
struct Chunk {
    std::size_t first = 0;
    std::size_t last = 0;
    std::size_t seg = 0;
    // Prefix moments at the right end of the class's part in the segment.
    double right_s = 0.0;
    double right_s_lo = 0.0;
    double right_q = 0.0;
    double right_n = 0.0;
    // The previous row's cells p - 1, in their segment's units, times 2^f_power.
    int f_power = 0;
    // A class across segments: its part right of this segment, about this
    // segment's anchor in working units, and this segment's units in those.
    bool cross = false;
    double rest_count = 0.0;
    double rest_mean = 0.0;
    double rest_within = 0.0;
    double cost_scale = 1.0;
    double mean_scale = 1.0;
    double bound = 0.0;
    double factor = 1.0;
    double rho = 0.0;
    // Bounds of the mean of the class's part in this segment (its units):
    // its error and its magnitude.
    double mean_error = 0.0;
    double mean_bound = 0.0;
};

inline double delta_of(const Chunk& c, double eps) { return (c.bound + eps) * c.factor + kUnder; }

// Totals of candidates a .. a + len - 1 into t: the cost of class p..e (for
// a class across segments its part in the chunk's segment joined with the
// rest) plus f[p], the previous row's best for runs 0..p-1.
template <bool Cross, bool Convert, class Counts>
void candidate_totals(const Chunk& c, const double* s, const float* s_lo, const double* q, const double* f,
                      Counts counts, const double* offsets, std::size_t a, std::size_t len, double* t) {
    // Read once: t may alias nothing of c, but the compiler cannot know.
    const double right_n = c.right_n, right_s = c.right_s, right_s_lo = c.right_s_lo, right_q = c.right_q;
    const double rest_mean = c.rest_mean, rest_count = c.rest_count, rest_within = c.rest_within;
    const double mean_scale = c.mean_scale, cost_scale = c.cost_scale;
    const double base = right_n - static_cast<double>(a);
    const double f_scale = times_power(1.0, c.f_power);
    for (std::size_t i = 0; i < len; ++i) {
        const std::size_t p = a + i;
        double n;
        if constexpr (std::is_same_v<Counts, UnitCounts>)
            n = base - offsets[i];
        else
            n = right_n - counts(p);
        // Across segments a short part's mean must be sharp: the carries too.
        double sum = right_s - s[p];
        if constexpr (Cross) sum += right_s_lo - static_cast<double>(s_lo[p]);
        const double mean = sum / n;
        double total = (right_q - q[p]) - sum * mean;
        if constexpr (Cross) {
            const double diff = rest_mean - mean * mean_scale;
            const double weight = n * rest_count / (n + rest_count);
            total = (total * cost_scale + rest_within) + weight * (diff * diff);
        }
        double fp = f[p];
        if constexpr (Convert) fp *= f_scale;
        t[i] = total + fp;
    }
}

// A cell of the previous or the current row beyond its segment's units.
struct WideCell {
    std::size_t end;
    L value;
    L error;
};

template <class Counts>
class Forward {
    static constexpr bool kUnitRuns = std::is_same_v<Counts, UnitCounts>;

public:
    Forward(const Layout& layout, std::size_t k, Counts counts, const BreaksOptions& options, Poll& poll,
            Brackets& brackets, ExactDecider& decider)
        : layout_(layout), segs_(layout.segments), m_(layout.runs), k_(k), counts_(counts), options_(options),
          tuning_(options.tuning), poll_(poll), brackets_(brackets), decider_(decider),
          // A power of two: a cell's block is a shift away.
          block_shift_(std::bit_width(std::max<std::size_t>(1, tuning_.block)) - 1),
          block_(std::size_t{1} << block_shift_), batch_(std::max<std::size_t>(1, tuning_.batch)),
          few_(std::clamp<std::size_t>(tuning_.few, 1, 32)),
          // Totals that overflow a double are then certainly larger than a
          // cell's value; conversions within the reach stay exact or underflow.
          largest_(std::ldexp(1.0, std::clamp(tuning_.largest, 1, 1000))),
          reach_(std::clamp(tuning_.reach, 0, 1000)),
          widest_(std::clamp<std::size_t>(tuning_.wide, 1, kWidestBracket)), near_(tuning_.queue) {}

    std::size_t run() {
        brackets_.upper.assign(k_ - 1, MonotoneRow());
        brackets_.below.assign(k_ - 1, {});
        brackets_.low.assign(k_ - 1, 0);
        row_.assign(m_, 0.0);
        std::size_t blocks = 0;
        for (const Segment& g : segs_) {
            block_base_.push_back(blocks);
            blocks += ((g.last - g.first) >> block_shift_) + 1;
        }
        eps_prev_.assign(blocks, 0.0);
        eps_cur_.assign(blocks, 0.0);
        first_prev_.assign((m_ >> kSampleShift) + 1, 0);
        first_cur_.assign((m_ >> kSampleShift) + 1, 0);
        rest_.resize(segs_.size());
        // Short rows take short batches: the totals and offsets stay a small
        // part of a small column.
        batch_ = std::min(batch_, std::max(few_, (m_ + 1) / 8));
        totals_.resize(std::max(batch_, few_));
        shared_ = std::max(few_, std::min(tuning_.shared, totals_.size()));
        offsets_.resize(totals_.size());
        for (std::size_t i = 0; i < offsets_.size(); ++i) offsets_[i] = static_cast<double>(i);
        first_row();
        // The first start the last class may take.
        std::size_t last_from = k_ - 1;
        for (std::size_t j = 1; j + 1 < k_; ++j) {
            next_row(j);
            plan_lows(j);
            const std::size_t hi = m_ - k_ + j;
            std::size_t& low = brackets_.low[j];
            low = std::max(low, j);
            // The previous row holds the ends from its first end on: so do
            // the starts of this row's last class.
            const std::size_t plo = brackets_.low[j - 1] + 1;
            // Entries from the top end down to low; their values, starts,
            // down to plo at the least.
            brackets_.upper[j] = MonotoneRow(hi, hi - low + 1, plo);
            brackets_.below[j].assign(hi - low + 1, 0);
            upper_row_ = &brackets_.upper[j];
            below_row_ = brackets_.below[j].data();
            upper_run_ = hi;
            if (j + 2 < k_)
                fill_row(low, hi, plo, hi);
            else
                last_from = fill_last_row(j, hi, plo);
        }
        next_row(k_ - 1);
        const std::size_t gi = segment_index(m_ - 1);
        Cell last = evaluate(gi, m_ - 1, last_from, m_ - 1);
        settle(gi, m_ - 1, last_from, m_ - 1, last, true);
        report(gi, m_ - 1, last);
        return last.lo;
    }

private:
    struct Cell {
        double value = 0.0;  // in the units of the end's segment
        double error = 0.0;
        std::size_t lo = 0;
        std::size_t hi = 0;
        // The value is beyond those units: in absolute units, kept in
        // pending_ at this index until the cell is stored.
        bool beyond = false;
        std::size_t wide = 0;
    };

    // ---- rows, units and stored values --------------------------------------

    // Segments g+1 .. h-1 about g's anchor in working units, kept for the row.
    const Moments<double>& between(std::size_t g, std::size_t h) {
        const std::uint64_t key = static_cast<std::uint64_t>(g) * segs_.size() + h;
        // Kept to a quarter as many as there are segments: the cells near one
        // end ask for the same few again; more only take memory.
        if (between_.size() > segs_.size() / 4 + 64 && between_.find(key) == between_.end()) between_.clear();
        auto [it, fresh] = between_.try_emplace(key);
        if (fresh) it->second = layout_.between(g, h, tau_);
        return it->second;
    }

    void next_row(std::size_t j) {
        row_index_ = j;
        std::swap(first_prev_, first_cur_);
        between_.clear();
        std::swap(eps_prev_, eps_cur_);
        std::fill(eps_cur_.begin(), eps_cur_.end(), 0.0);
        std::sort(astro_cur_.begin(), astro_cur_.end(),
                  [](const WideCell& a, const WideCell& b) { return a.end < b.end; });
        std::swap(astro_prev_, astro_cur_);
        astro_cur_.clear();
        pending_.clear();
    }

    // The segment of run e; the divide and conquer asks about runs near the
    // last ones asked about, and a cell across segments about its end's and
    // its first start's in turn: the last two answers are tried first.
    std::size_t segment_index(std::size_t e) const {
        if (segs_.size() == 1) return 0;
        std::size_t g = hint_;
        if (segs_[g].first <= e && e <= segs_[g].last) return g;
        std::swap(hint_, other_hint_);
        g = hint_;
        if (segs_[g].first <= e && e <= segs_[g].last) return g;
        if (e > segs_[g].last && g + 1 < segs_.size() && e <= segs_[g + 1].last) return hint_ = g + 1;
        if (e < segs_[g].first && g > 0 && e >= segs_[g - 1].first) return hint_ = g - 1;
        return hint_ = layout_.segment_of(e);
    }
    int units_of_cell(std::size_t c) const { return 2 * segs_[segment_index(c)].sigma; }

    // A value and its bound stay within the working units' range.
    bool fits(double value, double error) const {
        return std::isfinite(value) && std::isfinite(error) && std::fabs(value) + error < largest_;
    }

    std::size_t block_of(std::size_t g, std::size_t c) const {
        return block_base_[g] + ((c - segs_[g].first) >> block_shift_);
    }

    void store(std::size_t g, std::size_t e, const Cell& c) {
        if (c.beyond) {
            row_[e] = kInf;
            astro_cur_.push_back({e, pending_[c.wide].v, pending_[c.wide].e});
            return;
        }
        row_[e] = c.value;
        double& block = eps_cur_[block_of(g, e)];
        block = std::max(block, c.error);
    }

    // The previous row's cell c (0 <= c) in absolute units.
    Bounded<L> previous_wide(std::size_t c) const {
        if (row_[c] == kInf) {
            const auto it = std::lower_bound(astro_prev_.begin(), astro_prev_.end(), c,
                                             [](const WideCell& w, std::size_t e) { return w.end < e; });
            if (it == astro_prev_.end() || it->end != c)
                throw std::logic_error("natural breaks: a cell beyond its units was not kept");
            return {it->value, it->error};
        }
        const std::size_t g = segment_index(c);
        const int units = 2 * segs_[g].sigma;
        return {times_power(L(row_[c]), units), times_power(L(eps_prev_[block_of(g, c)]), units)};
    }

    bool previous_beyond_in(std::size_t lo_cell, std::size_t hi_cell) const {
        const auto it = std::lower_bound(astro_prev_.begin(), astro_prev_.end(), lo_cell,
                                         [](const WideCell& w, std::size_t e) { return w.end < e; });
        return it != astro_prev_.end() && it->end <= hi_cell;
    }

    // A cell computed in long doubles, kept in its units where it fits.
    Cell from_wide(std::size_t g, Bounded<L> v) {
        Cell c;
        const int units = 2 * segs_[g].sigma;
        const double value = static_cast<double>(times_power(v.v, -units));
        const double error = static_cast<double>(times_power(v.e, -units)) * (1.0 + 4.0 * kUnit) +
                             kUnit * std::fabs(value) + kUnder;
        if (fits(value, error)) {
            c.value = value;
            c.error = error * kGrow;
        } else {
            c.beyond = true;
            c.value = kInf;
            c.error = kInf;
            c.wide = pending_.size();
            pending_.push_back(v);
        }
        return c;
    }

    void report(std::size_t g, std::size_t e, const Cell& c) const {
        if (!options_.observe) return;
        CellReport r;
        r.row = row_index_;
        r.end = e;
        if (c.beyond) {
            r.value = pending_[c.wide].v;
            r.error = pending_[c.wide].e;
        } else {
            r.value = times_power(L(c.value), 2 * segs_[g].sigma);
            r.error = times_power(L(c.error), 2 * segs_[g].sigma);
        }
        r.lo = c.lo;
        r.hi = c.hi;
        options_.observe(r);
    }

    // ---- the first row: one class ---------------------------------------------

    void first_row() {
        row_index_ = 0;
        const std::size_t last = m_ - k_;
        const Segment& first = segs_[0];
        // In the first segment one class is a span from run 0: a block of
        // cells shares one bound, as the few cells of a leaf do.
        for (std::size_t e0 = 0; e0 <= std::min(last, first.last); e0 += block_) {
            const std::size_t e1 = std::min({last, first.last, e0 + block_ - 1});
            Chunk c = right_end(first, 0, 0, 0, e1, false);
            c.right_s = std::max(std::fabs(c.right_s), std::fabs(layout_.after_s(e0, first)));
            c.right_q = std::max(std::fabs(c.right_q), std::fabs(layout_.after_q(e0, first)));
            bound_part(c, std::max(offset_bound(first, 0), offset_bound(first, e1)), counts_(e0 + 1) - counts_(0), false);
            for (std::size_t e = e0; e <= e1; ++e) {
                const double sum = layout_.after_s(e, first) - layout_.s[0];
                const double within = (layout_.after_q(e, first) - layout_.q[0]) - sum * (sum / counts_(e + 1));
                Cell cell{within, (c.bound * (1.0 + 8.0 * kUnit) + kUnder) * kGrow, 0, 0};
                if (!fits(cell.value, cell.error))
                    cell = from_wide(0, layout_.wide_span(first, 0, e).within);
                store(0, e, cell);
                report(0, e, cell);
            }
        }
        // Beyond it, the earlier segments' moments joined with the span.
        std::size_t g = 0;
        // The same in absolute units, built as the segments pass (rarely read).
        Moments<L> wide_before;
        for (std::size_t e = first.last + 1; e <= last; ++e) {
            for (; segs_[g].last < e; ++g)
                wide_before = combine(wide_before, Layout::widened(segs_[g].total, segs_[g]));
            const Segment& seg = segs_[g];
            const Moments<double> all = combine(seg.before, layout_.span(seg, seg.first, e));
            Cell c;
            if (all.finite() && fits(all.within.v, all.within.e)) {
                c.value = all.within.v;
                c.error = all.within.e;
            } else {
                c = from_wide(g, combine(wide_before, layout_.wide_span(seg, seg.first, e)).within);
            }
            store(g, e, c);
            report(g, e, c);
        }
        poll_.add(last + 1);
    }

    // ---- the divide and conquer over the ends of a row ------------------------

    // Row j for the ends in [elo, ehi], the last class starting in [plo,
    // min(e, phi)]. One array holds the previous row and this one: entry e is
    // overwritten once every larger end is done (only larger ends read the
    // previous row's entry e), so the ends are stored in descending order, as
    // the bracket rows take them.
    void fill_row(std::size_t elo, std::size_t ehi, std::size_t plo, std::size_t phi) {
        while (elo <= ehi) {
            if (phi - plo < shared_ && ehi - elo < shared_ && plo <= elo) {
                const std::size_t g = segment_index(ehi);
                if (plo >= segs_[g].first && plain(g, plo, phi) && fill_shared(g, elo, ehi, plo, std::min(phi, ehi)))
                    return;
            }
            const std::size_t mid = elo + (ehi - elo) / 2;
            const std::size_t top = std::min(mid, phi);
            const std::size_t g = segment_index(mid);
            const std::size_t from = first_start(mid, std::min(plo, top), top);
            Cell c = evaluate(g, mid, from, top);
            settle(g, mid, from, top, c, false);
            if (mid < ehi) fill_row(mid + 1, ehi, c.lo, phi);
            finish_cell(g, mid, c);
            if (mid == elo) break;
            ehi = mid - 1;
            phi = c.hi;
        }
    }

    // With one class fewer the last class starts no later (the cost is
    // Monge): where the range [from, top] of end e is wide, the previous
    // row's first near start of the same end bounds this one's from below.
    std::size_t first_start(std::size_t e, std::size_t from, std::size_t top) const {
        if (top - from <= kNarrow || row_index_ < 2) return from;
        // Of the sampled ends at or below e: its best start is no later.
        const std::size_t sampled = e & ~kSampleMask;
        if (sampled >= brackets_.low[row_index_ - 1] && sampled >= row_index_ - 1 &&
            sampled <= m_ - k_ + row_index_ - 1)
            return std::clamp(first_prev_[sampled >> kSampleShift], from, top);
        return from;
    }

    // The row before the last class, j = k - 2, from its top end: with one
    // class more and one run more the last class starts no earlier (the cost
    // is Monge), so the last class of all starts at or after this row's top
    // cell's first near start, and only the ends from just below it are
    // read. Returns the first start the last class may take.
    std::size_t fill_last_row(std::size_t j, std::size_t hi, std::size_t plo) {
        const std::size_t g = segment_index(hi);
        Cell c = evaluate(g, hi, plo, hi);
        settle(g, hi, plo, hi, c, false);
        finish_cell(g, hi, c);
        // Not below the planned first end (c.lo >= plo >= 1; the plan may
        // already know better).
        const std::size_t low = std::max(brackets_.low[j], c.lo - 1);
        if (low < hi) fill_row(low, hi - 1, plo, c.hi);
        return low + 1;
    }

    // The first end each later row must hold, from the row before this one
    // (j - 1, done). Row r + 1 reads row r's cells p - 1 for its starts p;
    // from its first end x on, those starts are at least its best start at
    // x, which is at least row j - 1's at x (one class fewer or more, one run
    // fewer or more: the cost is Monge), which is at least that cell's first
    // near start. So, from the last class (whose end is the last run) down,
    // each row's first end is that first near start, less one. A row's first
    // end only grows from one plan to the next, so every plan made before
    // still holds for it.
    void plan_lows(std::size_t j) {
        if (j < 2) return;
        const std::size_t prev = j - 1;
        const std::size_t prev_hi = m_ - k_ + prev;
        std::size_t x = m_ - 1;
        for (std::size_t r = k_ - 1; r-- > j;) {
            const std::size_t e = std::min(x, prev_hi);
            if (e < brackets_.low[prev]) return;
            const std::size_t a = brackets_.first(prev, e);
            if (a == 0) return;
            brackets_.low[r] = std::max(brackets_.low[r], a - 1);
            x = brackets_.low[r];
        }
    }

    // Candidates plo..phi of segment g read the previous row in g's units,
    // none of it beyond them.
    bool plain(std::size_t g, std::size_t plo, std::size_t phi) const {
        if (plo == segs_[g].first && g > 0 && segs_[g - 1].sigma != segs_[g].sigma) return false;
        return !previous_beyond_in(plo - 1, phi - 1);
    }

    void finish_cell(std::size_t g, std::size_t e, const Cell& c) {
        store(g, e, c);
        report(g, e, c);
        upper_run_ = std::min(upper_run_, c.hi);
        upper_row_->push(upper_run_);
        if ((e & kSampleMask) == 0) first_cur_[e >> kSampleShift] = c.lo;
        // The exact best start is at most upper_run_, so the near starts
        // from c.lo up to it hold it, at most kWidestBracket of them.
        below_row_[e - brackets_.low[row_index_]] = static_cast<std::uint8_t>(upper_run_ - std::min(c.lo, upper_run_));
    }

    // A cell whose near starts span too many runs is decided exactly now
    // (`always`: whenever it has more than one).
    void settle(std::size_t g, std::size_t e, std::size_t plo, std::size_t top, Cell& c, bool always) {
        const std::size_t limit = always ? 1 : widest_;
        if (c.hi - c.lo + 1 > limit) [[unlikely]]
            decide_now(g, e, plo, top, c);
    }

    void decide_now(std::size_t g, std::size_t e, std::size_t plo, std::size_t top, Cell& c) {
        std::vector<std::size_t> starts = near_list(g, e, plo, top, c);
        const std::size_t best = starts.size() == 1 ? starts[0] : decider_.decide(row_index_, e, starts);
        c.lo = c.hi = best;
    }

    // One error bound for every cell of a subtree of the divide and conquer:
    // its ends elo..ehi and starts plo..phi lie in segment g, read in its
    // units. The chunk carries the part's right end, set cell by cell.
    struct Shared {
        Chunk at;
        double delta;
        NearLimit limit;
    };

    // The ends elo..ehi when their starts lie in [plo, phi], as fill_row
    // takes them, under one bound; false (and nothing done) where that bound
    // would be much looser than the cells' own.
    bool fill_shared(std::size_t g, std::size_t elo, std::size_t ehi, std::size_t plo, std::size_t phi) {
        const Segment& seg = segs_[g];
        // The largest and the smallest part are the classes of the first
        // start up to the last end and of the last start up to the first end;
        // prefix sums grow in magnitude away from the anchor, so the ends'
        // largest magnitudes are at one end of each.
        Chunk c = right_end(seg, g, plo, phi, ehi, false);
        c.right_s = std::max(std::fabs(c.right_s), std::fabs(layout_.after_s(elo, seg)));
        c.right_q = std::max(std::fabs(c.right_q), std::fabs(layout_.after_q(elo, seg)));
        const double fewest = counts_(elo + 1) - counts_(std::min(phi, elo));
        // A leaf always shares. A larger part of a row shares while its
        // largest class is at most twice its smallest and the previous row's
        // bounds under it are within a factor of two (as group_end groups
        // them), so that sharing does not blur small costs with large ones.
        const bool leaf = phi - plo < few_ && ehi - elo < batch_ / few_;
        if (!leaf && counts_(ehi + 1) - counts_(plo) > 2.0 * fewest) return false;
        bound_part(c, std::max(offset_bound(seg, plo), offset_bound(seg, ehi)), fewest, false);
        double eps = 0.0;
        if (leaf)
            eps = previous_error(c, c.first, c.last);
        else if (group_end(c, plo, phi, eps) < phi)
            return false;
        const double delta = (c.bound + eps) * (1.0 + 8.0 * kUnit) + kUnder;
        Shared shared{c, delta, NearLimit(delta, 4.0 * kUnit)};
        shared_range(g, shared, elo, ehi, plo, phi);
        return true;
    }

    void shared_range(std::size_t g, Shared& shared, std::size_t elo, std::size_t ehi, std::size_t plo,
                      std::size_t phi) {
        while (elo <= ehi) {
            if (phi - plo < few_ && ehi - elo < batch_ / few_) return sweep(g, shared, elo, ehi, plo, phi);
            const std::size_t mid = elo + (ehi - elo) / 2;
            const std::size_t top = std::min(mid, phi);
            const std::size_t from = first_start(mid, plo, top);
            Cell c = shared_cell(g, shared, mid, from, top);
            settle(g, mid, from, top, c, false);
            if (mid < ehi) shared_range(g, shared, mid + 1, ehi, c.lo, phi);
            finish_cell(g, mid, c);
            if (mid == elo) break;
            ehi = mid - 1;
            phi = c.hi;
        }
    }

    // A few starts for many ends: the cells in descending order, each up to
    // the last near start of the one after it.
    void sweep(std::size_t g, Shared& shared, std::size_t elo, std::size_t ehi, std::size_t plo, std::size_t phi) {
        std::size_t top = phi;
        for (std::size_t e = ehi + 1; e-- > elo;) {
            top = std::min(top, e);
            Cell cell = shared_cell(g, shared, e, plo, top);
            settle(g, e, plo, top, cell, false);
            finish_cell(g, e, cell);
            top = cell.hi;
        }
    }

    Cell shared_cell(std::size_t g, Shared& shared, std::size_t e, std::size_t from, std::size_t top) {
        const Segment& seg = segs_[g];
        Chunk& at = shared.at;
        at.right_s = layout_.after_s(e, seg);
        at.right_q = layout_.after_q(e, seg);
        at.right_n = counts_(e + 1);
        const std::size_t len = top - from + 1;
        double* t = totals_.data();
        candidate_totals<false, false>(at, layout_.s.data(), nullptr, layout_.q.data(), row_.data() - 1, counts_,
                                       offsets_.data(), from, len, t);
        poll_.add(len);
        const Cell cell = len <= few_ ? cell_of(from, t, len, shared.delta, 4.0 * kUnit, shared.limit)
                                      : cell_of_many(from, t, len, shared.delta, 4.0 * kUnit, shared.limit);
        // Totals beyond the units: every candidate again, in long doubles.
        return fits(cell.value, cell.error) ? cell : evaluate(g, e, from, top);
    }

    // A cell from a few totals row[0 .. len) of starts plo.. under one bound.
    Cell cell_of(std::size_t plo, const double* row, std::size_t len, double delta, double rho,
                 const NearLimit& limit) const {
        // Said, not assumed: the mask holds a bit per total.
        if (len == 0 || len > few_) throw std::logic_error("natural breaks: a cell of few starts takes 1 to 32 totals");
        const double least = least_of_few(row, len);
        // The least total is near, so the mask is not empty (unless a total
        // is NaN: the cell does not fit then, and is costed again).
        const std::uint32_t mask = at_most_mask(row, len, limit(least));
        Cell c = at_least(least, delta, rho);
        c.lo = plo + static_cast<std::size_t>(std::countr_zero(mask));
        c.hi = plo + static_cast<std::size_t>(31 - std::countl_zero(mask));
        return c;
    }

    // The same for any number of totals (a total that is NaN or infinite
    // makes the cell's value or bound so, and the cell is costed again).
    static Cell cell_of_many(std::size_t plo, const double* row, std::size_t len, double delta, double rho,
                             const NearLimit& limit) {
        const double least = least_of(row, len);
        const double near = limit(least);
        const std::size_t lo = first_below(row, 0, len, near, true);
        const std::size_t hi = last_at_most(row, len, near);
        Cell c = at_least(least, delta, rho);
        c.lo = plo + std::min(lo, hi);
        c.hi = plo + hi;
        return c;
    }

    // A cell's value and error bound from its least total, every total
    // within delta + rho |t| of its exact value.
    static Cell at_least(double least, double delta, double rho) {
        const double w = delta + rho * std::fabs(least);
        Cell c;
        c.value = least;
        c.error = (w * (1.0 + 2.0 * kUnit) + kUnit * std::fabs(least) + kUnder) * kGrow;
        return c;
    }

    // ---- one cell -------------------------------------------------------------

    // The candidates p in [plo, top] for end e: class p..e after the
    // previous row's best of runs 0..p-1, in the units of e's segment gi.
    Cell evaluate(std::size_t gi, std::size_t e, std::size_t plo, std::size_t top) {
        const Segment& seg = segs_[gi];
        if (plo >= seg.first && top - plo < batch_ && plain(gi, plo, top)) {
            const Cell c = evaluate_within(seg, gi, e, plo, top);
            if (fits(c.value, c.error)) return c;
            return evaluate_wide(gi, e, plo, top);
        }
        plo = past_far_gap(gi, e, plo, top);
        begin_cell(gi, e);
        scan_cell(gi, e, plo, top);
        const NearStarts::Cell n = near_.finish();
        Cell c{n.value, n.error, n.lo, n.hi};
        // A candidate costed apart in long doubles may undercut the scan's.
        const bool huge =
            huge_lower_ < kWideInf && times_power(L(n.value) + L(n.error), 2 * seg.sigma) >= huge_lower_;
        if (huge || !fits(c.value, c.error))
            return evaluate_wide(gi, e, plo, top);
        return c;
    }

    // The first start worth scanning: a class across the gap before the
    // cell's segment costs at least half that gap squared (two of its values
    // lie that far apart), so when that alone exceeds the last candidate's
    // total, no start before the segment is near (a sentinel after ordinary
    // values ends every class that holds it).
    std::size_t past_far_gap(std::size_t gi, std::size_t e, std::size_t plo, std::size_t top) {
        const Segment& seg = segs_[gi];
        if (gi == 0 || plo >= seg.first || top < seg.first) return plo;
        const L gap = segs_[gi - 1].gap;
        const L least = gap * gap / 2 * (1 - 4 * Rounding<L>::unit);
        // The last candidate's total is at least its previous cell's value:
        // when that alone reaches the bound, so does the total (most cells).
        const Bounded<L> before = previous_wide(top - 1);
        if (before.v - before.e >= least) return plo;
        begin_cell(gi, e);
        const Bounded<L> last = before + wide_cost(top);
        const L upper = (last.v + last.e) * (1 + 4 * Rounding<L>::unit);
        return std::isfinite(upper) && least > upper ? seg.first : plo;
    }

    void begin_cell(std::size_t gi, std::size_t e) {
        near_.reset();
        cell_seg_ = gi;
        cell_end_ = e;
        tau_ = segs_[gi].sigma;
        huge_lower_ = kWideInf;
        seed_upper_ = kWideInf;
        stop_ = false;
        wide_rest_ready_ = false;
    }

    // Every candidate in [plo, top] in ascending order, segment by segment;
    // with `collect_` set, the near ones are listed instead.
    void scan_cell(std::size_t gi, std::size_t e, std::size_t plo, std::size_t top) {
        const Segment& seg = segs_[gi];
        if (plo < seg.first) {
            // The class's part right of each earlier segment, about that
            // segment's anchor, in working units.
            const std::size_t g0 = segment_index(plo);
            const std::size_t g1 = top >= seg.first ? gi - 1 : segment_index(top);
            const Moments<double> part = Layout::moved(layout_.span(seg, seg.first, e), seg, segs_[g1], tau_);
            rest_[g1] = combine(between(g1, gi), part);
            for (std::size_t g = g1; g-- > g0;) {
                const Moments<double> from_next =
                    combine(rescaled(segs_[g + 1].total, tau_ - segs_[g + 1].sigma), rest_[g + 1]);
                rest_[g] = Layout::moved(from_next, segs_[g + 1], segs_[g], tau_);
            }
            for (std::size_t g = g0; g <= g1 && !stop_; ++g) {
                const Segment& part = segs_[g];
                const std::size_t a = std::max(plo, part.first);
                const std::size_t b = std::min(part.last, top);
                if (a <= b) scan_segment(g, a, b, part.last);
            }
        }
        if (top >= seg.first && !stop_) scan_segment(gi, std::max(plo, seg.first), top, e);
    }

    // Candidates a..b of segment g, the class's part in g ending at run
    // `right`: the first run of g reads the previous segment's units.
    void scan_segment(std::size_t g, std::size_t a, std::size_t b, std::size_t right) {
        if (a == segs_[g].first && g > 0 && segs_[g - 1].sigma != segs_[g].sigma) {
            scan_chunk(g, a, a, right);
            ++a;
        }
        if (a <= b && !stop_) scan_chunk(g, a, b, right);
    }

    void scan_chunk(std::size_t g, std::size_t a, std::size_t b, std::size_t right) {
        Chunk c = chunk(segs_[g], g, a, b, right, g != cell_seg_);
        c.f_power = units_of_cell(a - 1) - 2 * tau_;
        bool fast = std::abs(c.f_power) <= reach_;
        if (g != cell_seg_) {
            c.cross = true;
            const int cost_power = 2 * (segs_[g].sigma - tau_);
            fast = fast && std::abs(cost_power) <= reach_ && rest_[g].finite() && cross_bound(c, segs_[g], g);
        }
        // Cells of the previous row beyond their units are costed one by one.
        auto it = std::lower_bound(astro_prev_.begin(), astro_prev_.end(), a - 1,
                                   [](const WideCell& w, std::size_t e) { return w.end < e; });
        for (std::size_t p = a; p <= b && !stop_;) {
            const std::size_t beyond = it != astro_prev_.end() && it->end + 1 <= b ? it->end + 1 : b + 1;
            if (p < beyond) {
                if (fast)
                    scan_fast(c, p, beyond - 1);
                else
                    for (std::size_t x = p; x < beyond && !stop_; ++x) slow_candidate(x);
            }
            if (beyond > b) break;
            slow_candidate(beyond);
            p = beyond + 1;
            ++it;
        }
    }

    // Candidates from..to of chunk c, batch by batch, under error bounds
    // grouped by the previous row's blocks.
    void scan_fast(const Chunk& c, std::size_t from, std::size_t to) {
        double* t = totals_.data();
        for (std::size_t p = from; p <= to && !stop_;) {
            double eps = 0.0;
            const std::size_t end = group_end(c, p, to, eps);
            const double delta = delta_of(c, eps);
            if (!std::isfinite(delta) || !std::isfinite(c.rho) || delta >= largest_) {
                for (; p <= end && !stop_; ++p) slow_candidate(p);
                continue;
            }
            for (; p <= end; p += batch_) {
                const std::size_t len = std::min(batch_, end - p + 1);
                fill_totals(c, p, len, t);
                absorb(p, t, len, delta, c.rho);
                poll_.add(len);
            }
            p = end + 1;
        }
    }

    void fill_totals(const Chunk& c, std::size_t a, std::size_t len, double* t) const {
        const double* s = layout_.s.data();
        const float* sl = layout_.s_lo.data();
        const double* q = layout_.q.data();
        const double* f = row_.data() - 1;
        const double* o = offsets_.data();
        if (c.cross) {
            if (c.f_power != 0)
                candidate_totals<true, true>(c, s, sl, q, f, counts_, o, a, len, t);
            else
                candidate_totals<true, false>(c, s, sl, q, f, counts_, o, a, len, t);
        } else if (c.f_power != 0) {
            candidate_totals<false, true>(c, s, sl, q, f, counts_, o, a, len, t);
        } else {
            candidate_totals<false, false>(c, s, sl, q, f, counts_, o, a, len, t);
        }
    }

    void absorb(std::size_t p0, const double* t, std::size_t len, double delta, double rho) {
        if (collect_ == nullptr) return near_.absorb(p0, t, len, delta, rho);
        const double limit = largest_total(collect_upper_ + delta, rho);
        for (std::size_t i = 0; i < len; ++i)
            if (t[i] <= limit) collect_->push_back(p0 + i);
    }

    // The least upper bound of the cell's value so far, in absolute units.
    L upper_so_far() const {
        const double up = collect_ != nullptr ? collect_upper_ : near_.upper();
        const L fast = std::isfinite(up) ? times_power(L(up), 2 * tau_) : kWideInf;
        return std::min(fast, seed_upper_);
    }

    // One candidate in long doubles. The previous row's values never
    // decrease with p, so once the lower bound of p's reaches the cell's
    // upper bound no later candidate is near.
    void slow_candidate(std::size_t p) {
        poll_.add(kSlowWork);
        const Bounded<L> before = previous_wide(p - 1);
        if (!std::isfinite(seed_upper_) && !std::isfinite(near_.upper()) && collect_ == nullptr) seed();
        if (before.v - before.e > upper_so_far()) {
            stop_ = true;
            return;
        }
        const Bounded<L> total = before + wide_cost(p);
        const int units = 2 * tau_;
        const double t = static_cast<double>(times_power(total.v, -units));
        const double delta =
            static_cast<double>(times_power(total.e, -units)) * (1.0 + 4.0 * kUnit) + kUnit * std::fabs(t) + kUnder;
        if (fits(t, delta)) {
            absorb(p, &t, 1, delta * kGrow, 0.0);
        } else if (collect_ != nullptr) {
            if (total.v - total.e <= upper_so_far()) collect_->push_back(p);
        } else {
            huge_lower_ = std::min(huge_lower_, total.v - total.e);
        }
    }

    // An upper bound of the cell's value before its scan: its last candidate.
    void seed() {
        const Bounded<L> total = wide_total(cell_end_);
        seed_upper_ = total.v + total.e;
        if (!std::isfinite(seed_upper_)) seed_upper_ = kWideInf;
    }

    // Candidate p's total (the class p..e after the previous row's cell
    // p - 1) in absolute units.
    Bounded<L> wide_total(std::size_t p) { return previous_wide(p - 1) + wide_cost(p); }

    // The class p..e in absolute units.
    Bounded<L> wide_cost(std::size_t p) {
        const std::size_t g = segment_index(p);
        if (g == cell_seg_) return layout_.wide_span(segs_[g], p, cell_end_).within;
        ensure_wide_rest(g);
        return combine(layout_.wide_span(segs_[g], p, segs_[g].last), wide_rest_[g]).within;
    }

    void ensure_wide_rest(std::size_t g0) {
        if (wide_rest_ready_ && wide_rest_from_ <= g0) return;
        // Only cells costed in long doubles across segments need these.
        if (wide_rest_.size() != segs_.size()) wide_rest_.resize(segs_.size());
        Moments<L> rest = layout_.wide_span(segs_[cell_seg_], segs_[cell_seg_].first, cell_end_);
        for (std::size_t g = cell_seg_; g-- > g0;) {
            wide_rest_[g] = rest;
            rest = combine(Layout::widened(segs_[g].total, segs_[g]), rest);
        }
        wide_rest_ready_ = true;
        wide_rest_from_ = g0;
    }

    // Every candidate in long doubles, in absolute units.
    Cell evaluate_wide(std::size_t gi, std::size_t e, std::size_t plo, std::size_t top) {
        begin_cell(gi, e);
        wide_lows_.clear();
        L upper = kWideInf, lower = kWideInf;
        for (std::size_t p = plo; p <= top; ++p) {
            poll_.add(kSlowWork);
            const Bounded<L> before = previous_wide(p - 1);
            if (before.v - before.e > upper) break;
            const Bounded<L> total = before + wide_cost(p);
            upper = std::min(upper, total.v + total.e);
            lower = std::min(lower, total.v - total.e);
            wide_lows_.emplace_back(p, total.v - total.e);
        }
        if (!std::isfinite(upper))
            throw std::logic_error("natural breaks: a cell without a finite candidate");
        const L value = upper / 2 + lower / 2;
        const L error = ((upper / 2 - lower / 2) * (1 + 2 * Rounding<L>::unit) +
                         Rounding<L>::unit * std::fabs(value) + Rounding<L>::under) * L(kGrow);
        Cell c = from_wide(gi, {value, error});
        c.lo = top;
        c.hi = plo;
        for (const auto& [p, low] : wide_lows_)
            if (low <= upper) {
                c.lo = std::min(c.lo, p);
                c.hi = std::max(c.hi, p);
            }
        wide_upper_ = upper;
        wide_cell_ = {row_index_, e};
        return c;
    }

    // The near starts of a cell, listed.
    std::vector<std::size_t> near_list(std::size_t gi, std::size_t e, std::size_t plo, std::size_t top,
                                       const Cell& c) {
        std::vector<std::size_t> out;
        // Only this row's own cell: an earlier row's cell of the same end
        // left candidates of another programme row.
        if (wide_cell_ == std::pair<std::size_t, std::size_t>{row_index_, e}) {
            for (const auto& [p, low] : wide_lows_)
                if (low <= wide_upper_) out.push_back(p);
            return out;
        }
        if (c.beyond) throw std::logic_error("natural breaks: a wide cell without its candidates");
        begin_cell(gi, e);
        collect_ = &out;
        collect_upper_ = c.value + c.error;
        scan_cell(gi, e, plo, top);
        collect_ = nullptr;
        return out;
    }

    // A few candidates in the segment of end e, in one plain pass.
    Cell evaluate_few(const Segment& g, std::size_t gi, std::size_t e, std::size_t a, std::size_t b) {
        const Chunk c = chunk(g, gi, a, b, e, false);
        double* t = totals_.data();
        fill_totals(c, a, b - a + 1, t);
        const double delta = (c.bound + previous_error(c, c.first, c.last)) * (1.0 + 8.0 * kUnit) + kUnder;
        poll_.add(b - a + 1);
        return cell_of(a, t, b - a + 1, delta, 4.0 * kUnit, NearLimit(delta, 4.0 * kUnit));
    }

    // Candidates a..b of one batch, all in the segment of end e and read in
    // its units: the cell's bounds come from the least total alone.
    Cell evaluate_within(const Segment& g, std::size_t gi, std::size_t e, std::size_t a, std::size_t b) {
        if (b - a < few_) return evaluate_few(g, gi, e, a, b);
        Chunk c = chunk(g, gi, a, b, e, false);
        c.rho = 4.0 * kUnit;
        c.factor = 1.0 + 8.0 * kUnit;
        double eps = 0.0;
        if (group_end(c, a, b, eps) < b) {
            begin_cell(gi, e);
            scan_fast(c, a, b);
            const NearStarts::Cell n = near_.finish();
            return Cell{n.value, n.error, n.lo, n.hi};
        }
        const double delta = delta_of(c, eps);
        const std::size_t len = b - a + 1;
        double* t = totals_.data();
        fill_totals(c, a, len, t);
        poll_.add(len);
        return cell_of_many(a, t, len, delta, c.rho, NearLimit(delta, c.rho));
    }

    // ---- error bounds ---------------------------------------------------------

    // An upper bound of |value of run r - anchor of g| in g's offset units:
    // the run's term of the prefix sums over its count.
    double offset_bound(const Segment& g, std::size_t r) const {
        const double hi = layout_.after_s(r, g);
        const double lo = layout_.s[r];
        double bound = (std::fabs(hi - lo) * (1.0 + 4.0 * kUnit) +
                        (layout_.alpha_s + 1.01 * kUnit) * (std::fabs(hi) + std::fabs(lo)) + 2.0 * layout_.beta) *
                       kGrow * kGrow;
        if constexpr (!kUnitRuns) bound /= counts_(r + 1) - counts_(r);
        return bound * kGrow;
    }

    // The block of the previous row's error bounds holding cell p - 1, for a
    // candidate p of the chunk (the cell before a segment ends the previous
    // segment's last block), and the last candidate it serves.
    std::size_t candidate_block(const Chunk& c, std::size_t p) const {
        return block_base_[c.seg] + ((p - segs_[c.seg].first + block_ - 1) >> block_shift_) - 1;
    }
    std::size_t last_served(const Chunk& c, std::size_t block) const {
        return segs_[c.seg].first + ((block + 1 - block_base_[c.seg]) << block_shift_);
    }
    // A previous row's block bound in working units.
    double block_error(const Chunk& c, std::size_t block) const {
        return times_power(Bounded<double>{0.0, eps_prev_[block]}, c.f_power).e;
    }

    // The largest error bound of the previous row's cells p - 1, p in [a, b].
    double previous_error(const Chunk& c, std::size_t a, std::size_t b) const {
        double eps = 0.0;
        for (std::size_t i = candidate_block(c, a); i <= candidate_block(c, b); ++i)
            eps = std::max(eps, block_error(c, i));
        return eps;
    }

    // The candidates from p on (to `to` at most) whose cells p - 1 have error
    // bounds close enough to share one (their largest, into eps), so that a
    // region of large costs does not blur the bounds of one of small costs:
    // the last of them.
    std::size_t group_end(const Chunk& c, std::size_t p, std::size_t to, double& eps) const {
        std::size_t block = candidate_block(c, p);
        double least = block_error(c, block);
        eps = least;
        std::size_t end = std::min(to, last_served(c, block));
        while (end < to) {
            const double next = block_error(c, ++block);
            const double lo = std::min(least, next);
            const double hi = std::max(eps, next);
            if (c.bound + hi > 2.0 * (c.bound + lo)) break;
            least = lo;
            eps = hi;
            end = std::min(to, last_served(c, block));
        }
        return end;
    }

    // Candidates a..b of segment g, the class's part in g ending at run
    // `right`: the bound of that part's within cost, valid for every
    // candidate (prefix sums grow in magnitude away from the anchor, so their
    // largest magnitude over the candidates is at one end).
    Chunk chunk(const Segment& g, std::size_t gi, std::size_t a, std::size_t b, std::size_t right, bool cross) const {
        Chunk c = right_end(g, gi, a, b, right, cross);
        bound_part(c, std::max(offset_bound(g, a), offset_bound(g, right)), c.right_n - counts_(b), cross);
        c.factor = 1.0 + 8.0 * kUnit;
        c.rho = 4.0 * kUnit;
        return c;
    }

    Chunk right_end(const Segment& g, std::size_t gi, std::size_t a, std::size_t b, std::size_t right,
                    bool cross) const {
        Chunk c;
        c.first = a;
        c.last = b;
        c.seg = gi;
        c.right_s = layout_.after_s(right, g);
        // The carries are read across segments only.
        if (cross) c.right_s_lo = layout_.after_s_lo(right, g);
        c.right_q = layout_.after_q(right, g);
        c.right_n = counts_(right + 1);
        return c;
    }

    // The bound of the within cost of the class's part in a segment (in its
    // units), for every candidate of the chunk, given a bound of the values'
    // offsets from the anchor and the fewest runs' count of a part. A part's
    // sum is off by the rounding of its own terms and of the subtractions,
    // and by the representation of the two prefix sums it is taken from.
    void bound_part(Chunk& c, double offsets, double fewest, bool compensated) const {
        const std::size_t a = c.first;
        const std::size_t b = c.last;
        const double u = kUnit;
        const double beta = layout_.beta;
        const double sl = std::max(std::fabs(layout_.s[a]), std::fabs(layout_.s[b]));
        const double ql = std::max(std::fabs(layout_.q[a]), std::fabs(layout_.q[b]));
        // With the carries, the two prefix sums' representation and the
        // rounding of the carries' difference; without, their own rounding.
        const double lo = compensated ? (2.0 * u + kCarryUnit) * (std::fabs(c.right_s_lo) +
                                                                 std::max(std::fabs(layout_.carry(a)), std::fabs(layout_.carry(b)))) +
                                            2.0 * kCarryUnder
                                      : 0.0;
        const double alpha_s = compensated ? layout_.alpha_s : layout_.alpha_s + 1.01 * u;
        const double sr = std::fabs(c.right_s) + sl;
        const double qr = std::fabs(c.right_q) + ql;
        const double most = c.right_n - counts_(a);
        const double x = offsets;
        // Independent of the part's size, and the size-proportional rest.
        const double fixed = (alpha_s * sr + 2.0 * beta + lo + kUnder) * kGrow;
        const double ds = (4.03 * u * most * x + fixed) * kGrow;
        // A part's sum error over its count; within a segment, where the
        // part's mean is not read, the sum's error bounds it.
        const double ds_mean = compensated ? (4.03 * u * x + fixed / fewest) * kGrow : ds;
        const double qmax = std::min(most * x * x, qr) * (1.0 + 8.0 * u) + 2.0 * beta;
        const double dq = (5.03 * u * qmax + layout_.alpha_q * qr + 2.0 * beta + kUnder) * kGrow;
        const double spread = ds * (2.0 * x + ds_mean);
        const double gmax = (qmax + dq + spread) * (1.0 + 4.0 * u);
        c.bound = (dq + spread * (1.0 + 2.0 * u) + 3.1 * u * gmax + kUnder) * kGrow;
        c.mean_error = (ds_mean + u * (x + ds_mean) + kUnder) * kGrow;
        c.mean_bound = (x + ds_mean) * kGrow;
    }

    // A class starting in segment g and ending in the cell's segment: its part
    // in g joined with the rest, in working units. The between-part term's
    // rounding is relative to itself, and so to the total, as long as the
    // parts' mean difference, at least the gap after g, is known well.
    // False when the bounds leave the range of doubles.
    bool cross_bound(Chunk& c, const Segment& g, std::size_t gi) const {
        const Moments<double>& rest = rest_[gi];
        const int mean_power = g.sigma - tau_;
        c.cost_scale = times_power(1.0, 2 * mean_power);
        c.mean_scale = times_power(1.0, mean_power);
        const double under = mean_power < 0 ? kUnder : 0.0;
        const double part_mean_err = c.mean_error * c.mean_scale + under;
        const double rmax = c.mean_bound * c.mean_scale + under;
        c.bound = c.bound * c.cost_scale + under;
        c.rest_count = rest.count;
        c.rest_mean = rest.mean.v;
        c.rest_within = rest.within.v;
        // The parts' mean difference is at least the gap after g, and at least
        // the rest's mean less g's last value.
        const double last = offset_bound(g, g.last) * c.mean_scale + under;
        const double reach = (rest.mean.v - rest.mean.e - last) * (1.0 - 4.0 * kUnit) - kUnder;
        const double gap = std::max(static_cast<double>(times_power(g.gap, -tau_)) * (1.0 - 4.0 * kUnit), reach);
        const double ddiff =
            (part_mean_err + rest.mean.e + kUnit * (std::fabs(rest.mean.v) + rmax) + kUnder) * (1.0 + 4.0 * kUnit);
        const double kappa = gap > 0.0 ? ddiff / gap : kInf;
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
        c.bound *= kGrow;
        return std::isfinite(c.bound) && std::isfinite(c.rho) && std::isfinite(c.rest_mean) &&
               std::isfinite(c.rest_within);
    }

    const Layout& layout_;
    const std::vector<Segment>& segs_;
    std::size_t m_;
    std::size_t k_;
    Counts counts_;
    const BreaksOptions& options_;
    const BreaksTuning& tuning_;
    Poll& poll_;
    Brackets& brackets_;
    ExactDecider& decider_;
    std::size_t block_shift_;
    std::size_t block_;
    std::size_t batch_;
    std::size_t few_;
    std::size_t shared_ = 0;
    double largest_;
    int reach_;
    std::size_t widest_;
    std::size_t row_index_ = 0;
    mutable std::size_t hint_ = 0;
    mutable std::size_t other_hint_ = 0;
    std::vector<double> row_;
    std::vector<std::size_t> block_base_;  // first block of each segment
    std::vector<double> eps_prev_;
    std::vector<double> eps_cur_;
    // The first near start of every 64th end, of the previous row and this one.
    std::vector<std::size_t> first_prev_;
    std::vector<std::size_t> first_cur_;
    std::vector<WideCell> astro_prev_;
    std::vector<WideCell> astro_cur_;
    std::vector<Moments<double>> rest_;
    std::unordered_map<std::uint64_t, Moments<double>> between_;
    std::vector<Moments<L>> wide_rest_;
    std::vector<double> totals_;
    std::vector<double> offsets_;
    NearStarts near_;
    std::size_t upper_run_ = 0;
    MonotoneRow* upper_row_ = nullptr;
    std::uint8_t* below_row_ = nullptr;  // entry e - brackets_.low[row]
    // The cell being scanned.
    std::size_t cell_seg_ = 0;
    std::size_t cell_end_ = 0;
    int tau_ = 0;
    L huge_lower_ = kWideInf;
    L seed_upper_ = kWideInf;
    bool stop_ = false;
    bool wide_rest_ready_ = false;
    std::size_t wide_rest_from_ = 0;
    std::vector<std::size_t>* collect_ = nullptr;
    double collect_upper_ = 0.0;
    // The last cell evaluated in long doubles (row, end), its candidates'
    // lower bounds.
    std::pair<std::size_t, std::size_t> wide_cell_{~std::size_t{0}, ~std::size_t{0}};
    std::vector<std::pair<std::size_t, L>> wide_lows_;
    L wide_upper_ = 0;
    // The values of this row's cells beyond their units.
    std::vector<Bounded<L>> pending_;
};

}  // namespace

std::size_t forward_pass(const Layout& layout, std::size_t k, const BreaksOptions& options, Poll& poll,
                         Brackets& brackets, ExactDecider& decider) {
    if (!layout.starts32.empty())
        return Forward<RunCounts<std::uint32_t>>(layout, k, {layout.starts32.data()}, options, poll, brackets, decider)
            .run();
    if (!layout.starts64.empty())
        return Forward<RunCounts<std::uint64_t>>(layout, k, {layout.starts64.data()}, options, poll, brackets, decider)
            .run();
    return Forward<UnitCounts>(layout, k, {}, options, poll, brackets, decider).run();
}

}  // namespace drift::bias
