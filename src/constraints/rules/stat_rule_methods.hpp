#pragma once
// StatRule's own methods: its check protocol, its JSON reading and the coded
// violation records. Its fields, constructor and base JSON are the kinds'
// shared vocabulary (vocabulary/stat_rule_object.hpp).
#include <pybind11/pybind11.h>

#include "constraints/vocabulary/stat_rule_object.hpp"

namespace drift::constraints {
namespace py = pybind11;

// StatRule.__preprocess: the payload without rows that miss a value in one of
// the constraint's columns.
py::object preprocess_payload(StatRuleObject& rule, py::object payload);

// StatRule.check_violations: a built-in kind's stored content judged first,
// then self.__preprocess, then self._check_violations on the rows left ({}
// when none is).
py::object check_rule_violations(py::object self, py::object payload, py::object result_df);

// StatRule.from_json: id, kind, columns, content, learned.
void stat_rule_from_json(StatRuleObject& rule, py::object json_obj);

// StatRule.get_violation_info: {id: {name, code, parameters, columns,
// message}}, the message being the code's template filled by str.format.
py::dict violation_info(StatRuleObject& rule, py::object code, py::object parameters);

}  // namespace drift::constraints
