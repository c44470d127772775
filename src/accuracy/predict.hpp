#pragma once
// Labelling payload records with the trained model: the record's _predict.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// The caller's columns, the probability feature columns, "prediction" (1 where
// the client model is judged right) and "prediction_confidence". Rows are
// matched by position; the caller's index comes back on the output.
py::object predict(py::object self, py::object input_df, py::object probability_column_name);

}  // namespace drift::accuracy
