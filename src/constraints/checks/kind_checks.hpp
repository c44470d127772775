#pragma once
// The check of each built-in kind, written once (one file per kind, named
// after it) and run by both paths: the kind's own _check_violations
// (own_check, below), on a FrameColumns view of the frame it was given, and
// the manager's shared payload path (payload_check.hpp), on its
// PayloadColumnCache (payload_column_cache.hpp).
//
// Each check tests the rows in `present` that hold a value in the column it
// tests, and fills `found` with the violating rows, its message code and the
// violation record's parameters. The constraint's fields come in as the
// kind's own check reads them; nothing is validated here (stored_content.hpp
// judges stored content first).
#include <pybind11/pybind11.h>

#include "constraints/checks/payload_columns.hpp"
#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/vocabulary/check_fields.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace drift::constraints {
namespace py = pybind11;

// A kind's check. A check that fails part-way leaves in `found.rows` the rows
// it had found.
using KindCheck = void(PayloadColumns& payload, const Present& present, const CheckFields& fields,
                       Violations& found);

// ValueBounds: rows outside every buffered range of content["ranges"];
// parameters [columns[0], the buffered pairs].
KindCheck check_value_bounds;

// ValueProfile: rows outside the distribution content.get("distribution").
KindCheck check_value_profile;

// FrequencyProfile: rows whose value's text form is no key's text form in
// content["frequency_distribution"].
KindCheck check_frequency_profile;

// PairFrequency: rows holding a stored source value (column `source`) with
// one of its rare target values (column `target`).
KindCheck check_pair_frequency;

// CategoricalValueBounds: rows whose target value lies outside every buffered
// range of their category in content["ranges"].
KindCheck check_categorical_value_bounds;

// CategoricalValueProfile: rows whose target value lies outside the
// distribution of their category in content.get("distribution", {}).
KindCheck check_categorical_value_profile;

// The check of `kind` (not None).
void check_kind(BuiltinKind kind, PayloadColumns& payload, const Present& present, const CheckFields& fields,
                Violations& found);

// A kind's own _check_violations on the frame it was given: the kind's check
// runs on a FrameColumns view, the violating rows are marked in result_df[id]
// by the marking rule, and self.get_violation_info(code, parameters) is
// returned, or {} when no row violates. When the check fails, the rows it had
// found are marked before the error propagates.
py::object run_own_check(py::handle self, BuiltinKind kind, const CheckFields& fields, py::handle id,
                         py::handle payload, py::handle result_df);

template <class Rule>
py::object own_check(Rule& rule, py::object payload, py::object result_df) {
    return run_own_check(self_of(rule), Rule::kBuiltin, check_fields(rule), rule.id, payload, result_df);
}

}  // namespace drift::constraints
