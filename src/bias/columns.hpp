#pragma once
// One column of a frame as the indirect bias analysis reads it: numeric
// (int64 / float64) columns as a native buffer, every other column as codes
// plus its distinct values; row selections return row positions.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "bias/kernels/select.hpp"

namespace drift::bias {
namespace py = pybind11;

struct ColumnCodes {
    std::vector<std::int64_t> codes;  // -1 where the value is missing
    py::list uniques;                 // distinct values as Python objects
    bool by_code = false;             // category column: ties follow category order
    py::dict index;                   // distinct value -> code
};

class BiasColumn {
public:
    explicit BiasColumn(py::object series);

    const py::object& series() const { return series_; }
    std::size_t size() const { return size_; }
    // Element type equals numpy's int64 or float64.
    bool numeric() const { return is_int64_ || is_float64_; }
    bool is_int64() const { return is_int64_; }
    bool is_object() const { return is_object_; }
    bool is_category() const { return is_category_; }

    const ColumnBuffer& buffer();
    // Factorized once; errors of the factorization reach the caller.
    const ColumnCodes& codes();

private:
    friend std::vector<std::int64_t> select_equal(BiasColumn&, const std::vector<std::int64_t>&, py::handle);
    // Codes of an object column whose cells are all None or plain str / int /
    // float / bool, or of a text column of Python strings: the data-frame
    // library's == with a plain scalar is then Python's ==, which a lookup of
    // the scalar among the distinct values gives exactly. Null otherwise.
    const ColumnCodes* codes_for_lookup();

    enum class Lookup { Unknown, Usable, Unusable };

    py::object series_;
    std::size_t size_ = 0;
    bool is_int64_ = false;
    bool is_float64_ = false;
    bool is_object_ = false;
    bool is_category_ = false;
    bool is_text_ = false;  // object, or the library's string dtype holding Python strings
    Lookup lookup_ = Lookup::Unknown;
    std::optional<ColumnBuffer> buffer_;
    std::optional<ColumnCodes> codes_;
};

// A Python int (within int64) or float as a native bound; false for anything else.
bool native_bound(py::handle v, Bound& out);

// Rows of `rows` with range[0] <= v <= range[1]: two element-wise comparisons
// on those rows only (range[0] is read and compared before range[1] is read),
// missing values matching neither.
std::vector<std::int64_t> select_range(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle range);

// Rows of `rows` whose value equals `value`: the rows `column == value` selects
// in the data-frame library (its errors included), except that a container
// (tuple, list, set, ...) is always one value, never matched position by
// position.
std::vector<std::int64_t> select_equal(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle value);

// ValueError unless every row position lies within the column.
void check_rows(const BiasColumn& col, const std::vector<std::int64_t>& rows);

// How many rows select_range / select_equal would return, without listing them.
std::size_t count_range(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle range);
std::size_t count_equal(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle value);

// A boolean result of the data-frame library as a row mask (missing -> false).
std::vector<std::uint8_t> bool_mask(py::handle result);

}  // namespace drift::bias
