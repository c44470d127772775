// The constraint kernels on their own: statistics and fences, value ranges,
// outlier intervals, closed-form fits, grouping and rare pairs, the KS
// statistic and its screen, payload column tests and column typing.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "check.hpp"
#include "constraints/kernels/column_tests.hpp"
#include "constraints/kernels/column_typing.hpp"
#include "constraints/kernels/outlier_intervals.hpp"
#include "constraints/kernels/fits.hpp"
#include "constraints/kernels/grouping.hpp"
#include "constraints/kernels/ks_statistic.hpp"
#include "constraints/kernels/ranges.hpp"
#include "constraints/kernels/stats.hpp"

using namespace kernel_tests;
using namespace drift;
using namespace drift::constraints;

namespace {

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

using Rows = std::vector<std::size_t>;

}  // namespace

// ---- statistics -----------------------------------------------------------

TEST(sorted_present_drops_missing_and_nan) {
    // A 1 in the mask marks the row missing, so row 3 is dropped. NaN is also dropped for doubles,
    // so the double case loses rows 1 and 3, while the integers keep the 9 in row 1.
    const std::vector<std::uint8_t> missing{0, 0, 0, 1, 0};
    CHECK_EQ(sorted_present(view(Doubles{3.0, kNaN, 1.0, 2.0, -1.0}), missing), (Doubles{-1.0, 1.0, 3.0}));
    CHECK_EQ(sorted_present(view(Ints{3, 9, 1, 2, -1}), missing), (Ints{-1, 1, 3, 9}));
    CHECK_EQ(sorted_present(view(Ints{2, 1})), (Ints{1, 2}));  // no mask: nothing missing
}

TEST(quartiles_are_numpys_linear_percentiles) {
    // The quartiles use numpy's linear interpolation at position q x (n - 1). For 1..4, q25 is at
    // 0.25 x 3 = 0.75, between 1 and 2, giving 1.75. For the int64 extremes, the difference of
    // 2^64 - 1 is exact and the midpoint is 0.
    const struct {
        const char* label;
        Quartiles got;
        double q25, q50, q75;
    } cases[] = {
        {"1..4", quartiles_sorted(view(Doubles{1, 2, 3, 4})), 1.75, 2.5, 3.25},
        {"1..5 int", quartiles_sorted(view(Ints{1, 2, 3, 4, 5})), 2.0, 3.0, 4.0},
        {"0, 10", quartiles_sorted(view(Doubles{0, 10})), 2.5, 5.0, 7.5},
        {"one value", quartiles_sorted(view(Doubles{7})), 7.0, 7.0, 7.0},
        // a zero is 0.0, where numpy may give -0.0
        {"negative zeros", quartiles_sorted(view(Doubles{-0.0, -0.0})), 0.0, 0.0, 0.0},
        {"-1, 1", quartiles_sorted(view(Doubles{-1, 1})), -0.5, 0.0, 0.5},
        // the integer difference is taken exactly
        {"int64 extremes", quartiles_sorted(view(Ints{kMin64, kMax64})), -4611686018427387904.0, 0.0,
         4611686018427387904.0},
        {"empty", quartiles_sorted(view(Doubles{})), kNaN, kNaN, kNaN},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        CHECK_SAME(c.got.q25, c.q25);
        CHECK_SAME(c.got.q50, c.q50);
        CHECK_SAME(c.got.q75, c.q75);
    }
    ROW("coinciding quartiles");
    // coincide holds only when all three quartiles are equal. For 5, 5, 6 the q75 is 5.5, and the
    // NaN quartiles of an empty input never coincide.
    CHECK(quartiles_sorted(view(Doubles{5, 5, 5})).coincide());
    CHECK(!quartiles_sorted(view(Doubles{5, 5, 6})).coincide());
    CHECK(!quartiles_sorted(view(Doubles{})).coincide());
}

TEST(quartile_fences_and_the_run_they_keep) {
    // The fences are Q1 - 1.5 IQR and Q3 + 1.5 IQR. Here IQR = 2, so 2 - 3 = -1 and 4 + 3 = 7, and
    // both ends are inclusive.
    const Fences f = quartile_fences(2.0, 4.0);
    CHECK_SAME(f.lower, -1.0);
    CHECK_SAME(f.upper, 7.0);
    // NaN counts as kept, since it fails both strict comparisons.
    CHECK(f.keeps(-1.0) && f.keeps(7.0) && f.keeps(kNaN));
    CHECK(!f.keeps(std::nextafter(-1.0, -2.0)) && !f.keeps(7.5));
    // The run is the half-open index range of sorted values inside the fences. The values -1, 0
    // and 7 sit at indices 1..3, giving [1, 4).
    const Run run = fence_run_sorted(view(Doubles{-5, -1, 0, 7, 8}), f);
    CHECK_EQ(run.begin, 1u);
    CHECK_EQ(run.end, 4u);
    // -2, 8 and 9 all fall outside [-1, 7], so the run is empty.
    const Run ints = fence_run_sorted(view(Ints{-2, 8, 9}), f);
    CHECK_EQ(ints.size(), 0u);
}

