// Natural breaks on their own: against an exact brute force over every
// partition and an exact programme over the columns' exact values, with every
// path of the kernel run by shrinking its sizes; the error bounds (of a span
// of runs, of a union of spans, of every cell of the programme) held against
// exact rationals; and a call stopped when asked.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bias/kernels/breaks_exact.hpp"
#include "bias/kernels/breaks_items.hpp"
#include "bias/kernels/breaks_layout.hpp"
#include "bias/kernels/natural_breaks.hpp"
#include "check.hpp"
#include "exact.hpp"

using namespace kernel_tests;
using namespace drift::bias;

namespace {

// ---- a brute force over every partition of small integers --------------------------

__int128 gcd(__int128 a, __int128 b) {
    while (b != 0) a = std::exchange(b, a % b);
    return a < 0 ? -a : a;
}

// A non-negative fraction num / den, den > 0, kept in lowest terms.
struct Fraction {
    __int128 num = 0, den = 1;
    Fraction operator+(const Fraction& o) const {
        const __int128 n = num * o.den + o.num * den, d = den * o.den, g = gcd(n, d);
        return {n / g, d / g};
    }
    bool operator<(const Fraction& o) const { return num * o.den < o.num * den; }
    bool operator==(const Fraction& o) const { return num * o.den == o.num * den; }
};

// Sum of squared deviations from the mean of values [b, e): q - s^2 / n = (n q - s^2) / n.
Fraction class_cost(const Ints& v, std::size_t b, std::size_t e) {
    __int128 s = 0, q = 0;
    for (std::size_t i = b; i < e; ++i) s += v[i], q += static_cast<__int128>(v[i]) * v[i];
    const auto n = static_cast<__int128>(e - b);
    return Fraction{} + Fraction{n * q - s * s, n};
}

// The partitions of the ascending integers into k classes of whole runs of
// equal values with the least exact cost (several when costs tie), each as the
// last item of each class.
std::vector<Ends> best_partitions(const Ints& v, std::size_t k) {
    std::vector<std::size_t> run_starts;  // item positions where a run starts
    for (std::size_t i = 0; i < v.size(); ++i)
        if (i == 0 || v[i] != v[i - 1]) run_starts.push_back(i);
    const std::size_t m = run_starts.size();
    std::vector<std::size_t> cut(k - 1);  // run indices where classes 2..k start
    std::iota(cut.begin(), cut.end(), std::size_t{1});
    std::vector<Ends> best;
    Fraction least;
    while (true) {
        Ends ends;
        Fraction total;
        std::size_t begin = 0;
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t end = j + 1 < k ? run_starts[cut[j]] : v.size();
            total = total + class_cost(v, begin, end);
            ends.push_back(end - 1);
            begin = end;
        }
        if (best.empty() || total < least) best.clear(), least = total;
        if (total == least) best.push_back(ends);
        // the next k - 1 cuts among runs 1 .. m - 1
        std::size_t j = cut.size();
        while (j > 0 && cut[j - 1] == m - (cut.size() - j) - 1) --j;
        if (j == 0) break;
        ++cut[j - 1];
        for (std::size_t i = j; i < cut.size(); ++i) cut[i] = cut[i - 1] + 1;
    }
    return best;
}

bool is_one_of(const Ends& ends, const std::vector<Ends>& candidates) {
    return std::find(candidates.begin(), candidates.end(), ends) != candidates.end();
}

// jenkspy's choice among partitions of equal cost: the last class starts as
// early as it can, then the one before it, and so on.
Ends jenkspy_choice(const std::vector<Ends>& best) {
    return *std::min_element(best.begin(), best.end(), [](const Ends& a, const Ends& b) {
        return std::lexicographical_compare(a.rbegin(), a.rend(), b.rbegin(), b.rend());
    });
}

Doubles as_doubles(const Ints& v) { return Doubles(v.begin(), v.end()); }

}  // namespace

