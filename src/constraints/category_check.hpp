#pragma once
// The check shared by the two categorical value kinds: the payload rows of
// each stored category (found by equality after converting the stored key,
// category_keys.hpp) have their target values tested against the entry
// stored under the key, and the rows that fail are marked in the results frame.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "common/column_buffer.hpp"

namespace drift {
namespace py = pybind11;

// Narrows `rows` (positions into the target column) to the rows whose value
// fails the test against `entry`, the map's value under the stored key.
using KeepOutliers = std::function<void(const ColumnBuffer& target, py::handle entry, std::vector<std::size_t>& rows)>;

// Walks the keys of `category_map` in order. The source and target columns
// are read from `payload` only when the map has keys; the target's test runs
// only for keys with rows. One scan of each column. Marks go into
// result_df[constraint_id] by the marking rule; when a test raises, the rows
// found by earlier keys are marked before the error propagates. Returns
// whether any row was marked.
bool mark_category_outliers(py::handle payload, py::handle result_df, py::handle constraint_id,
                            py::handle source_name, py::handle target_name, py::handle category_map,
                            const KeepOutliers& keep_outliers);

}  // namespace drift
