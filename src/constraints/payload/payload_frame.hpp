#pragma once
// The payload frame of a scoring payload {"fields", "values"}, built once for
// every constraint of a set.
#include <pybind11/pybind11.h>

namespace drift::constraints {
namespace py = pybind11;

// pandas' DataFrame(payload["values"], columns=payload["fields"]), after the
// payload is judged: exactly a dict (TypeError naming "payload"; None is not
// subscriptable), each field named once and each row of one value per field
// (ValueError).
py::object payload_frame(py::object payload);

}  // namespace drift::constraints
