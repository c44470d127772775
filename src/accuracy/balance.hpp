#pragma once
// Oversampling the smaller target class of the accuracy drift training table.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// (new_train, new_train_y): both target classes equally frequent. Raises
// DriftException when the client model is never wrong or never right.
py::tuple balance_data(py::object self, py::object train, py::object train_y);

}  // namespace drift::accuracy
