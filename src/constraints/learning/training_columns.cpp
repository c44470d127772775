/*
 * Reads numeric training columns into buffers, sorts the rows of their present values once, and
 * caches those sorts and the source groupings so that later callers reuse them. sort_column
 * accepts only int or float64 columns. It marks NaNs the buffer did not flag as missing, sorts the
 * remaining rows by value, and records whether both -0.0 and 0.0 occur. sorted() looks up an entry
 * by frame identity, name and length, sorts on a miss, then drops the kept values and stores the
 * result through keep. The ascending_* methods return the kept values, or rebuild them from the
 * buffer through the row order.
 */
#include "constraints/learning/training_columns.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <limits>
#include <string>

#include "common/py_float_width.hpp"
#include "common/kernels/sort.hpp"
#include "common/py_ops.hpp"

namespace drift::constraints {

namespace {

// A NaN that the frame does not count as missing is taken as missing here,
// as the statistics take it, so that the mask and the order agree.
template <class T>
void sort_present(SortedColumn& column, std::span<const T> values, std::vector<T>& sorted) {
    auto& missing = column.buffer.missing;
    // n_missing may still grow by NaNs in the loop below, so this count is only an upper bound on
    // the present values and the reserve is always large enough.
    sorted.reserve(values.size() - column.buffer.n_missing);
    column.ascending.reserve(values.size() - column.buffer.n_missing);
    for (std::size_t r = 0; r < values.size(); ++r) {
        if constexpr (std::is_floating_point_v<T>) {
            if (!missing[r] && std::isnan(values[r])) {
                missing[r] = 1;
                ++column.buffer.n_missing;
            }
        }
        if (missing[r]) continue;
        sorted.push_back(values[r]);
        column.ascending.push_back(static_cast<std::uint32_t>(r));
    }
    // Values and rows are pushed in step, so the two vectors stay paired element by element while
    // sort_with_rows reorders them.
    sort_with_rows(sorted, column.ascending);
}

template <class T>
std::vector<T> gather(std::span<const T> values, const std::vector<std::uint32_t>& rows) {
    std::vector<T> out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = values[rows[i]];
    return out;
}

}  // namespace

std::vector<double> SortedColumn::ascending_floats() const {
    // After release the kept vector is empty, so it only matches when nothing is present, and
    // returning the empty vector is then still correct.
    if (sorted_floats.size() == ascending.size()) return sorted_floats;
    return gather(floats(), ascending);
}

std::vector<std::int64_t> SortedColumn::ascending_ints() const {
    if (sorted_ints.size() == ascending.size()) return sorted_ints;
    return gather(ints(), ascending);
}

void SortedColumn::release_sorted_values() {
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<double>().swap(sorted_floats);
    std::vector<std::int64_t>().swap(sorted_ints);
}

std::shared_ptr<SortedColumn> sort_column(py::handle series) {
    // Row numbers are stored as uint32_t, so longer columns are refused.
    if (py::len(series) >= std::numeric_limits<std::uint32_t>::max()) return nullptr;
    // Other element types are not read at all.
    const std::string kind = py::str(series.attr("dtype").attr("kind"));
    if (kind != "i" && kind != "u" && !(kind == "f" && holds_float64(series))) return nullptr;
    auto column = std::make_shared<SortedColumn>();
    column->buffer = column_buffer(series);
    if (column->buffer.kind == ColumnBuffer::Kind::Int) {
        sort_present(*column, column->ints(), column->sorted_ints);
    } else if (column->buffer.kind == ColumnBuffer::Kind::Float) {
        sort_present(*column, column->floats(), column->sorted_floats);
        // Zeros sit together, -0.0 first.
        const auto& ascending = column->sorted_floats;
        // For [-1.0, -0.0, 0.0, 2.0], lower_bound lands on -0.0 (sign set) and upper_bound minus
        // one on 0.0 (sign clear), so both_zeros is true; with only -0.0 present the signs match
        // and it is false.
        const auto zero = std::lower_bound(ascending.begin(), ascending.end(), 0.0);
        column->both_zeros = zero != ascending.end() && *zero == 0.0 && std::signbit(*zero) &&
                             std::signbit(*zero) != std::signbit(*(std::upper_bound(zero, ascending.end(), 0.0) - 1));
    } else {
        return nullptr;
    }
    return column;
}

TrainingColumns::Numeric* TrainingColumns::find(py::handle training_data, py::handle name) {
    for (auto& entry : numeric_)
        if (entry.frame.is(training_data) && same_or_equal(entry.name, name)) return &entry;
    return nullptr;
}

std::shared_ptr<const SortedColumn> TrainingColumns::sorted(py::handle training_data, py::handle name,
                                                           py::handle series) {
    const auto size = static_cast<std::size_t>(py::len(series));
    // The column the caller took must still be as long as the one read.
    if (Numeric* entry = find(training_data, name); entry && entry->size == size) return entry->column;
    std::shared_ptr<SortedColumn> column = sort_column(series);
    if (column) column->release_sorted_values();
    // A null result is kept too, so a column sort_column refuses is only read once.
    keep(training_data, name, column, size);
    return column;
}

void TrainingColumns::keep(py::handle training_data, py::handle name, std::shared_ptr<SortedColumn> column,
                           std::size_t size) {
    if (Numeric* entry = find(training_data, name)) {
        entry->column = std::move(column);
        entry->size = size;
        return;
    }
    // Holding references keeps frame and name alive, so an `is` match can never hit a freed object
    // whose address was reused.
    numeric_.push_back({py::reinterpret_borrow<py::object>(training_data), py::reinterpret_borrow<py::object>(name),
                        std::move(column), size});
}

const SourceGrouping& TrainingColumns::source(py::handle training_data, py::handle record) {
    for (const auto& entry : sources_)
        if (entry.frame.is(training_data) && entry.record.is(record)) return *entry.grouping;
    // Held through shared_ptr so the returned reference survives sources_ reallocating.
    auto grouping = std::make_shared<SourceGrouping>(group_source(training_data, record));
    sources_.push_back({py::reinterpret_borrow<py::object>(training_data),
                        py::reinterpret_borrow<py::object>(record), grouping});
    return *grouping;
}

}  // namespace drift::constraints
