#pragma once
// What the three single-column kinds share: the constructor's base fields.
#include <pybind11/pybind11.h>

#include <memory>

#include "constraints/rules/stat_rule_object.hpp"

namespace drift::constraints {
namespace py = pybind11;

// A new rule with the base fields for ConstraintName.<name_member> and
// ConstraintKind.SINGLE_COLUMN: a fresh id, [], {}, not learned.
template <class Rule>
std::unique_ptr<Rule> new_single_column_rule(const char* name_member) {
    auto rule = std::make_unique<Rule>();
    py::module_ c = py::module_::import("service.core.constraints.constants");
    init_stat_rule(*rule, c.attr("ConstraintName").attr(name_member), c.attr("ConstraintKind").attr("SINGLE_COLUMN"));
    return rule;
}

}  // namespace drift::constraints
