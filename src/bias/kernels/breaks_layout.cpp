#include "bias/kernels/breaks_layout.hpp"

#include <algorithm>
#include <climits>
#include <limits>

#include "bias/kernels/breaks_items.hpp"

namespace drift::bias {

Moments combine(const Moments& a, const Moments& b) {
    if (a.count == 0.0) return b;
    if (b.count == 0.0) return a;
    Moments out;
    out.count = a.count + b.count;
    const Bounded diff = b.mean - a.mean;
    const double share = b.count / out.count;
    out.mean = a.mean + diff * Bounded{share, kUnit * share};
    const double weight = a.count * b.count / out.count;
    out.within = (a.within + b.within) + Bounded{weight, 2.01 * kUnit * weight} * (diff * diff);
    return out;
}

std::size_t Layout::segment_of(std::size_t run) const {
    auto it = std::upper_bound(segments.begin(), segments.end(), run,
                               [](std::size_t r, const Segment& g) { return r < g.first; });
    return static_cast<std::size_t>(it - segments.begin()) - 1;
}

Moments Layout::span(const Segment& g, std::size_t a, std::size_t b) const {
    Moments out;
    out.count = static_cast<double>(start(b + 1) - start(a));
    const double sb = after_s(b, g);
    const double qb = after_q(b, g);
    const double sv = sb - s[a];
    const double qv = qb - q[a];
    const Bounded sum{sv, (alpha * (std::fabs(sb) + std::fabs(s[a])) + kUnit * std::fabs(sv) + kTiny) * kGrow};
    const Bounded sq{qv, (alpha * (std::fabs(qb) + std::fabs(q[a])) + kUnit * std::fabs(qv) + kTiny) * kGrow};
    out.mean = sum / out.count;
    out.within = sq - sum * out.mean;
    return out;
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

// Multiplication by 2^power, exact unless the result leaves the range of
// doubles, in at most two steps so that the factors are doubles.
struct PowerOfTwo {
    double first = 1.0;
    double second = 1.0;
    explicit PowerOfTwo(int power) {
        const int a = std::clamp(power, -1000, 1000);
        first = std::ldexp(1.0, a);
        second = std::ldexp(1.0, power - a);
    }
    double operator()(double x) const { return x * first * second; }
};

// Gaps at the start of a segment that set its scale of gaps.
constexpr std::size_t kOpeningGaps = 8;

template <class Items>
class Builder {
public:
    Builder(const Items& items, std::size_t runs) : items_(items), n_(items.size()) { out_.runs = runs; }

    Layout build() {
        find_run_starts();
        choose_scale();
        cut_segments();
        const double m = static_cast<double>(out_.runs);
        out_.alpha = (5.1 * kUnit + m * m * kUnit * kUnit) * 1.01;
        out_.s.assign(out_.runs + 1, 0.0);
        out_.q.assign(out_.runs + 1, 0.0);
        std::vector<std::size_t> anchors;
        for (Segment& g : out_.segments) anchors.push_back(fill_prefix(g));
        for (std::size_t i = 0; i < out_.segments.size(); ++i) {
            Segment& g = out_.segments[i];
            g.total = out_.span(g, g.first, g.last);
            if (i + 1 < out_.segments.size()) {
                const Segment& next = out_.segments[i + 1];
                const double shift = difference(first_item(anchors[i + 1]), first_item(anchors[i]));
                g.shift = {shift, (kUnit * std::fabs(shift) + kTiny) * kGrow};
                const double gap = difference(first_item(next.first), first_item(g.last));
                g.gap = std::max(0.0, gap * (1.0 - 4.0 * kUnit) - kTiny);
                next_before(g, out_.segments[i + 1]);
            }
        }
        return std::move(out_);
    }

private:
    std::size_t first_item(std::size_t run) const { return static_cast<std::size_t>(out_.start(run)); }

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

    // Scaled so that the column's range is below 1: squares and sums of the
    // scaled differences neither overflow nor needlessly vanish.
    void choose_scale() {
        const double half_range = items_.value(n_ - 1) * 0.5 - items_.value(0) * 0.5;
        // Beyond half the largest double a difference of two values may
        // overflow: then differences are taken of halved values.
        halved_ = half_range >= 0x1p1022;
        int power = 0;
        if (half_range > 0.0) power = -(std::ilogb(half_range) + 2);
        scale_ = PowerOfTwo(halved_ ? power + 1 : power);
    }

    // Item i minus item j, scaled, rounded about once.
    double difference(std::size_t i, std::size_t j) const {
        if (halved_) return scale_(items_.value(i) * 0.5 - items_.value(j) * 0.5);
        return scale_(items_.difference(i, j));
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
        const std::size_t budget = std::max<std::size_t>(16, m / 64);
        for (double factor = 16.0;; factor *= 256.0) {
            std::vector<std::size_t> firsts{0};
            if (factor < 1e300) {
                double opening = 0.0;  // the largest of the segment's first gaps
                for (std::size_t r = 1; r < m; ++r) {
                    const std::size_t first = firsts.back();
                    const double gap = items_.difference(first_item(r), first_item(r - 1));
                    if (r - first <= kOpeningGaps) {
                        opening = std::max(opening, gap);
                        if (r - first < 2) continue;
                    }
                    const double extent = items_.difference(first_item(r - 1), first_item(first));
                    if (gap > factor * extent || (r - first > kOpeningGaps && gap > 64.0 * factor * opening)) {
                        firsts.push_back(r);
                        opening = 0.0;
                        if (firsts.size() > budget) break;
                    }
                }
                if (firsts.size() > budget) continue;
            }
            out_.segments.resize(firsts.size());
            for (std::size_t i = 0; i < firsts.size(); ++i) {
                out_.segments[i].first = firsts[i];
                out_.segments[i].last = (i + 1 < firsts.size() ? firsts[i + 1] : m) - 1;
            }
            return;
        }
    }

    // Prefix moments of segment g about its anchor, the run holding its middle
    // item, summed outward from the anchor; returns the anchor.
    std::size_t fill_prefix(Segment& g) {
        const std::uint64_t middle = (out_.start(g.first) + out_.start(g.last + 1)) / 2;
        std::size_t anchor = g.first;
        if (out_.unit()) {
            anchor = static_cast<std::size_t>(middle);
        } else {
            std::size_t lo = g.first, hi = g.last;
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo + 1) / 2;
                if (out_.start(mid) <= middle)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            anchor = lo;
        }
        const std::size_t a = first_item(anchor);
        auto terms = [&](std::size_t r, double& ts, double& tq) {
            const double t = difference(first_item(r), a);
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
                out_.s[r + 1] = fs.value();
                out_.q[r + 1] = fq.value();
            }
        }
        g.end_s = fs.value();
        g.end_q = fq.value();
        out_.s[anchor] = 0.0;
        out_.q[anchor] = 0.0;
        Compensated bs, bq;
        for (std::size_t r = anchor; r-- > g.first;) {
            double ts = 0.0, tq = 0.0;
            terms(r, ts, tq);
            bs.add(-ts);
            bq.add(-tq);
            out_.s[r] = bs.value();
            out_.q[r] = bq.value();
        }
        return anchor;
    }

    // The earlier segments about the next anchor.
    static void next_before(const Segment& g, Segment& next) {
        next.before = shifted(combine(g.before, g.total), -g.shift);
    }

    const Items& items_;
    std::size_t n_;
    Layout out_;
    bool halved_ = false;
    PowerOfTwo scale_{0};
};

}  // namespace

template <class Items>
Layout build_layout(const Items& items, std::size_t runs) {
    return Builder<Items>(items, runs).build();
}

template Layout build_layout(const DoubleItems&, std::size_t);
template Layout build_layout(const IntegerItems<std::int64_t>&, std::size_t);
template Layout build_layout(const IntegerItems<std::uint64_t>&, std::size_t);
template Layout build_layout(const FlaggedItems&, std::size_t);

}  // namespace drift::bias
