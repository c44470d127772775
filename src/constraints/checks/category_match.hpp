#pragma once
// Payload rows equal to stored category values, found in one scan of the
// column. Equality is pandas' element-wise ==, which for these values is
// Python's: 1, 1.0 and True are equal, a text never equals a number.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace drift::constraints {
namespace py = pybind11;

struct ValueMatch {
    // Stored values fall into classes of equal values.
    std::vector<std::int32_t> value_class;  // per stored value
    std::size_t n_classes = 0;
    // Per payload row: the class of the values it equals, -1 when none.
    std::vector<std::int32_t> row_class;
};

// Integer, float and boolean columns are compared natively; in other columns
// each value is looked up by hash among the stored values (Python's dict
// lookup, the comparison pandas' hash tables make).
// Values of other kinds (neither a number nor text) against a numeric column,
// and unhashable values, are compared through pandas, once per value.
ValueMatch match_values(py::handle series, const std::vector<py::object>& values);

}  // namespace drift::constraints
