/*
 * Registers either categorical value kind as a pybind11 class derived from StatRuleObject, with
 * the rule type and its learning function chosen as template arguments so both share one
 * registration body. register_categorical_value_kind picks the instantiation from the BuiltinKind;
 * learn_bounds and learn_profile only adapt the learning entry points to the LearnPair function
 * type. learn_constraints and from_json hand the shared helpers the rule's Python wrapper through
 * self_of, so subclasses and extra attributes stay visible to them.
 */
#include "constraints/rules/categorical_value_kind.hpp"

#include <stdexcept>

#include "common/py_class.hpp"
#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/pair_learning.hpp"
#include "constraints/vocabulary/kind_json.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace drift::constraints {

namespace {

using LearnPair = void (*)(py::handle self, py::handle source_column, py::handle target_column,
                           py::handle training_data);

// learn is a compile-time function pointer, so each instantiation calls its own learning directly.
template <class Rule, LearnPair learn>
void register_kind(py::module_& m, const CategoricalKindDocs& docs, bool from_json_takes_columns) {
    // py::dynamic_attr lets instances hold extra Python attributes, which self_of keeps since it
    // returns the existing wrapper.
    py::class_<Rule, StatRuleObject> cls(m, docs.class_name, py::dynamic_attr(), docs.class_doc);
    drift::add_init(cls, "A new, unlearned constraint with a fresh id.", &new_rule<Rule>);
    cls.def_readwrite("source_column", &Rule::source_column, "Name of the source column, or None.")
        .def_readwrite("target_column", &Rule::target_column, "Name of the target column, or None.");
    drift::add_method(cls, "to_json", "The constraint JSON; \"columns\" is [source_column, target_column].",
               [](const Rule& rule) { return categorical_value_json(rule); });
    drift::add_method(
        cls, "learn_constraints", docs.learn_doc,
        [](Rule& rule, py::object source_column, py::object target_column, py::object training_data) {
            // The three arguments are forwarded unchanged; learn receives the Python wrapper of
            // rule, not the C++ struct.
            learn(self_of(rule), source_column, target_column, training_data);
        },
        py::arg("source_column"), py::arg("target_column"), py::arg("training_data"));
    drift::add_method(cls, "_check_violations", docs.check_doc, &own_check<Rule>, py::arg("payload"),
                      py::arg("result_df"));
    // The flag changes only the Python signature of from_json; both branches read the JSON the
    // same way.
    if (from_json_takes_columns) {
        drift::add_method(
            cls, "from_json", docs.from_json_doc,
            [](Rule& rule, py::object json_obj, py::object /*columns*/) {
                categorical_value_from_json(self_of(rule), rule, json_obj);
            },
            py::arg("json_obj"), py::arg("columns") = py::dict());
    } else {
        drift::add_method(
            cls, "from_json", docs.from_json_doc,
            [](Rule& rule, py::object json_obj) { categorical_value_from_json(self_of(rule), rule, json_obj); },
            py::arg("json_obj"));
    }
}

// These wrappers give the learning calls the exact LearnPair signature, so they can be template
// arguments.
void learn_bounds(py::handle self, py::handle source_column, py::handle target_column, py::handle training_data) {
    learn_categorical_value_bounds(self, source_column, target_column, training_data);
}

void learn_profile(py::handle self, py::handle source_column, py::handle target_column, py::handle training_data) {
    learn_categorical_value_profile(self, source_column, target_column, training_data);
}

}  // namespace

void register_categorical_value_kind(py::module_& m, BuiltinKind kind, const CategoricalKindDocs& docs) {
    switch (kind) {
        case BuiltinKind::CategoricalValueBounds:
            // Bounds gets the one-argument from_json, profile the two-argument one.
            return register_kind<CategoricalValueBoundsObject, &learn_bounds>(m, docs, false);
        case BuiltinKind::CategoricalValueProfile:
            return register_kind<CategoricalValueProfileObject, &learn_profile>(m, docs, true);
        default: break;
    }
    // Reached for every other kind, BuiltinKind::None included.
    throw std::logic_error("register_categorical_value_kind: not a categorical value kind");
}

}  // namespace drift::constraints
