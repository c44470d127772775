// StatRule: the base of every constraint kind, its check protocol, the base
// JSON reading and the coded violation records.
#include <pybind11/pybind11.h>

#include "common/py_errors.hpp"
#include "constraints/rules/stat_rule_methods.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::StatRuleObject;

PYBIND11_MODULE(stat_rule, m) {
    m.doc() = "Base class of the statistical constraints.";
    py::module_::import("service.core.constraints.constants");

    py::class_<StatRuleObject>(m, "StatRule", py::dynamic_attr(),
                               "Base of every constraint: name, id, kind, columns, content, learned flag.")
        .def(py::init([](py::object name, py::object kind) {
                 auto rule = std::make_unique<StatRuleObject>();
                 constraints::init_stat_rule(*rule, std::move(name), std::move(kind));
                 return rule;
             }),
             py::arg("name") = py::none(), py::arg("kind") = py::none(),
             "A new, unlearned constraint with a fresh id, no columns and empty content.")
        .def_readwrite("name", &StatRuleObject::name, "ConstraintName member of the constraint's kind, or None.")
        .def_readwrite("id", &StatRuleObject::id, "Text form of a random UUID; the constraint's key in its set.")
        .def_readwrite("kind", &StatRuleObject::kind, "ConstraintKind member: one column or two, or None.")
        .def_readwrite("columns", &StatRuleObject::columns,
                       "Names of the constraint's columns: one, or source and target.")
        .def_readwrite("content", &StatRuleObject::content, "What the kind learned, under the kind's own keys.")
        .def_readwrite("constraint_learned", &StatRuleObject::constraint_learned,
                       "True once learning succeeded or the constraint was read from JSON.")
        .def("learn_constraints", [](py::object) { drift::raise_not_implemented(); },
             "Learn the constraint's content; implemented by each kind.")
        .def("to_json", [](py::object) -> py::object { drift::raise_not_implemented(); },
             "The constraint JSON; implemented by each kind.")
        .def("_StatRule__preprocess", &constraints::preprocess_payload, py::arg("payload"),
             "The payload without rows that miss a value in one of the constraint's columns.")
        .def("_check_violations",
             [](py::object, py::object, py::object) -> py::object { drift::raise_not_implemented(); },
             py::arg("payload"), py::arg("result_df"))
        .def("check_violations", &constraints::check_rule_violations, py::arg("payload"), py::arg("result_df"),
             "Drop rows with missing values in the constraint's columns, then run the kind's check. A "
             "built-in kind first refuses stored content of a shape that learning never writes.")
        .def("from_json", &constraints::stat_rule_from_json, py::arg("json_obj"),
             "Restore id, kind, columns and content from a constraint JSON and mark it learned.")
        .def("get_violation_info", &constraints::violation_info, py::arg("code"), py::arg("parameters"),
             "The violation record {id: {name, code, parameters, columns, message}}.");
}
