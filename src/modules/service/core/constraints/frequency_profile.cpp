// FrequencyProfile: the categories a column took in training with their
// counts, and the check that flags payload values never seen there. Values and
// categories match by their text forms (str), so 1 and 1.0 differ.
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/column_learning.hpp"
#include "constraints/vocabulary/kind_json.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::FrequencyProfileObject;

PYBIND11_MODULE(frequency_profile, m) {
    m.doc() = "Frequency profile: the category counts of a categorical or discrete column.";
    // StatRuleObject's Python class is registered by the stat_rule module. It must be loaded
    // before the class below can name it as a base, since pybind11 needs a base type registered
    // before a derived one.
    py::module_::import("pandas");
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    py::class_<FrequencyProfileObject, constraints::StatRuleObject> cls(
        m, "FrequencyProfile", py::dynamic_attr(),
        "Single-column constraint: the categories of a column with their training counts; payload "
        "values whose text form matches no category violate.\n\n"
        "Of a stored constraint the check reads \"columns\" and the categories (keys) of the content's "
        "\"frequency_distribution\"; the counts and keys it does not know are carried as they stand "
        "and never judged.");
    // new_rule builds the base fields: a fresh uuid4 text id, empty columns, empty content and
    // learned set to False.
    drift::add_init(cls, "A new, unlearned frequency-profile constraint with a fresh id.",
                    &constraints::new_rule<FrequencyProfileObject>);
    // The learning reads only the column record's value_counts. The frame parameter is accepted
    // and dropped so the method keeps the two-argument signature shared with the other kinds.
    drift::add_method(
        cls, "learn_constraints",
        "Store `column.value_counts` as the map category -> count, categories ascending. "
        "`training_data` is not used.",
        [](FrequencyProfileObject& rule, py::object column, py::object /*training_data*/) {
            // Categories are stored ascending, so the stored map's order follows the categories,
            // not the counts order of value_counts, which is highest first.
            constraints::learn_frequency_profile(rule, column);
        },
        py::arg("column"), py::arg("training_data"));
    // own_check is instantiated per kind, so this check runs the frequency-profile test rather
    // than a generic one.
    drift::add_method(cls, "_check_violations",
                      "Flag the payload rows whose value's text form matches no learned category; mark them "
                      "in `result_df` and return the violation record, or {} when none violates.",
                      &constraints::own_check<FrequencyProfileObject>, py::arg("payload"), py::arg("result_df"));
    drift::add_method(cls, "to_json",
                      "The constraint JSON: name, id, kind, columns, content {\"frequency_distribution\": {...}}.",
                      &constraints::frequency_profile_json);
    // Restoring needs nothing beyond the base fields: the categories live in the shared `content`,
    // which base_from_json fills.
    drift::add_method(
        cls, "from_json", "Restore the constraint from its constraint JSON.",
        [](py::object self, py::object json_obj) { constraints::base_from_json(self, json_obj); },
        py::arg("json_obj"));
}