TEST(mean_and_std_are_numpys) {
    // Pairwise summation: ten 0.1s sum to 1.0 (a running sum gives 0.9999999999999999).
    const Moments tenths = moments(view(Doubles(10, 0.1)));
    // Because the mean comes out exactly 0.1, every deviation is zero and the std is exactly 0.
    CHECK_SAME(tenths.mean, 0.1);
    CHECK_SAME(tenths.std, 0.0);
    const Moments m = moments(view(Doubles{1, 2, 3, 4}));
    CHECK_SAME(m.mean, 2.5);
    // The std is the population std: the squared deviations 2.25, 0.25, 0.25 and 2.25 sum to 5, 5
    // / 4 = 1.25, and sqrt(1.25) = 1.118....
    CHECK_SAME(m.std, 1.118033988749895);
    // Two kMax64 values would overflow an int64 sum. The expected mean is the double nearest
    // kMax64.
    CHECK_SAME(mean(view(Ints{kMax64, kMax64})), 9223372036854775807.0);
    CHECK_SAME(moments(view(Ints{1, 2, 3, 4})).std, 1.118033988749895);
    CHECK(std::isnan(mean(view(Doubles{}))) && std::isnan(moments(view(Ints{})).std));
}

TEST(numeric_summary_of_a_column) {
    ROW("an outlier beyond the fences");
    // The untrimmed quartiles of 1, 2, 3, 4, 100 are 2 and 4, giving fences [-1, 7]. The 100 is
    // dropped, and the count, min, max, mean, std and trimmed quartiles then cover only 1..4.
    const auto s = summarize_sorted(view(Doubles{1, 2, 3, 4, 100}));
    CHECK_SAME(s.untrimmed.q25, 2.0);
    CHECK_SAME(s.untrimmed.q75, 4.0);
    CHECK(!s.sparse && s.has_values);
    CHECK_EQ(s.count_actual, 4u);
    CHECK_SAME(s.min, 1.0);
    CHECK_SAME(s.max, 4.0);
    CHECK_SAME(s.mean, 2.5);
    CHECK_SAME(s.std, 1.118033988749895);
    CHECK_SAME(s.trimmed.q50, 2.5);

    ROW("constant integers");
    // Three equal integers have coinciding quartiles, and the summary is marked sparse while still
    // having values.
    const auto c = summarize_sorted(view(Ints{5, 5, 5}));
    CHECK(c.sparse && c.has_values);
    CHECK_EQ(c.min, 5);
    CHECK_EQ(c.count_actual, 3u);

    ROW("empty");
    // With no values, the mean is NaN and the column is neither sparse nor populated.
    const auto e = summarize_sorted(view(Doubles{}));
    CHECK(!e.has_values && !e.sparse);
    CHECK_EQ(e.count_actual, 0u);
    CHECK(std::isnan(e.mean));
}

// ---- ranges -----------------------------------------------------------------

template <class T>
std::vector<std::tuple<T, T, std::size_t>> split(const std::vector<T>& sorted, double buffer) {
    // Flattening each range into a tuple lets CHECK_EQ compare whole results at once.
    std::vector<std::tuple<T, T, std::size_t>> out;
    for (const auto& r : split_ranges_sorted(view(sorted), buffer)) out.emplace_back(r.min, r.max, r.count);
    return out;
}

