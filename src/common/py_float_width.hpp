#pragma once
// Whether a floating-point series holds 64-bit floats, so that its float64
// column buffer carries exactly the numbers numpy would compute with.
#include <pybind11/pybind11.h>

namespace drift {
namespace py = pybind11;

// True when the element type of `series` (numpy, nullable, sparse or other
// extension float type) is 8 bytes wide; false when narrower or unknown.
bool holds_float64(py::handle series);

}  // namespace drift
