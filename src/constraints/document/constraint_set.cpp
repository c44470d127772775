/*
 * Builds, fills and writes out a StatRuleSetObject whose columns and constraints are Python dicts
 * keyed by column name and constraint id. new_constraint_set starts an empty set, and add_column
 * and add_constraint store entries into it. constraint_set_json turns the dicts into the
 * version/columns/constraints document. constraint_set_from_json rebuilds entries through the same
 * adders, so a reloaded set also keeps only learned constraints.
 */
#include "constraints/document/constraint_set.hpp"

#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/vocabulary/lookups.hpp"

namespace drift::constraints {

std::unique_ptr<StatRuleSetObject> new_constraint_set() {
    auto set = std::make_unique<StatRuleSetObject>();
    set->version = py::str("0.03");
    set->columns = py::dict();
    set->constraints = py::dict();
    return set;
}

void add_column(StatRuleSetObject& set, py::handle record) { set.columns[record.attr("name")] = record; }

void add_constraint(StatRuleSetObject& set, py::handle constraint) {
    // Python truthiness decides, so any falsy constraint_learned skips the constraint; a repeated
    // id replaces the earlier entry but keeps its dict position.
    if (py::bool_(constraint.attr("constraint_learned"))) set.constraints[constraint.attr("id")] = constraint;
}

void delete_key(py::handle map, py::handle key) {
    if (PyObject_DelItem(map.ptr(), key.ptr()) != 0) throw py::error_already_set();
}

py::list constraints_of_kind(const StatRuleSetObject& set, const char* member) {
    py::object wanted = constraint_kind(member);
    py::list out;
    for (py::handle constraint : py::iter(set.constraints.attr("values")()))
        if (py::object(constraint.attr("kind")).is(wanted)) out.append(constraint);
    return out;
}

py::dict constraint_set_json(const StatRuleSetObject& set) {
    py::list columns, constraints;
    for (py::handle record : py::iter(set.columns.attr("values")())) columns.append(record.attr("to_json")());
    for (py::handle constraint : py::iter(set.constraints.attr("values")()))
        constraints.append(constraint.attr("to_json")());
    py::dict doc;
    doc["version"] = set.version;
    doc["columns"] = columns;
    doc["constraints"] = constraints;
    return doc;
}

void constraint_set_from_json(StatRuleSetObject& set, py::object json_obj) {
    py::object get = json_obj.attr("get");
    // get yields None when "version" is absent, so the set's version can become None.
    set.version = get("version");

    py::object column_type_of = constants().attr("ColumnType");
    py::object data_column = py::module_::import("service.core.constraints.column").attr("DataColumn");
    // A missing "columns" or "constraints" member iterates an empty list and adds nothing.
    for (py::handle entry : py::iter(get("columns", py::list()))) {
        py::object entry_get = entry.attr("get");
        py::object name = entry_get("name");
        py::object dtype = column_type_of(entry_get("dtype"));
        py::object record = data_column(name, dtype);
        record.attr("from_json")(entry);
        add_column(set, record);
    }

    py::object constraint_name_of = constants().attr("ConstraintName");
    for (py::handle entry : py::iter(get("constraints", py::list()))) {
        py::object member = constraint_name_of(entry.attr("get")("name"));
        // The class is built with no arguments; from_json then fills it from the entry.
        py::object constraint = builtin_kind_class_named(member)();
        constraint.attr("from_json")(entry);
        add_constraint(set, constraint);
    }
}

}  // namespace drift::constraints
