#pragma once
// Learning of the single-column kinds from a column record and the training
// frame. The numeric kinds' learn_constraints call these without shared
// columns; the single-column phase passes the columns it read and sorted once
// for the whole run.
//
// The fields are set in the order the kinds document, so a failure leaves
// the same fields set.
#include <pybind11/pybind11.h>

#include "constraints/learning/training_columns.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace drift::constraints {
namespace py = pybind11;

// columns := [column.name]; content["ranges"] := the numeric ranges of the
// column's non-null values, and learned, unless it has none.
void learn_value_bounds(ValueBoundsObject& rule, py::handle column, py::handle training_data,
                        TrainingColumns* columns = nullptr);

// columns := [column.name]; the column's non-null values trimmed by the
// quartiles stored in column.percentiles, then distribution := their best
// distribution (None when none fits); content["distribution"] := it, and
// learned, when one fits. A column without values sets nothing more.
void learn_value_profile(ValueProfileObject& rule, py::handle column, py::handle training_data,
                         TrainingColumns* columns = nullptr);

// columns := [column.name]; content["frequency_distribution"] :=
// column.value_counts (pairs, a dict or a series) as the map category ->
// count, categories ascending by Python's ordering (categories that do not
// compare raise its TypeError), numpy scalars as plain values; learned.
void learn_frequency_profile(FrequencyProfileObject& rule, py::handle column);

}  // namespace drift::constraints