TEST(ranges_split_where_a_gap_exceeds_the_threshold) {
    using D = std::tuple<double, double, std::size_t>;
    using I = std::tuple<std::int64_t, std::int64_t, std::size_t>;
    ROW("threshold 0.1 x 11 = 1.1");
    // The span is 11 - 0, and 0.1 x 11 = 1.1. Only the gap of 8 between 2 and 10 exceeds it.
    CHECK_EQ(split(Doubles{0, 1, 2, 10, 11}, 0.1), (std::vector<D>{{0, 2, 3}, {10, 11, 2}}));
    ROW("a gap equal to the threshold does not split");
    // The span is 2, so 2 x 0.5 = 1, and the gaps of exactly 1 do not split.
    CHECK_EQ(split(Doubles{0, 1, 2}, 0.5), (std::vector<D>{{0, 2, 3}}));
    ROW("integers: the threshold ceil(0.25 x 10) = 3");
    // The gap 0→3 equals the threshold and stays joined, while the gap of 7 splits.
    CHECK_EQ(split(Ints{0, 3, 10}, 0.25), (std::vector<I>{{0, 3, 2}, {10, 10, 1}}));
    ROW("ranges of at most n x 0.005 values are dropped");
    Doubles many(398, 0.0);
    many.insert(many.end(), {100.0, 100.0});
    // With 400 values, 400 x 0.005 = 2, so the range of two 100s is dropped. Adding a third makes
    // n = 401, limit 2.005, and the range of 3 is kept.
    CHECK_EQ(split(many, 0.1), (std::vector<D>{{0, 0, 398}}));
    many.push_back(100.0);
    CHECK_EQ(split(many, 0.1), (std::vector<D>{{0, 0, 398}, {100, 100, 3}}));
    ROW("the integer span does not overflow");
    // The span 2^64 - 1 must be computed without wrapping. The threshold then splits the two
    // values, each forming its own range of 1.
    CHECK_EQ(split(Ints{kMin64, kMax64}, 0.5), (std::vector<I>{{kMin64, kMin64, 1}, {kMax64, kMax64, 1}}));
    ROW("empty");
    CHECK_EQ(split(Doubles{}, 0.1).size(), 0u);
}

TEST(margins_and_buffered_ranges) {
    // The margin is (max - min) x fraction; integer bounds round it up to a whole number.
    CHECK_SAME(range_margin(0.0, 10.0, 0.05), 0.5);
    CHECK_SAME(range_margin(std::int64_t{0}, std::int64_t{10}, 0.05), 1.0);  // ceil(0.5)
    CHECK_SAME(range_margin(std::int64_t{0}, std::int64_t{3}, 0.05), 1.0);   // ceil(0.15)
    CHECK_SAME(range_margin(std::int64_t{4}, std::int64_t{4}, 0.05), 0.0);

    ROW("integer bounds [0, 10] widen to [-1, 11]");
    // With the margin of 1, values exactly on -1 and 11 are inside and anything beyond is outside.
    // Doubles between integers, such as 11.5, count as outside.
    const BufferedRange r = buffered_range(std::int64_t{0}, std::int64_t{10}, 0.05);
    CHECK(!r.outside(std::int64_t{-1}) && !r.outside(std::int64_t{11}));
    CHECK(r.outside(std::int64_t{-2}) && r.outside(std::int64_t{12}));
    CHECK(!r.outside(11.0) && r.outside(11.5) && r.outside(-1.5));
    // NaN is never outside a range, so it is never flagged.
    CHECK(!r.outside(kNaN));

    ROW("double bounds [0, 10] widen to [-0.5, 10.5]");
    const BufferedRange d = buffered_range(0.0, 10.0, 0.05);
    CHECK(!d.outside(10.5) && !d.outside(-0.5));
    // The ends are inclusive, so the next double beyond either end is already outside.
    CHECK(d.outside(std::nextafter(10.5, kInf)) && d.outside(std::nextafter(-0.5, -kInf)));
    CHECK(d.outside(std::int64_t{11}) && !d.outside(std::int64_t{10}));
    CHECK(!d.outside(kNaN));

    ROW("integer ends compare exactly near 2^63");
    // With margin 0 the range ends exactly at kMax64.
    const BufferedRange top = buffered_range(kMax64 - 10, kMax64, 0.0);
    CHECK(top.outside(9223372036854775808.0));  // 2^63, which a double compare calls equal to the end
    CHECK(!top.outside(kMax64));

    ROW("an absurd margin is clamped, not undefined");
    // 1e300 x 10 is far beyond int64. The bounds must still be finite and order correctly, so 1e36
    // and kMin64 both count as inside.
    const BufferedRange wide = buffered_range(std::int64_t{0}, std::int64_t{10}, 1e300);
    CHECK(!wide.outside(1e36) && !wide.outside(kMin64));
}

// ---- outlier intervals and fits ----------------------------------------------

TEST(outlier_intervals_of_the_fitted_distributions) {
    const struct {
        const char* label;
        OutlierInterval got;
        double lower, upper;
    } cases[] = {
        {"uniform [loc, loc + scale]", uniform_interval(2.0, 3.0), 2.0, 5.0},
        {"beta [loc, loc + scale]", beta_interval(-1.0, 0.5), -1.0, -0.5},
        {"norm [loc - 6 scale, loc + 6 scale]", norm_interval(1.0, 0.5), -2.0, 4.0},
        {"expon [loc - 0.1 scale, loc + 9.21 scale]", expon_interval(1.0, 10.0), 0.0, 93.10000000000001},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        CHECK_SAME(c.got.lower, c.lower);
        CHECK_SAME(c.got.upper, c.upper);
    }
    ROW("strictly outside; integers exactly");
    // The ends are inclusive and NaN is not outside. The upper end is 2^53.
    const OutlierInterval iv{0.0, 9007199254740992.0};
    CHECK(!iv.outside(0.0) && iv.outside(-0.001) && !iv.outside(kNaN));
    // 2^53 + 1 would round to 2^53 as a double; compared exactly as an integer it lies outside.
    CHECK(iv.outside(std::int64_t{9007199254740993}) && !iv.outside(std::int64_t{9007199254740992}));
    CHECK(iv.outside(std::int64_t{-1}));
}

