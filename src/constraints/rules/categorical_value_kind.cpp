#include "constraints/rules/categorical_value_kind.hpp"

#include <stdexcept>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/learning/pair_learning.hpp"
#include "constraints/vocabulary/kind_json.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace drift::constraints {

namespace {

using LearnPair = void (*)(py::handle self, py::handle source_column, py::handle target_column,
                           py::handle training_data);

template <class Rule, LearnPair learn>
void register_kind(py::module_& m, const CategoricalKindDocs& docs, bool from_json_takes_columns) {
    py::class_<Rule, StatRuleObject> cls(m, docs.class_name, py::dynamic_attr(), docs.class_doc);
    cls.def(py::init(&new_rule<Rule>), "A new, unlearned constraint with a fresh id.")
        .def_readwrite("source_column", &Rule::source_column, "Name of the source column, or None.")
        .def_readwrite("target_column", &Rule::target_column, "Name of the target column, or None.")
        .def(
            "to_json", [](const Rule& rule) { return categorical_value_json(rule); },
            "The constraint JSON; \"columns\" is [source_column, target_column].")
        .def(
            "learn_constraints",
            [](Rule& rule, py::object source_column, py::object target_column, py::object training_data) {
                learn(self_of(rule), source_column, target_column, training_data);
            },
            py::arg("source_column"), py::arg("target_column"), py::arg("training_data"), docs.learn_doc)
        .def("_check_violations", &own_check<Rule>, py::arg("payload"), py::arg("result_df"), docs.check_doc);
    if (from_json_takes_columns) {
        cls.def(
            "from_json",
            [](Rule& rule, py::object json_obj, py::object /*columns*/) {
                categorical_value_from_json(self_of(rule), rule, json_obj);
            },
            py::arg("json_obj"), py::arg("columns") = py::dict(), docs.from_json_doc);
    } else {
        cls.def(
            "from_json",
            [](Rule& rule, py::object json_obj) { categorical_value_from_json(self_of(rule), rule, json_obj); },
            py::arg("json_obj"), docs.from_json_doc);
    }
}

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
            return register_kind<CategoricalValueBoundsObject, &learn_bounds>(m, docs, false);
        case BuiltinKind::CategoricalValueProfile:
            return register_kind<CategoricalValueProfileObject, &learn_profile>(m, docs, true);
        default: break;
    }
    throw std::logic_error("register_categorical_value_kind: not a categorical value kind");
}

}  // namespace drift::constraints
