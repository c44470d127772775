#include "common/py_text.hpp"

#include <cstdint>

#include "common/kernels/number_text.hpp"

namespace drift {

std::string_view str_chars(PyObject* s, std::string& scratch) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(s, &size)) return {text, static_cast<std::size_t>(size)};
    // Lone surrogates have no UTF-8 form of their own.
    PyErr_Clear();
    py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
    if (!bytes) throw py::error_already_set();
    scratch.assign(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    return scratch;
}

std::string_view text_form(PyObject* o, std::string& scratch) {
    if (PyUnicode_CheckExact(o)) return str_chars(o, scratch);
    if (PyBool_Check(o)) return o == Py_True ? "True" : "False";
    if (PyFloat_CheckExact(o)) {
        scratch = float_text(PyFloat_AS_DOUBLE(o));
        return scratch;
    }
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow == 0) {
            scratch = int_text(static_cast<std::int64_t>(v));
            return scratch;
        }
    }
    // str() answers once; a str subclass it returns is taken as it is, never
    // passed to str() again (its __str__ may return itself).
    py::object text = py::reinterpret_steal<py::object>(PyObject_Str(o));
    if (!text) throw py::error_already_set();
    std::string own;
    const std::string_view chars = str_chars(text.ptr(), own);
    scratch.assign(chars);
    return scratch;
}

}  // namespace drift
