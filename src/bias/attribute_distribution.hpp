#pragma once
// FairnessHelpers' distribution records: per correlated attribute of a
// majority or minority group, the rows of each stored value or bin per class
// label. Each takes the class first.
#include <pybind11/pybind11.h>

namespace drift::bias {
namespace py = pybind11;

// One record for the rows of `df` whose label matches `label` (a list is an
// inclusive [lo, hi] range), or None when no row matches.
py::object get_attr_value_disribution(py::object cls, py::object df, py::object attr_value, py::object label,
                                      py::object label_column, py::object is_favourable,
                                      py::object total_rows_percent);

// The records of one group, computed on row positions. A value's records are
// built natively while the class still uses `own_record_builder` (the function
// its get_attr_value_disribution wraps), and by the override otherwise, which
// then gets the value's rows as a frame.
py::object compute_correlated_attr_distribution(py::object cls, py::object own_record_builder, py::object data,
                                                py::object fairness_configuration, py::object inputs,
                                                py::object fairness_attribute, py::object maj_min,
                                                py::object is_majority);

}  // namespace drift::bias
