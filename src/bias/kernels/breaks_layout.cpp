#include "bias/kernels/breaks_layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "bias/kernels/breaks_items.hpp"

namespace drift::bias {

std::size_t Layout::segment_of(std::size_t run) const {
    const auto it = std::upper_bound(firsts.begin(), firsts.end(), run);
    return static_cast<std::size_t>(it - firsts.begin()) - 1;
}

Moments<double> Layout::span(const Segment& g, std::size_t a, std::size_t b) const {
    Moments<double> out;
    out.count = static_cast<double>(start(b + 1) - start(a));
    const double sb = after_s(b, g);
    const double lb = after_s_lo(b, g);
    const double qb = after_q(b, g);
    const double hi = sb - s[a];
    const double lo = lb - carry(a);
    const double sv = hi + lo;
    const double qv = qb - q[a];
    // The magnitudes of the span's own terms: prefix sums are magnitudes of
    // the terms from the anchor, so a span on one side of it is the
    // difference of two, and one across it their sum.
    const bool across = a < g.anchor_run && b >= g.anchor_run;
    const double terms = across ? std::fabs(sb) + std::fabs(s[a]) : std::fabs(sv) * (1.0 + 8.0 * kUnit) + 2.0 * beta;
    // Without the carries, the prefixes' own rounding.
    const double alpha = s_lo.empty() ? alpha_s + 1.01 * kUnit : alpha_s;
    const double carries = s_lo.empty() ? 0.0 : kCarryUnit * (std::fabs(lb) + std::fabs(carry(a))) + 2.0 * kCarryUnder;
    const double es = 2.01 * kUnit * terms + alpha * (std::fabs(sb) + std::fabs(s[a])) + 2.0 * beta + carries +
                      kUnit * (std::fabs(hi) + std::fabs(lo) + std::fabs(sv));
    const double eq = 4.01 * kUnit * std::fabs(qv) * (1.0 + 8.0 * kUnit) + alpha_q * (std::fabs(qb) + std::fabs(q[a])) +
                      2.0 * beta + kUnit * std::fabs(qv);
    const Bounded<double> sum{sv, (es + kUnder) * kGrow * kGrow};
    const Bounded<double> sq{qv, (eq + kUnder) * kGrow * kGrow};
    out.mean = sum / out.count;
    out.within = sq - sum * out.mean;
    return out;
}

Moments<long double> Layout::widened(const Moments<double>& m, const Segment& g) {
    using L = long double;
    Moments<L> out;
    out.count = m.count;
    // Scaling a double by a power of two is exact in a long double.
    const Bounded<L> offset{times_power(L(m.mean.v), g.sigma), times_power(L(m.mean.e), g.sigma)};
    out.mean = offset + Bounded<L>{g.anchor, 0};
    out.within = {times_power(L(m.within.v), 2 * g.sigma), times_power(L(m.within.e), 2 * g.sigma)};
    if (!m.finite()) out.mean.e = out.within.e = std::numeric_limits<L>::infinity();
    return out;
}

Moments<long double> Layout::wide_span(const Segment& g, std::size_t a, std::size_t b) const {
    return widened(span(g, a, b), g);
}

Moments<double> Layout::moved(const Moments<double>& m, const Segment& from, const Segment& to, int tau) {
    using L = long double;
    const L d = times_power(from.anchor - to.anchor, -tau);
    const double v = static_cast<double>(d);
    const L e = Rounding<L>::unit * std::fabs(d) * 2 + kUnit * std::fabs(v) + kUnder;
    return shifted(m, checked<double>(v, static_cast<double>(e) * kGrow));
}

Moments<double> Layout::framed(const Moments<double>& m, std::size_t from, std::size_t to, int tau) const {
    if (m.count == 0) return m;
    return moved(rescaled(m, tau - segments[from].sigma), segments[from], segments[to], tau);
}

Moments<double> Layout::between(std::size_t g, std::size_t h, int tau) const {
    Moments<double> acc;
    if (h <= g + 1) return acc;
    std::size_t lo = g + 1 + leaves;
    std::size_t hi = h + leaves;  // exclusive
    while (lo < hi) {
        if (lo & 1) {
            acc = combine(acc, framed(tree[lo], first_leaf[lo], g, tau));
            ++lo;
        }
        if (hi & 1) {
            --hi;
            acc = combine(acc, framed(tree[hi], first_leaf[hi], g, tau));
        }
        lo >>= 1;
        hi >>= 1;
    }
    return acc;
}

namespace {

// Running sum with Neumaier's compensation.
struct Compensated {
    double sum = 0.0;
    double carry = 0.0;
    void add(double x) {
        const double t = sum + x;
        if (std::fabs(sum) >= std::fabs(x))
            carry += (sum - t) + x;
        else
            carry += (x - t) + sum;
        sum = t;
    }
    double value() const { return sum + carry; }
};

template <class Items>
class Builder {
public:
    Builder(const Items& items, std::size_t runs, std::size_t k, const BreaksTuning& tuning)
        : items_(items), n_(items.size()), k_(std::max<std::size_t>(1, k)), tuning_(tuning) {
        out_.runs = runs;
    }