TEST(extremes_and_closed_form_fits) {
    // An empty input, or any infinity or NaN, gives no extremes.
    CHECK(!finite_extremes(view(Doubles{})).has_value());
    CHECK(!finite_extremes(view(Doubles{1.0, kInf})).has_value());
    CHECK(!finite_extremes(view(Doubles{kNaN, 1.0})).has_value());
    CHECK(!finite_extremes(view(Ints{})).has_value());

    ROW("doubles");
    const auto e = finite_extremes(view(Doubles{3.0, -1.0, 2.0}));
    CHECK(e && e->min == -1.0 && e->max == 3.0 && !e->min_sign_unknown && !e->max_sign_unknown);
    const std::optional<LocScale> u = uniform_fit(*e);
    // The uniform fit has loc = min and scale = max - min = 3 - (-1) = 4.
    CHECK(u && u->loc == -1.0 && u->scale == 4.0);
    const std::optional<LocScale> x = expon_fit(*e, 1.5);
    // The expon fit takes loc = min and scale = the second argument minus min: 1.5 - (-1) = 2.5.
    CHECK(x && x->loc == -1.0 && x->scale == 2.5);

    ROW("both zeros at an extreme: its sign is not known");
    const auto zmin = finite_extremes(view(Doubles{0.0, -0.0, 1.0}));
    CHECK(zmin && zmin->min_sign_unknown && !zmin->max_sign_unknown);
    // When the min is a zero of unknown sign, both fits refuse, since both start from the min.
    CHECK(!uniform_fit(*zmin) && !expon_fit(*zmin, 0.5));
    const auto zmax = finite_extremes(view(Doubles{-1.0, 0.0, -0.0}));
    CHECK(zmax && !zmax->min_sign_unknown && zmax->max_sign_unknown);
    // When only the max is unsure, uniform, which uses the max, refuses. expon, which uses only
    // the min, still fits, with scale -0.5 - (-1) = 0.5.
    CHECK(!uniform_fit(*zmax) && expon_fit(*zmax, -0.5));
    const auto negative = finite_extremes(view(Doubles{-0.0, -0.0, 1.0}));
    // When every zero at the min is -0.0, the sign is known and the min keeps it.
    CHECK(negative && !negative->min_sign_unknown && std::signbit(negative->min));

    ROW("integers");
    const auto i = finite_extremes(view(Ints{5, -2, 3}));
    CHECK(i && i->min == -2 && i->max == 5);
    const std::optional<LocScale> ui = uniform_fit(*i);
    CHECK(ui && ui->loc == -2.0 && ui->scale == 7.0);
    // Integers follow the same rule: scale 2 - (-2) = 4.
    const std::optional<LocScale> xi = expon_fit(*i, 2.0);
    CHECK(xi && xi->loc == -2.0 && xi->scale == 4.0);
    CHECK(!uniform_fit(*finite_extremes(view(Ints{kMin64, kMax64}))));  // max - min overflows
}

// ---- grouping and rare pairs --------------------------------------------------

TEST(rows_grouped_by_code) {
    const std::vector<std::int32_t> codes{1, 0, -1, 1, 2, 5};
    // Rows are listed group by group, with group k at offsets[k]..offsets[k+1]. Group 0 holds row
    // 1, group 1 holds rows 0 and 3, and group 2 holds row 4.
    const RowGroups g = group_rows(codes, 3);
    CHECK_EQ(g.n_groups(), 3u);
    CHECK_EQ(g.offsets, (Rows{0, 1, 3, 4}));
    CHECK_EQ(Rows(g.group(1).begin(), g.group(1).end()), (Rows{0, 3}));
    CHECK_EQ(g.rows, (Rows{1, 0, 3, 4}));  // codes -1 and 5 belong to no group
}

// Both strategies must give ascending rows with duplicates removed, and empty stays empty.
TEST(sort_distinct_rows_either_way) {
    const struct {
        const char* label;
        Rows rows, expected;
    } cases[] = {
        {"few rows of a wide span: sorted", {1000000, 5, 5, 70}, {5, 70, 1000000}},
        {"many rows of a short span: flags", {3, 1, 2, 0, 2, 1, 3, 3}, {0, 1, 2, 3}},
        {"empty", {}, {}},
    };
    for (auto c : cases) {
        ROW(c.label);
        sort_distinct_rows(c.rows);
        CHECK_EQ(c.rows, c.expected);
    }
}

