#pragma once
// Which class each probability column stands for, and the probability
// feature frame built from those labels.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

inline constexpr const char* kGapColumn = "Probability Difference Between Top Two Classes";

py::list get_predicted_labels(py::object self, py::object probabilities, py::object predictions);
py::object get_probability_dataframe(py::object self, py::object probabilities);

}  // namespace drift::accuracy
