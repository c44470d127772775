// ValueBounds: the value ranges in which a numeric column's training values
// cluster, and the check that flags payload values outside every buffered range.
#include <pybind11/pybind11.h>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/column_learning.hpp"
#include "constraints/rules/kind_json.hpp"
#include "constraints/rules/single_column_kind.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

struct ValueBoundsObject : constraints::StatRuleObject {};

void learn_constraints(ValueBoundsObject& rule, py::object column, py::object training_data) {
    constraints::learn_value_bounds(rule, column, training_data);
}

py::object check(ValueBoundsObject& rule, py::object payload, py::object result_df) {
    py::object self = py::cast(&rule, py::return_value_policy::reference);
    return constraints::run_own_check(
        self, rule.id, payload, result_df, [&](auto& columns, auto& present, auto& found) {
            constraints::check_value_bounds(columns, present, rule.columns, rule.content, found);
        });
}

}  // namespace

PYBIND11_MODULE(value_bounds, m) {
    m.doc() = "Value bounds: the value ranges of a numeric column.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    py::class_<ValueBoundsObject, constraints::StatRuleObject>(
        m, "ValueBounds", py::dynamic_attr(),
        "Single-column constraint: the value ranges of a numeric column, each widened by its buffer "
        "when payload values are tested.\n\n"
        "Of a stored constraint the check reads \"columns\" and the \"min\" and \"max\" of each record "
        "in the content's \"ranges\"; the rest (a range's \"count\", keys it does not know) is carried "
        "as it stands and never judged.")
        .def(py::init([] { return constraints::new_single_column_rule<ValueBoundsObject>("VALUE_BOUNDS"); }),
             "A new, unlearned value-bounds constraint with a fresh id.")
        .def("learn_constraints", &learn_constraints, py::arg("column"), py::arg("training_data"),
             "Learn the numeric ranges of the column `column.name` of `training_data` (nulls dropped). "
             "A column without values leaves the constraint unlearned.")
        .def("_check_violations", &check, py::arg("payload"), py::arg("result_df"),
             "Flag the payload rows whose value lies outside every buffered range; mark them in "
             "`result_df` and return the violation record, or {} when none violates.")
        .def(
            "to_json", [](const ValueBoundsObject& rule) { return constraints::constraint_json(rule, rule.columns); },
            "The constraint JSON: name, id, kind, columns, content {\"ranges\": [...]}.")
        .def(
            "from_json", [](py::object self, py::object json_obj) { constraints::base_from_json(self, json_obj); },
            py::arg("json_obj"), "Restore the constraint from its constraint JSON.");
}
