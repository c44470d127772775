#pragma once
// Which built-in constraint kind an object is, so that learning and checking
// can take the kind's shared native path. Only instances of the registered
// classes themselves count; subclasses and stand-ins go through their own
// Python-visible methods.
#include <pybind11/pybind11.h>

namespace drift::constraints {
namespace py = pybind11;

enum class BuiltinKind {
    ValueBounds,
    ValueProfile,
    FrequencyProfile,
    PairFrequency,
    CategoricalValueBounds,
    CategoricalValueProfile,
    None,
};

BuiltinKind builtin_kind(py::handle constraint);

// Imports the module of every built-in kind, in a fixed order.
void import_builtin_kinds();

// The registered class of a built-in kind (not None).
py::object builtin_kind_class(BuiltinKind kind);

// The registered class of the kind whose ConstraintName member is
// `name_member` (by identity, members looked up in the document reader's
// order: VALUE_PROFILE, VALUE_BOUNDS, FREQUENCY_PROFILE, PAIR_FREQUENCY,
// SEGMENT_PROFILE, SEGMENT_BOUNDS); ValueError for any other object.
py::object builtin_kind_class_named(py::handle name_member);

// The kind's ConstraintName and ConstraintKind members, looked up now.
py::object builtin_kind_name(BuiltinKind kind);
py::object builtin_kind_arity(BuiltinKind kind);

// Whether `record` is an instance of the registered DataColumn class itself
// (not of a subclass or a stand-in), whose statistics the learner may fill
// natively.
bool is_builtin_data_column(py::handle record);

}  // namespace drift::constraints
