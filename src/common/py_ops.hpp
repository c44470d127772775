#pragma once
// Python truth tests, comparisons and item access, with Python's own semantics;
// every module tests and compares Python objects through these.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

namespace drift {
namespace py = pybind11;

// o[key], raising what the container raises (KeyError, IndexError, TypeError).
py::object getitem(py::handle o, py::handle key);
inline py::object getitem(py::handle o, const char* key) { return getitem(o, py::str(key)); }

// seq[k] for a position k, raising what the container raises.
py::object item_at(py::handle seq, int k);

// A plain int (not bool) within int64.
bool exact_int64(py::handle v, std::int64_t& out);

// float(v) for a float or an object with __float__ / __index__.
double as_double(py::handle v);

// key in o.
bool contains(py::handle o, py::handle key);
inline bool contains(py::handle o, const char* key) { return contains(o, py::str(key)); }

// bool(a == b), bool(a != b), bool(a < b), bool(a > b), bool(a >= b).
bool py_eq(py::handle a, py::handle b);
bool py_ne(py::handle a, py::handle b);
bool py_lt(py::handle a, py::handle b);
bool py_gt(py::handle a, py::handle b);
bool py_ge(py::handle a, py::handle b);

// `a is b or a == b`: the test of `in` and of list equality (a NaN equals
// itself when it is the same object).
bool same_or_equal(py::handle a, py::handle b);

// The result of `a <op> b` itself (element-wise for arrays and series); op is
// Py_EQ, Py_NE, Py_LT, ...
py::object rich_compare(py::handle a, py::handle b, int op);

// bool(o).
bool truthy(py::handle o);

// Row positions as an int64 numpy array.
py::array_t<std::int64_t> rows_array(const std::vector<std::int64_t>& rows);

}  // namespace drift
