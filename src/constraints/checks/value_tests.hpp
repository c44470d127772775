#pragma once
// Payload-column tests shared by the constraint kinds. Each test takes a column
// buffer and a list of row positions and narrows the list to the rows that
// fail it (outside every range, outside the distribution, unknown category).
// Start from the tested rows of a whole column, or from the positions of one
// category's rows; the survivors are the violating rows, which a check's
// caller marks (row_marking.hpp).
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "common/py_column_buffer.hpp"

namespace drift::constraints {
namespace py = pybind11;

// The module lookups behind the range and distribution tests, made once by a
// caller that runs the tests for many columns or categories.
struct OutlierTests {
    py::object range_buffer_constant;  // util.RANGE_BUFFER_CONSTANT
    py::object is_min_max_outlier;
    py::object is_distribution_outlier;
    static OutlierTests load();
};

// Buffered range test: for each numeric range record {"min", "max", ...} of
// `ranges` in stored order, drop from `rows` the rows inside its buffered
// range (util.is_min_max_outlier false); stops once no row is left, so a value
// meets the ranges only until one accepts it. An empty `ranges` keeps every
// row. A record without "min" or "max" raises KeyError for that key. Plain
// numbers are tested natively; other values or bounds go through
// util.is_min_max_outlier, so they get its result or its exception.
void keep_range_outliers(const OutlierTests& tests, const ColumnBuffer& col, py::handle ranges,
                         std::vector<std::size_t>& rows);

// The buffered pairs of `ranges` for the violation message: a list of
// (low, high) tuples of plain numbers (util.get_primitive_value).
py::list buffered_pairs(py::handle ranges);

// Distribution outlier test against a fitted distribution record
// {"name", "parameters": {"loc", "scale"}, ...}: keep the rows for which
// util.is_distribution_outlier is true ("beta" keeps none). The record is read
// by distribution_test (distribution_fit.hpp), so its faults raise what the single-value test
// raises, and only when `rows` is not empty.
void keep_distribution_outliers(const OutlierTests& tests, const ColumnBuffer& col, py::handle distribution,
                                std::vector<std::size_t>& rows);

// Text-form membership test: keep the rows whose value's text form (Python's
// str) is not the text form of any key of `frequency_distribution`. The map
// must be exactly a dict (TypeError naming "frequency_distribution"); None
// raises AttributeError for "keys". Raises only when `rows` is not empty.
void keep_unknown_categories(const ColumnBuffer& col, py::handle frequency_distribution,
                             std::vector<std::size_t>& rows);

}  // namespace drift::constraints