    Layout build() {
        find_run_starts();
        cut_segments();
        std::vector<std::size_t> anchors(out_.segments.size());
        std::vector<bool> halved(out_.segments.size());
        for (std::size_t i = 0; i < out_.segments.size(); ++i) anchors[i] = choose_units(out_.segments[i], halved, i);
        inherit_units();
        const double m = static_cast<double>(out_.runs);
        // The carries of a compensated sum of m terms of one sign are
        // themselves summed with rounding: within (m^2 + 4m) u^2 of the sum.
        out_.alpha_s = (m * m + 4.0 * m) * kUnit * kUnit * (1.0 + 0x1p-40);
        out_.alpha_q = kUnit * (1.0 + 0x1p-40) + out_.alpha_s;
        out_.beta = times_power(2.0 * (static_cast<double>(n_) + 2.0 * m + 4.0), -1073);
        out_.s.assign(out_.runs + 1, 0.0);
        out_.s_lo.assign(out_.runs + 1, 0.0f);
        out_.q.assign(out_.runs + 1, 0.0);
        for (std::size_t i = 0; i < out_.segments.size(); ++i) fill_prefix(out_.segments[i], anchors[i], halved[i]);
        for (std::size_t i = 0; i < out_.segments.size(); ++i) {
            Segment& g = out_.segments[i];
            g.total = out_.span(g, g.first, g.last);
            if (i + 1 == out_.segments.size()) break;
            Segment& next = out_.segments[i + 1];
            using L = long double;
            const L gap = items_.wide(first_item(next.first)) - items_.wide(first_item(g.last));
            g.gap = std::max(L(0), gap * (1 - 4 * Rounding<L>::unit));
            const Moments<double> upto = combine(g.before, g.total);
            next.before = Layout::moved(rescaled(upto, next.sigma - g.sigma), g, next, next.sigma);
        }
        build_tree();
        // One segment: no class crosses a segment, no carry is read.
        if (out_.segments.size() == 1) std::vector<float>().swap(out_.s_lo);
        return std::move(out_);
    }

private:
    std::size_t first_item(std::size_t run) const { return static_cast<std::size_t>(out_.start(run)); }

    void build_tree() {
        const std::size_t count = out_.segments.size();
        if (count < 3) return;  // nothing lies between two segments
        out_.leaves = std::bit_ceil(count);
        out_.tree.assign(2 * out_.leaves, Moments<double>());
        out_.first_leaf.assign(2 * out_.leaves, 0);
        for (std::size_t i = 0; i < out_.leaves; ++i) {
            out_.first_leaf[out_.leaves + i] = i;
            if (i < count) out_.tree[out_.leaves + i] = out_.segments[i].total;
        }
        for (std::size_t v = out_.leaves; v-- > 1;) {
            const std::size_t left = out_.first_leaf[2 * v];
            const std::size_t right = out_.first_leaf[2 * v + 1];
            out_.first_leaf[v] = left;
            const Moments<double>& r = out_.tree[2 * v + 1];
            out_.tree[v] = r.count == 0 ? out_.tree[2 * v]
                                        : combine(out_.tree[2 * v], out_.framed(r, right, left, out_.segments[left].sigma));
        }
    }