TEST(natural_breaks_by_hand) {
    const struct {
        const char* label;
        Ints values;
        std::size_t k;
        Ends ends;
    } cases[] = {
        {"two clusters", {1, 2, 3, 10, 11, 12}, 2, {2, 5}},
        {"three clusters", {1, 2, 10, 11, 30, 31, 32}, 3, {1, 3, 6}},
        {"one class", {4, 8, 15}, 1, {2}},
        {"as many classes as values", {4, 8, 15}, 3, {0, 1, 2}},
        // {0} {1, 2} and {0, 1} {2} cost 0.5 each: the last class starts as early as it can
        {"a tie", {0, 1, 2}, 2, {0, 2}},
        // equal values share a class: the end is the last of a run
        {"runs", {1, 1, 1, 5, 5, 9}, 2, {2, 5}},
        {"runs, one class each", {1, 1, 2}, 2, {1, 2}},
        {"negative values", {-12, -11, -10, 3}, 2, {2, 3}},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        CHECK(is_one_of(c.ends, best_partitions(c.values, c.k)));  // the reference agrees with the hand
        CHECK_EQ(natural_break_ends(view(c.values), c.k), c.ends);
        CHECK_EQ(natural_break_ends(view(as_doubles(c.values)), c.k), c.ends);
    }
    ROW("zeros of both signs are one value");
    CHECK_EQ(natural_break_ends(view(Doubles{-0.0, 0.0, 1.0}), 2), (Ends{1, 2}));
}

TEST(natural_breaks_against_every_partition) {
    // Small integers, so that every class sum is exact and so is the reference.
    std::uint64_t state = 20;
    auto next = [&](std::uint64_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::int64_t>((state >> 33) % below);
    };
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1 + static_cast<std::size_t>(next(12));
        const std::int64_t spread = 2 + next(40);
        Ints v(n);
        for (std::int64_t& x : v) x = next(static_cast<std::uint64_t>(spread)) - spread / 3;
        std::sort(v.begin(), v.end());
        const std::size_t m = distinct_values(view(v));
        std::vector<std::uint8_t> differs;
        for (std::size_t i = 1; i < n; ++i) differs.push_back(v[i] != v[i - 1]);
        for (std::size_t k = 1; k <= m; ++k) {
            ROW("round " + std::to_string(round) + ", k = " + std::to_string(k));
            const Ends expected = jenkspy_choice(best_partitions(v, k));
            CHECK_EQ(natural_break_ends(view(v), k), expected);
            CHECK_EQ(natural_break_ends(view(as_doubles(v)), k), expected);
            CHECK_EQ(natural_break_ends(view(as_doubles(v)), differs, k), expected);
        }
    }
}

TEST(natural_breaks_where_doubles_mislead) {
    // Class costs far from where prefix sums are taken cancel to noise, and
    // int64 values beyond 2^53 are not their doubles.
    Doubles mixed(3, 1e-10);
    for (double x : {2e-10, 3e-10, 4e-10, 6e-10, 6e-10, 5.0, 5.0, 5.0, 10.0}) mixed.push_back(x);
    mixed.insert(mixed.end(), 7, 1e10);
    mixed.insert(mixed.end(), 7, 2e10);
    ROW("clusters at 1e-10, 1 and 1e10");
    CHECK_EQ(natural_break_ends(view(mixed), 8), (Ends{2, 4, 5, 7, 10, 11, 18, 25}));

    const Doubles near_1e15{0.08239711376560632, 0.10759697598268403, 0.13345915516231266, 0.594500106708189,
                            0.922338461542954, 1e15, 1e15 + 1, 1e15 + 1, 1e15 + 5, 1e15 + 7};
    ROW("values below 1 next to a cluster near 1e15");
    CHECK_EQ(natural_break_ends(view(near_1e15), 4), (Ends{4, 7, 8, 9}));

    Ints wide;
    for (std::int64_t i = 0; i < 200; i += 3) wide.push_back((std::int64_t{1} << 60) + i);
    for (std::int64_t i = 0; i < 50; ++i) wide.push_back((std::int64_t{1} << 61) + i);
    ROW("int64 clusters near 2^60 and 2^61");
    CHECK_EQ(natural_break_ends(view(wide), 3), (Ends{32, 66, 116}));

    std::vector<std::uint64_t> top{0, 1, 2, ~std::uint64_t{0} - 4, ~std::uint64_t{0} - 1, ~std::uint64_t{0}};
    ROW("uint64 at both ends of its range");
    CHECK_EQ(natural_break_ends(view(top), 2), (Ends{2, 5}));
    CHECK_EQ(natural_break_ends(view(top), 3), (Ends{2, 3, 5}));

    const Doubles extremes{-1.7976931348623157e308, -1e300, 0.0, 1e300, 1.7976931348623157e308};
    ROW("the whole range of doubles");
    // {-M} | the rest and its mirror image tie exactly: the last class starts early.
    CHECK_EQ(natural_break_ends(view(extremes), 2), (Ends{0, 4}));
}

