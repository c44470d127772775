/*
 * Converts Python values to UTF-8 text the way Python's str() and format() would, taking a native
 * path for exact int, float and str objects and handing everything else to the Python C API.
 * format_text and str_text share the same fast checks and differ only in their fallback: format(v,
 * "") versus str(v). formatted_range joins the first two items of a sequence as "lo-hi", while
 * int_bound_text and float2_bound_text render a bound after int() conversion or after rounding to
 * two places. Any Python error raised along the way is rethrown as error_already_set.
 */
#include "bindings/bias_text.hpp"

#include <cmath>

#include "core/bias_round.hpp"
#include "core/text_form.hpp"

namespace drift {

namespace {

// Succeeds only for exact int objects (not bool or other subclasses) that fit in int64. Larger
// ints report overflow and return false, so the caller falls back to Python's own text.
bool exact_int64(py::handle v, std::int64_t& out) {
    if (!PyLong_CheckExact(v.ptr())) return false;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) return false;
    // -1 is also a valid value, so only a pending Python error marks a failed conversion.
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    out = static_cast<std::int64_t>(x);
    return true;
}

std::string to_std(py::object s) { return utf8(s); }

double as_double(py::handle v) {
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

}  // namespace

// Copies the str object's cached UTF-8 buffer into a std::string. A str holding a lone surrogate
// has no UTF-8 form, so the call raises and this throws.
std::string utf8(py::handle s) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return std::string(data, static_cast<std::size_t>(size));
}

std::string format_text(py::handle v) {
    std::int64_t i = 0;
    if (exact_int64(v, i)) return core::int_text(i);
    if (PyFloat_CheckExact(v.ptr())) return core::float_text(PyFloat_AS_DOUBLE(v.ptr()));
    if (PyUnicode_CheckExact(v.ptr())) return utf8(v);
    // PyObject_Format with an empty spec is format(v, ""), so the object's own __format__ decides
    // the text.
    py::object empty_format = py::str("");
    py::object out = py::reinterpret_steal<py::object>(PyObject_Format(v.ptr(), empty_format.ptr()));
    if (!out) throw py::error_already_set();
    return to_std(out);
}

std::string str_text(py::handle v) {
    std::int64_t i = 0;
    if (exact_int64(v, i)) return core::int_text(i);
    if (PyFloat_CheckExact(v.ptr())) return core::float_text(PyFloat_AS_DOUBLE(v.ptr()));
    if (PyUnicode_CheckExact(v.ptr())) return utf8(v);
    return to_std(py::str(v));
}

py::str formatted_range(py::handle range) {
    py::object zero = py::int_(0), one = py::int_(1);
    // PyObject_GetItem returns a new reference, hence reinterpret_steal; a null result means the
    // indexing raised.
    py::object lo = py::reinterpret_steal<py::object>(PyObject_GetItem(range.ptr(), zero.ptr()));
    if (!lo) throw py::error_already_set();
    py::object hi = py::reinterpret_steal<py::object>(PyObject_GetItem(range.ptr(), one.ptr()));
    if (!hi) throw py::error_already_set();
    // Only plain numbers take the native text form; any other bound is formatted by
    // Python itself, since text such as a lone surrogate has no UTF-8 form.
    const auto plain = [](py::handle v) { return PyLong_CheckExact(v.ptr()) || PyFloat_CheckExact(v.ptr()); };
    if (!plain(lo) || !plain(hi)) return py::str("{0}-{1}").format(lo, hi);
    return py::str(format_text(lo) + "-" + format_text(hi));
}

std::string int_bound_text(py::handle b) {
    std::int64_t i = 0;
    if (exact_int64(b, i)) return core::int_text(i);
    // The 9.2e18 limit lies just below 2^63, so the cast to int64 is defined. For example, 3.9
    // gives "3" and -3.9 gives "-3".
    if (PyFloat_CheckExact(b.ptr())) {
        const double d = PyFloat_AS_DOUBLE(b.ptr());
        // Truncation toward zero, as int() does; beyond int64 Python's own int.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return core::int_text(static_cast<std::int64_t>(std::trunc(d)));
    }
    // NaN and infinities reach Python's int() here and raise its ValueError or OverflowError.
    py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Long(b.ptr()));
    if (!as_int) throw py::error_already_set();
    return str_text(as_int);
}

// Goes through float() for non-float bounds, then rounds to two places with core::py_round before
// rendering.
std::string float2_bound_text(py::handle b) {
    double d = 0.0;
    if (PyFloat_CheckExact(b.ptr())) {
        d = PyFloat_AS_DOUBLE(b.ptr());
    } else {
        py::object f = py::reinterpret_steal<py::object>(PyNumber_Float(b.ptr()));
        if (!f) throw py::error_already_set();
        d = as_double(f);
    }
    return core::float_text(core::py_round(d, 2));
}

}  // namespace drift
