// ValueProfile: the distribution that best describes a numeric column's
// training values, and the check that flags payload values it does not cover.
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/column_learning.hpp"
#include "constraints/vocabulary/kind_json.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::ValueProfileObject;

// The macro's name has to equal the extension's file name, value_profile.
PYBIND11_MODULE(value_profile, m) {
    m.doc() = "Value profile: the fitted distribution of a numeric column.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    // Importing stat_rule before the class below registers StatRuleObject, which py::class_ needs
    // as the base.
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    // The class adds a distribution field to the StatRule fields and overrides learning, the
    // kind's check and JSON.
    py::class_<ValueProfileObject, constraints::StatRuleObject> cls(
        m, "ValueProfile", py::dynamic_attr(),
        "Single-column constraint: the best-fitting distribution of a numeric column; payload values "
        "outside its interval violate.\n\n"
        "Of a stored constraint the check reads \"columns\" and, of the content's \"distribution\" "
        "record, \"name\" and the \"loc\" and \"scale\" of its \"parameters\"; the rest (the "
        "\"p-value\", keys it does not know) is carried as it stands and never judged.");
    // The shared new_rule template builds an unlearned rule, the same way the base does.
    drift::add_init(cls, "A new, unlearned value-profile constraint with a fresh id.",
                    &constraints::new_rule<ValueProfileObject>);
    // The field has three states: {} before learning, None when no fit passed and the fitted
    // record otherwise. Code reading it has to handle all three.
    cls.def_readwrite("distribution", &ValueProfileObject::distribution,
                      "The fitted distribution record; {} when new, None when learning found none.");
    drift::add_method(
        cls, "learn_constraints",
        "Fit the best distribution to the column's non-null training values, trimmed by the "
        "quartiles stored in `column.percentiles`.",
        [](ValueProfileObject& rule, py::object column, py::object training_data) {
            // The caller must set column.percentiles before learning, because the trimming reads
            // its quartiles from there.
            constraints::learn_value_profile(rule, column, training_data);
        },
        py::arg("column"), py::arg("training_data"));
    // The base check_violations reaches this after dropping rows that miss a value in the column.
    drift::add_method(cls, "_check_violations",
                      "Flag the payload rows outside the fitted distribution; mark them in `result_df` and "
                      "return the violation record, or {} when none violates.",
                      &constraints::own_check<ValueProfileObject>, py::arg("payload"), py::arg("result_df"));
    drift::add_method(cls, "to_json",
                      "The constraint JSON: name, id, kind, columns, content {\"distribution\": {...}}.",
                      [](const ValueProfileObject& rule) { return constraints::own_columns_json(rule); });
    // A kind-specific restore is needed because the field lives outside content. The function
    // refills it from the content so that both agree after loading.
    drift::add_method(cls, "from_json",
                      "Restore the constraint from its constraint JSON; `distribution` from its content.",
                      &constraints::value_profile_from_json, py::arg("json_obj"));
}
