/*
 * Oversamples the smaller of the two target classes, where 1 marks a row the client model got
 * right and 0 one it got wrong, until both appear equally often. It counts each class, refuses
 * data lacking either class, then appends minority rows to the table: whole copies of the minority
 * rows plus a random sample that covers the remainder. Targets other than 0 and 1 are not counted
 * and stay untouched.
 */
#include "accuracy/balance.hpp"

#include <cstdint>

#include "accuracy/common.hpp"
#include "common/py_errors.hpp"

namespace drift::accuracy {

namespace {

// Elementwise comparison with `target`, giving a boolean array of the same shape.
py::object equals(py::handle values, int target) { return rich_compare(values, py::int_(target), Py_EQ); }

}  // namespace

py::tuple balance_data(py::object /*self*/, py::object train, py::object train_y) {
    const Libs& lib = libs();
    py::object np = lib.np;
    py::object pd = lib.pd;
    py::object targets = np.attr("asarray")(train_y);
    py::object is_correct = equals(targets, 1);
    py::object is_incorrect = equals(targets, 0);
    const auto num_correct = py::cast<std::int64_t>(np.attr("count_nonzero")(is_correct));
    const auto num_incorrect = py::cast<std::int64_t>(np.attr("count_nonzero")(is_incorrect));
    if (num_incorrect == 0) {
        raise_py(module_attr("DriftException"),
                 "There are no incorrect predictions from the client model. The client model seems to be "
                 "over-fitted. Please retry this configuration after re-training client model.");
    }
    if (num_correct == 0) {
        raise_py(module_attr("DriftException"),
                 "There are no correct predictions from the client model. The client model seems to be "
                 "under-fitted. Please retry this configuration after re-training client model.");
    }
    // On equal counts class 1 is taken as the minority; then repeat_num is 1 and remaining_num is
    // 0, so nothing is appended.
    const int minority = num_correct > num_incorrect ? 0 : 1;
    const std::int64_t minority_count = minority == 1 ? num_correct : num_incorrect;
    const std::int64_t majority_count = minority == 1 ? num_incorrect : num_correct;

    // Row i of the table goes with entry i of the target.
    py::object positions = np.attr("flatnonzero")(minority == 1 ? is_correct : is_incorrect);
    // Positional selection, so the rows are taken by place, whatever the table's index holds.
    py::object supplemental_set = train.attr("iloc")[positions];
    py::object supplemental_set_y =
        pd.attr("Series")(np.attr("full")(minority_count, minority, py::arg("dtype") = np.attr("int64")));
    // Floor of the ratio. Example: 10 majority and 3 minority rows give repeat_num 3 and
    // remaining_num 1, and the minority ends at 3 + 1 + 2 × 3 = 10.
    const auto repeat_num =
        static_cast<std::int64_t>(static_cast<double>(majority_count) / static_cast<double>(minority_count));
    const std::int64_t remaining_num = majority_count - minority_count * repeat_num;

    // Both draws come from numpy's global generator, as pandas' sampling does;
    // the second one only sets how many minority targets follow.
    py::object drawn = supplemental_set.attr("sample")(remaining_num);
    py::object drawn_y = supplemental_set_y.attr("sample")(remaining_num);
    py::object concat = pd.attr("concat");
    py::object new_train = concat(py::make_tuple(train, drawn), py::arg("ignore_index") = true);
    py::object new_train_y = concat(py::make_tuple(train_y, drawn_y), py::arg("ignore_index") = true);
    // The original minority rows count as the first copy, so only repeat_num − 1 further copies
    // are appended.
    if (repeat_num > 1) {
        py::list frames, targets;
        frames.append(new_train);
        targets.append(new_train_y);
        for (std::int64_t i = 1; i < repeat_num; ++i) {
            frames.append(supplemental_set);
            targets.append(supplemental_set_y);
        }
        new_train = concat(frames, py::arg("ignore_index") = true);
        new_train_y = concat(targets, py::arg("ignore_index") = true);
    }
    return py::make_tuple(new_train, new_train_y);
}

}  // namespace drift::accuracy
