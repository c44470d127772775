/*
 * Ties each probability column to a class label and builds the probability feature frame.
 * get_predicted_labels factorizes the predictions into integer codes, lets infer_label_slots place
 * codes by each row's top column, turns the codes back into the row's own prediction values, and
 * fills gaps. get_probability_dataframe names the columns after self.predicted_labels and adds the
 * gap between the two top probabilities.
 */
#include "accuracy/labels.hpp"

#include <pybind11/numpy.h>

#include <string>

#include "accuracy/common.hpp"
#include "common/py_errors.hpp"
#include "accuracy/kernels/probability_rows.hpp"

namespace drift::accuracy {

namespace {

// A C-contiguous float64 copy (or the array itself if it already is one), so the kernels can index
// it as row-major doubles.
py::array float64_c(py::handle values) {
    const Libs& lib = libs();
    return lib.np.attr("ascontiguousarray")(values, py::arg("dtype") = lib.np.attr("float64"));
}

// The first training label, in ascending order, that no slot holds.
py::object leftover_label(py::handle training_labels, const py::list& slots) {
    // tolist yields plain Python values, which compare with the slot values by ordinary equality.
    py::object labels = py::hasattr(training_labels, "tolist")
                            ? training_labels.attr("tolist")()
                            : py::list(py::reinterpret_borrow<py::object>(training_labels));
    for (py::handle label : labels) {
        // Membership uses ==, so a label of 1 counts as held by a slot holding True; −1 signals an
        // error raised by a comparison.
        const int held = PySequence_Contains(slots.ptr(), label.ptr());
        if (held < 0) throw py::error_already_set();
        if (!held) return py::reinterpret_borrow<py::object>(label);
    }
    return py::none();
}

}  // namespace

py::list get_predicted_labels(py::object self, py::object probabilities, py::object predictions) {
    const Libs& lib = libs();
    py::object training_labels = self.attr("training_labels");
    const std::size_t label_count = py::len(training_labels);

    py::array probs = float64_c(probabilities);
    if (probs.ndim() != 2) raise_py(PyExc_ValueError, "The probabilities must be a two-dimensional array.");
    // Labels are compared by value through their codes; a missing prediction gets -1.
    py::object preds = lib.np.attr("asarray")(predictions);
    // Codes run from 0 in order of first appearance; missing values such as None or NaN get −1.
    py::tuple factorized = lib.pd.attr("factorize")(preds);
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> codes(factorized[0]);

    const auto n_probs = static_cast<std::size_t>(probs.shape(0));
    const auto n_codes = static_cast<std::size_t>(codes.size());
    // Only rows present in both inputs are walked; extra rows on either side are ignored.
    const std::size_t rows = n_probs < n_codes ? n_probs : n_codes;
    const auto cols = static_cast<std::size_t>(probs.shape(1));
    LabelSlots found =
        infer_label_slots(static_cast<const double*>(probs.data()), rows, cols, codes.data(), label_count);
    if (found.status == LabelSlots::Status::EmptyRow) {
        raise_py(PyExc_ValueError, "zero-size array to reduction operation maximum which has no identity");
    }
    if (found.status == LabelSlots::Status::ColumnOutOfRange) {
        raise_py(PyExc_IndexError, "list assignment index out of range");
    }

    // A slot holds the prediction of the row that placed it: values that compare
    // equal (1 and True) keep their own type.
    py::list slots;
    for (std::size_t i = 0; i < label_count; ++i) {
        if (found.slots[i] < 0) {
            slots.append(py::none());
            continue;
        }
        const auto r = static_cast<py::ssize_t>(found.rows[i]);
        // The one-element slice, tolist and pop yield a plain Python value instead of a numpy
        // scalar.
        slots.append(preds[py::slice(r, r + 1, 1)].attr("tolist")().attr("pop")());
    }
    if (found.fill_last) {
        for (std::size_t i = 0; i < label_count; ++i) {
            if (found.slots[i] < 0) {
                slots[i] = leftover_label(training_labels, slots);
                break;
            }
        }
    }
    // Columns still empty are labelled by their own index. Example: three labels with only column
    // 0 placed as "cat" and no fill give ["cat", 1, 2].
    for (std::size_t i = 0; i < label_count; ++i) {
        if (py::object(slots[i]).is_none()) slots[i] = py::int_(i);
    }
    return slots;
}

py::object get_probability_dataframe(py::object self, py::object probabilities) {
    const Libs& lib = libs();
    py::str tmpl("Probability of Class '{}'");
    py::list names;
    // The column names assume predicted_labels has one entry per probability column; pandas
    // rejects a mismatch.
    for (py::handle label : self.attr("predicted_labels")) names.append(tmpl.format(label));
    py::object frame = lib.pd.attr("DataFrame")(probabilities, py::arg("columns") = names);

    py::array arr = lib.np.attr("asarray")(probabilities);
    // A 1-D input counts as one column, so it is refused with an IndexError.
    const py::ssize_t cols = arr.ndim() == 2 ? arr.shape(1) : 1;
    if (cols < 2) {
        raise_py(PyExc_IndexError, "index -2 is out of bounds for axis 1 with size " + std::to_string(cols));
    }
    py::object gap;
    // float64 input takes the native kernel; any other dtype goes through numpy's row sort and
    // subtraction.
    if (arr.dtype().equal(py::dtype::of<double>())) {
        py::array contiguous = float64_c(arr);
        const auto rows = static_cast<std::size_t>(contiguous.shape(0));
        py::array_t<double> out(static_cast<py::ssize_t>(rows));
        top_two_gap(static_cast<const double*>(contiguous.data()), rows, static_cast<std::size_t>(cols),
                    out.mutable_data());
        gap = out;
    } else {
        // Other element types keep their own type, as a row sort gives it.
        py::object sorted = lib.np.attr("sort")(arr, py::arg("axis") = 1);
        py::object last = sorted[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -1)];
        py::object second = sorted[py::make_tuple(py::slice(py::none(), py::none(), py::none()), -2)];
        gap = last - second;
    }
    // The gap column follows the class columns.
    frame[py::str(kGapColumn)] = gap;
    return frame;
}

}  // namespace drift::accuracy