TEST(natural_breaks_equality_from_flags) {
    // 2^53 and 2^53 + 1 as doubles: equal there, told apart by the flags.
    const Doubles v{9007199254740992.0, 9007199254740992.0, 1e16};
    CHECK_EQ(natural_break_ends(view(v), std::vector<std::uint8_t>{1, 1}, 3), (Ends{0, 1, 2}));
    CHECK_EQ(natural_break_ends(view(v), std::vector<std::uint8_t>{0, 1}, 2), (Ends{1, 2}));
    CHECK_THROWS(natural_break_ends(view(v), std::vector<std::uint8_t>{0, 1}, 3), std::invalid_argument);
    CHECK_THROWS(natural_break_ends(view(v), std::vector<std::uint8_t>{1}, 2), std::invalid_argument);
}

TEST(natural_breaks_refuse_what_they_cannot_split) {
    CHECK_THROWS(natural_break_ends(view(Doubles{}), 1), std::invalid_argument);
    CHECK_THROWS(natural_break_ends(view(Doubles{1, 2}), 0), std::invalid_argument);
    CHECK_THROWS(natural_break_ends(view(Doubles{1, 1, 2}), 3), std::invalid_argument);
    CHECK_THROWS(natural_break_ends(view(Ints{2, 1}), 1), std::invalid_argument);
    CHECK_THROWS(natural_break_ends(view(Doubles{1, kernel_tests::kNaN}), 1), std::invalid_argument);
    CHECK_THROWS(natural_break_ends(view(Doubles{1, kernel_tests::kInf}), 2), std::invalid_argument);
}

TEST(distinct_values_as_numpy_counts_them) {
    CHECK_EQ(distinct_values(view(Doubles{})), 0u);
    CHECK_EQ(distinct_values(view(Doubles{-0.0, 0.0, 1.0})), 2u);
    CHECK_EQ(distinct_values(view(Ints{1, 1, 2, 7})), 3u);
    CHECK_EQ(distinct_values(view(std::vector<std::uint64_t>{0, 0, ~std::uint64_t{0}})), 2u);
}

// ---- an exact programme over the columns' exact values ----------------------------------

namespace {

using drift::BigInt;

// The items as exact integers X * 2^low, by runs of equal values.
struct ExactRuns {
    long low = 0;
    std::vector<BigInt> x;
    std::vector<std::uint64_t> count;
    std::vector<std::size_t> last_item;
};

BigInt shifted_left(BigInt v, long bits) { return bits == 0 ? v : v * Exact::power_of_two(bits); }

ExactRuns runs_of(const Doubles& v) {
    ExactRuns out;
    // Each nonzero value as an odd magnitude times a power of two.
    std::vector<std::pair<std::uint64_t, long>> parts;
    long low = std::numeric_limits<long>::max();
    for (double x : v) {
        if (x == 0) {
            parts.emplace_back(0, 0);
            continue;
        }
        int e = 0;
        auto m = static_cast<std::uint64_t>(std::ldexp(std::frexp(std::fabs(static_cast<long double>(x)), &e), 64));
        long exponent = e - 64;
        while ((m & 1) == 0) m >>= 1, ++exponent;
        parts.emplace_back(m, exponent);
        low = std::min(low, exponent);
    }
    out.low = low == std::numeric_limits<long>::max() ? 0 : low;
    for (std::size_t i = 0; i < v.size(); ++i) {
        BigInt x = shifted_left(BigInt::from_u64(parts[i].first), parts[i].first == 0 ? 0 : parts[i].second - out.low);
        if (v[i] < 0) x = BigInt() - x;
        if (i > 0 && v[i] == v[i - 1]) {
            ++out.count.back();
            out.last_item.back() = i;
            continue;
        }
        out.x.push_back(x);
        out.count.push_back(1);
        out.last_item.push_back(i);
    }
    return out;
}

template <class T>
ExactRuns integer_runs_of(const std::vector<T>& v) {
    ExactRuns out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && v[i] == v[i - 1]) {
            ++out.count.back();
            out.last_item.back() = i;
            continue;
        }
        if constexpr (std::is_signed_v<T>)
            out.x.push_back(v[i] < 0 ? BigInt() - BigInt::from_u64(std::uint64_t{0} - static_cast<std::uint64_t>(v[i]))
                                     : BigInt::from_u64(static_cast<std::uint64_t>(v[i])));
        else
            out.x.push_back(BigInt::from_u64(v[i]));
        out.count.push_back(1);
        out.last_item.push_back(i);
    }
    return out;
}

