#pragma once
// Training columns read once for all the constraints that learn from them.
// A numeric column is read into its buffer and sorted once, keeping the rows
// of its values in ascending order: a constraint on a whole column takes the
// values in that order, one on a source category takes a stable partition
// of it (already ascending, no sort of its own). A source column is coded
// once by its categories.
//
// The learner keeps one TrainingColumns for a whole run, so that column
// typing, the column statistics and every constraint share the sorts; a
// kind learning on its own reads what it needs without one.
//
//   drift::constraints::TrainingColumns columns;
//   auto sorted = columns.sorted(training_data, name, training_data[name]);
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "constraints/learning/category_groups.hpp"

namespace drift::constraints {
namespace py = pybind11;

// A numeric column read once: its buffer (int64, or 64-bit floats: the
// frame's own numbers) and the rows of its present values, ascending by
// value, ties in row order.
struct SortedColumn {
    ColumnBuffer buffer;
    std::vector<std::uint32_t> ascending;
    // The values hold both -0.0 and 0.0, which the sort tells apart and
    // other sorts may order either way.
    bool both_zeros = false;
    // The present values ascending, kept by sort_column until released.
    std::vector<double> sorted_floats;
    std::vector<std::int64_t> sorted_ints;

    bool is_int() const { return buffer.kind == ColumnBuffer::Kind::Int; }
    std::size_t n_present() const { return ascending.size(); }
    std::span<const double> floats() const { return {buffer.floats(), buffer.size}; }
    std::span<const std::int64_t> ints() const { return {buffer.ints(), buffer.size}; }
    // The present values ascending: the kept ones, or gathered anew.
    std::vector<double> ascending_floats() const;
    std::vector<std::int64_t> ascending_ints() const;
    void release_sorted_values();
};

// The sorted column of `series`, its ascending values kept; nothing unless
// it holds integers (of an int64 range) or 64-bit floats and has fewer than
// 2^32 rows.
std::shared_ptr<SortedColumn> sort_column(py::handle series);

class TrainingColumns {
public:
    // The sorted column of training_data[name], `series` being that column
    // as the caller took it: the one kept for this frame and name, else
    // sorted now and kept. Nothing where sort_column gives nothing (also
    // kept, so such a column is looked at once).
    std::shared_ptr<const SortedColumn> sorted(py::handle training_data, py::handle name, py::handle series);
    // Keep `column` (of `size` rows, or nothing) as the sorted column of
    // training_data[name].
    void keep(py::handle training_data, py::handle name, std::shared_ptr<SortedColumn> column, std::size_t size);

    // The grouping of a source column record (its `name` and `value_counts`)
    // over `training_data`, made on first use (group_source).
    const SourceGrouping& source(py::handle training_data, py::handle record);

private:
    struct Numeric {
        py::object frame, name;
        std::shared_ptr<SortedColumn> column;
        std::size_t size = 0;
    };
    struct Source {
        py::object frame, record;
        std::shared_ptr<SourceGrouping> grouping;
    };
    Numeric* find(py::handle training_data, py::handle name);

    std::vector<Numeric> numeric_;
    std::vector<Source> sources_;
};

}  // namespace drift::constraints
