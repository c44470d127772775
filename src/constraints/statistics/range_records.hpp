#pragma once
// Numeric range records {"min", "max", "count"} as Python dicts, with plain
// int bounds for integer values and plain float bounds for doubles.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "constraints/kernels/ranges.hpp"

namespace drift::constraints {
namespace py = pybind11;

// The buffer fraction of the gaps that split values into ranges
// (util.get_numeric_ranges' default).
inline constexpr double kRangeSplitBuffer = 0.1;

// A native number as the plain Python int or float it stands for.
inline py::object plain_number(std::int64_t v) { return py::int_(v); }
inline py::object plain_number(double v) { return py::float_(v); }

py::list range_records(const std::vector<ValueRange<std::int64_t>>& ranges);
py::list range_records(const std::vector<ValueRange<double>>& ranges);

}  // namespace drift::constraints
