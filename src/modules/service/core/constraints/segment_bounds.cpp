// CategoricalValueBounds: per frequent category of a source column, the value
// ranges of a numeric target column; payload rows outside every buffered
// range of their category violate.
#include <pybind11/pybind11.h>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/pair_learning.hpp"
#include "constraints/rules/categorical_value_kind.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

struct CategoricalValueBoundsObject : constraints::CategoricalValueObject {};

py::object check_violations(CategoricalValueBoundsObject& rule, py::object payload, py::object result_df) {
    py::object self = constraints::self_of(rule);
    return constraints::run_own_check(
        self, rule.id, payload, result_df, [&](auto& columns, auto& present, auto& found) {
            constraints::check_categorical_value_bounds(columns, present, rule.columns, rule.content,
                                                        rule.source_column, rule.target_column, found);
        });
}

}  // namespace

PYBIND11_MODULE(segment_bounds, m) {
    m.doc() = "CategoricalValueBounds: value ranges of a numeric column per category of another.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    constraints::bind_categorical_value_kind<CategoricalValueBoundsObject>(
        m, "CategoricalValueBounds", "SEGMENT_BOUNDS",
        "Two-column constraint: for each frequent category of the source column, the value ranges of "
        "the numeric target column; payload rows outside all buffered ranges of their category violate.\n\n"
        "Of a stored constraint the check reads \"columns\", the content's \"source_column\" and "
        "\"target_column\", and the \"min\" and \"max\" of each range record in its \"ranges\" map; the "
        "rest (a range's \"count\", keys it does not know) is carried as it stands and never judged.")
        .def(
            "learn_constraints",
            [](CategoricalValueBoundsObject& rule, py::object source_column, py::object target_column,
               py::object training_data) {
                constraints::learn_categorical_value_bounds(constraints::self_of(rule), source_column, target_column,
                                                            training_data);
            },
            py::arg("source_column"), py::arg("target_column"), py::arg("training_data"),
            "Learn the target's value ranges for each source category holding at least 2% of the rows.")
        .def("_check_violations", &check_violations, py::arg("payload"), py::arg("result_df"),
             "Mark the payload rows outside every buffered range of their category; the violation "
             "record or an empty map.")
        .def(
            "from_json",
            [](CategoricalValueBoundsObject& rule, py::object json_obj) {
                constraints::categorical_value_from_json(rule, json_obj);
            },
            py::arg("json_obj"),
            "Restore the constraint from its constraint JSON, with both column names from the content.");
}
