#pragma once
// Learning of the two numeric single-column kinds, ValueBounds and
// ValueProfile, from a column record and the training frame. The kinds'
// learn_constraints call these without shared columns; the single-column
// phase passes the columns it read and sorted once for the whole run.
//
// The fields are set in the order the kinds document, so a failure leaves
// the same fields set.
#include <pybind11/pybind11.h>

#include <functional>

#include "constraints/learning/training_columns.hpp"
#include "constraints/rules/stat_rule_object.hpp"

namespace drift::constraints {
namespace py = pybind11;

// columns := [column.name]; content["ranges"] := the numeric ranges of the
// column's non-null values, and learned, unless it has none.
void learn_value_bounds(StatRuleObject& rule, py::handle column, py::handle training_data,
                        TrainingColumns* columns = nullptr);

// columns := [column.name]; the column's non-null values trimmed by the
// quartiles stored in column.percentiles, then set_distribution(their best
// distribution, None when none fits); content["distribution"] := it, and
// learned, when one fits. A column without values sets nothing more.
void learn_value_profile(StatRuleObject& rule, py::handle column, py::handle training_data,
                         const std::function<void(py::object)>& set_distribution,
                         TrainingColumns* columns = nullptr);

}  // namespace drift::constraints
