#pragma once
// Which class each probability column stands for, and the probability
// feature frame built from those labels.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

inline constexpr const char* kGapColumn = "Probability Difference Between Top Two Classes";

py::list get_predicted_labels(py::object self, py::object probabilities, py::object predictions);
py::object get_probability_dataframe(py::object self, py::object probabilities);

// One array row per cell of a column of probability vectors (numpy's vstack),
// read natively when every cell is a list, tuple or 1-D float64 array of floats.
py::object stack_probability_cells(py::handle cells);

}  // namespace drift::accuracy