TEST(values_grouped_in_row_order_and_ascending) {
    // values 40 20 30 10 50; codes 1 1 0 1 2; code 1 -> group 0, code 0 -> group 1, code 2 -> none.
    const Doubles values{40, 20, 30, 10, 50};
    const std::vector<std::uint8_t> missing{0, 0, 0, 0, 0};
    const std::vector<std::uint32_t> ascending{3, 1, 2, 0, 4};
    const std::vector<std::int32_t> codes{1, 1, 0, 1, 2};
    const std::vector<std::int32_t> group_of_code{1, 0, -1};
    // The ascending row order is 3, 1, 2, 0, 4, by value. Walking it fills the sorted lists, and
    // walking the rows in index order fills row_order. The final true asks for row order too.
    const auto g = group_values(view(values), missing, ascending, codes, group_of_code, 2, true);
    CHECK_EQ(g.n_groups(), 2u);
    CHECK_EQ(Doubles(g.row_order(0).begin(), g.row_order(0).end()), (Doubles{40, 20, 10}));
    CHECK_EQ(Doubles(g.sorted(0).begin(), g.sorted(0).end()), (Doubles{10, 20, 40}));
    CHECK_EQ(Doubles(g.sorted(1).begin(), g.sorted(1).end()), (Doubles{30}));

    ROW("a missing row belongs to no group; row order only when asked");
    const Ints ints{40, 20, 30, 10, 50};
    const std::vector<std::uint8_t> second_missing{0, 1, 0, 0, 0};
    // The order list passed in already leaves out the missing row 1, and the false means
    // in_row_order stays empty.
    const std::vector<std::uint32_t> present{3, 2, 0, 4};
    const auto h = group_values(view(ints), second_missing, present, codes, group_of_code, 2, false);
    CHECK(h.in_row_order.empty());
    CHECK_EQ(Ints(h.sorted(0).begin(), h.sorted(0).end()), (Ints{10, 40}));

    ROW("more groups than a byte holds");
    const std::size_t n = 600, groups = 300;
    Doubles many(n);
    std::vector<std::int32_t> many_codes(n), identity(groups);
    std::vector<std::uint32_t> order(n);
    for (std::size_t r = 0; r < n; ++r) {
        // Row r holds 600 - r and has code r % 300. Group 299 therefore holds rows 299 and 599,
        // with values 301 and 1.
        many[r] = static_cast<double>(n - r);  // descending, so ascending order is reversed rows
        many_codes[r] = static_cast<std::int32_t>(r % groups);
        order[r] = static_cast<std::uint32_t>(n - 1 - r);
    }
    for (std::size_t k = 0; k < groups; ++k) identity[k] = static_cast<std::int32_t>(k);
    const auto wide = group_values(view(many), std::vector<std::uint8_t>(n, 0), order, many_codes, identity, groups,
                                   true);
    CHECK_EQ(Doubles(wide.sorted(299).begin(), wide.sorted(299).end()), (Doubles{1, 301}));
    CHECK_EQ(Doubles(wide.row_order(299).begin(), wide.row_order(299).end()), (Doubles{301, 1}));
}

TEST(joint_counts_dense_and_sparse) {
    // Rows with a code outside either column's range count toward no pair.
    const std::vector<std::int32_t> a{0, 0, 1, 1, -1, 0};
    const std::vector<std::int32_t> b{1, 1, 0, 2, 0, 3};
    for (std::size_t n_a : {std::size_t{2}, std::size_t{3000}}) {
        const std::size_t n_b = n_a == 2 ? 3 : 3000;  // 3000 x 3000 cells: the sparse form
        ROW("n_a = " + std::to_string(n_a));
        // joint(s, t) counts rows with a == s and b == t: two rows of (0, 1), and one each of (1,
        // 0) and (1, 2). The row with a = -1 is skipped, and so is (0, 3) when n_b is 3.
        const JointCounts joint(a, b, n_a, n_b);
        CHECK_EQ(joint(0, 1), 2);
        CHECK_EQ(joint(1, 0), 1);
        CHECK_EQ(joint(1, 2), 1);
        CHECK_EQ(joint(0, 0), 0);
        CHECK_EQ(joint(0, 2), 0);
    }
}

