#pragma once
// Raising the Python exception types the library promises, from C++.
#include <pybind11/pybind11.h>

#include <string>

namespace drift {
namespace py = pybind11;

// Raise `type` (a Python exception class) with `message`.
[[noreturn]] void raise_py(PyObject* type, const std::string& message);

// The generic Exception.
[[noreturn]] inline void raise_exception(const std::string& message) {
    raise_py(PyExc_Exception, message);
}

// NotImplementedError with no message, as abstract operations raise it.
[[noreturn]] void raise_not_implemented();

// type(value) must be exactly `expected` or value must be None; otherwise
// TypeError("Argument '<name>' has incorrect type (expected <type>, got <type>)").
void check_exact_type(py::handle value, const char* arg_name, PyTypeObject* expected);

inline void check_str_arg(py::handle v, const char* name) { check_exact_type(v, name, &PyUnicode_Type); }
inline void check_list_arg(py::handle v, const char* name) { check_exact_type(v, name, &PyList_Type); }
inline void check_dict_arg(py::handle v, const char* name) { check_exact_type(v, name, &PyDict_Type); }

}  // namespace drift
