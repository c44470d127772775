#include "bias/kernels/natural_breaks.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace drift::bias {

namespace {

// Sorted items as the programme reads them: the double of item i and whether
// item i starts a new run of equal values.
struct DoubleItems {
    std::span<const double> v;
    double value(std::size_t i) const { return v[i]; }
    bool starts_run(std::size_t i) const { return v[i] != v[i - 1]; }
    bool descends(std::size_t i) const { return v[i] < v[i - 1]; }
};

struct IntItems {
    std::span<const std::int64_t> v;
    double value(std::size_t i) const { return static_cast<double>(v[i]); }
    bool starts_run(std::size_t i) const { return v[i] != v[i - 1]; }
    bool descends(std::size_t i) const { return v[i] < v[i - 1]; }
};

struct FlaggedItems {
    std::span<const double> v;
    std::span<const std::uint8_t> differs;
    double value(std::size_t i) const { return v[i]; }
    bool starts_run(std::size_t i) const { return differs[i - 1] != 0; }
    bool descends(std::size_t i) const { return v[i] < v[i - 1]; }
};

// Exponent of the lowest set bit of a nonzero finite double.
int lowest_bit_exponent(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= std::uint64_t{1} << 52;
    return (biased != 0 ? biased : 1) - 1075 + std::countr_zero(mantissa);
}

struct Layout {
    std::size_t runs = 0;
    bool unit = true;    // every run holds one item
    bool exact = false;  // every class sum is exact in doubles
};

template <class Items>
Layout scan(const Items& items, std::size_t n) {
    Layout out;
    int low = INT_MAX;
    double sum_abs = 0.0;
    double sum_sq = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = items.value(i);
        if (!std::isfinite(x)) throw std::invalid_argument("natural breaks need finite values");
        if (i == 0) {
            out.runs = 1;
        } else {
            if (items.descends(i)) throw std::invalid_argument("natural breaks need ascending values");
            if (items.starts_run(i))
                ++out.runs;
            else
                out.unit = false;
        }
        if (x != 0.0) low = std::min(low, lowest_bit_exponent(x));
        sum_abs += std::fabs(x);
        sum_sq += x * x;
    }
    // Values are multiples of 2^low and squares of 2^(2 low): every partial
    // sum, in any order, is exact while the totals stay below 2^53 such units
    // (2^52 here leaves room for the rounding of these totals). Squared sums
    // must not overflow either.
    if (low == INT_MAX)
        out.exact = true;
    else
        out.exact = sum_abs < std::ldexp(1.0, 52 + low) && sum_sq < std::ldexp(1.0, 52 + 2 * low) &&
                    sum_abs < 0x1p500;
    return out;
}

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

struct Moments {
    double s;  // sum of the (shifted, scaled) values
    double q;  // sum of their squares
};

// Prefix moments of the runs, p[r] = moments of runs [anchor, r) (negated for
// r < anchor), and prefix counts unless every run holds one item.
struct Prefix {
    std::vector<Moments> p;
    std::vector<double> w;
};

template <class Items>
Prefix build_prefix(const Items& items, std::size_t n, const Layout& layout) {
    const std::size_t m = layout.runs;
    Prefix out;
    out.p.assign(m + 1, Moments{0.0, 0.0});
    if (!layout.unit) out.w.assign(m + 1, 0.0);

    // Exact sums are jenkspy's sums of the raw values. Otherwise values are
    // taken about the median and scaled by powers of two (exactly) so that
    // their differences lie in [-1, 1]: squares then neither overflow nor
    // vanish, and a class far from zero is not swamped by its offset.
    const std::size_t middle = n / 2;
    double shift = 0.0;
    double outer = 1.0;
    double inner = 1.0;
    if (!layout.exact) {
        auto unit_scale = [](double span) {
            int e = 0;
            std::frexp(span, &e);
            return span > 0.0 ? std::ldexp(1.0, -e) : 1.0;
        };
        outer = unit_scale(std::max(std::fabs(items.value(0)), std::fabs(items.value(n - 1))));
        shift = items.value(middle) * outer;
        inner = unit_scale(std::max(shift - items.value(0) * outer, items.value(n - 1) * outer - shift));
    }

    // Terms of run r go to slot r + 1 first.
    std::size_t anchor = 0;
    std::size_t r = 0;
    double count = 0.0;
    double v = items.value(0);
    auto put = [&]() {
        const double t = layout.exact ? v : (v * outer - shift) * inner;
        const double a = count * t;
        out.p[r + 1] = Moments{a, a * t};
        if (!layout.unit) out.w[r + 1] = count;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && items.starts_run(i)) {
            put();
            ++r;
            v = items.value(i);
            count = 0.0;
        }
        if (i == middle) anchor = r;
        count += 1.0;
    }
    put();

    if (!layout.unit)
        for (std::size_t i = 1; i <= m; ++i) out.w[i] += out.w[i - 1];

    // Sums run outward from the median's run, so that a class is costed from
    // prefixes that hold little beyond it, however far out it lies.
    Compensated fs, fq;
    for (std::size_t i = anchor + 1; i <= m; ++i) {
        fs.add(out.p[i].s);
        fq.add(out.p[i].q);
        out.p[i] = Moments{fs.value(), fq.value()};
    }
    Compensated bs, bq;
    for (std::size_t i = anchor; i >= 1; --i) {
        const Moments term = out.p[i];
        out.p[i] = Moments{bs.value(), bq.value()};
        bs.add(-term.s);
        bq.add(-term.q);
    }
    out.p[0] = Moments{bs.value(), bq.value()};
    return out;
}

