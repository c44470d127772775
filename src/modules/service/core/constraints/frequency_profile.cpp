// FrequencyProfile: the categories a column took in training with their
// counts, and the check that flags payload values never seen there. Values and
// categories match by their text forms (str), so 1 and 1.0 differ.
#include <pybind11/pybind11.h>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/column_learning.hpp"
#include "constraints/vocabulary/kind_json.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::FrequencyProfileObject;

PYBIND11_MODULE(frequency_profile, m) {
    m.doc() = "Frequency profile: the category counts of a categorical or discrete column.";
    py::module_::import("pandas");
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    py::class_<FrequencyProfileObject, constraints::StatRuleObject>(
        m, "FrequencyProfile", py::dynamic_attr(),
        "Single-column constraint: the categories of a column with their training counts; payload "
        "values whose text form matches no category violate.\n\n"
        "Of a stored constraint the check reads \"columns\" and the categories (keys) of the content's "
        "\"frequency_distribution\"; the counts and keys it does not know are carried as they stand "
        "and never judged.")
        .def(py::init(&constraints::new_rule<FrequencyProfileObject>),
             "A new, unlearned frequency-profile constraint with a fresh id.")
        .def(
            "learn_constraints",
            [](FrequencyProfileObject& rule, py::object column, py::object /*training_data*/) {
                constraints::learn_frequency_profile(rule, column);
            },
            py::arg("column"), py::arg("training_data"),
            "Store `column.value_counts` as the map category -> count, categories ascending. "
            "`training_data` is not used.")
        .def("_check_violations", &constraints::own_check<FrequencyProfileObject>, py::arg("payload"),
             py::arg("result_df"),
             "Flag the payload rows whose value's text form matches no learned category; mark them "
             "in `result_df` and return the violation record, or {} when none violates.")
        .def("to_json", &constraints::frequency_profile_json,
             "The constraint JSON: name, id, kind, columns, content {\"frequency_distribution\": {...}}.")
        .def(
            "from_json", [](py::object self, py::object json_obj) { constraints::base_from_json(self, json_obj); },
            py::arg("json_obj"), "Restore the constraint from its constraint JSON.");
}
