#pragma once
// Training the accuracy drift model: the record's generate.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// Train in place from the training frame and the score function: split,
// score, label each training record with whether the client model is right,
// balance, fit (a randomised search when `optimise` is true) and measure both
// accuracies on the test split. Stages go to `callback` when it is true.
py::object generate(py::object self, py::object score, py::object input_df, py::object optimise, py::object callback,
                    py::object progress_bar, py::object batch_size);

}  // namespace drift::accuracy
