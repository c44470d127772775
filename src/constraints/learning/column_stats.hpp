#pragma once
// The statistics of a DataColumn that the column module and the learner's
// typing phase both compute: the numeric summary from a column's present
// values ascending, and the value counts.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>

namespace drift::constraints {
namespace py = pybind11;

// The numeric fields of a DataColumn, as plain Python numbers: the sparse
// flag of the untrimmed quartiles, then min, max, mean, std, count_actual
// and the quartiles of the values within the quartile fences.
struct NumericStats {
    py::object sparse, min, max, mean, std, count_actual, percentiles;
};
NumericStats numeric_stats(std::span<const double> ascending);
NumericStats numeric_stats(std::span<const std::int64_t> ascending);

// Counts of the values `series` holds, highest first. A categorical element
// type also counts its unused categories (as 0); they are no values of the
// column.
py::object value_counts_of(py::handle series);

}  // namespace drift::constraints
