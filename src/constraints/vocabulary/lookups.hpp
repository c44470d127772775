#pragma once
// Names looked up in the constants and util modules at each use, as Python
// code naming `constants.ColumnType.CATEGORICAL` or `util.get_numeric_ranges`
// would look them up, so a name replaced at run time is the one used.
#include <pybind11/pybind11.h>

namespace drift::constraints {
namespace py = pybind11;

// service.core.constraints.constants
py::module_ constants();
// constants.ColumnType.<member>, constants.ConstraintName.<member>,
// constants.ConstraintKind.<member>
py::object column_type(const char* member);
py::object constraint_name(const char* member);
py::object constraint_kind(const char* member);

// service.core.constraints.util.<name>
py::object util_attr(const char* name);

}  // namespace drift::constraints