TEST(expected_joint_counts_and_thresholds) {
    // ((count_a / n x count_b / n) x proportion) x n in doubles, truncated.
    CHECK_SAME(expected_joint_count(50, 40, 100, 0.1), 2.0);  // 2.0000000000000004
    CHECK_SAME(expected_joint_count(30, 30, 100, 1.0), 9.0);
    CHECK_SAME(expected_joint_count(500, 300, 1000, 0.1), 15.0);
    CHECK_SAME(expected_joint_count(7, 7, 10, 0.5), 2.0);  // 2.45
    // The lower threshold is trunc(0.02 n): 1000 gives 20, and 99 gives 1.98, truncated to 1.
    CHECK_SAME(rare_lower_threshold(1000), 20.0);
    CHECK_SAME(rare_lower_threshold(149), 2.0);  // trunc(2.98)
    CHECK_SAME(rare_lower_threshold(99), 1.0);
    CHECK_SAME(kRareUpperThreshold, 2.0);
}

namespace {

// Every pair evaluated: what rare_pairs must find without its early stop.
std::vector<Rows> every_rare_pair(const Ints& counts_a, const Ints& counts_b, std::int64_t n,
                                  const JointCounts& joint, double proportion) {
    // This is a brute-force reference: a pair is rare when its expected count lies strictly
    // between 2 and the lower threshold and the observed count falls below it.
    std::vector<Rows> out(counts_a.size());
    for (std::size_t s = 0; s < counts_a.size(); ++s)
        for (std::size_t t = 0; t < counts_b.size(); ++t) {
            const double e = expected_joint_count(counts_a[s], counts_b[t], n, proportion);
            if (e > 2.0 && e < rare_lower_threshold(n) && static_cast<double>(joint(s, t)) < e) out[s].push_back(t);
        }
    return out;
}

}  // namespace

TEST(rare_pairs_by_hand_and_against_every_pair) {
    // 1000 rows, proportion 0.1 (expected counts below trunc(0.02 n) = 20 can be rare).
    // Source 0 (500 rows): targets 0 x 390, 1 x 10, 2 x 100; source 1 (500 rows):
    // targets 0 x 210, 1 x 286, 2 x 4. The targets' counts 600, 296 and 104 give
    // each source the expected counts 30, 14 and 5: rare are (0, 1) and (1, 2).
    std::vector<std::int32_t> a, b;
    auto add = [&](std::int32_t s, std::int32_t t, int times) {
        for (int i = 0; i < times; ++i) a.push_back(s), b.push_back(t);
    };
    add(0, 0, 390), add(0, 1, 10), add(0, 2, 100);
    add(1, 0, 210), add(1, 1, 286), add(1, 2, 4);
    const Ints counts_a{500, 500}, counts_b{600, 296, 104};
    const JointCounts joint(a, b, 2, 3);
    // Trace: source 0 with target 1 expects 0.5 x 0.296 x 0.1 x 1000 = 14.8, truncated to 14, and
    // sees 10, so it is rare. Source 1 with target 2 expects 5.2, truncated to 5, and sees 4, so
    // it is rare. Expected counts of 30 are at least 20 and are never candidates.
    const auto rare = rare_pairs(counts_a, counts_b, 1000, joint, 0.1);
    CHECK_EQ(rare, (std::vector<Rows>{{1}, {2}}));
    CHECK_EQ(rare, every_rare_pair(counts_a, counts_b, 1000, joint, 0.1));

    ROW("generated tables against every pair");
    std::uint64_t state = 7;
    // This is a local fixed generator: a multiply-add step that wraps modulo 2^64, with the top
    // bits reduced into [0, below).
    auto next = [&](std::int64_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(below));
    };
    for (int round = 0; round < 50; ++round) {
        // n ranges over 200..3199 rows, with 1..6 source and 1..8 target categories.
        const std::int64_t n = 200 + next(3000);
        const std::size_t n_a = 1 + static_cast<std::size_t>(next(6)), n_b = 1 + static_cast<std::size_t>(next(8));
        std::vector<std::int32_t> sa(static_cast<std::size_t>(n)), sb(static_cast<std::size_t>(n));
        Ints ca(n_a, 0), cb(n_b, 0);
        for (std::size_t r = 0; r < sa.size(); ++r) {
            // skewed codes, so that some categories are small
            sa[r] = static_cast<std::int32_t>(next(static_cast<std::int64_t>(n_a)) * next(2));
            sb[r] = static_cast<std::int32_t>(next(static_cast<std::int64_t>(n_b)) * (next(3) != 0));
            // Counts are tallied from the same codes given to JointCounts, so marginals and joint
            // agree.
            ++ca[static_cast<std::size_t>(sa[r])], ++cb[static_cast<std::size_t>(sb[r])];
        }
        const JointCounts j(sa, sb, n_a, n_b);
        for (double proportion : {0.1, 0.5, 1.0}) {
            CHECK_EQ(rare_pairs(ca, cb, n, j, proportion), every_rare_pair(ca, cb, n, j, proportion));
        }
    }
    ROW("a negative proportion: every pair is evaluated, none is rare");
    // A negative proportion makes every expected count negative, never above 2, so no pair
    // qualifies.
    CHECK_EQ(rare_pairs(counts_a, counts_b, 1000, joint, -1.0), (std::vector<Rows>{{}, {}}));
}

