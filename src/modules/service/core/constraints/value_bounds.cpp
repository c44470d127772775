// ValueBounds: the value ranges in which a numeric column's training values
// cluster, and the check that flags payload values outside every buffered range.
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/column_learning.hpp"
#include "constraints/vocabulary/kind_json.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::ValueBoundsObject;

// The macro's name has to equal the extension's file name, value_bounds.
PYBIND11_MODULE(value_bounds, m) {
    m.doc() = "Value bounds: the value ranges of a numeric column.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    // Importing stat_rule registers StatRuleObject first; py::class_ below names it as the base
    // and fails if it is unknown.
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    // The class inherits the bound fields and check_violations from StatRule and overrides
    // learning, the kind's check and JSON.
    py::class_<ValueBoundsObject, constraints::StatRuleObject> cls(
        m, "ValueBounds", py::dynamic_attr(),
        "Single-column constraint: the value ranges of a numeric column, each widened by its buffer "
        "when payload values are tested.\n\n"
        "Of a stored constraint the check reads \"columns\" and the \"min\" and \"max\" of each record "
        "in the content's \"ranges\"; the rest (a range's \"count\", keys it does not know) is carried "
        "as it stands and never judged.");
    // The constructor comes from the shared new_rule template, so it starts as unlearned as the
    // base does.
    drift::add_init(cls, "A new, unlearned value-bounds constraint with a fresh id.",
                    &constraints::new_rule<ValueBoundsObject>);
    drift::add_method(
        cls, "learn_constraints",
        "Learn the numeric ranges of the column `column.name` of `training_data` (nulls dropped). "
        "A column without values leaves the constraint unlearned.",
        [](ValueBoundsObject& rule, py::object column, py::object training_data) {
            // When the column has no non-null values, constraint_learned stays False.
            constraints::learn_value_bounds(rule, column, training_data);
        },
        py::arg("column"), py::arg("training_data"));
    // This is reached through the base check_violations, after rows missing a value in the column
    // have been dropped.
    drift::add_method(cls, "_check_violations",
                      "Flag the payload rows whose value lies outside every buffered range; mark them in "
                      "`result_df` and return the violation record, or {} when none violates.",
                      &constraints::own_check<ValueBoundsObject>, py::arg("payload"), py::arg("result_df"));
    // The JSON comes from the fields; the ranges go out as stored in content.
    drift::add_method(cls, "to_json", "The constraint JSON: name, id, kind, columns, content {\"ranges\": [...]}.",
                      [](const ValueBoundsObject& rule) { return constraints::own_columns_json(rule); });
    // Unlike ValueProfile, this kind keeps no field beside content, so the base restore is enough.
    // It takes the Python object, so any dynamic attributes are visible to it.
    drift::add_method(
        cls, "from_json", "Restore the constraint from its constraint JSON.",
        [](py::object self, py::object json_obj) { constraints::base_from_json(self, json_obj); },
        py::arg("json_obj"));
}
