#pragma once
// The registration of the two categorical value kinds (CategoricalValueBounds,
// CategoricalValueProfile), which differ only in their docstrings, their
// learning and from_json's signature: CategoricalValueProfile's takes a
// `columns={}` argument that it ignores.
//
// Methods take the typed instance, so calling one through the class on an
// object of another class fails with pybind11's TypeError before any work.
#include <pybind11/pybind11.h>

#include "constraints/vocabulary/builtin_kinds.hpp"

namespace drift::constraints {
namespace py = pybind11;

struct CategoricalKindDocs {
    const char* class_name;
    const char* class_doc;
    const char* learn_doc;
    const char* check_doc;
    const char* from_json_doc;
};

// Registers on `m` the class of `kind` (CategoricalValueBounds or
// CategoricalValueProfile), deriving from StatRule: its constructor (both
// names None), the source_column and target_column fields, to_json,
// learn_constraints, _check_violations and from_json.
void register_categorical_value_kind(py::module_& m, BuiltinKind kind, const CategoricalKindDocs& docs);

}  // namespace drift::constraints