// ---- KS statistic and its screen ------------------------------------------------

TEST(cdf_prepared_on_each_support) {
    const Doubles x{-1.0, 0.0, 0.25, 0.5, 2.0};
    Doubles cdf(x.size());
    ROW("uniform: finished here");
    // For uniform on [0, 1] the CDF is computed directly, clipped to 0 below and 1 above, and no
    // run is left over.
    const CdfRun u = ks_cdf_prepare(view(x), KsDistribution::Uniform, 0.0, 1.0, cdf);
    CHECK(u.empty());
    CHECK_EQ(cdf, (Doubles{0.0, 0.0, 0.25, 0.5, 1.0}));
    ROW("expon: z left on the run above 0");
    // For expon, values at or below loc get CDF 0. The run [2, 5) holds z = (x - loc) / scale for
    // the values above 0, left for a later step.
    const CdfRun e = ks_cdf_prepare(view(x), KsDistribution::Expon, 0.0, 1.0, cdf);
    CHECK_EQ(e.begin, 2u);
    CHECK_EQ(e.end, 5u);
    CHECK_EQ(cdf, (Doubles{0.0, 0.0, 0.25, 0.5, 2.0}));
    ROW("norm: z everywhere, after loc and scale");
    // For norm, z = (x - 1) / 2 for every value: -1 becomes -1, and 2 becomes 0.5.
    const CdfRun n = ks_cdf_prepare(view(x), KsDistribution::Norm, 1.0, 2.0, cdf);
    CHECK_EQ(n.begin, 0u);
    CHECK_EQ(n.end, 5u);
    CHECK_EQ(cdf, (Doubles{-1.0, -0.5, -0.375, -0.25, 0.5}));
    ROW("expon: nothing above 0");
    CHECK(ks_cdf_prepare(view(Doubles{-2.0, -1.0}), KsDistribution::Expon, 0.0, 1.0, cdf).empty());
}

TEST(ks_statistic_as_kstest_takes_it) {
    const struct {
        // D is max(D+, D-), with D+ = max(i/n - cdf) and D- = max(cdf - (i-1)/n). For {0.1, 0.2},
        // D+ = max(0.4, 0.8) = 0.8 and D- = 0.1. A NaN CDF value or an empty input gives NaN.
        const char* label;
        Doubles cdf;
        double d;
    } cases[] = {
        {"D+ larger", {0.1, 0.2}, 0.8},          // D+ = 1 - 0.2, D- = 0.1
        {"D- larger", {0.75, 0.875}, 0.75},      // D+ = 0.125, D- = 0.75
        {"equal: D-", {0.25, 0.5, 0.75}, 0.25},  // both 0.25
        {"NaN", {kNaN, 0.5}, kNaN},
        {"empty", {}, kNaN},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        CHECK_SAME(ks_statistic_of_cdf(c.cdf), c.d);
    }
}

TEST(ks_lower_bound_never_exceeds_the_statistic) {
    const Doubles sample{0.05, 0.1, 0.2, 0.3, 0.35, 0.6, 0.61, 0.9};
    Doubles cdf(sample.size());
    ks_cdf_prepare(view(sample), KsDistribution::Uniform, 0.0, 1.0, cdf);
    const double d = ks_statistic_of_cdf(cdf);
    for (std::size_t points : {1, 2, 3, 8, 100}) {
        ROW("points " + std::to_string(points));
        // The bound is built from a limited number of points and must never exceed the exact
        // statistic.
        const double bound = ks_statistic_lower_bound(view(sample), KsDistribution::Uniform, 0.0, 1.0, points);
        CHECK(bound <= d);
        // Once the points cover every value, the bound must match D within rounding.
        if (points >= sample.size()) CHECK(bound >= d - 2e-12);  // every value seen
    }
    ROW("integers; nothing to bound");
    const Ints ints{1, 2, 3, 10};
    CHECK(ks_statistic_lower_bound(view(ints), KsDistribution::Norm, 4.0, 3.0, 4) > 0.0);
    // An empty sample, or zero points, gives a bound of 0.
    CHECK_SAME(ks_statistic_lower_bound(view(Doubles{}), KsDistribution::Norm, 0.0, 1.0, 10), 0.0);
    CHECK_SAME(ks_statistic_lower_bound(view(sample), KsDistribution::Norm, 0.0, 1.0, 0), 0.0);
}

