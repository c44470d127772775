#pragma once
// Stored category keys read back against a payload source column.
//
// A category map written to JSON has text keys ("3", "2.5", "a"). Before a
// key selects payload rows it is converted by the element type of the payload
// source column:
//   - integer column (signed or unsigned, any width): a text key is read as an
//     integer numeral (Python's int()); a number key is converted with int(),
//     a fraction being cut off toward zero;
//   - other numeric column (float, complex): the key is read with float();
//   - a column of booleans (bool dtype, or objects that are all booleans, as a
//     boolean column holding a missing value arrives): the texts "true" and
//     "false", which json.dumps writes for the categories True and False, are
//     read as those booleans; any other key is used as stored;
//   - any other column (text, dates, mixed objects): the key is used as stored.
// Keys that do not read as a number of the column's type compare by numeric
// value: a text key that reads as a decimal number with a whole value (the
// text "1.0" that a column of fractional categories writes) selects the
// integer rows of that value; any other such key (the text "2.5" against
// integers, a text category against a numeric column, a NaN or infinite key
// against integers) can equal no value of the column and selects no row.
#include <pybind11/pybind11.h>

#include <optional>
#include <vector>

namespace drift::constraints {
namespace py = pybind11;

enum class KeyType { Integer, Float, Boolean, AsStored };

// The conversion that a payload source column asks of `keys`. An object
// column is scanned for booleans only when a key is "true" or "false".
KeyType key_type_of(py::handle series, const std::vector<py::object>& keys);

// The key as a value of the column's type, or nothing when no value of that
// type can equal it.
std::optional<py::object> convert_key(py::handle key, KeyType type);

}  // namespace drift::constraints
