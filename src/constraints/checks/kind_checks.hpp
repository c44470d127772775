#pragma once
// The check of each built-in kind, written once (one file per kind, named
// after it) and run by both paths: the kind's own check_violations, on a
// FrameColumns view of the frame it was given, and the manager's shared
// payload path, on its PayloadColumnCache (payload_column_cache.hpp).
//
// Each check tests the rows in `present` that hold a value in the column it
// tests, and fills `found` with the violating rows, its message code and the
// violation record's parameters. The constraint's fields come in as the
// kind's own check reads them; nothing is validated here (stored_content.hpp
// judges stored content first).
#include <pybind11/pybind11.h>

#include "constraints/payload/payload_columns.hpp"

namespace drift::constraints {
namespace py = pybind11;

// ValueBounds: rows outside every buffered range of content["ranges"];
// parameters [columns[0], the buffered pairs].
void check_value_bounds(PayloadColumns& payload, const Present& present, py::handle columns, py::handle content,
                        Violations& found);

// ValueProfile: rows outside the distribution content.get("distribution").
void check_value_profile(PayloadColumns& payload, const Present& present, py::handle columns, py::handle content,
                         Violations& found);

// FrequencyProfile: rows whose value's text form is no key's text form in
// content["frequency_distribution"].
void check_frequency_profile(PayloadColumns& payload, const Present& present, py::handle columns,
                             py::handle content, Violations& found);

// PairFrequency: rows holding a stored source value (column `source`) with
// one of its rare target values (column `target`).
void check_pair_frequency(PayloadColumns& payload, const Present& present, py::handle columns,
                          py::handle rare_combinations, py::handle source, py::handle target, Violations& found);

// CategoricalValueBounds: rows whose target value lies outside every buffered
// range of their category in content["ranges"].
void check_categorical_value_bounds(PayloadColumns& payload, const Present& present, py::handle columns,
                                    py::handle content, py::handle source, py::handle target, Violations& found);

// CategoricalValueProfile: rows whose target value lies outside the
// distribution of their category in content.get("distribution", {}).
void check_categorical_value_profile(PayloadColumns& payload, const Present& present, py::handle columns,
                                     py::handle content, py::handle source, py::handle target, Violations& found);

}  // namespace drift::constraints
