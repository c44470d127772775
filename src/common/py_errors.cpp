#include "common/py_errors.hpp"

#include <cerrno>

namespace drift {

namespace {

// Raise type(message) with the caught error as its context and, when
// `as_cause`, its cause. PyErr_Restore chains nothing more, so these are the
// links it keeps.
[[noreturn]] void raise_chained(py::handle type, const std::string& message, py::error_already_set& caught,
                                bool as_cause) {
    py::object exc = type(message);
    py::object caught_value = caught.value();
    // Each call steals a reference; a cause also suppresses the context.
    if (as_cause) PyException_SetCause(exc.ptr(), caught_value.inc_ref().ptr());
    PyException_SetContext(exc.ptr(), caught_value.release().ptr());
    PyErr_Restore(py::reinterpret_borrow<py::object>(type).release().ptr(), exc.release().ptr(), nullptr);
    throw py::error_already_set();
}

}  // namespace

void raise_py(py::handle type, const std::string& message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

void raise_py_in_except(py::handle type, const std::string& message, py::error_already_set& cause) {
    raise_chained(type, message, cause, false);
}

void raise_py_from(py::handle type, const std::string& message, py::error_already_set& cause) {
    raise_chained(type, message, cause, true);
}

void raise_py_errno(int error_number, py::handle filename) {
    errno = error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

void raise_not_implemented() {
    PyErr_SetNone(PyExc_NotImplementedError);
    throw py::error_already_set();
}

void raise_no_attribute(py::handle self, const char* name) {
    py::object type_name = py::type::handle_of(self).attr("__name__");
    raise_py(PyExc_AttributeError, "'%U' object has no attribute '%s'", type_name, name);
}

void check_exact_type(py::handle value, const char* arg_name, PyTypeObject* expected) {
    if (value.is_none() || Py_TYPE(value.ptr()) == expected) return;
    raise_py(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg_name,
             expected->tp_name, Py_TYPE(value.ptr())->tp_name);
}

}  // namespace drift
