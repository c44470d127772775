/*
 * Resolves names by importing the module and reading the attribute at each call, so a rebound
 * attribute is picked up; an unknown member raises AttributeError through pybind11.
 */
#include "constraints/vocabulary/lookups.hpp"

namespace drift::constraints {

py::module_ constants() { return py::module_::import("service.core.constraints.constants"); }

py::object column_type(const char* member) { return constants().attr("ColumnType").attr(member); }
py::object constraint_name(const char* member) { return constants().attr("ConstraintName").attr(member); }
py::object constraint_kind(const char* member) { return constants().attr("ConstraintKind").attr(member); }

py::object util_attr(const char* name) { return py::module_::import("service.core.constraints.util").attr(name); }

}  // namespace drift::constraints
