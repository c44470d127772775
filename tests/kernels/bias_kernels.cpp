// The bias kernels on their own: natural breaks against an exact brute force,
// rounding, range keys, ranked counts and candidates, and row selections.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bias/kernels/counts.hpp"
#include "bias/kernels/natural_breaks.hpp"
#include "bias/kernels/proxy.hpp"
#include "bias/kernels/range_key.hpp"
#include "bias/kernels/round.hpp"
#include "bias/kernels/select.hpp"
#include "check.hpp"

using namespace kernel_tests;
using namespace drift::bias;

namespace {


using Doubles = std::vector<double>;
using Ints = std::vector<std::int64_t>;
using Ends = std::vector<std::size_t>;

// ---- an exact reference for natural breaks -------------------------------------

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
    CHECK_THROWS(natural_break_ends(view(Doubles{1, kNaN}), 1), std::invalid_argument);
    CHECK_THROWS(natural_break_ends(view(Doubles{1, kInf}), 2), std::invalid_argument);
}

TEST(distinct_values_as_numpy_counts_them) {
    CHECK_EQ(distinct_values(view(Doubles{})), 0u);
    CHECK_EQ(distinct_values(view(Doubles{-0.0, 0.0, 1.0})), 2u);
    CHECK_EQ(distinct_values(view(Ints{1, 1, 2, 7})), 3u);
}

// ---- rounding and range keys ---------------------------------------------------------

TEST(round_is_pythons_for_positive_digits) {
    const struct {
        double x;
        int digits;
        double expected;
    } cases[] = {
        {2.675, 2, 2.67},  // the double is below 2.675
        {0.285, 2, 0.28},
        {0.125, 2, 0.12},  // exact ties to the even digit
        {0.375, 2, 0.38},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-2.5, 0, -2.0},
        {0.5, 0, 0.0},
        {1.25, 1, 1.2},
        {1.0005, 3, 1.0},
        {-0.001, 2, -0.0},  // a zero keeps the sign
        {0.0, 2, 0.0},
        {-0.0, 2, -0.0},
        {5e-324, 323, 0.0},
        {1e300, 4, 1e300},
        {1.7976931348623157e308, 300, 1.7976931348623157e308},
        {12345.678, 400, 12345.678},
        {kInf, 2, kInf},
        {-kInf, 2, -kInf},
        // not Python's: a negative digit count counts as 0 (Python gives 1200.0)
        {1250.0, -2, 1250.0},
    };
    for (const auto& c : cases) {
        ROW(std::to_string(c.x) + ", " + std::to_string(c.digits));
        CHECK_SAME(py_round(c.x, c.digits), c.expected);
    }
    ROW("nan");
    CHECK(std::isnan(py_round(kNaN, 2)));
}

TEST(range_keys_split_at_the_joining_hyphen) {
    const struct {
        const char* key;
        const char* lower;
        bool has_upper;
        const char* upper;
    } cases[] = {
        {"1-2", "1", true, "2"},
        {"-1-2", "-1", true, "2"},
        {"1--2", "1", true, "-2"},
        {"-1--2.5", "-1", true, "-2.5"},
        {"1e-05-2", "1e-05", true, "2"},
        {"1E-5-2E-3", "1E-5", true, "2E-3"},
        {"1-1e-05-x", "1", true, "1e-05"},
        {"1-2-3", "1", true, "2"},
        {"1-", "1", true, ""},
        {"abc", "abc", false, ""},
        {"-", "-", false, ""},
        {"", "", false, ""},
    };
    for (const auto& c : cases) {
        ROW(c.key);
        const RangeKeyParts parts = split_range_key(c.key);
        CHECK_EQ(parts.lower, std::string(c.lower));
        CHECK_EQ(parts.has_upper, c.has_upper);
        CHECK_EQ(parts.upper, std::string(c.upper));
    }
}

// ---- ranked counts and candidates ---------------------------------------------------

namespace {

std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> ranked(const Ints& codes, std::size_t n_codes,
                                                                       const Ints& rows, bool by_code,
                                                                       std::size_t limit) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
    for (const CodeCount& c : ranked_codes(codes.data(), n_codes, rows, by_code, limit))
        out.emplace_back(c.code, c.count, c.first_row);
    return out;
}

}  // namespace