// Sum of squared deviations of runs s..e.
template <bool Exact, bool Unit>
struct Cost {
    const Moments* p;
    const double* w;
    double operator()(std::size_t s, std::size_t e) const {
        const double n = Unit ? static_cast<double>(e + 1 - s) : w[e + 1] - w[s];
        const double sum = p[e + 1].s - p[s].s;
        const double sq = p[e + 1].q - p[s].q;
        // jenkspy's expression, operation for operation.
        const double v = sq - (sum * sum) / n;
        if constexpr (Exact) {
            return v;
        } else {
            return (s == e || v < 0.0) ? 0.0 : v;
        }
    }
};

// The best start of the last class for each end e of one row, a sequence
// that never decreases with e, kept in about 2 bits per entry. It is written
// from the highest e down: each entry is its drop below the previous one in
// zeros, then a one.
class SplitRow {
public:
    explicit SplitRow(std::size_t top = 0) : top_(top), last_(top) {}
    void push(std::size_t start) {
        bits_ += last_ - start;
        const std::size_t word = bits_ / 64;
        if (word >= words_.size()) words_.resize(word + 1, 0);
        words_[word] |= std::uint64_t{1} << (bits_ % 64);
        ++bits_;
        last_ = start;
    }
    // The entry of end e: the (top - e + 1)-th one, less the zeros before it.
    std::size_t at(std::size_t e) const {
        std::size_t ones_left = top_ - e + 1;
        std::size_t zeros = 0;
        for (std::size_t word = 0;; ++word) {
            const std::uint64_t bits = words_[word];
            const auto ones = static_cast<std::size_t>(std::popcount(bits));
            if (ones < ones_left) {
                zeros += std::min<std::size_t>(64, bits_ - word * 64) - ones;
                ones_left -= ones;
                continue;
            }
            for (std::size_t b = 0;; ++b) {
                if ((bits >> b) & 1u) {
                    if (--ones_left == 0) return top_ - zeros;
                } else {
                    ++zeros;
                }
            }
        }
    }

private:
    std::vector<std::uint64_t> words_;
    std::size_t bits_ = 0;
    std::size_t top_;
    std::size_t last_;
};

// Row j of the programme for the ends e in [elo, ehi]: the best cost of runs
// 0..e in j + 1 classes, the last one starting at some p in
// [plo, min(e, phi)]. The leftmost best p (among equal costs jenkspy keeps the
// earliest start) never decreases with e, so each side of the middle end
// searches only its side of the middle's p.
//
// One array holds the previous row and this one. Entry e is overwritten only
// once every larger end is done (only larger ends read the previous row's
// entry e), and an end reads only entries below it, none of them written yet.
// So the ends are stored in descending order, as `splits` takes them.
template <class CostF>
void fill_row(const CostF& cost, double* row, SplitRow& splits, std::size_t elo, std::size_t ehi, std::size_t plo,
              std::size_t phi) {
    while (elo <= ehi) {
        const std::size_t mid = elo + (ehi - elo) / 2;
        const std::size_t top = std::min(mid, phi);
        double best = std::numeric_limits<double>::infinity();
        std::size_t best_p = plo;
        for (std::size_t p = plo; p <= top; ++p) {
            const double v = cost(p, mid) + row[p - 1];
            if (v < best) {
                best = v;
                best_p = p;
            }
        }
        fill_row(cost, row, splits, mid + 1, ehi, best_p, phi);
        row[mid] = best;
        splits.push(best_p);
        if (mid == elo) break;
        ehi = mid - 1;
        phi = best_p;
    }
}