    void find_run_starts() {
        if (out_.runs == n_) return;
        std::vector<std::uint64_t> starts;
        starts.reserve(out_.runs + 1);
        starts.push_back(0);
        for (std::size_t i = 1; i < n_; ++i)
            if (items_.starts_run(i)) starts.push_back(i);
        starts.push_back(n_);
        if (n_ <= std::numeric_limits<std::uint32_t>::max())
            out_.starts32.assign(starts.begin(), starts.end());
        else
            out_.starts64 = std::move(starts);
    }

    // A new segment starts where the gap to the next value exceeds many times
    // the extent of the segment so far (of two runs at least: a lone value
    // has no within-class cost to lose), or many times the gaps at its start
    // (values whose scale grows by orders of magnitude, as in a log-uniform
    // column, are not all costed about one anchor). Too many segments (each
    // costs the programme a little for classes across them) raise the
    // factors.
    void cut_segments() {
        const std::size_t m = out_.runs;
        const std::size_t budget = std::max(tuning_.segments_least, m / std::max<std::size_t>(1, tuning_.runs_per_segment));
        const std::size_t opening_gaps = std::max<std::size_t>(1, tuning_.opening_gaps);
        const std::size_t longest = std::max<std::size_t>(
            2, tuning_.segment_runs != 0 ? tuning_.segment_runs : std::max<std::size_t>(2048, 16 * (m / k_)));
        for (double factor = 16.0;; factor *= 256.0) {
            std::vector<std::size_t> firsts{0};
            std::size_t long_cuts = 0;
            if (factor < 1e300) {
                double opening = 0.0;  // the largest of the segment's first gaps
                for (std::size_t r = 1; r < m; ++r) {
                    const std::size_t first = firsts.back();
                    const double gap = items_.difference(first_item(r), first_item(r - 1));
                    if (r - first <= opening_gaps) {
                        opening = std::max(opening, gap);
                        if (r - first < 2) continue;
                    }
                    const double extent = items_.difference(first_item(r - 1), first_item(first));
                    if (gap > factor * extent || (r - first > opening_gaps && gap > 64.0 * factor * opening)) {
                        firsts.push_back(r);
                        opening = 0.0;
                        if (firsts.size() > budget + long_cuts) break;
                    } else if (r - first >= longest) {
                        firsts.push_back(r);
                        opening = 0.0;
                        ++long_cuts;
                    }
                }
                if (firsts.size() > budget + long_cuts) continue;
            } else {
                for (std::size_t r = longest; r < m; r += longest) firsts.push_back(r);
            }
            out_.segments.resize(firsts.size());
            for (std::size_t i = 0; i < firsts.size(); ++i) {
                out_.segments[i].first = firsts[i];
                out_.segments[i].last = (i + 1 < firsts.size() ? firsts[i + 1] : m) - 1;
            }
            return;
        }
    }

    // Item a's value minus item b's as a double, rounded once: of halved
    // values where the difference itself may overflow.
    double raw_difference(std::size_t a, std::size_t b, bool halved) const {
        if (halved) return items_.value(a) * 0.5 - items_.value(b) * 0.5;
        return items_.difference(a, b);
    }