TEST(codes_ranked_as_value_counts_rank_them) {
    using R = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;
    ROW("larger count first; missing and unlisted codes skipped");
    CHECK_EQ(ranked({2, 0, 2, 1, 0, -1, 2, 5}, 3, {0, 1, 2, 3, 4, 5, 6, 7}, false, 10),
             (R{{2, 3, 0}, {0, 2, 1}, {1, 1, 3}}));
    const Ints tied{1, 0, 0, 1};
    ROW("equal counts by first appearance");
    CHECK_EQ(ranked(tied, 2, {0, 1, 2, 3}, false, 10), (R{{1, 2, 0}, {0, 2, 1}}));
    ROW("equal counts by code");
    CHECK_EQ(ranked(tied, 2, {0, 1, 2, 3}, true, 10), (R{{0, 2, 1}, {1, 2, 0}}));
    ROW("a limit");
    CHECK_EQ(ranked(tied, 2, {0, 1, 2, 3}, false, 1), (R{{1, 2, 0}}));
    ROW("appearance among the given rows, in their order");
    CHECK_EQ(ranked(tied, 2, {3, 2}, false, 10), (R{{1, 1, 3}, {0, 1, 2}}));

    ROW("positions by count");
    CHECK_EQ(ranked_positions({3, 5, 5, 1}, 3), (Ends{1, 2, 0}));
    CHECK_EQ(ranked_positions({3, 5, 5, 1}, 10), (Ends{1, 2, 0, 3}));
    CHECK_EQ(ranked_positions({3, 5}, 0), Ends{});
}

TEST(candidates_above_the_threshold_largest_first) {
    const Doubles weights{0.5, 0.9, 0.5, 0.1, 0.95, kNaN, 0.4};
    CHECK_EQ(rank_candidates(weights, 0.4, 3), (Ends{4, 1, 0}));
    CHECK_EQ(rank_candidates(weights, 0.4, 10), (Ends{4, 1, 0, 2}));  // 0.4 and NaN are not above
    CHECK_EQ(rank_candidates(weights, 0.4, 0), Ends{});
    CHECK_EQ(rank_candidates({}, 0.0, 5), Ends{});
}

// ---- row selections ---------------------------------------------------------------------

TEST(rows_selected_as_numpy_compares_with_a_python_number) {
    const Bound int_one{true, 1, 0.0}, int_zero{true, 0, 0.0}, int_five{true, 5, 0.0};
    const Bound float_five_half{false, 0, 5.5};
    const Bound two53_int{true, 9007199254740992, 0.0}, two53_float{false, 0, 9007199254740992.0};
    const Bound float_nan{false, 0, kNaN};

    ROW("int64 values");
    const Ints ints{1, 5, 9007199254740993, -3};
    const Ints all{0, 1, 2, 3};
    CHECK_EQ(rows_in_range(ints.data(), all, int_one, float_five_half), (Ints{0, 1}));
    CHECK_EQ(count_in_range(ints.data(), all, int_one, float_five_half), 2u);
    CHECK_EQ(count_equal(ints.data(), all, two53_int), 0u);    // exact
    CHECK_EQ(count_equal(ints.data(), all, two53_float), 1u);  // the values as doubles
    CHECK_EQ(rows_equal(ints.data(), all, int_five), (Ints{1}));
    CHECK_EQ(rows_equal(ints.data(), Ints{3, 1}, int_five), (Ints{1}));

    ROW("float64 values");
    const Doubles doubles{0.5, -0.0, kNaN, 2.0};
    CHECK_EQ(rows_in_range(doubles.data(), all, int_zero, int_one), (Ints{0, 1}));
    CHECK_EQ(rows_equal(doubles.data(), all, int_zero), (Ints{1}));
    CHECK_EQ(count_equal(doubles.data(), all, float_nan), 0u);
    CHECK_EQ(count_in_range(doubles.data(), Ints{2, 3}, int_zero, float_five_half), 1u);

    ROW("masks, codes and every row");
    const std::uint8_t mask[] = {1, 0, 1};
    CHECK_EQ(rows_in_mask(mask, Ints{7, 8, 9}), (Ints{7, 9}));
    const Ints codes{2, 0, 2, 1};
    CHECK_EQ(rows_with_code(codes.data(), Ints{3, 2, 0}, 2), (Ints{2, 0}));
    CHECK_EQ(all_rows(3), (Ints{0, 1, 2}));
    CHECK_EQ(all_rows(0), Ints{});
}

int main() { return kernel_tests::run_tests(); }
