#include "common/py_errors.hpp"

namespace drift {

void raise_py(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise_not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

void check_exact_type(py::handle value, const char* arg_name, PyTypeObject* expected) {
    if (value.is_none() || Py_TYPE(value.ptr()) == expected) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 arg_name, expected->tp_name, Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
}

}  // namespace drift
