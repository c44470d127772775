#pragma once
// StatRule, the base of every constraint kind: its fields, its constructor,
// its check protocol, its JSON reading and the coded violation records. The
// class is registered once, by service.core.constraints.stat_rule; each kind
// module imports that module first and derives:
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

// StatRule.__preprocess: the payload without rows that miss a value in one of
// the constraint's columns.
py::object preprocess_payload(StatRuleObject& rule, py::object payload);

// StatRule.check_violations: a built-in kind's stored content judged first,
// then self.__preprocess, then self._check_violations on the rows left ({}
// when none is).
py::object check_rule_violations(py::object self, py::object payload, py::object result_df);

// StatRule.from_json: id, kind, columns, content, learned.
void stat_rule_from_json(StatRuleObject& rule, py::object json_obj);

// The same through the Python-visible StatRule.from_json(self, json_obj), as
// the kinds' own from_json start.
void base_from_json(py::handle self, py::handle json_obj);

// {"name": name.value, "id", "kind": kind.value, "columns": columns, "content": content}.
// `columns` is passed in: the pair kinds write [source, target] from their own fields.
py::dict constraint_json(const StatRuleObject& rule, py::object columns);

// StatRule.get_violation_info: {id: {name, code, parameters, columns,
// message}}, the message being the code's template filled by str.format.
py::dict violation_info(StatRuleObject& rule, py::object code, py::object parameters);

}  // namespace drift::constraints
