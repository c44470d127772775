/*
 * Runs a caller's score function over a frame in batches and checks what it returns.
 * checked_batch_size vets the batch size, split_and_score slices the frame with iloc, calls score
 * on each slice, unpacks its (probabilities, predictions) pair, and passes each part through
 * self._validate_score_probabilities and self._validate_score_predictions before collecting it.
 * The validators check type, shape, castability and value range or label membership, and return
 * the cast arrays that are finally joined into one pair.
 */
#include "accuracy/scoring.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>

#include "accuracy/common.hpp"
#include "common/py_errors.hpp"
#include "accuracy/kernels/probability_rows.hpp"

namespace drift::accuracy {

namespace {

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

std::string text(py::handle value) { return py::str(value); }

// `a, b = result`, with the interpreter's own errors.
std::pair<py::object, py::object> unpack_pair(py::handle result) {
    // Mirrors tuple unpacking: a non-iterable result gets the TypeError message unpacking would
    // give, and any other failure is passed on.
    PyObject* it = PyObject_GetIter(result.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_py(PyExc_TypeError, "cannot unpack non-iterable " + type_name(result) + " object");
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    py::object items[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* item = PyIter_Next(iter.ptr());
        if (!item) {
            // A null item with an error set means the iterator itself raised; that error
            // propagates unchanged.
            if (PyErr_Occurred()) throw py::error_already_set();
            raise_py(PyExc_ValueError,
                     "not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
        }
        items[i] = py::reinterpret_steal<py::object>(item);
    }
    // A third item is pulled only to tell that there are too many; it is dropped at once.
    PyObject* extra = PyIter_Next(iter.ptr());
    if (extra) {
        Py_DECREF(extra);
        raise_py(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    // The attempt to fetch a third item may itself have raised, and that error must not be lost.
    if (PyErr_Occurred()) throw py::error_already_set();
    return {std::move(items[0]), std::move(items[1])};
}

bool in_unit_interval(py::object cast) {
    const Libs& lib = libs();
    py::array arr;
    bool usable = false;
    // An existing array is reused only when it is float64 and contiguous in C or Fortran order;
    // every element is checked either way, so order does not matter.
    if (py::isinstance<py::array>(cast)) {
        arr = py::reinterpret_borrow<py::array>(cast);
        usable = (arr.flags() & (py::array::c_style | py::array::f_style)) != 0 &&
                 arr.dtype().equal(py::dtype::of<double>());
    }
    if (!usable) arr = lib.np.attr("ascontiguousarray")(cast, py::arg("dtype") = lib.np.attr("float64"));
    return all_in_unit_interval(static_cast<const double*>(arr.data()), static_cast<std::size_t>(arr.size()));
}

// The training labels as a list, for messages: plain values, never numpy scalars.
py::object labels_as_list(py::handle labels) {
    if (py::hasattr(labels, "tolist")) return labels.attr("tolist")();
    return py::list(py::reinterpret_borrow<py::object>(labels));
}

}  // namespace

std::int64_t checked_batch_size(py::handle batch_size) {
    // bool is refused although it is an int subclass; anything else must support __index__, as int
    // and numpy integers do.
    if (PyBool_Check(batch_size.ptr()) || !PyIndex_Check(batch_size.ptr())) {
        raise_py(PyExc_TypeError, "The batch size must be a whole number, not " + type_name(batch_size) + ".");
    }
    py::object value = py::reinterpret_steal<py::object>(PyNumber_Index(batch_size.ptr()));
    if (!value) throw py::error_already_set();
    int overflow = 0;
    long long size = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (size == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Example: 10**30 overflows upward and becomes LLONG_MAX, so the whole frame is one batch.
    if (overflow > 0) size = LLONG_MAX;  // larger than any frame: one batch
    // Zero, negatives and values overflowing downward are refused, e.g. 0 gives "got 0.".
    if (overflow < 0 || size <= 0) {
        raise_py(PyExc_ValueError, "The batch size must be a positive whole number, got " + text(value) + ".");
    }
    return static_cast<std::int64_t>(size);
}

py::object validate_score_probabilities(py::object self, py::object probabilities, py::object expected_rows) {
    const Libs& lib = libs();
    if (!py::isinstance(probabilities, lib.np.attr("ndarray"))) {
        raise_exception("The probabilities output of score function is not of type numpy.ndarray.");
    }
    // One row per input row and one column per training label.
    py::tuple expected_shape = py::make_tuple(expected_rows, py::len(self.attr("training_labels")));
    py::object shape = probabilities.attr("shape");
    if (!shape.equal(expected_shape)) {
        raise_exception("The shape of probabilities output of score function is " + text(shape) +
                        " but should be " + text(expected_shape));
    }
    py::object cast;
    try {
        // Casting to Python's float yields float64, and a new array.
        cast = probabilities.attr("astype")(py::reinterpret_borrow<py::object>(
            reinterpret_cast<PyObject*>(&PyFloat_Type)));
    } catch (py::error_already_set& e) {
        // Only a failed cast is reworded; a TypeError or any other error propagates as it is.
        if (!e.matches(PyExc_ValueError)) throw;
        raise_py_in_except(PyExc_Exception,
                           "The probabilities output of score function is of type `" +
                               text(probabilities.attr("dtype").attr("name")) +
                               "` which can not be cast to float.",
                           e);
    }
    // NaN values fail this check as well.
    if (!in_unit_interval(cast)) {
        raise_exception("The probabilities output of score function does not lie between 0 and 1.");
    }
    return cast;
}

py::object validate_score_predictions(py::object self, py::object predictions, py::object expected_rows) {
    const Libs& lib = libs();
    if (!py::isinstance(predictions, lib.np.attr("ndarray"))) {
        raise_exception("The predictions output of score function is not of type numpy.ndarray.");
    }
    py::tuple expected_shape = py::make_tuple(expected_rows);
    py::object shape = predictions.attr("shape");
    if (!shape.equal(expected_shape)) {
        raise_exception("The shape of predictions output of score function is " + text(shape) +
                        " but should be " + text(expected_shape));
    }
    py::object training_labels = self.attr("training_labels");
    // The cast target comes from the labels. Example: integer labels give int64, so text
    // predictions that don't parse as numbers fail with ValueError and are reworded.
    py::object classnames_dtype = lib.np.attr("asarray")(training_labels).attr("dtype");
    py::object cast;
    try {
        cast = predictions.attr("astype")(classnames_dtype);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        raise_py_in_except(PyExc_Exception,
                           "The predictions output of score function is of type '" +
                               text(predictions.attr("dtype").attr("name")) +
                               "' and can not be cast to training labels' type '" +
                               text(classnames_dtype.attr("name")) + "'.",
                           e);
    }
    // With no labels there is nothing to compare the predictions against.
    if (py::len(training_labels) == 0) return cast;

    py::object predicted_classes = lib.np.attr("unique")(cast);
    bool all_known = true;
    // Example: labels ["Yes", "No"] accept a prediction of "yes".
    if (is_text_dtype(lib.pd.attr("Series")(training_labels).attr("dtype"))) {
        // Text labels match without regard to letter case; one fold per distinct value.
        py::set folded;
        for (py::handle label : training_labels) folded.add(py::str(label).attr("lower")());
        for (py::handle cls : predicted_classes) {
            if (!folded.contains(py::str(cls).attr("lower")())) {
                all_known = false;
                break;
            }
        }
    } else {
        // Other labels must match by value exactly, with no case folding.
        all_known = truthy(lib.np.attr("isin")(predicted_classes, training_labels).attr("all")());
    }
    if (!all_known) {
        raise_py(module_attr("DriftException"),
                 "The model predictions " + text(predicted_classes) + " are different from class names " +
                     text(labels_as_list(training_labels)) + " in the training data");
    }
    return cast;
}

py::tuple split_and_score(py::object self, py::object score, py::object input_df, py::object batch_size,
                          py::object progress_bar) {
    const Libs& lib = libs();
    // Checked before the progress bar is made, so a bad size raises without one.
    const std::int64_t step = checked_batch_size(batch_size);
    const std::int64_t rows = static_cast<std::int64_t>(py::len(input_df));

    py::object bar = lib.tqdm(py::arg("total") = rows, py::arg("desc") = "Scoring training dataframe...",
                            py::arg("file") = lib.sys.attr("stdout"), py::arg("unit") = "rows",
                            py::arg("dynamic_ncols") = true, py::arg("disable") = !truthy(progress_bar));
    py::list probabilities;
    py::list predictions;
    try {
        py::object check_probabilities = self.attr("_validate_score_probabilities");
        py::object check_predictions = self.attr("_validate_score_predictions");
        py::object iloc = input_df.attr("iloc");
        std::int64_t start = 0;
        // The first batch ends at the batch size or at the last row, whichever comes first.
        std::int64_t end = std::min(step, rows);
        while (start < rows) {
            py::object batch = iloc[py::slice(start, end, 1)];
            auto [probs, preds] = unpack_pair(score(batch));
            py::int_ expected(end - start);
            probabilities.append(check_probabilities(probs, expected));
            predictions.append(check_predictions(preds, expected));
            bar.attr("update")(py::arg("n") = end - start);
            start = end;
            // The comparison comes before the addition, so end + step never overflows, even for a
            // clamped LLONG_MAX batch size. Example: 10 rows in steps of 4 give [0, 4), [4, 8),
            // [8, 10).
            end = (rows - end > step) ? end + step : rows;
        }
    } catch (...) {
        bar.attr("close")();
        throw;
    }
    bar.attr("close")();

    // An empty frame makes no batches and yields (None, None).
    if (probabilities.empty()) return py::make_tuple(py::none(), py::none());
    // A single batch is returned as validated, with no stacking.
    if (probabilities.size() == 1) return py::make_tuple(probabilities[0], predictions[0]);
    // Joined once at the end: the same arrays as stacking batch by batch.
    return py::make_tuple(lib.np.attr("vstack")(probabilities), lib.np.attr("hstack")(predictions));
}

}  // namespace drift::accuracy
