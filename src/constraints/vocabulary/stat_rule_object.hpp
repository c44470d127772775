#pragma once
// StatRule's fields, shared by every constraint kind: the object each kind's
// class derives from, the base constructor and the base JSON, which the
// kinds' own JSON builds on. StatRule's methods are in rules/stat_rule_methods.hpp.
// The class is registered once, by service.core.constraints.stat_rule; each
// kind module imports that module first and derives:
//   py::class_<Kind, drift::constraints::StatRuleObject>(m, "Kind", py::dynamic_attr()).
#include <pybind11/pybind11.h>

namespace drift::constraints {
namespace py = pybind11;

struct StatRuleObject {
    py::object name;
    py::object id;
    py::object kind;
    py::object columns;
    py::object content;
    py::object constraint_learned;
};

// The Python object of `rule` (its own wrapper, so subclasses and extra
// attributes are kept).
template <class Rule>
py::object self_of(Rule& rule) {
    return py::cast(&rule, py::return_value_policy::reference);
}

// The base constructor: name, a fresh uuid4 text id, kind, [], {}, False.
void init_stat_rule(StatRuleObject& rule, py::object name, py::object kind);

// The Python-visible StatRule.from_json(self, json_obj), as the kinds' own
// from_json start.
void base_from_json(py::handle self, py::handle json_obj);

// {"name": name.value, "id", "kind": kind.value, "columns": columns, "content": content}.
// `columns` is passed in: the pair kinds write [source, target] from their own fields.
py::dict constraint_json(const StatRuleObject& rule, py::object columns);

}  // namespace drift::constraints