// Prefix counts and sums of X and X^2 over the runs: a class's exact spread
// n sum X^2 - (sum X)^2 and its count.
struct ExactPrefix {
    std::vector<std::uint64_t> n;
    std::vector<BigInt> sx, sq;

    explicit ExactPrefix(const ExactRuns& r) : n(r.x.size() + 1, 0), sx(r.x.size() + 1), sq(r.x.size() + 1) {
        for (std::size_t i = 0; i < r.x.size(); ++i) {
            const BigInt w = BigInt::from_u64(r.count[i]);
            n[i + 1] = n[i] + r.count[i];
            sx[i + 1] = sx[i] + w * r.x[i];
            sq[i + 1] = sq[i] + w * r.x[i] * r.x[i];
        }
    }
    std::uint64_t count(std::size_t a, std::size_t e) const { return n[e + 1] - n[a]; }
    BigInt spread(std::size_t a, std::size_t e) const {
        const BigInt s = sx[e + 1] - sx[a];
        return BigInt::from_u64(count(a, e)) * (sq[e + 1] - sq[a]) - s * s;
    }
};

// Fisher's programme in exact integers: every cost times L = lcm(1 .. n), in
// units of 2^(2 low), and the leftmost best start of every cell.
struct Programme {
    std::vector<std::vector<BigInt>> f;
    std::vector<std::vector<std::size_t>> start;
    std::uint64_t scale = 1;
    long low = 0;

    Exact value(std::size_t j, std::size_t e) const {
        Exact out{f[j][e], BigInt::from_u64(scale)};
        if (low > 0) out.num = out.num * Exact::power_of_two(2 * low);
        if (low < 0) out.den = out.den * Exact::power_of_two(-2 * low);
        return out;
    }
};

Programme exact_programme(const ExactRuns& r, std::size_t k) {
    const std::size_t m = r.x.size();
    std::uint64_t items = 0;
    for (std::uint64_t c : r.count) items += c;
    Programme p;
    p.low = r.low;
    // lcm(1 .. 42) is the last that fits: a longer column has no reference here.
    if (items > 42) throw std::length_error("exact programme: more than 42 items");
    for (std::uint64_t i = 2; i <= items; ++i) p.scale = std::lcm(p.scale, i);
    const ExactPrefix prefix(r);
    auto cost = [&](std::size_t a, std::size_t e) {
        return prefix.spread(a, e) * BigInt::from_u64(p.scale / prefix.count(a, e));
    };
    p.f.assign(k, std::vector<BigInt>(m));
    p.start.assign(k, std::vector<std::size_t>(m, 0));
    for (std::size_t e = 0; e < m; ++e) p.f[0][e] = cost(0, e);
    for (std::size_t j = 1; j < k; ++j)
        for (std::size_t e = j; e < m; ++e) {
            for (std::size_t a = j; a <= e; ++a) {
                const BigInt total = p.f[j - 1][a - 1] + cost(a, e);
                if (a == j || compare(total, p.f[j][e]) < 0) {
                    p.f[j][e] = total;
                    p.start[j][e] = a;
                }
            }
        }
    return p;
}

// The last item of each class: the programme's backtrack from its last cell.
Ends exact_ends(const ExactRuns& r, const Programme& p, std::size_t k) {
    Ends ends(k);
    std::size_t e = r.x.size() - 1;
    for (std::size_t j = k; j-- > 0;) {
        ends[j] = r.last_item[e];
        if (j > 0) e = p.start[j][e] - 1;
    }
    return ends;
}

// ---- columns and sizes ---------------------------------------------------------------

struct Lcg {
    std::uint64_t state;
    std::uint64_t below(std::uint64_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % n;
    }
};

constexpr double kMax = std::numeric_limits<double>::max();

