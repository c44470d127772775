// StatRuleSet: the learned constraints of one dataset with its column records,
// written as and read back from the constraint-set document.
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "constraints/document/constraint_set.hpp"
#include "constraints/vocabulary/builtin_kinds.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::StatRuleSetObject;

PYBIND11_MODULE(entity, m) {
    m.doc() = "The constraint set and its JSON document.";
    // Order matters: the constants, column and stat_rule modules and the built-in kinds are loaded
    // before StatRuleSet is registered, so the types a document names can be found when one is
    // read.
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    constraints::import_builtin_kinds();

    py::class_<StatRuleSetObject> cls(m, "StatRuleSet", py::dynamic_attr(),
                                      "The learned constraints of one dataset and the records of its columns, "
                                      "both in insertion order.");
    // The constructor takes no arguments: every set starts empty at version "0.03". from_json may
    // replace the version with the one a document holds.
    drift::add_init(cls, "An empty set of document version \"0.03\".", &constraints::new_constraint_set);
    // These three members are bound directly. Replacing `columns` or `constraints` from Python
    // swaps the whole container the methods below work on.
    cls.def_readwrite("version", &StatRuleSetObject::version,
                      "Document version: \"0.03\", or what a document read into the set held.")
        .def_readwrite("columns", &StatRuleSetObject::columns, "Column records by column name, in insertion order.")
        .def_readwrite("constraints", &StatRuleSetObject::constraints,
                       "Learned constraints by id, in insertion order.");
    // A record whose name is already present replaces the old one in place, so insertion order
    // keeps its first position.
    drift::add_method(cls, "add_cl", "Store a column record under its name (in place if present).",
                      &constraints::add_column, py::arg("cl"));
    // delete_key raises KeyError for a missing key, unlike add_ctr, which ignores unlearned input
    // silently.
    drift::add_method(
        cls, "del_cl", "Remove the column record `name`; KeyError when absent.",
        [](StatRuleSetObject& set, py::object name) { constraints::delete_key(set.columns, name); }, py::arg("name"));
    // Only constraints marked learned are stored; an unlearned one leaves the set unchanged rather
    // than raising.
    drift::add_method(cls, "add_ctr",
                      "Store a constraint under its id when it is learned; an unlearned one is ignored.",
                      &constraints::add_constraint, py::arg("ct"));
    drift::add_method(
        cls, "del_ctr", "Remove the constraint `id`; KeyError when absent.",
        [](StatRuleSetObject& set, py::object id) { constraints::delete_key(set.constraints, id); }, py::arg("id"));
    // The kind filter compares against the literal kind names "SINGLE_COLUMN" and "TWO_COLUMN";
    // both filters keep the set's insertion order.
    drift::add_method(cls, "single_column_constraints", "The single-column constraints, in set order.",
                      [](const StatRuleSetObject& set) {
                          return constraints::constraints_of_kind(set, "SINGLE_COLUMN");
                      });
    drift::add_method(cls, "two_column_constraints", "The two-column constraints, in set order.",
                      [](const StatRuleSetObject& set) { return constraints::constraints_of_kind(set, "TWO_COLUMN"); });
    drift::add_method(cls, "to_json", "The constraint-set document {\"version\", \"columns\", \"constraints\"}.",
                      &constraints::constraint_set_json);
    // from_json merges: entries already in the set stay unless the document holds the same key.
    drift::add_method(cls, "from_json", "Fill the set from a constraint-set document, merging with what it holds.",
                      &constraints::constraint_set_from_json, py::arg("json_obj"));
}
