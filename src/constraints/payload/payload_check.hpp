#pragma once
// The built-in kinds' one check (kind_checks.hpp) run on the manager's
// payload columns: on the full payload frame, with the rows their check
// protocol would drop left out by a mask, and the violating rows returned as
// a list instead of marks in a results frame.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "constraints/payload/payload_column_cache.hpp"

namespace drift::constraints {
namespace py = pybind11;

// What a built-in constraint's check finds: the violating payload rows
// (ascending, distinct), and its violation record when there are any.
struct NativeCheck {
    std::vector<std::size_t> rows;
    py::object record;
};

// Runs a built-in constraint's check as its own check_violations would,
// stored content of a shape learning never writes refused first
// (stored_content.hpp; the caller runs validate_stored_columns before it).
// Nothing when the constraint is not of a built-in kind or its columns are
// not plainly in the payload: its own check must run then (and raise what it
// raises).
std::optional<NativeCheck> check_builtin(py::handle constraint, PayloadColumnCache& columns);

}  // namespace drift::constraints
