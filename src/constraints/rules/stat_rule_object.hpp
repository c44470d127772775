#pragma once
// The C++ side of StatRule. The class is registered once, by
// service.core.constraints.stat_rule; each kind module imports that module
// first and derives: py::class_<Kind, drift::StatRuleObject>(m, "Kind", py::dynamic_attr()).
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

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

// The base constructor: name, a fresh uuid4 text id, kind, [], {}, False.
void init_stat_rule(StatRuleObject& rule, py::object name, py::object kind);

// The marking rule of a check: set result_df[constraint_id] to 1 in every row
// whose "scoring_id" equals the "scoring_id" of a violating payload row.
// `violating` holds one flag per row of payload_df.
void mark_violations(py::handle result_df, py::handle constraint_id, py::handle payload_df,
                     const std::vector<std::uint8_t>& violating);

}  // namespace drift::constraints
