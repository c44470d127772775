/*
 * Plain loops over raw row-major float64 buffers, with no Python objects involved. The range check
 * and the top-two gap each scan every value, and the label walk fills one slot per probability
 * column from rows whose top column is unambiguous.
 */
#include "accuracy/kernels/probability_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace drift::accuracy {

bool all_in_unit_interval(const double* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        // Written as a negated range test so that NaN, which fails every comparison, also fails
        // here.
        if (!(v >= 0.0 && v <= 1.0)) return false;
    }
    return true;
}

void top_two_gap(const double* probs, std::size_t rows, std::size_t cols, double* out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t r = 0; r < rows; ++r) {
        const double* row = probs + r * cols;
        double first = -std::numeric_limits<double>::infinity();
        double second = first;
        bool has_nan = false;
        for (std::size_t c = 0; c < cols; ++c) {
            const double v = row[c];
            if (std::isnan(v)) {
                has_nan = true;
                break;
            }
            // Using >= moves an equal top value into second. Example: [0.4, 0.4, 0.2] gives first
            // 0.4 and second 0.4, so the gap is 0. With a single column, second stays at
            // −infinity.
            if (v >= first) {
                second = first;
                first = v;
            } else if (v > second) {
                second = v;
            }
        }
        out[r] = has_nan ? nan : first - second;
    }
}

LabelSlots infer_label_slots(const double* probs, std::size_t rows, std::size_t cols,
                             const std::int64_t* codes, std::size_t n_slots) {
    LabelSlots res;
    res.slots.assign(n_slots, -1);
    res.rows.assign(n_slots, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        // Checked per row, so zero rows with zero columns still return Ok.
        if (cols == 0) {
            res.status = LabelSlots::Status::EmptyRow;
            return res;
        }
        const double* row = probs + r * cols;
        if (std::any_of(row, row + cols, [](double v) { return std::isnan(v); })) continue;
        const double top = *std::max_element(row, row + cols);
        std::size_t top_col = cols;
        std::size_t n_top = 0;
        for (std::size_t c = 0; c < cols; ++c) {
            if (row[c] == top) {
                if (n_top == 0) top_col = c;
                ++n_top;
            }
        }
        if (n_top != 1) continue;  // a shared top value says nothing about the column

        const std::int64_t code = codes[r];
        const bool placed = std::find(res.slots.begin(), res.slots.end(), code) != res.slots.end();
        if (!placed) {
            // The row's top column lies beyond the number of labels, so there is no slot for it.
            if (top_col >= n_slots) {
                res.status = LabelSlots::Status::ColumnOutOfRange;
                return res;
            }
            // A new code landing on a column another code already holds replaces that code there.
            res.slots[top_col] = code;
            res.rows[top_col] = r;
        }
        // Counted after each usable row; a walk that runs out of rows with two or more empty slots
        // returns fill_last false.
        const auto empty = std::count(res.slots.begin(), res.slots.end(), std::int64_t{-1});
        if (empty == 1) {
            res.fill_last = true;
            return res;
        }
    }
    return res;
}

}  // namespace drift::accuracy
