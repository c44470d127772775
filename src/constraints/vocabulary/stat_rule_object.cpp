#include "constraints/vocabulary/stat_rule_object.hpp"

#include <utility>

namespace drift::constraints {

void init_stat_rule(StatRuleObject& rule, py::object name, py::object kind) {
    rule.name = std::move(name);
    // A fresh uuid4 as str gives each new rule its own id.
    rule.id = py::str(py::module_::import("uuid").attr("uuid4")());
    rule.kind = std::move(kind);
    rule.columns = py::list();
    rule.content = py::dict();
    rule.constraint_learned = py::bool_(false);
}

void base_from_json(py::handle self, py::handle json_obj) {
    // StatRule is looked up at each call, and `self` is passed explicitly as the first argument to
    // from_json.
    py::module_::import("service.core.constraints.stat_rule").attr("StatRule").attr("from_json")(self, json_obj);
}

py::dict constraint_json(const StatRuleObject& rule, py::object columns) {
    py::dict out;
    // The name and kind are written as their enum .value rather than as the members, which json
    // cannot write as they are.
    out["name"] = rule.name.attr("value");
    out["id"] = rule.id;
    out["kind"] = rule.kind.attr("value");
    out["columns"] = std::move(columns);
    out["content"] = rule.content;
    return out;
}

}  // namespace drift::constraints