// Columns whose magnitudes lie far apart, and ones of true ties.
std::vector<std::pair<std::string, Doubles>> hostile_columns(std::uint64_t seed) {
    Lcg g{seed};
    auto small = [&](std::size_t n, std::int64_t spread) {
        Doubles v;
        for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<double>(static_cast<std::int64_t>(g.below(spread)) - spread / 3));
        return v;
    };
    std::vector<std::pair<std::string, Doubles>> out;
    Doubles v = small(10, 30);
    v.push_back(1e308);
    out.emplace_back("small integers and 1e308", v);
    v = small(9, 8);
    v.push_back(-kMax);
    out.emplace_back("the lowest double and small integers", v);
    v.clear();
    for (int c = 1; c <= 5; ++c) v.insert(v.end(), {c * 1e-300, c * 1e300, -c * 1e-300});
    out.emplace_back("1e-300 next to 1e300", v);
    v = {-1e300, -5e299, -2.5e299};
    for (int c = 1; c <= 6; ++c) v.push_back(c * 1e-300 * static_cast<double>(1 + g.below(3)));
    out.emplace_back("a tight cluster far after a wide one", v);
    v.clear();
    for (int c = 1; c <= 4; ++c) v.insert(v.end(), {c * 5e-324, 1.0 + c, -c * 5e-324});
    out.emplace_back("subnormals next to normals", v);
    v = {-kMax, -kMax / 3, 0.0, -0.0, 1.0, kMax / 5, kMax, kMax};
    out.emplace_back("the largest doubles of both signs", v);
    v.clear();
    for (int c = 0; c < 10; ++c) v.push_back(1.0 + static_cast<double>(g.below(8)) * 0x1p-52);
    out.emplace_back("one ulp apart", v);
    v.clear();
    for (double centre : {-4.0, 4.0})
        for (double a : {-1.0, 1.0})
            for (double b : {-0.125, 0.125}) v.push_back(centre + a + b);
    out.emplace_back("nested mirror symmetry", v);
    v = {-1e300, -7e299};
    for (int c = 0; c < 5; ++c) v.push_back(static_cast<double>(g.below(6)));
    v.insert(v.end(), {1e300, 3e300});
    out.emplace_back("clusters far apart, fewer classes than clusters", v);
    v.clear();
    for (int c = 0; c < 12; ++c) v.push_back(static_cast<double>(c));
    out.emplace_back("evenly spread integers", v);
    v.clear();
    for (int c = 0; c < 32; ++c) v.push_back(static_cast<double>(g.below(1000)) / 4);
    out.emplace_back("prices in quarters", v);
    for (auto& [name, column] : out) std::sort(column.begin(), column.end());
    return out;
}

// Every size at its least (or a few), so that every path runs on a few values:
// queues that overflow, batches and blocks of one, cells decided exactly as
// soon as two starts are near, segments of two runs.
BreaksTuning tiny(std::size_t size) {
    BreaksTuning t;
    // Values beyond 2^12 in a segment's units, and conversions by more than
    // 2^8, are carried in long doubles: every column takes those paths too.
    t.largest = 12;
    t.reach = 8;
    t.batch = size;
    t.queue = size;
    t.block = size;
    t.few = size;
    t.opening_gaps = size;
    t.segments_least = 1;
    t.runs_per_segment = 1;
    t.segment_runs = size + 1;
    t.wide = size;
    t.exact_block = size;
    t.exact_rows = size;
    t.poll_every = 1;
    return t;
}

std::vector<std::pair<std::string, BreaksTuning>> tunings() {
    BreaksTuning one_segment;
    one_segment.segments_least = 1;
    one_segment.runs_per_segment = std::size_t{1} << 40;
    BreaksTuning beyond;
    beyond.largest = 1;
    beyond.reach = 0;
    // Cells leave their units often, but conversions stay in doubles: a few
    // cells found plain must be costed again in long doubles.
    BreaksTuning narrow;
    narrow.largest = 1;
    // Every cell with two near starts decided at once, some of them costed in
    // long doubles: a cell's own candidates, not those of the cell of the
    // same end a row below.
    BreaksTuning decided_narrow;
    decided_narrow.largest = 2;
    decided_narrow.wide = 1;
    decided_narrow.segment_runs = 2;
    // Parts of a row several leaves wide share one bound, where their
    // classes and the bounds under them are alike.
    BreaksTuning shared = tiny(2);
    shared.batch = 8;
    shared.shared = 8;
    return {{"default sizes", BreaksTuning{}},
            {"sizes 1", tiny(1)},
            {"sizes 2", tiny(2)},
            {"sizes 3", tiny(3)},
            {"one segment", one_segment},
            {"beyond at once", beyond},
            {"narrow units", narrow},
            {"decided at once in narrow units", decided_narrow},
            {"shared bounds", shared}};
}

