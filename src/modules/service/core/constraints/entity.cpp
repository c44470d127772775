// StatRuleSet: the learned constraints of one dataset with its column records,
// written as and read back from the constraint-set document.
#include <pybind11/pybind11.h>

#include "constraints/document/constraint_set.hpp"
#include "constraints/vocabulary/builtin_kinds.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::StatRuleSetObject;

PYBIND11_MODULE(entity, m) {
    m.doc() = "The constraint set and its JSON document.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    constraints::import_builtin_kinds();

    py::class_<StatRuleSetObject>(m, "StatRuleSet", py::dynamic_attr(),
                                  "The learned constraints of one dataset and the records of its columns, "
                                  "both in insertion order.")
        .def(py::init(&constraints::new_constraint_set), "An empty set of document version \"0.03\".")
        .def_readwrite("version", &StatRuleSetObject::version,
                       "Document version: \"0.03\", or what a document read into the set held.")
        .def_readwrite("columns", &StatRuleSetObject::columns, "Column records by column name, in insertion order.")
        .def_readwrite("constraints", &StatRuleSetObject::constraints,
                       "Learned constraints by id, in insertion order.")
        .def("add_cl", &constraints::add_column, py::arg("cl"),
             "Store a column record under its name (in place if present).")
        .def("del_cl", [](StatRuleSetObject& set, py::object name) { constraints::delete_key(set.columns, name); },
             py::arg("name"), "Remove the column record `name`; KeyError when absent.")
        .def("add_ctr", &constraints::add_constraint, py::arg("ct"),
             "Store a constraint under its id when it is learned; an unlearned one is ignored.")
        .def("del_ctr", [](StatRuleSetObject& set, py::object id) { constraints::delete_key(set.constraints, id); },
             py::arg("id"), "Remove the constraint `id`; KeyError when absent.")
        .def("single_column_constraints",
             [](const StatRuleSetObject& set) { return constraints::constraints_of_kind(set, "SINGLE_COLUMN"); },
             "The single-column constraints, in set order.")
        .def("two_column_constraints",
             [](const StatRuleSetObject& set) { return constraints::constraints_of_kind(set, "TWO_COLUMN"); },
             "The two-column constraints, in set order.")
        .def("to_json", &constraints::constraint_set_json,
             "The constraint-set document {\"version\", \"columns\", \"constraints\"}.")
        .def("from_json", &constraints::constraint_set_from_json, py::arg("json_obj"),
             "Fill the set from a constraint-set document, merging with what it holds.");
}
