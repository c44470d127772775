// The accuracy kernels on their own: the probability check, the gap between
// the two top classes and the walk that ties probability columns to labels.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "accuracy/kernels/probability_rows.hpp"
#include "check.hpp"

using namespace kernel_tests;
using namespace drift::accuracy;

namespace {

using Codes = std::vector<std::int64_t>;

}  // namespace

// Both ends count as inside, and so does -0.0, since it compares equal to 0. The smallest negative
// subnormal and the next double above 1 fall outside, NaN fails, and an empty span passes.
TEST(probabilities_in_the_unit_interval) {
    const struct {
        const char* label;
        Doubles values;
        bool inside;
    } cases[] = {
        {"ends included", {0.0, 0.5, 1.0}, true},
        {"negative zero", {-0.0}, true},
        {"just above 1", {0.5, 1.0000000000000002}, false},
        {"just below 0", {-5e-324}, false},
        {"NaN", {0.5, kNaN}, false},
        {"empty", {}, true},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        CHECK_EQ(all_in_unit_interval(c.values.data(), c.values.size()), c.inside);
    }
}

// Each row's gap is its largest value minus its second largest. The first row gives 0.75 - 0.125 =
// 0.625, a top shared by two columns gives 0, and a row holding a NaN gives NaN.
TEST(gap_between_the_two_top_classes) {
    // Row-major rows of three columns.
    const Doubles probs{
        0.125, 0.75, 0.125,  // 0.75 - 0.125
        0.5, 0.25, 0.25,     // first column on top
        0.375, 0.375, 0.25,  // a shared top: 0
        0.25, kNaN, 0.75,    // NaN
        0.0, 0.0, 1.0,       // top last
    };
    Doubles gap(5);
    // The arguments are 5 rows of 3 columns, with one gap written per row.
    top_two_gap(probs.data(), 5, 3, gap.data());
    CHECK_SAME(gap[0], 0.625);
    CHECK_SAME(gap[1], 0.25);
    CHECK_SAME(gap[2], 0.0);
    CHECK(std::isnan(gap[3]));
    CHECK_SAME(gap[4], 1.0);
}

// slots[c] is the code placed on column c, or -1 if none, and rows[c] is the row that placed it,
// or 0 if none. In the third case, row 0 puts code 2 on column 1. Row 1's top column 0 would take
// code 2 again, so it places nothing. Row 2 then puts code 4 on column 0. Across these cases,
// fill_last is true exactly when one slot is left at -1.
TEST(label_walk_places_each_prediction_once) {
    const struct {
        const char* label;
        Doubles probs;  // row-major, `cols` columns
        std::size_t cols;
        Codes codes;  // one prediction code per row; -1 is a missing prediction
        std::size_t n_slots;
        LabelSlots::Status status;
        Codes slots;
        std::vector<std::size_t> rows;
        bool fill_last;
    } cases[] = {
        {"one row decides two columns", {0.9, 0.1}, 2, {5}, 2, LabelSlots::Status::Ok, {5, -1}, {0, 0}, true},
        {"a shared top is skipped", {0.5, 0.5, 0.2, 0.8}, 2, {1, 7}, 2, LabelSlots::Status::Ok, {-1, 7}, {0, 1}, true},
        {"a placed code is not placed again",
         {0.1, 0.8, 0.1, 0.7, 0.2, 0.1, 0.6, 0.3, 0.1},
         3,
         {2, 2, 4},
         3,
         LabelSlots::Status::Ok,
         {4, 2, -1},
         {2, 0, 0},
         true},
        {"NaN rows and missing predictions place nothing",
         {kNaN, 0.9, 0.1, 0.9, 0.1, 0.0, 0.2, 0.7, 0.1},
         3,
         {3, -1, 6},
         3,
         LabelSlots::Status::Ok,
         {-1, 6, -1},
         {0, 2, 0},
         false},
        {"no decision", {0.5, 0.5}, 2, {1}, 2, LabelSlots::Status::Ok, {-1, -1}, {0, 0}, false},
        {"more columns than labels", {0.1, 0.9}, 2, {3}, 1, LabelSlots::Status::ColumnOutOfRange, {-1}, {0}, false},
        {"rows without columns", {}, 0, {3}, 2, LabelSlots::Status::EmptyRow, {-1, -1}, {0, 0}, false},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        // Rows are counted from the codes, so probs must hold n_rows * cols values. The empty-row
        // case passes no probabilities with cols 0.
        const std::size_t n_rows = c.codes.size();
        const LabelSlots got = infer_label_slots(c.probs.data(), n_rows, c.cols, c.codes.data(), c.n_slots);
        CHECK(got.status == c.status);
        CHECK_EQ(got.slots, c.slots);
        CHECK_EQ(got.rows, c.rows);
        CHECK_EQ(got.fill_last, c.fill_last);
    }
}

// The process exit status is whatever run_tests returns.
int main() { return kernel_tests::run_tests(); }