template <bool Exact, bool Unit>
std::vector<std::size_t> solve_runs(const Prefix& prefix, std::size_t m, std::size_t k) {
    const Cost<Exact, Unit> cost{prefix.p.data(), prefix.w.data()};
    std::vector<std::size_t> ends(k);
    ends[k - 1] = m - 1;
    if (k == 1) return ends;

    // Row 0 is the cost of the first class; rows 1 .. k-2 follow in place, over
    // the ends that leave room for the classes after them; the last row is
    // needed at m - 1 only.
    std::vector<double> row(m);
    for (std::size_t e = 0; e + k <= m; ++e) row[e] = cost(0, e);
    std::vector<SplitRow> splits(k);
    for (std::size_t j = 1; j + 1 < k; ++j) {
        const std::size_t lo = j;
        const std::size_t hi = m - k + j;
        splits[j] = SplitRow(hi);
        fill_row(cost, row.data(), splits[j], lo, hi, lo, hi);
    }

    double best = std::numeric_limits<double>::infinity();
    std::size_t best_p = k - 1;
    for (std::size_t p = k - 1; p <= m - 1; ++p) {
        const double v = cost(p, m - 1) + row[p - 1];
        if (v < best) {
            best = v;
            best_p = p;
        }
    }
    ends[k - 2] = best_p - 1;
    for (std::size_t j = k - 2; j >= 1; --j) ends[j - 1] = splits[j].at(ends[j]) - 1;
    return ends;
}

template <class Items>
std::vector<std::size_t> break_ends(const Items& items, std::size_t n, std::size_t k) {
    if (n == 0) throw std::invalid_argument("natural breaks need at least one value");
    const Layout layout = scan(items, n);
    const std::size_t m = layout.runs;
    if (k < 1 || k > m)
        throw std::invalid_argument("natural breaks need between 1 and as many classes as distinct values");
    const Prefix prefix = build_prefix(items, n, layout);
    std::vector<std::size_t> run_ends;
    if (layout.exact)
        run_ends = layout.unit ? solve_runs<true, true>(prefix, m, k) : solve_runs<true, false>(prefix, m, k);
    else
        run_ends = layout.unit ? solve_runs<false, true>(prefix, m, k) : solve_runs<false, false>(prefix, m, k);
    // The last item of each run.
    if (!layout.unit)
        for (std::size_t& e : run_ends) e = static_cast<std::size_t>(prefix.w[e + 1]) - 1;
    return run_ends;
}

}  // namespace

std::vector<std::size_t> natural_break_ends(std::span<const double> sorted, std::size_t k) {
    return break_ends(DoubleItems{sorted}, sorted.size(), k);
}

std::vector<std::size_t> natural_break_ends(std::span<const std::int64_t> sorted, std::size_t k) {
    return break_ends(IntItems{sorted}, sorted.size(), k);
}

std::vector<std::size_t> natural_break_ends(std::span<const double> sorted, std::span<const std::uint8_t> differs,
                                            std::size_t k) {
    if (!sorted.empty() && differs.size() != sorted.size() - 1)
        throw std::invalid_argument("natural breaks need one flag per adjacent pair of values");
    return break_ends(FlaggedItems{sorted, differs}, sorted.size(), k);
}

std::size_t distinct_values(std::span<const double> sorted) {
    std::size_t n = sorted.empty() ? 0 : 1;
    for (std::size_t i = 1; i < sorted.size(); ++i) n += sorted[i] != sorted[i - 1];
    return n;
}

std::size_t distinct_values(std::span<const std::int64_t> sorted) {
    std::size_t n = sorted.empty() ? 0 : 1;
    for (std::size_t i = 1; i < sorted.size(); ++i) n += sorted[i] != sorted[i - 1];
    return n;
}

}  // namespace drift::bias
