#pragma once
// Numeric range records {"min", "max", "count"} as Python dicts, with plain
// int bounds for integer values and plain float bounds for doubles.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "constraints/kernels/ranges.hpp"

namespace drift {
namespace py = pybind11;

py::list range_records(const std::vector<core::ValueRange<std::int64_t>>& ranges);
py::list range_records(const std::vector<core::ValueRange<double>>& ranges);

}  // namespace drift
