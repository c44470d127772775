#pragma once
// Natural-breaks bins and the share maps of the group mapper.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "bias/columns.hpp"

namespace drift::bias {
namespace py = pybind11;

// Bins [b[i] + 1, b[i+1]] between adjacent natural breaks of a column.
// Missing values are left out of the breaks, a column with fewer distinct
// values than `bins_count` gets one class per distinct value, and a column
// without any value gets no bin.
py::list cut_bins(py::handle series, py::handle bins_count);

// Share map of bin keys over the rows `rows` of `col` (the whole set of rows:
// its size is the divisor).
py::dict bins_share_map(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle bins);

// Share map of distinct values over the rows `rows` of `col`.
py::dict value_share_map(BiasColumn& col, const std::vector<std::int64_t>& rows);

}  // namespace drift::bias
