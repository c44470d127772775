// The bias kernels on their own: rounding, range keys, ranked counts and
// candidates, and row selections (natural breaks: bias_breaks.cpp).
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
#include "bias/kernels/proxy.hpp"
#include "bias/kernels/range_key.hpp"
#include "bias/kernels/round.hpp"
#include "bias/kernels/select.hpp"
#include "check.hpp"

using namespace kernel_tests;
using namespace drift::bias;

// ---- rounding and range keys ---------------------------------------------------------

TEST(round_is_pythons_for_positive_digits) {
    // Each row pairs an input and a digit count with the exact double py_round must return.
    // CHECK_SAME compares bits, so the sign of a zero result is checked too. Rows with 300 or 400
    // digits expect the value back unchanged, while 5e-324 at 323 digits must become 0.0.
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
    // std::to_string prints six decimals, so a failing row is labelled like "2.675000, 2".
    for (const auto& c : cases) {
        ROW(std::to_string(c.x) + ", " + std::to_string(c.digits));
        CHECK_SAME(py_round(c.x, c.digits), c.expected);
    }
    // NaN stays out of the table because CHECK_SAME compares bits, and the NaN py_round returns
    // need not have kNaN's bits; std::isnan accepts any NaN.
    ROW("nan");
    CHECK(std::isnan(py_round(kNaN, 2)));
}

// By these cases the lower part may begin with a hyphen or hold an exponent hyphen after e or E,
// and the next hyphen separates it from the upper part. The upper part ends at the hyphen after
// it, so "1-2-3" keeps only "2". A key with no separator gives has_upper false and an empty upper,
// while "1-" gives has_upper true with an empty upper.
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

// Flattens the CodeCount results into (code, count, first_row) tuples, so CHECK_EQ can compare
// them with a literal table and show can print them.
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
    // Over all eight rows with n_codes 3, code 2 appears 3 times and first at row 0, code 0 twice
    // and first at row 1, and code 1 once at row 3. The -1 and the 5, which is not below 3, are
    // left out.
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
    // Only rows 3 and 2 are counted. Code 1 is met first, at row 3, so it ranks ahead of code 0
    // despite the equal count, and first_row holds the row index 3, not its position 0.
    CHECK_EQ(ranked(tied, 2, {3, 2}, false, 10), (R{{1, 1, 3}, {0, 1, 2}}));

    ROW("positions by count");
    // Indices of the counts come largest first, and the tied 5s keep index order 1 then 2. The
    // limit cuts the list, so a limit of 0 yields nothing.
    CHECK_EQ(ranked_positions({3, 5, 5, 1}, 3), (Ends{1, 2, 0}));
    CHECK_EQ(ranked_positions({3, 5, 5, 1}, 10), (Ends{1, 2, 0, 3}));
    CHECK_EQ(ranked_positions({3, 5}, 0), Ends{});
}

TEST(candidates_above_the_threshold_largest_first) {
    const Doubles weights{0.5, 0.9, 0.5, 0.1, 0.95, kNaN, 0.4};
    // Only weights strictly above 0.4 qualify. In descending order that gives 0.95 at index 4 and
    // 0.9 at 1, then the tied 0.5s at 0 and 2 by index. The limit of 3 drops index 2.
    CHECK_EQ(rank_candidates(weights, 0.4, 3), (Ends{4, 1, 0}));
    CHECK_EQ(rank_candidates(weights, 0.4, 10), (Ends{4, 1, 0, 2}));  // 0.4 and NaN are not above
    CHECK_EQ(rank_candidates(weights, 0.4, 0), Ends{});
    CHECK_EQ(rank_candidates({}, 0.0, 5), Ends{});
}

// ---- row selections ---------------------------------------------------------------------

TEST(rows_selected_as_numpy_compares_with_a_python_number) {
    // Each Bound here is built as an int flag, an int64 value and a double value, standing for a
    // Python int or float operand.
    const Bound int_one{true, 1, 0.0}, int_zero{true, 0, 0.0}, int_five{true, 5, 0.0};
    const Bound float_five_half{false, 0, 5.5};
    // 9007199254740993 is 2^53+1 and converts to the double 2^53. It therefore matches the float
    // bound but not the int bound, which is compared exactly.
    const Bound two53_int{true, 9007199254740992, 0.0}, two53_float{false, 0, 9007199254740992.0};
    const Bound float_nan{false, 0, kNaN};

    ROW("int64 values");
    const Ints ints{1, 5, 9007199254740993, -3};
    const Ints all{0, 1, 2, 3};
    // Only 1 and 5 lie between int_one and 5.5; -3 and the huge value fall outside.
    CHECK_EQ(rows_in_range(ints.data(), all, int_one, float_five_half), (Ints{0, 1}));
    CHECK_EQ(count_in_range(ints.data(), all, int_one, float_five_half), 2u);
    CHECK_EQ(count_equal(ints.data(), all, two53_int), 0u);    // exact
    CHECK_EQ(count_equal(ints.data(), all, two53_float), 1u);  // the values as doubles
    CHECK_EQ(rows_equal(ints.data(), all, int_five), (Ints{1}));
    // Results keep the order of the given rows and drop failing ones, and row 3 holds -3.
    CHECK_EQ(rows_equal(ints.data(), Ints{3, 1}, int_five), (Ints{1}));

    ROW("float64 values");
    const Doubles doubles{0.5, -0.0, kNaN, 2.0};
    // -0.0 passes the integer lower bound 0, NaN fails every comparison, and 2.0 is above 1.
    CHECK_EQ(rows_in_range(doubles.data(), all, int_zero, int_one), (Ints{0, 1}));
    CHECK_EQ(rows_equal(doubles.data(), all, int_zero), (Ints{1}));
    // A NaN bound equals nothing, not even the NaN stored in row 2.
    CHECK_EQ(count_equal(doubles.data(), all, float_nan), 0u);
    // Of rows 2 and 3 only 2.0 counts, since the NaN in row 2 fails the range.
    CHECK_EQ(count_in_range(doubles.data(), Ints{2, 3}, int_zero, float_five_half), 1u);

    ROW("masks, codes and every row");
    const std::uint8_t mask[] = {1, 0, 1};
    // The mask has three entries for rows 7 to 9, so it is indexed by position in the row list,
    // not by row value.
    CHECK_EQ(rows_in_mask(mask, Ints{7, 8, 9}), (Ints{7, 9}));
    const Ints codes{2, 0, 2, 1};
    // Rows holding code 2 are returned in the order given, 2 before 0.
    CHECK_EQ(rows_with_code(codes.data(), Ints{3, 2, 0}, 2), (Ints{2, 0}));
    CHECK_EQ(all_rows(3), (Ints{0, 1, 2}));
    CHECK_EQ(all_rows(0), Ints{});
}

// The process exits non-zero when any check failed.
int main() { return kernel_tests::run_tests(); }
