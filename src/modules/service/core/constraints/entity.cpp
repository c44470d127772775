// StatRuleSet: the learned constraints of one dataset with its column records,
// written as and read back from the constraint-set document.
#include <pybind11/pybind11.h>

#include "common/errors.hpp"
#include "constraints/rules/builtin_kinds.hpp"

namespace py = pybind11;

namespace {

constexpr const char* SET_VERSION = "0.03";

struct StatRuleSetObject {
    py::object version;
    py::object columns;      // dict: column name -> DataColumn, insertion-ordered
    py::object constraints;  // dict: constraint id -> constraint, insertion-ordered
};

py::object constants() { return py::module_::import("service.core.constraints.constants"); }

void add_cl(StatRuleSetObject& s, py::handle cl) { s.columns[cl.attr("name")] = cl; }

void add_ctr(StatRuleSetObject& s, py::handle ct) {
    if (py::bool_(ct.attr("constraint_learned"))) s.constraints[ct.attr("id")] = ct;
}

void del_key(py::handle map, py::handle key) {
    if (PyObject_DelItem(map.ptr(), key.ptr()) != 0) throw py::error_already_set();
}

// Constraints whose `kind` field is the member itself (identity, not value).
py::list constraints_of_kind(const StatRuleSetObject& s, const char* member) {
    py::object wanted = constants().attr("ConstraintKind").attr(member);
    py::list out;
    for (py::handle ct : py::iter(s.constraints.attr("values")()))
        if (py::object(ct.attr("kind")).is(wanted)) out.append(ct);
    return out;
}

py::dict to_json(const StatRuleSetObject& s) {
    py::list columns, constraints;
    for (py::handle cl : py::iter(s.columns.attr("values")())) columns.append(cl.attr("to_json")());
    for (py::handle ct : py::iter(s.constraints.attr("values")())) constraints.append(ct.attr("to_json")());
    py::dict doc;
    doc["version"] = s.version;
    doc["columns"] = columns;
    doc["constraints"] = constraints;
    return doc;
}

// The kind class for a ConstraintName member, by identity in the reader's order.
py::object kind_class(py::handle name_member) {
    struct Entry {
        const char* member;
        const char* module;
        const char* cls;
    };
    static constexpr Entry table[] = {
        {"VALUE_PROFILE", "service.core.constraints.value_profile", "ValueProfile"},
        {"VALUE_BOUNDS", "service.core.constraints.value_bounds", "ValueBounds"},
        {"FREQUENCY_PROFILE", "service.core.constraints.frequency_profile", "FrequencyProfile"},
        {"PAIR_FREQUENCY", "service.core.constraints.pair_frequency", "PairFrequency"},
        {"SEGMENT_PROFILE", "service.core.constraints.segment_profile", "CategoricalValueProfile"},
        {"SEGMENT_BOUNDS", "service.core.constraints.segment_bounds", "CategoricalValueBounds"},
    };
    py::object names = constants().attr("ConstraintName");
    for (const auto& e : table)
        if (name_member.is(names.attr(e.member))) return py::module_::import(e.module).attr(e.cls);
    // Every member is in the table; a lookup by value cannot give anything else.
    drift::raise_py(PyExc_ValueError, "unknown constraint name");
}

// Reads members by name; stores as it goes, so a failure keeps what was read before.
void from_json(StatRuleSetObject& s, py::object json_obj) {
    py::object get = json_obj.attr("get");
    s.version = get("version");

    py::object column_type = constants().attr("ColumnType");
    py::object data_column = py::module_::import("service.core.constraints.column").attr("DataColumn");
    for (py::handle entry : py::iter(get("columns", py::list()))) {
        py::object entry_get = entry.attr("get");
        py::object name = entry_get("name");
        py::object dtype = column_type(entry_get("dtype"));
        py::object record = data_column(name, dtype);
        record.attr("from_json")(entry);
        add_cl(s, record);
    }

    py::object constraint_name = constants().attr("ConstraintName");
    for (py::handle entry : py::iter(get("constraints", py::list()))) {
        py::object member = constraint_name(entry.attr("get")("name"));
        py::object constraint = kind_class(member)();
        constraint.attr("from_json")(entry);
        add_ctr(s, constraint);
    }
}

}  // namespace

PYBIND11_MODULE(entity, m) {
    m.doc() = "The constraint set and its JSON document.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    drift::constraints::import_builtin_kinds();

    py::class_<StatRuleSetObject>(m, "StatRuleSet", py::dynamic_attr(),
                                  "The learned constraints of one dataset and the records of its columns, "
                                  "both in insertion order.")
        .def(py::init([] {
                 auto s = std::make_unique<StatRuleSetObject>();
                 s->version = py::str(SET_VERSION);
                 s->columns = py::dict();
                 s->constraints = py::dict();
                 return s;
             }),
             "An empty set of document version \"0.03\".")
        .def_readwrite("version", &StatRuleSetObject::version,
                       "Document version: \"0.03\", or what a document read into the set held.")
        .def_readwrite("columns", &StatRuleSetObject::columns, "Column records by column name, in insertion order.")
        .def_readwrite("constraints", &StatRuleSetObject::constraints,
                       "Learned constraints by id, in insertion order.")
        .def("add_cl", &add_cl, py::arg("cl"), "Store a column record under its name (in place if present).")
        .def("del_cl", [](StatRuleSetObject& s, py::object name) { del_key(s.columns, name); },
             py::arg("name"), "Remove the column record `name`; KeyError when absent.")
        .def("add_ctr", &add_ctr, py::arg("ct"),
             "Store a constraint under its id when it is learned; an unlearned one is ignored.")
        .def("del_ctr", [](StatRuleSetObject& s, py::object id) { del_key(s.constraints, id); },
             py::arg("id"), "Remove the constraint `id`; KeyError when absent.")
        .def("single_column_constraints",
             [](const StatRuleSetObject& s) { return constraints_of_kind(s, "SINGLE_COLUMN"); },
             "The single-column constraints, in set order.")
        .def("two_column_constraints",
             [](const StatRuleSetObject& s) { return constraints_of_kind(s, "TWO_COLUMN"); },
             "The two-column constraints, in set order.")
        .def("to_json", &to_json, "The constraint-set document {\"version\", \"columns\", \"constraints\"}.")
        .def("from_json", &from_json, py::arg("json_obj"),
             "Fill the set from a constraint-set document, merging with what it holds.");
}
