#pragma once
// Checking a scoring payload against a whole constraint set
// (StatRuleMgr.check_violations). Every check marks its violating rows by the
// marking rule (checks/row_marking.hpp); the set's check keeps the marks of
// the built-in kinds as rows instead (telling scoring ids apart natively where
// it can) and builds only the flagged rows into a frame, until a constraint
// of another kind asks for the whole results frame.
#include <pybind11/pybind11.h>

namespace drift::constraints {
namespace py = pybind11;

// (violations, flagged rows of the results frame): every single-column, then
// every two-column constraint of the set is checked, in set order, except
// ValueBounds on a discrete column, ValueProfile on a sparse one,
// CategoricalValueProfile on a sparse target and CategoricalValueBounds on a
// discrete target. A built-in kind's stored column names are judged before
// they are looked up, its stored content before it is checked.
py::tuple check_payload(py::object constraints_set, py::object payload);

}  // namespace drift::constraints
