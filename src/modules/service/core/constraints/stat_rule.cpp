// StatRule: the base of every constraint kind, its check protocol, the base
// JSON reading and the coded violation records.
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

#include "common/py_class.hpp"
#include "common/py_errors.hpp"
#include "constraints/rules/stat_rule_methods.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::StatRuleObject;

PYBIND11_MODULE(stat_rule, m) {
    m.doc() = "Base class of the statistical constraints.";
    // The constants module is loaded before the class exists; the docs below describe name and
    // kind as members of that module's ConstraintName and ConstraintKind.
    py::module_::import("service.core.constraints.constants");

    // dynamic_attr gives each instance a __dict__, so Python code can set attributes beyond the
    // bound fields. A kind's class must be registered after this one, because naming
    // StatRuleObject as a pybind base needs it to be known already.
    py::class_<StatRuleObject> cls(m, "StatRule", py::dynamic_attr(),
                                   "Base of every constraint: name, id, kind, columns, content, learned flag.");
    drift::add_init(
        cls, "A new, unlearned constraint with a fresh id, no columns and empty content.",
        [](py::object name, py::object kind) {
            // The factory returns a unique_ptr, which matches pybind's default holder, so the new
            // Python object takes sole ownership of the rule.
            auto rule = std::make_unique<StatRuleObject>();
            // Both arguments default to None, so a bare StatRule() is valid and leaves name and
            // kind as None.
            constraints::init_stat_rule(*rule, std::move(name), std::move(kind));
            return rule;
        },
        py::arg("name") = py::none(), py::arg("kind") = py::none());
    // Each field is read and written directly. Assigning from Python replaces the C++ value with
    // no check of its type or shape.
    cls.def_readwrite("name", &StatRuleObject::name, "ConstraintName member of the constraint's kind, or None.")
        .def_readwrite("id", &StatRuleObject::id, "Text form of a random UUID; the constraint's key in its set.")
        .def_readwrite("kind", &StatRuleObject::kind, "ConstraintKind member: one column or two, or None.")
        .def_readwrite("columns", &StatRuleObject::columns,
                       "Names of the constraint's columns: one, or source and target.")
        .def_readwrite("content", &StatRuleObject::content, "What the kind learned, under the kind's own keys.")
        .def_readwrite("constraint_learned", &StatRuleObject::constraint_learned,
                       "True once learning succeeded or the constraint was read from JSON.");
    // learn_constraints and to_json raise NotImplementedError on the base; each kind module binds
    // its own version over them.
    drift::add_method(cls, "learn_constraints", "Learn the constraint's content; implemented by each kind.",
                      [](py::object) { drift::raise_not_implemented(); });
    drift::add_method(cls, "to_json", "The constraint JSON; implemented by each kind.",
                      [](py::object) -> py::object { drift::raise_not_implemented(); });
    // Python mangles a method named __preprocess inside class StatRule to this name, so code
    // reaching it through that mangled spelling lands here.
    drift::add_method(cls, "_StatRule__preprocess",
                      "The payload without rows that miss a value in one of the constraint's columns.",
                      &constraints::preprocess_payload, py::arg("payload"));
    // This placeholder raises until a kind binds its own check. check_violations calls it after
    // preprocessing, so a bare StatRule cannot be checked.
    drift::add_method(
        cls, "_check_violations", nullptr,
        [](py::object, py::object, py::object) -> py::object { drift::raise_not_implemented(); }, py::arg("payload"),
        py::arg("result_df"));
    // Dropping the rows first means the kind's check never sees a missing value in the
    // constraint's columns.
    drift::add_method(cls, "check_violations",
                      "Drop rows with missing values in the constraint's columns, then run the kind's check. A "
                      "built-in kind first refuses stored content of a shape that learning never writes.",
                      &constraints::check_rule_violations, py::arg("payload"), py::arg("result_df"));
    drift::add_method(cls, "from_json",
                      "Restore id, kind, columns and content from a constraint JSON and mark it learned.",
                      &constraints::stat_rule_from_json, py::arg("json_obj"));
    // The record is keyed by the rule's id, so assigning a new id changes the key of every later
    // violation record.
    drift::add_method(cls, "get_violation_info",
                      "The violation record {id: {name, code, parameters, columns, message}}.",
                      &constraints::violation_info, py::arg("code"), py::arg("parameters"));
}
