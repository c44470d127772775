#pragma once
// The search shared by the two categorical value kinds (CategoricalValueBounds,
// CategoricalValueProfile): the payload rows of each stored category, found by
// equality after converting the stored key (category_keys.hpp), have their
// target values tested against the entry stored under the key.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "constraints/checks/payload_columns.hpp"

namespace drift::constraints {
namespace py = pybind11;

// Narrows `rows` (positions into the target column) to the rows whose value
// fails the test against `entry`, the map's value under the stored key.
using KeepOutliers = void (*)(const OutlierTests& tests, const ColumnBuffer& target, py::handle entry,
                              std::vector<std::size_t>& rows);

// Walks the keys of `category_map` in order. The source column is read only
// when the map has keys, and the target only for a key with rows to test.
// Each key's failing rows are appended to `found` once its test has run, so
// a failing test leaves the rows of earlier keys there; on return `found` is
// ascending and distinct.
void categorical_value_outliers(PayloadColumns& payload, const Present& present, py::handle source,
                                py::handle target, py::handle category_map, KeepOutliers keep_outliers,
                                std::vector<std::size_t>& found);

}  // namespace drift::constraints