    // The anchor (the run holding the segment's middle item) and the unit
    // that brings every offset below 1; returns the anchor run.
    std::size_t choose_units(Segment& g, std::vector<bool>& halved, std::size_t index) {
        const std::uint64_t middle = (out_.start(g.first) + out_.start(g.last + 1)) / 2;
        std::size_t lo = g.first, hi = g.last;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo + 1) / 2;
            if (out_.start(mid) <= middle)
                lo = mid;
            else
                hi = mid - 1;
        }
        const std::size_t a = first_item(lo);
        g.anchor = items_.wide(a);
        using L = long double;
        halved[index] = items_.wide(first_item(g.last)) - items_.wide(first_item(g.first)) >= L(0x1p1022);
        const double reach = std::max(std::fabs(raw_difference(first_item(g.first), a, halved[index])),
                                      std::fabs(raw_difference(first_item(g.last), a, halved[index])));
        single_.push_back(reach == 0.0);
        if (reach != 0.0) g.sigma = std::ilogb(reach) + 1 + (halved[index] ? 1 : 0);
        return lo;
    }

    // A segment of one run has no offsets of its own: it takes its
    // neighbour's unit, so that its cells compare with theirs.
    void inherit_units() {
        auto& segs = out_.segments;
        int unit = 0;
        bool any = false;
        for (std::size_t i = 0; i < segs.size(); ++i)
            if (!single_[i]) {
                unit = segs[i].sigma;
                any = true;
                break;
            }
        if (!any) return;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            if (single_[i])
                segs[i].sigma = unit;
            else
                unit = segs[i].sigma;
        }
    }

    // Prefix moments of segment g about its anchor run, in its units, summed
    // outward from the anchor.
    void fill_prefix(Segment& g, std::size_t anchor, bool halved) {
        g.anchor_run = anchor;
        const std::size_t a = first_item(anchor);
        const int power = halved ? 1 - g.sigma : -g.sigma;
        auto terms = [&](std::size_t r, double& ts, double& tq) {
            const double t = times_power(raw_difference(first_item(r), a, halved), power);
            const double count = static_cast<double>(out_.start(r + 1) - out_.start(r));
            ts = count * t;
            tq = ts * t;
        };
        Compensated fs, fq;
        for (std::size_t r = anchor; r <= g.last; ++r) {
            double ts = 0.0, tq = 0.0;
            terms(r, ts, tq);
            fs.add(ts);
            fq.add(tq);
            if (r < g.last || r + 1 == out_.runs) {
                out_.s[r + 1] = fs.sum;
                out_.s_lo[r + 1] = static_cast<float>(fs.carry);
                out_.q[r + 1] = fq.value();
            }
        }
        g.end_s = fs.sum;
        g.end_s_lo = static_cast<float>(fs.carry);
        g.end_q = fq.value();
        out_.s[anchor] = out_.q[anchor] = 0.0;
        out_.s_lo[anchor] = 0.0f;
        Compensated bs, bq;
        for (std::size_t r = anchor; r-- > g.first;) {
            double ts = 0.0, tq = 0.0;
            terms(r, ts, tq);
            bs.add(-ts);
            bq.add(-tq);
            out_.s[r] = bs.sum;
            out_.s_lo[r] = static_cast<float>(bs.carry);
            out_.q[r] = bq.value();
        }
    }

    const Items& items_;
    std::size_t n_;
    std::size_t k_;
    const BreaksTuning& tuning_;
    Layout out_;
    std::vector<bool> single_;
};

}  // namespace

template <class Items>
Layout build_layout(const Items& items, std::size_t runs, std::size_t k, const BreaksTuning& tuning) {
    Layout layout = Builder<Items>(items, runs, k, tuning).build();
    for (const Segment& g : layout.segments) layout.firsts.push_back(g.first);
    return layout;
}

template Layout build_layout(const DoubleItems&, std::size_t, std::size_t, const BreaksTuning&);
template Layout build_layout(const IntegerItems<std::int64_t>&, std::size_t, std::size_t, const BreaksTuning&);
template Layout build_layout(const IntegerItems<std::uint64_t>&, std::size_t, std::size_t, const BreaksTuning&);
template Layout build_layout(const FlaggedItems&, std::size_t, std::size_t, const BreaksTuning&);

}  // namespace drift::bias
