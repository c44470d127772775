#pragma once
// The fields of a constraint that its kind's check reads, as the check reads
// them; nothing is validated here (stored_content.hpp judges stored content).
#include <pybind11/pybind11.h>

#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/vocabulary/kind_objects.hpp"

namespace drift::constraints {
namespace py = pybind11;

struct CheckFields {
    py::object columns;
    py::object content;            // every kind but PairFrequency
    py::object source, target;     // the pair kinds' column names
    py::object rare_combinations;  // PairFrequency
};

// The fields as the kind's own check reads them: from the instance.
CheckFields check_fields(const StatRuleObject& rule);
CheckFields check_fields(const PairFrequencyObject& rule);
CheckFields check_fields(const CategoricalValueObject& rule);
// The same for an instance of the registered class of `kind` (not None).
CheckFields check_fields_of(py::handle constraint, BuiltinKind kind);

}  // namespace drift::constraints
