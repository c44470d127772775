#pragma once
// Raising the Python exception types the library promises, from C++: every
// raise from C++ goes through this file.
#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>

namespace drift {
namespace py = pybind11;

// Raise `type` (a Python exception class) with `message`, taken as it stands.
[[noreturn]] void raise_py(py::handle type, const std::string& message);

namespace py_errors_detail {

// What PyErr_Format takes for each argument: Python objects as PyObject*
// (%R, %S, %U), std::string as its UTF-8 text (%s), numbers and C text as they are.
inline PyObject* format_arg(py::handle value) { return value.ptr(); }
inline const char* format_arg(const std::string& text) { return text.c_str(); }
template <typename T>
    requires std::is_arithmetic_v<T> || std::is_pointer_v<T>
T format_arg(T value) {
    return value;
}

}  // namespace py_errors_detail

// Raise `type` with the message PyErr_Format makes of `format` and the
// arguments (%s, %U, %R, %S, %zu, %zd, %d, ...). With no arguments the
// overload above takes the text as it stands, so a lone '%' in it is safe.
template <typename First, typename... Rest>
[[noreturn]] void raise_py(py::handle type, const char* format, const First& first, const Rest&... rest) {
    PyErr_Format(type.ptr(), format, py_errors_detail::format_arg(first), py_errors_detail::format_arg(rest)...);
    throw py::error_already_set();
}

// Raise `type(message)` with `cause` (the caught error) as its __context__, as
// a raise inside an except block would.
[[noreturn]] void raise_py_in_except(py::handle type, const std::string& message, py::error_already_set& cause);

// Raise `type(message)` from `cause`, as `raise ... from err` inside the except
// block would: the caught error is both its __cause__ and its __context__.
[[noreturn]] void raise_py_from(py::handle type, const std::string& message, py::error_already_set& cause);

// OSError (or the subclass for `error_number`) for `filename`, as open() raises
// it: errno, its text and the file name.
[[noreturn]] void raise_py_errno(int error_number, py::handle filename);

// The generic Exception.
[[noreturn]] inline void raise_exception(const std::string& message) { raise_py(PyExc_Exception, message); }

// NotImplementedError with no message, as abstract operations raise it.
[[noreturn]] void raise_not_implemented();

// AttributeError("'<type(self).__name__>' object has no attribute '<name>'"),
// as Python raises it for an attribute that was never set.
[[noreturn]] void raise_no_attribute(py::handle self, const char* name);

// type(value) must be exactly `expected` or value must be None; otherwise
// TypeError("Argument '<name>' has incorrect type (expected <type>, got <type>)").
void check_exact_type(py::handle value, const char* arg_name, PyTypeObject* expected);

inline void check_str_arg(py::handle v, const char* name) { check_exact_type(v, name, &PyUnicode_Type); }
inline void check_list_arg(py::handle v, const char* name) { check_exact_type(v, name, &PyList_Type); }
inline void check_dict_arg(py::handle v, const char* name) { check_exact_type(v, name, &PyDict_Type); }

}  // namespace drift