// Every cell the forward pass reports holds the exact least cost within its
// bound and the exact best start within its bracket; the breaks are the exact
// programme's.
template <class T>
void check_against_programme(const std::vector<T>& v, const ExactRuns& r, std::size_t k, const BreaksTuning& tuning) {
    const Programme p = exact_programme(r, k);
    BreaksOptions options;
    options.tuning = tuning;
    std::size_t cells = 0, bad_values = 0, bad_brackets = 0;
    options.observe = [&](const CellReport& c) {
        ++cells;
        if (!within(c.value, c.error, p.value(c.row, c.end))) ++bad_values;
        const std::size_t best = c.row == 0 ? 0 : p.start[c.row][c.end];
        if (best < c.lo || best > c.hi) ++bad_brackets;
    };
    CHECK_EQ(natural_break_ends(view(v), k, options), exact_ends(r, p, k));
    CHECK(cells > 0);
    CHECK_EQ(bad_values, 0u);
    CHECK_EQ(bad_brackets, 0u);
}

}  // namespace

TEST(natural_breaks_every_cell_against_an_exact_programme) {
    for (const auto& [tuning_name, tuning] : tunings()) {
        for (std::uint64_t seed : {1, 2, 3}) {
            for (const auto& [name, v] : hostile_columns(seed)) {
                const ExactRuns r = runs_of(v);
                for (std::size_t k = 2; k <= std::min<std::size_t>(r.x.size(), 6); ++k) {
                    ROW(tuning_name + ", " + name + ", seed " + std::to_string(seed) + ", k = " + std::to_string(k));
                    check_against_programme(v, r, k, tuning);
                }
            }
        }
        const std::vector<std::uint64_t> top{0, 1, 2, 5, ~std::uint64_t{0} - 9, ~std::uint64_t{0} - 4, ~std::uint64_t{0}};
        const Ints wide{-(std::int64_t{1} << 62), -5, 0, 1, 3, (std::int64_t{1} << 60), (std::int64_t{1} << 60) + 7,
                        std::numeric_limits<std::int64_t>::max()};
        for (std::size_t k = 2; k <= 5; ++k) {
            ROW(tuning_name + ", uint64 at both ends, k = " + std::to_string(k));
            check_against_programme(top, integer_runs_of(top), k, tuning);
            ROW(tuning_name + ", int64 over the range, k = " + std::to_string(k));
            check_against_programme(wide, integer_runs_of(wide), k, tuning);
        }
    }
}

TEST(natural_breaks_every_partition_with_tiny_sizes) {
    for (const auto& [tuning_name, tuning] : tunings()) {
        BreaksOptions options;
        options.tuning = tuning;
        Lcg g{7};
        for (int round = 0; round < 60; ++round) {
            const std::size_t n = 1 + g.below(11);
            const auto spread = static_cast<std::int64_t>(2 + g.below(30));
            Ints v(n);
            for (std::int64_t& x : v) x = static_cast<std::int64_t>(g.below(static_cast<std::uint64_t>(spread))) - spread / 3;
            std::sort(v.begin(), v.end());
            std::vector<std::uint8_t> differs;
            for (std::size_t i = 1; i < n; ++i) differs.push_back(v[i] != v[i - 1]);
            for (std::size_t k = 1; k <= distinct_values(view(v)); ++k) {
                ROW(tuning_name + ", round " + std::to_string(round) + ", k = " + std::to_string(k));
                const Ends expected = jenkspy_choice(best_partitions(v, k));
                CHECK_EQ(natural_break_ends(view(v), k, options), expected);
                CHECK_EQ(natural_break_ends(view(as_doubles(v)), k, options), expected);
                CHECK_EQ(natural_break_ends(view(as_doubles(v)), differs, k, options), expected);
            }
        }
    }
}

// ---- the error bounds of spans of runs, against exact rationals -------------------

namespace {

// x * 2^-k exactly.
Exact times_power_of_two(Exact x, long k) {
    if (k < 0) x.num = x.num * Exact::power_of_two(-k);
    if (k > 0) x.den = x.den * Exact::power_of_two(k);
    return x;
}

struct ExactMoments {
    Exact mean;
    Exact within;
};

// Runs a..b about `anchor` in units 2^sigma (costs 2^(2 sigma)).
ExactMoments exact_moments(const Doubles& v, const Layout& layout, std::size_t a, std::size_t b, long double anchor,
                           long sigma) {
    Exact n, s, q;
    for (std::size_t r = a; r <= b; ++r) {
        const std::uint64_t w = layout.start(r + 1) - layout.start(r);
        const Exact x = times_power_of_two(Exact::of(v[layout.start(r)]) - Exact::of(anchor), sigma);
        const Exact count = Exact::integer(static_cast<long long>(w));
        n = n + count;
        s = s + count * x;
        q = q + count * x * x;
    }
    // mean = s / n, within = q - s^2 / n, with n a positive integer.
    const Exact mean{s.num * n.den, s.den * n.num};
    return {mean, q - s * mean};
}

bool holds(const Bounded<double>& b, const Exact& exact) { return within(b.v, b.e, exact); }
bool holds(const Bounded<long double>& b, const Exact& exact) { return within(b.v, b.e, exact); }

}  // namespace

