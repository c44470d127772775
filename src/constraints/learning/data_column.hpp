#pragma once
// DataColumn, the statistics record of one feature column: its fields, the
// statistics it computes from the training frame and its column JSON. The
// class is registered once, by service.core.constraints.column.
#include <pybind11/pybind11.h>

#include <memory>

#include "constraints/learning/column_stats.hpp"

namespace drift::constraints {
namespace py = pybind11;

// Fields hold a null handle while absent; reading one then raises
// AttributeError as a plain Python attribute would (present_field).
struct DataColumnObject {
    py::object name, dtype, sparse;
    py::object count, value_counts, percentiles, min, max, mean, std, count_actual;
};

// A record of `name` (exactly a str, or None: TypeError naming "name") and
// `dtype`, not sparse and not yet filled.
std::unique_ptr<DataColumnObject> new_data_column(py::object name, py::object dtype);

// `field` (a field of `column`) when it is set; else AttributeError for the
// attribute `attr`, naming the type of the Python instance holding `column`.
const py::object& present_field(const DataColumnObject& column, const py::object& field, const char* attr);

// sparse, min, max, mean, std, count_actual and percentiles from `stats`.
void set_numeric_fields(DataColumnObject& column, NumericStats stats);

// DataColumn.compute_stats: the row count, then the numeric summary for
// numeric types and the value counts for categorical and discrete types.
void compute_stats(DataColumnObject& column, py::object training_data);

// DataColumn.set_numeric_stats: the numeric summary of the training column.
// Integer and 64-bit float columns are summarised natively; other element
// types take the same steps through numpy and util.
void set_numeric_stats(DataColumnObject& column, py::object training_data);

// The column JSON: name, dtype, count, sparse, and the numeric summary of a
// numeric type.
py::dict data_column_json(const DataColumnObject& column);

// Fill count, sparse and the numeric summary from a column JSON; a missing
// sparse flag is taken from the percentiles.
void data_column_from_json(DataColumnObject& column, py::object json_obj);

}  // namespace drift::constraints
