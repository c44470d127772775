// CategoricalValueProfile: per frequent category of a source column, the
// best-fitting distribution of a numeric target column; payload rows whose
// target value the distribution of their category does not cover violate.
#include <pybind11/pybind11.h>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/pair_learning.hpp"
#include "constraints/rules/categorical_value_kind.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

struct CategoricalValueProfileObject : constraints::CategoricalValueObject {};

py::object check_violations(CategoricalValueProfileObject& rule, py::object payload, py::object result_df) {
    py::object self = constraints::self_of(rule);
    return constraints::run_own_check(
        self, rule.id, payload, result_df, [&](auto& columns, auto& present, auto& found) {
            constraints::check_categorical_value_profile(columns, present, rule.columns, rule.content,
                                                         rule.source_column, rule.target_column, found);
        });
}

}  // namespace

PYBIND11_MODULE(segment_profile, m) {
    m.doc() = "CategoricalValueProfile: fitted distributions of a numeric column per category of another.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    constraints::bind_categorical_value_kind<CategoricalValueProfileObject>(
        m, "CategoricalValueProfile", "SEGMENT_PROFILE",
        "Two-column constraint: for each frequent category of the source column, the best-fitting "
        "distribution of the numeric target column; payload rows outside it violate.\n\n"
        "Of a stored constraint the check reads \"columns\", the content's \"source_column\" and "
        "\"target_column\", and of each record in its \"distribution\" map \"name\" and the \"loc\" and "
        "\"scale\" of its \"parameters\"; the rest (the \"p-value\", keys it does not know) is carried as it "
        "stands and never judged.")
        .def(
            "learn_constraints",
            [](CategoricalValueProfileObject& rule, py::object source_column, py::object target_column,
               py::object training_data) {
                constraints::learn_categorical_value_profile(constraints::self_of(rule), source_column, target_column,
                                                             training_data);
            },
            py::arg("source_column"), py::arg("target_column"), py::arg("training_data"),
            "Fit the target's distribution for each source category holding at least 2% of the rows, "
            "on the category's values trimmed by their own quartile fences.")
        .def("_check_violations", &check_violations, py::arg("payload"), py::arg("result_df"),
             "Mark the payload rows outside the distribution of their category; the violation record "
             "or an empty map.")
        .def(
            "from_json",
            [](CategoricalValueProfileObject& rule, py::object json_obj, py::object /*columns*/) {
                constraints::categorical_value_from_json(rule, json_obj);
            },
            py::arg("json_obj"), py::arg("columns") = py::dict(),
            "Restore the constraint from its constraint JSON; `columns` is accepted and ignored.");
}
