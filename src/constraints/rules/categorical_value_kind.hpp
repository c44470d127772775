#pragma once
// What the two categorical value kinds (CategoricalValueBounds,
// CategoricalValueProfile) share: the source and target column fields, the
// constructor, the JSON form and reading.
//
// Methods take the typed instance, so calling one through the class on an
// object of another class fails with pybind11's TypeError before any work.
#include <pybind11/pybind11.h>

#include <memory>

#include "constraints/rules/kind_json.hpp"
#include "constraints/rules/stat_rule_object.hpp"

namespace drift::constraints {
namespace py = pybind11;

struct CategoricalValueObject : StatRuleObject {
    py::object source_column;
    py::object target_column;
};

// The Python object of `rule` (its own wrapper, so subclasses and extra
// attributes are kept).
template <class Rule>
py::object self_of(Rule& rule) {
    return py::cast(&rule, py::return_value_policy::reference);
}

// StatRule.from_json, then both column names from the restored content.
template <class Rule>
void categorical_value_from_json(Rule& rule, py::handle json_obj) {
    base_from_json(self_of(rule), json_obj);
    py::object get = rule.content.attr("get");
    rule.source_column = get("source_column");
    rule.target_column = get("target_column");
}

// The class with its constructor (base fields for ConstraintName.<name_member>
// and TWO_COLUMN, both names None), the two name fields and to_json, whose
// "columns" is [source_column, target_column] from the fields.
template <class Rule>
py::class_<Rule, StatRuleObject> bind_categorical_value_kind(py::module_& m, const char* class_name,
                                                              const char* name_member, const char* doc) {
    static_assert(std::is_base_of_v<CategoricalValueObject, Rule>);
    py::class_<Rule, StatRuleObject> cls(m, class_name, py::dynamic_attr(), doc);
    cls.def(py::init([name_member] {
                auto rule = std::make_unique<Rule>();
                py::module_ c = py::module_::import("service.core.constraints.constants");
                init_stat_rule(*rule, c.attr("ConstraintName").attr(name_member),
                               c.attr("ConstraintKind").attr("TWO_COLUMN"));
                rule->source_column = py::none();
                rule->target_column = py::none();
                rule->content = py::dict();
                return rule;
            }),
            "A new, unlearned constraint with a fresh id.")
        .def_readwrite("source_column", &Rule::source_column, "Name of the source column, or None.")
        .def_readwrite("target_column", &Rule::target_column, "Name of the target column, or None.")
        .def(
            "to_json",
            [](const Rule& rule) {
                py::list columns;
                columns.append(rule.source_column);
                columns.append(rule.target_column);
                return constraint_json(rule, columns);
            },
            "The constraint JSON; \"columns\" is [source_column, target_column].");
    return cls;
}

}  // namespace drift::constraints
