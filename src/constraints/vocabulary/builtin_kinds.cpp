#include "constraints/vocabulary/builtin_kinds.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/py_errors.hpp"
#include "constraints/vocabulary/lookups.hpp"

namespace drift::constraints {

namespace {

struct KindEntry {
    std::string_view module, name;
    BuiltinKind kind;
    const char* name_member;   // of ConstraintName
    const char* arity_member;  // of ConstraintKind
};

// Module order is the order the kinds are imported in.
constexpr KindEntry kKinds[] = {
    {"service.core.constraints.value_bounds", "ValueBounds", BuiltinKind::ValueBounds, "VALUE_BOUNDS",
     "SINGLE_COLUMN"},
    {"service.core.constraints.value_profile", "ValueProfile", BuiltinKind::ValueProfile, "VALUE_PROFILE",
     "SINGLE_COLUMN"},
    {"service.core.constraints.frequency_profile", "FrequencyProfile", BuiltinKind::FrequencyProfile,
     "FREQUENCY_PROFILE", "SINGLE_COLUMN"},
    {"service.core.constraints.pair_frequency", "PairFrequency", BuiltinKind::PairFrequency, "PAIR_FREQUENCY",
     "TWO_COLUMN"},
    {"service.core.constraints.segment_bounds", "CategoricalValueBounds", BuiltinKind::CategoricalValueBounds,
     "SEGMENT_BOUNDS", "TWO_COLUMN"},
    {"service.core.constraints.segment_profile", "CategoricalValueProfile", BuiltinKind::CategoricalValueProfile,
     "SEGMENT_PROFILE", "TWO_COLUMN"},
};

// The order in which the document reader tells the names apart.
constexpr BuiltinKind kReaderOrder[] = {
    BuiltinKind::ValueProfile,
    BuiltinKind::ValueBounds,
    BuiltinKind::FrequencyProfile,
    BuiltinKind::PairFrequency,
    BuiltinKind::CategoricalValueProfile,
    BuiltinKind::CategoricalValueBounds,
};

const KindEntry& entry_of(BuiltinKind kind) {
    for (const KindEntry& e : kKinds)
        if (e.kind == kind) return e;
    throw std::logic_error("no built-in kind entry for BuiltinKind::None");
}

// The module and name of the registered class `obj` is an instance of;
// nothing for a Python subclass of one, which has no type info of its own.
std::optional<std::pair<std::string, std::string>> registered_class(py::handle obj) {
    PyTypeObject* type = Py_TYPE(obj.ptr());
    if (!py::detail::get_type_info(type)) return std::nullopt;
    py::handle cls(reinterpret_cast<PyObject*>(type));
    return std::pair<std::string, std::string>(py::str(cls.attr("__module__")), py::str(cls.attr("__name__")));
}

}  // namespace

bool is_builtin_data_column(py::handle record) {
    const auto cls = registered_class(record);
    return cls && cls->first == "service.core.constraints.column" && cls->second == "DataColumn";
}

BuiltinKind builtin_kind(py::handle constraint) {
    if (const auto cls = registered_class(constraint))
        for (const KindEntry& e : kKinds)
            if (cls->first == e.module && cls->second == e.name) return e.kind;
    return BuiltinKind::None;
}

void import_builtin_kinds() {
    for (const KindEntry& e : kKinds) py::module_::import(std::string(e.module).c_str());
}

py::object builtin_kind_class(BuiltinKind kind) {
    const KindEntry& e = entry_of(kind);
    return py::module_::import(std::string(e.module).c_str()).attr(std::string(e.name).c_str());
}

py::object builtin_kind_class_named(py::handle name_member) {
    for (BuiltinKind kind : kReaderOrder)
        if (name_member.is(constraint_name(entry_of(kind).name_member))) return builtin_kind_class(kind);
    // Every member is a kind's; a lookup by value cannot give anything else.
    raise_py(PyExc_ValueError, "unknown constraint name");
}

py::object builtin_kind_name(BuiltinKind kind) { return constraint_name(entry_of(kind).name_member); }
py::object builtin_kind_arity(BuiltinKind kind) { return constraint_kind(entry_of(kind).arity_member); }

}  // namespace drift::constraints
