#pragma once
// Row kernels of the accuracy drift model: probability checks, the gap between
// the two top classes, and the walk that ties probability columns to labels.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace drift::accuracy {

// True when every value lies in [0, 1]; NaN fails.
bool all_in_unit_interval(const double* values, std::size_t n);

// Row-major rows x cols (cols >= 2): out[r] = largest minus second-largest
// value of row r, counting ties (equal top values give 0). A row holding NaN
// gives NaN, as sorting would put NaN last.
void top_two_gap(const double* probs, std::size_t rows, std::size_t cols, double* out);

// Outcome of the label walk over the rows of a probability matrix.
struct LabelSlots {
    enum class Status { Ok, EmptyRow, ColumnOutOfRange };
    Status status = Status::Ok;
    std::vector<std::int64_t> slots;  // code of the label placed per column; -1 = empty
    std::vector<std::size_t> rows;    // the row whose prediction was placed per column
    bool fill_last = false;           // stopped with exactly one slot left empty
};

// Walk the rows in order. A row with a single top column places its
// prediction code there unless that code already sits in a slot; the walk
// stops once exactly one slot is empty. Rows whose top value is shared (or
// that hold NaN) are skipped. Code -1 stands for a missing prediction and
// counts as equal to an empty slot.
LabelSlots infer_label_slots(const double* probs, std::size_t rows, std::size_t cols,
                             const std::int64_t* codes, std::size_t n_slots);

}  // namespace drift::accuracy