TEST(ks_p_value_screen) {
    const struct {
        // The screen returns true only when the p-value is certainly at most alpha. A zero
        // statistic, zero values or NaN all give false. With 1000 values, n d^2 = 2.5 gives 2
        // exp(-5) ≈ 0.0135, which is under 0.05 but not under 0.01.
        const char* label;
        double d;
        std::size_t n;
        double alpha;
        bool certain;
    } cases[] = {
        {"no statistic", 0.0, 100, 0.05, false},
        {"no values", 0.5, 0, 0.05, false},
        {"NaN", kNaN, 100, 0.05, false},
        {"far past: 2 exp(-500)", 0.5, 1000, 0.05, true},
        {"nowhere near", 0.01, 100, 0.05, false},
        // n d^2 = 2.5: above 140 values kstwo's Smirnov branch, 2 exp(-5) < 0.05
        {"n d^2 = 2.5, 1000 values", std::sqrt(2.5 / 1000), 1000, 0.05, true},
        {"n d^2 = 2.5, 1000 values, alpha 0.01", std::sqrt(2.5 / 1000), 1000, 0.01, false},
        {"n d^2 = 2.5, 100 values: the DKW bound alone", std::sqrt(2.5 / 100), 100, 0.05, false},
        {"n d^2 = 370: p-value 0", std::sqrt(370.5 / 1000), 1000, 0.0, true},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        CHECK_EQ(ks_pvalue_certainly_at_most(c.d, c.n, c.alpha), c.certain);
    }
}

// ---- payload column tests and column typing --------------------------------------

TEST(keep_outside_narrows_the_rows) {
    const Doubles values{1.0, 5.0, 11.0, kNaN, -2.0};
    const BufferedRange r = buffered_range(0.0, 10.0, 0.0);
    Rows rows{0, 1, 2, 3, 4};
    // The rows keep only those whose value lies outside [0, 10], in their given order: 11 and -2,
    // not NaN.
    keep_outside(r, view(values), rows);
    CHECK_EQ(rows, (Rows{2, 4}));
    Rows some{1, 0};
    keep_outside(r, view(values), some);
    CHECK_EQ(some, Rows{});
    Rows ints_rows{0, 1, 2};
    // OutlierInterval checks integers too: 1 and 4 lie outside [2, 3].
    keep_outside(OutlierInterval{2.0, 3.0}, view(Ints{1, 2, 4}), ints_rows);
    CHECK_EQ(ints_rows, (Rows{0, 2}));
}

TEST(keep_unknown_texts_by_text_form) {
    ROW("int64: only a number's own text form matches");
    const TextSet int_texts{"1", "02", "3.0", "-0", "5"};
    Rows rows{0, 1, 2, 3, 4};
    // A row is kept when its value's text is not in the set. 2, 3 and 0 print as "2", "3" and "0",
    // which do not match "02", "3.0" or "-0".
    keep_unknown_texts(view(Ints{1, 2, 3, 0, 5}), int_texts, rows);
    CHECK_EQ(rows, (Rows{1, 2, 3}));

    ROW("float64: by bit pattern, every NaN reads nan");
    const TextSet float_texts{"1.0", "1", "nan", "-0.0", "1e+16", "0.1"};
    Rows frows{0, 1, 2, 3, 4, 5, 6};
    // 0.0 prints "0.0" and 2.0 prints "2.0", neither in the set. -NaN prints "nan" and -0.0 prints
    // "-0.0", both found.
    keep_unknown_texts(view(Doubles{1.0, 0.0, -0.0, -kNaN, 1e16, 0.1, 2.0}), float_texts, frows);
    CHECK_EQ(frows, (Rows{1, 6}));

    ROW("bool");
    const bool bools[] = {true, false, true};
    Rows brows{0, 1, 2};
    // false prints "False", which the lowercase "false" does not match.
    keep_unknown_texts(std::span<const bool>(bools), TextSet{"True", "false"}, brows);
    CHECK_EQ(brows, (Rows{1}));
}

TEST(column_typing) {
    CHECK_EQ(count_distinct_sorted(view(Doubles{})), 0u);
    // -0.0 and 0.0 count as one distinct value.
    CHECK_EQ(count_distinct_sorted(view(Doubles{-0.0, 0.0, 1.0})), 2u);
    CHECK_EQ(count_distinct_sorted(view(Ints{1, 1, 2, 3, 3})), 3u);
    // 5 x log2(rows), rounded to a whole number first
    CHECK_SAME(discrete_threshold(0), -kInf);
    CHECK_SAME(discrete_threshold(1), 0.0);
    CHECK_SAME(discrete_threshold(3), 10.0);     // log2 3 = 1.58
    CHECK_SAME(discrete_threshold(100), 35.0);   // 6.64
    CHECK_SAME(discrete_threshold(1000), 50.0);  // 9.97
}

int main() { return kernel_tests::run_tests(); }
