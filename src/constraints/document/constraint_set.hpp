#pragma once
// StatRuleSet, the learned constraints of one dataset with its column
// records, written as and read back from the constraint-set document
// {"version", "columns", "constraints"}. The class is registered once, by
// service.core.constraints.entity.
#include <pybind11/pybind11.h>

#include <memory>

namespace drift::constraints {
namespace py = pybind11;

struct StatRuleSetObject {
    py::object version;
    py::object columns;      // dict: column name -> DataColumn, insertion-ordered
    py::object constraints;  // dict: constraint id -> constraint, insertion-ordered
};

// An empty set of document version "0.03".
std::unique_ptr<StatRuleSetObject> new_constraint_set();

// Store a column record under its name (in place if present).
void add_column(StatRuleSetObject& set, py::handle record);
// Store a constraint under its id when it is learned; an unlearned one is ignored.
void add_constraint(StatRuleSetObject& set, py::handle constraint);
// del map[key], KeyError when absent.
void delete_key(py::handle map, py::handle key);

// The constraints whose `kind` field is ConstraintKind.<member> itself
// (identity, not value), in set order.
py::list constraints_of_kind(const StatRuleSetObject& set, const char* member);

py::dict constraint_set_json(const StatRuleSetObject& set);

// Reads members by name and stores as it goes, so a failure keeps what was
// read before: each column record through DataColumn(name,
// ColumnType(dtype)).from_json, each constraint through the class of its
// ConstraintName and its from_json.
void constraint_set_from_json(StatRuleSetObject& set, py::object json_obj);

}  // namespace drift::constraints
