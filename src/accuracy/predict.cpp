/*
 * Turns a frame of payload records into the trained model's verdicts. predict resets the index,
 * encodes the categorical columns, stacks the column of probability vectors into a 2-D array,
 * builds the probability frame through self._get_probability_dataframe and joins it on, then runs
 * dd_model on the selected features. The stacking prefers a native copy of exact Python floats or
 * 1-D float64 arrays and falls back to numpy.vstack for any other cell.
 */
#include "accuracy/predict.hpp"

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstring>

#include "accuracy/common.hpp"
#include "accuracy/sentinel.hpp"

namespace drift::accuracy {

namespace {

// Copy one cell into `row` when it is `width` floats held natively; false otherwise.
bool read_cell(PyObject* cell, std::size_t width, double* row) {
    // Exact lists and tuples only, which are the types the PySequence_Fast macros may read
    // directly; each item must be an exact float, so ints and numpy scalars send the whole column
    // to the fallback.
    if (PyList_CheckExact(cell) || PyTuple_CheckExact(cell)) {
        if (static_cast<std::size_t>(PySequence_Fast_GET_SIZE(cell)) != width) return false;
        PyObject** items = PySequence_Fast_ITEMS(cell);
        for (std::size_t j = 0; j < width; ++j) {
            if (!PyFloat_CheckExact(items[j])) return false;
            row[j] = PyFloat_AS_DOUBLE(items[j]);
        }
        return true;
    }
    if (!py::isinstance<py::array>(cell)) return false;
    auto arr = py::reinterpret_borrow<py::array>(cell);
    if (arr.ndim() != 1 || static_cast<std::size_t>(arr.shape(0)) != width ||
        !arr.dtype().equal(py::dtype::of<double>())) {
        return false;
    }
    // Copying element by element through the stride handles non-contiguous and unaligned arrays
    // alike.
    const char* base = static_cast<const char*>(arr.data());
    const py::ssize_t stride = arr.strides(0);
    for (std::size_t j = 0; j < width; ++j) {
        std::memcpy(row + j, base + static_cast<py::ssize_t>(j) * stride, sizeof(double));
    }
    return true;
}

// Zero stands for a cell whose width can't be read natively, which forces the fallback.
std::size_t cell_width(PyObject* cell) {
    if (PyList_CheckExact(cell) || PyTuple_CheckExact(cell)) {
        return static_cast<std::size_t>(PySequence_Fast_GET_SIZE(cell));
    }
    if (py::isinstance<py::array>(cell)) {
        auto arr = py::reinterpret_borrow<py::array>(cell);
        if (arr.ndim() == 1) return static_cast<std::size_t>(arr.shape(0));
    }
    return 0;
}

// One array row per cell of a column of probability vectors (numpy's vstack),
// read natively when every cell is a list, tuple or 1-D float64 array of floats.
py::object stack_probability_cells(py::handle cells) {
    const Libs& lib = libs();
    // An object array of the cells, so each element is the cell's own Python object.
    py::array values = lib.np.attr("ascontiguousarray")(cells.attr("to_numpy")(), py::arg("dtype") = "object");
    const auto rows = static_cast<std::size_t>(values.size());
    if (rows > 0 && values.ndim() == 1) {
        auto* items = static_cast<PyObject* const*>(values.data());
        // The first cell sets the width; any cell of a different width makes read_cell fail and
        // the fallback run.
        const std::size_t width = cell_width(items[0]);
        if (width > 0) {
            py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width)});
            double* dst = out.mutable_data();
            bool native = true;
            // Stops at the first cell that can't be read; the partly filled array is then
            // discarded.
            for (std::size_t r = 0; r < rows && native; ++r) native = read_cell(items[r], width, dst + r * width);
            if (native) return out;
        }
    }
    // Anything else (ints, mixed types, unequal lengths, no rows): numpy decides.
    return lib.np.attr("vstack")(values);
}

}  // namespace

py::object predict(py::object self, py::object input_df, py::object probability_column_name) {
    // Dropping the index gives a 0..n−1 range, so the probability frame built from the stacked
    // array joins row by row.
    py::object encoded_df = input_df.attr("reset_index")(py::arg("drop") = true);
    encode_categories(encoded_df, self.attr("categorical_columns"), self.attr("categorical_map"));
    py::object probabilities = stack_probability_cells(encoded_df[probability_column_name]);
    py::object prob_df = self.attr("_get_probability_dataframe")(probabilities);
    encoded_df = encoded_df.attr("join")(prob_df);
    // Built from the untouched input again, so the output shows the caller's values rather than
    // the encoded ones.
    py::object output_df = input_df.attr("reset_index")(py::arg("drop") = true).attr("join")(prob_df);

    py::object features = encoded_df[self.attr("ddm_features")];
    py::object model = self.attr("dd_model");
    output_df["prediction"] = model.attr("predict")(features);
    // The largest class probability of dd_model for each row.
    output_df["prediction_confidence"] = model.attr("predict_proba")(features).attr("max")(py::arg("axis") = 1);
    // Restores the caller's index, replacing the range index the joins were made on.
    output_df.attr("index") = input_df.attr("index");
    return output_df;
}

}  // namespace drift::accuracy