TEST(natural_breaks_spans_unions_and_moves_hold_their_bounds) {
    std::vector<std::pair<std::string, Doubles>> columns = hostile_columns(11);
    Doubles spread;
    Lcg g{5};
    for (int i = 0; i < 40; ++i) spread.push_back(1e6 + static_cast<double>(g.below(1000)) * 0.1);
    std::sort(spread.begin(), spread.end());
    columns.emplace_back("decimal steps near 1e6", spread);
    for (const auto& [name, v] : columns) {
        for (std::size_t runs_per : {std::size_t{3}, std::size_t{1000}}) {
            BreaksTuning t;
            t.segment_runs = runs_per;
            const std::size_t m = distinct_values(view(v));
            const Layout layout = build_layout(DoubleItems{view(v)}, m, 2, t);
            ROW(name + ", segments of " + std::to_string(runs_per) + " runs at most");
            std::size_t failures = 0;
            for (std::size_t gi = 0; gi < layout.segments.size(); ++gi) {
                const Segment& g = layout.segments[gi];
                for (std::size_t a = g.first; a <= g.last; ++a)
                    for (std::size_t b = a; b <= g.last; ++b) {
                        const ExactMoments e = exact_moments(v, layout, a, b, g.anchor, g.sigma);
                        const Moments<double> s = layout.span(g, a, b);
                        failures += !holds(s.mean, e.mean) + !holds(s.within, e.within);
                        const ExactMoments w = exact_moments(v, layout, a, b, 0.0L, 0);
                        const Moments<long double> ws = layout.wide_span(g, a, b);
                        failures += !holds(ws.mean, w.mean) + !holds(ws.within, w.within);
                        for (std::size_t c = b + 1; c <= g.last; ++c) {
                            const ExactMoments u = exact_moments(v, layout, a, c, g.anchor, g.sigma);
                            const Moments<double> joined = combine(s, layout.span(g, b + 1, c));
                            failures += !holds(joined.mean, u.mean) + !holds(joined.within, u.within);
                        }
                    }
                // Whole segments between two, about the first's anchor in the
                // second's units.
                for (std::size_t h = gi + 2; h < layout.segments.size(); ++h) {
                    const Segment& last = layout.segments[h - 1];
                    const int tau = layout.segments[h].sigma;
                    const ExactMoments e = exact_moments(v, layout, layout.segments[gi + 1].first, last.last, g.anchor, tau);
                    const Moments<double> between = layout.between(gi, h, tau);
                    if (between.finite()) failures += !holds(between.mean, e.mean) + !holds(between.within, e.within);
                }
            }
            CHECK_EQ(failures, 0u);
        }
    }
}

// ---- stopping ------------------------------------------------------------------------

TEST(natural_breaks_stop_when_asked_and_only_then) {
    // Evenly spread integers tie at every cell: the exact decisions poll too.
    Ints v(300);
    std::iota(v.begin(), v.end(), std::int64_t{0});
    const Ends expected = natural_break_ends(view(v), 40);
    for (std::size_t limit : {1, 2, 10, 100, 1000, 10000, 100000}) {
        ROW("interrupted at the poll after " + std::to_string(limit));
        BreaksOptions options;
        options.tuning.poll_every = 1;
        std::size_t asked = 0;
        options.interrupted = [&] { return ++asked > limit; };
        try {
            CHECK_EQ(natural_break_ends(view(v), 40, options), expected);
            CHECK(asked <= limit);
        } catch (const Interrupted&) {
            CHECK_EQ(asked, limit + 1);
        }
    }
    ROW("never interrupted");
    BreaksOptions options;
    options.tuning.poll_every = 1;
    options.interrupted = [] { return false; };
    CHECK_EQ(natural_break_ends(view(v), 40, options), expected);
}

// ---- exact sums ------------------------------------------------------------------------

