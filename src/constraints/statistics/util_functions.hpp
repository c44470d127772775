#pragma once
// The functions of service.core.constraints.util: value trimming, value
// ranges, membership tests and distribution outlier tests. Plain numbers and
// 64-bit columns take the native kernels with Python's own arithmetic; any
// other value takes the same steps through Python and numpy, so it gets their
// results and errors. RANGE_BUFFER_CONSTANT is read from util itself at each
// call. The distribution fits are distribution_fit.hpp's.
#include <pybind11/pybind11.h>

namespace drift::constraints {
namespace py = pybind11;

// The interpreter's own int or float: plain ints and floats unchanged,
// anything else through its item().
py::object get_primitive_value(py::object num);

// A new series without the values strictly outside the quartile fences
// first - 1.5 iqr and last + 1.5 iqr of `percentiles`.
py::object remove_outliers(py::object column, py::object percentiles);

// Ranges {"min", "max", "count"} of the non-null values of `data`, split
// where neighbouring sorted values lie more than `buffer` times the span
// apart; ranges holding at most 0.5% of the values are dropped.
py::object get_numeric_ranges(py::object data, py::object buffer);

// RANGE_BUFFER_CONSTANT * (col_max - col_min), rounded up to a numpy integer
// when both bounds are integers.
py::object get_min_max_buffer(py::object col_min, py::object col_max);

// The margin that widens plain int bounds, as a Python int (so wide bounds
// cannot overflow int64); any other margin as it is.
py::object int_bounds_margin(py::object margin, py::handle col_min, py::handle col_max);

bool is_min_max_outlier(py::object value, py::object col_min, py::object col_max);
bool is_categorical_outlier(py::object value, py::object frequency_distribution);
bool is_uniform_outlier(py::object value, py::object loc, py::object scale);
bool is_norm_outlier(py::object value, py::object loc, py::object scale);
bool is_expon_outlier(py::object value, py::object loc, py::object scale);
bool is_beta_outlier(py::object value, py::object loc, py::object scale);
bool is_distribution_outlier(py::object value, py::object distribution);

}  // namespace drift::constraints
