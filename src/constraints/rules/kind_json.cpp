/*
 * Builds the constraint JSON envelope from a rule's fields and reads the base fields back through
 * StatRule.from_json.
 */
#include "constraints/rules/kind_json.hpp"

namespace drift::constraints {

py::dict constraint_json(const StatRuleObject& rule, py::object columns) {
    py::dict out;
    out["name"] = rule.name.attr("value");
    out["id"] = rule.id;
    out["kind"] = rule.kind.attr("value");
    out["columns"] = std::move(columns);
    out["content"] = rule.content;
    return out;
}

void base_from_json(py::handle self, py::handle json_obj) {
    // Goes through the Python class, so self is filled exactly as Python callers of
    // StatRule.from_json would fill it.
    py::module_::import("service.core.constraints.stat_rule").attr("StatRule").attr("from_json")(self, json_obj);
}

}  // namespace drift::constraints
