/*
 * Thin wrappers over the CPython C API that turn its error returns into py::error_already_set
 * exceptions. It also converts values to int64 and double and copies row indices into a numpy
 * array.
 */
#include "common/py_ops.hpp"

#include <algorithm>

namespace drift {

py::object getitem(py::handle o, py::handle key) {
    // PyObject_GetItem returns a new reference, or null with an error set, hence the steal and the
    // null check.
    py::object v = py::reinterpret_steal<py::object>(PyObject_GetItem(o.ptr(), key.ptr()));
    if (!v) throw py::error_already_set();
    return v;
}

py::object item_at(py::handle seq, int k) {
    py::object key = py::int_(k);
    return getitem(seq, key);
}

bool exact_int64(py::handle v, std::int64_t& out) {
    // Accepts only an exact int, not bool or another subclass; on overflow it returns false with
    // out untouched and no error raised.
    if (!PyLong_CheckExact(v.ptr())) return false;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) return false;
    // -1 is also a valid value, so only a pending error marks failure.
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    out = static_cast<std::int64_t>(x);
    return true;
}

double as_double(py::handle v) {
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return d;
}

bool contains(py::handle o, py::handle key) {
    const int r = PySequence_Contains(o.ptr(), key.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

namespace {
bool compare(py::handle a, py::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}
}  // namespace

py::object rich_compare(py::handle a, py::handle b, int op) {
    py::object r = py::reinterpret_steal<py::object>(PyObject_RichCompare(a.ptr(), b.ptr(), op));
    if (!r) throw py::error_already_set();
    return r;
}

// PyObject_RichCompareBool short-cuts identity; plain == and != do not.
bool py_eq(py::handle a, py::handle b) { return truthy(rich_compare(a, b, Py_EQ)); }
bool py_ne(py::handle a, py::handle b) { return truthy(rich_compare(a, b, Py_NE)); }
// Uses the identity short-cut, so a single NaN object compares equal to itself here but not in
// py_eq.
bool same_or_equal(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
bool py_lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
bool py_gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
bool py_ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }

bool truthy(py::handle o) {
    const int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::array_t<std::int64_t> rows_array(const std::vector<std::int64_t>& rows) {
    // Creates a new 1-D int64 array of rows.size() elements, filled by a plain copy.
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(rows.size()));
    std::copy(rows.begin(), rows.end(), out.mutable_data());
    return out;
}

}  // namespace drift
