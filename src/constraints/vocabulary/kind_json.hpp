#pragma once
// Each built-in kind's constraint JSON and its reading back. Every reading
// starts with the Python-visible StatRule.from_json (base_from_json), then
// takes the kind's own fields from the restored content.
#include <pybind11/pybind11.h>

#include "constraints/vocabulary/kind_objects.hpp"

namespace drift::constraints {
namespace py = pybind11;

// The constraint JSON with the rule's own "columns" (ValueBounds,
// ValueProfile, PairFrequency).
py::dict own_columns_json(const StatRuleObject& rule);

// FrequencyProfile: categories whose JSON text is not their text form (True,
// inf) are written as their text forms, unless that text is a category of its
// own, so the check matches the same payload values before and after a trip
// through JSON. The constraint's own content is left as it is.
py::dict frequency_profile_json(const FrequencyProfileObject& rule);

// The categorical value kinds: "columns" is [source_column, target_column]
// from the fields.
py::dict categorical_value_json(const CategoricalValueObject& rule);

// ValueProfile: distribution := content.get("distribution").
void value_profile_from_json(ValueProfileObject& rule, py::object json_obj);

// PairFrequency: `json_obj` exactly a dict; then src_col_name, trgt_col_name
// and rare_combinations from the content.
void pair_frequency_from_json(PairFrequencyObject& rule, py::object json_obj);

// The categorical value kinds (`self` being the Python object of `rule`):
// both column names from the content.
void categorical_value_from_json(py::handle self, CategoricalValueObject& rule, py::object json_obj);

}  // namespace drift::constraints
