/*
 * Maps a Python object's class to a BuiltinKind by comparing its __module__ and __name__ with the
 * rows of one fixed table, and uses the same table to import the kinds' modules and fetch their
 * classes. A class counts only when pybind11 registered it, so a Python subclass of a built-in
 * kind is never recognised. The table is the one list that recognition, import and class lookup
 * all read.
 */
#include "constraints/rules/builtin_kinds.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace drift::constraints {

namespace {

// One row of the table: the module defining the class, the class name, and the kind it stands for.
struct KindEntry {
    std::string_view module, name;
    BuiltinKind kind;
};

// Module order is the order the kinds are imported in.
constexpr KindEntry kKinds[] = {
    {"service.core.constraints.value_bounds", "ValueBounds", BuiltinKind::ValueBounds},
    {"service.core.constraints.value_profile", "ValueProfile", BuiltinKind::ValueProfile},
    {"service.core.constraints.frequency_profile", "FrequencyProfile", BuiltinKind::FrequencyProfile},
    {"service.core.constraints.pair_frequency", "PairFrequency", BuiltinKind::PairFrequency},
    {"service.core.constraints.segment_bounds", "CategoricalValueBounds", BuiltinKind::CategoricalValueBounds},
    {"service.core.constraints.segment_profile", "CategoricalValueProfile", BuiltinKind::CategoricalValueProfile},
};

// True only when obj's exact type is pybind11-registered and both its module and its name match; a
// DataColumn class defined in another module gives false.
bool registered_class(py::handle obj, std::string_view module, std::string_view name) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    // A Python subclass of a registered class has no type info of its own.
    if (!py::detail::get_type_info(type)) return false;
    py::handle cls(reinterpret_cast<PyObject*>(type));
    return std::string(py::str(cls.attr("__module__"))) == module && std::string(py::str(cls.attr("__name__"))) == name;
}

}  // namespace

// DataColumn has no row in kKinds, so builtin_kind never reports a kind for such a record.
bool is_builtin_data_column(py::handle record) {
    return registered_class(record, "service.core.constraints.column", "DataColumn");
}

BuiltinKind builtin_kind(py::handle constraint) {
    PyTypeObject* type = Py_TYPE(constraint.ptr());
    // A Python subclass of a registered class has no type info of its own.
    if (!py::detail::get_type_info(type)) return BuiltinKind::None;
    py::handle cls(reinterpret_cast<PyObject*>(type));
    const std::string module = py::str(cls.attr("__module__"));
    const std::string name = py::str(cls.attr("__name__"));
    // First matching row wins; with no match the result is BuiltinKind::None.
    for (const KindEntry& e : kKinds)
        if (module == e.module && name == e.name) return e.kind;
    return BuiltinKind::None;
}

void import_builtin_kinds() {
    // Imports in table order; a failing import raises Python's own error here.
    for (const KindEntry& e : kKinds) py::module_::import(std::string(e.module).c_str());
}

py::object builtin_kind_class(BuiltinKind kind) {
    for (const KindEntry& e : kKinds)
        if (e.kind == kind) return py::module_::import(std::string(e.module).c_str()).attr(std::string(e.name).c_str());
    // BuiltinKind::None has no row, so it falls through the loop to this error.
    throw std::logic_error("builtin_kind_class: no class for BuiltinKind::None");
}

}  // namespace drift::constraints
