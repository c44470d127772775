#pragma once
// FairnessHelpers' range keys: "lo-hi" written from a [lo, hi] pair, and read
// back as numbers. Each takes the class first.
#include <pybind11/pybind11.h>

namespace drift::bias {
namespace py = pybind11;

// The range key "lo-hi" of a [lo, hi] pair, each bound in its text form.
py::object get_formatted_range(py::object cls, py::object range);

// A number or numeric text as an int when integral, otherwise as a float.
py::object get_numeric_value(py::object cls, py::object value);

// [lo, hi] of a range key, each bound read through cls.get_numeric_value;
// negative bounds and exponents included.
py::object get_numerical_range(py::object cls, py::object range_str);

}  // namespace drift::bias