TEST(natural_breaks_exact_sums_of_every_range) {
    // Every range of items, read from stored sums forward or backward or
    // summed directly, against the items' exact integers.
    for (const auto& [name, v] : hostile_columns(3)) {
        const ExactRuns r = runs_of(v);
        std::vector<BigInt> x;  // per item
        for (std::size_t run = 0; run < r.x.size(); ++run)
            for (std::uint64_t c = 0; c < r.count[run]; ++c) x.push_back(r.x[run]);
        for (std::size_t block : {1, 2, 3, 5}) {
            ROW(name + ", stored every " + std::to_string(block) + " items");
            BreaksTuning t;
            t.exact_block = block;
            const DoubleItems items{view(v)};
            const ExactSums sums(items, t);
            CHECK_EQ(static_cast<long>(sums.low()), r.low);
            std::size_t failures = 0;
            for (std::size_t i0 = 0; i0 < v.size(); ++i0) {
                BigInt sx, sq;
                for (std::size_t i1 = i0 + 1; i1 <= v.size(); ++i1) {
                    sx = sx + x[i1 - 1];
                    sq = sq + x[i1 - 1] * x[i1 - 1];
                    const BigInt expected = BigInt::from_u64(i1 - i0) * sq - sx * sx;
                    failures += compare(sums.spread(i0, i1), expected) != 0;
                }
            }
            CHECK_EQ(failures, 0u);
        }
    }
}

// ---- the bounds of larger columns ------------------------------------------------------

namespace {

// Fisher's programme in long doubles over exact class costs: within a few
// units in the 64th bit of each cell, far inside the bounds of the programme
// in doubles, on columns too long for exact sums of fractions.
std::vector<std::vector<long double>> long_double_programme(const ExactRuns& r, std::size_t k) {
    const std::size_t m = r.x.size();
    const ExactPrefix prefix(r);
    // cost[e][p], class p..e, in the column's units.
    std::vector<std::vector<long double>> cost(m);
    for (std::size_t e = 0; e < m; ++e)
        for (std::size_t p = 0; p <= e; ++p)
            cost[e].push_back(prefix.spread(p, e).wide(-2 * r.low) / static_cast<long double>(prefix.count(p, e)));
    std::vector<std::vector<long double>> f(k, std::vector<long double>(m, 0));
    for (std::size_t e = 0; e < m; ++e) f[0][e] = cost[e][0];
    for (std::size_t j = 1; j < k; ++j)
        for (std::size_t e = j; e < m; ++e) {
            long double best = std::numeric_limits<long double>::infinity();
            for (std::size_t p = j; p <= e; ++p) best = std::min(best, f[j - 1][p - 1] + cost[e][p]);
            f[j][e] = best;
        }
    return f;
}

}  // namespace

TEST(natural_breaks_cells_of_longer_columns_hold_their_bounds) {
    Lcg g{19};
    std::vector<std::pair<std::string, Doubles>> columns;
    Doubles v;
    for (int i = 0; i < 900; ++i) v.push_back(static_cast<double>(g.below(100000)) / 100.0);
    columns.emplace_back("prices", v);
    v.clear();
    for (int i = 0; i < 900; ++i) v.push_back(static_cast<double>(i));
    columns.emplace_back("evenly spread integers", v);
    v.push_back(1e308);
    columns.emplace_back("integers and a sentinel", v);
    v.clear();
    for (int i = 0; i < 900; ++i) v.push_back(std::ldexp(1.0 + static_cast<double>(g.below(1000)) / 1000.0, static_cast<int>(g.below(120)) - 60));
    columns.emplace_back("magnitudes over 36 decades", v);
    for (auto& [name, column] : columns) std::sort(column.begin(), column.end());
    for (const auto& [name, column] : columns) {
        const ExactRuns r = runs_of(column);
        for (std::size_t runs_per : {std::size_t{0}, std::size_t{60}}) {
            const std::size_t k = 12;
            const auto f = long_double_programme(r, k);
            BreaksOptions options;
            options.tuning.segment_runs = runs_per;
            std::size_t bad = 0;
            options.observe = [&](const CellReport& c) {
                const long double exact = f[c.row][c.end];
                const long double slack = 0x1p-58L * (static_cast<long double>(c.row) + 2) * std::fabs(exact);
                if (std::fabs(c.value - exact) > c.error + slack) ++bad;
            };
            ROW(name + ", segments of " + std::to_string(runs_per) + " runs (0: automatic)");
            natural_break_ends(view(column), k, options);
            CHECK_EQ(bad, 0u);
        }
    }
}
