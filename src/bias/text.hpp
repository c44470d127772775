#pragma once
// Text forms of Python values for range keys and bin keys.
#include <pybind11/pybind11.h>

#include <string>

namespace drift::bias {
namespace py = pybind11;

// format(v, ""): the common text kernel for exact ints and floats, the value itself
// for exact str, Python's own formatting for anything else.
py::str format_text(py::handle v);

// str(v) as UTF-8 (drift::text_form).
std::string str_text(py::handle v);

// "{0}-{1}".format(r[0], r[1]).
py::str formatted_range(py::handle range);

// Bin key bounds: str(int(b)) for an int64 column, str(round(float(b), 2)) otherwise.
std::string int_bound_text(py::handle b);
std::string float2_bound_text(py::handle b);

// A Python str from UTF-8 text that str_text gave; lone surrogates survive the trip.
py::str from_utf8(const std::string& text);

}  // namespace drift::bias
