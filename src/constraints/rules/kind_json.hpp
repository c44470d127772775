#pragma once
// The constraint JSON envelope and the base reading, shared by the kinds.
#include <pybind11/pybind11.h>

#include "constraints/rules/stat_rule_object.hpp"

namespace drift::constraints {
namespace py = pybind11;

// {"name": name.value, "id", "kind": kind.value, "columns": columns, "content": content}.
// `columns` is passed in: the pair kinds write [source, target] from their own fields.
py::dict constraint_json(const StatRuleObject& rule, py::object columns);

// StatRule.from_json(self, json_obj): id, kind, columns, content, learned.
void base_from_json(py::handle self, py::handle json_obj);

}  // namespace drift::constraints
