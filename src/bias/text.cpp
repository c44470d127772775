/*
 * Builds the text used as range and bin keys. Exact ints within int64 and exact floats go through
 * the common number-text kernel, exact str passes through, and any other value gets Python's own
 * format(v, ""). Bin bounds become either truncated ints or floats rounded to two digits.
 * from_utf8 turns UTF-8 text from str_text back into a Python str.
 */
#include "bias/text.hpp"

#include <cmath>

#include "common/py_ops.hpp"
#include "common/py_text.hpp"
#include "bias/kernels/round.hpp"
#include "common/kernels/number_text.hpp"

namespace drift::bias {

namespace {

// Text of an exact int (within int64) or an exact float, from the common text kernel.
bool number_text(py::handle v, std::string& out) {
    std::int64_t i = 0;
    if (exact_int64(v, i)) {
        out = int_text(i);
        return true;
    }
    // Only an exact float takes this path; float subclasses and numpy scalars go on to Python's
    // formatting in format_text.
    if (PyFloat_CheckExact(v.ptr())) {
        out = float_text(PyFloat_AS_DOUBLE(v.ptr()));
        return true;
    }
    return false;
}

}  // namespace

py::str from_utf8(const std::string& text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::str format_text(py::handle v) {
    std::string text;
    if (number_text(v, text)) return py::str(text);
    // The same str object is returned, with a new reference, so no re-encoding happens.
    if (PyUnicode_CheckExact(v.ptr())) return py::reinterpret_borrow<py::str>(v);
    py::object empty_format = py::str("");
    PyObject* out = PyObject_Format(v.ptr(), empty_format.ptr());
    if (out == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(out);
}

std::string str_text(py::handle v) {
    std::string scratch;
    return std::string(text_form(v.ptr(), scratch));
}

py::str formatted_range(py::handle range) {
    py::object lo = item_at(range, 0);
    py::object hi = item_at(range, 1);
    py::str lo_text = format_text(lo);
    py::str hi_text = format_text(hi);
    // Joining as Python str objects avoids any UTF-8 step, so texts that could not be encoded
    // still join.
    py::object joined = py::reinterpret_steal<py::object>(PyUnicode_Concat(lo_text.ptr(), py::str("-").ptr()));
    if (!joined) throw py::error_already_set();
    PyObject* key = PyUnicode_Concat(joined.ptr(), hi_text.ptr());
    if (key == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(key);
}

std::string int_bound_text(py::handle b) {
    std::int64_t i = 0;
    if (exact_int64(b, i)) return int_text(i);
    if (PyFloat_CheckExact(b.ptr())) {
        const double d = PyFloat_AS_DOUBLE(b.ptr());
        // Truncation toward zero, as int() does; beyond int64 Python's own int.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return int_text(static_cast<std::int64_t>(std::trunc(d)));
    }
    // Other numeric types and floats beyond the int64 range land here; int() raises ValueError on
    // NaN and OverflowError on infinity.
    py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Long(b.ptr()));
    if (!as_int) throw py::error_already_set();
    return str_text(as_int);
}

std::string float2_bound_text(py::handle b) {
    double d = 0.0;
    if (PyFloat_CheckExact(b.ptr())) {
        d = PyFloat_AS_DOUBLE(b.ptr());
    } else {
        // Ints, numpy scalars and other numbers go through float() first, so 7 becomes 7.0 before
        // rounding.
        py::object f = py::reinterpret_steal<py::object>(PyNumber_Float(b.ptr()));
        if (!f) throw py::error_already_set();
        d = as_double(f);
    }
    return float_text(py_round(d, 2));
}

}  // namespace drift::bias
