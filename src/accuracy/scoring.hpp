#pragma once
// Scoring a frame through the caller's score function, in batches, with the
// checks of each batch's output.
#include <pybind11/pybind11.h>

#include <cstdint>

namespace drift::accuracy {
namespace py = pybind11;

// A batch size must be a positive whole number: TypeError for anything that is
// not an integer (bool included), ValueError for zero or below.
std::int64_t checked_batch_size(py::handle batch_size);

py::object validate_score_probabilities(py::object self, py::object probabilities, py::object expected_rows);
py::object validate_score_predictions(py::object self, py::object predictions, py::object expected_rows);

// (probabilities, predictions) for the whole frame, or (None, None) when it is empty.
py::tuple split_and_score(py::object self, py::object score, py::object input_df, py::object batch_size,
                          py::object progress_bar);

}  // namespace drift::accuracy
