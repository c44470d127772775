/*
 * Checks a drift configuration against a training frame and builds a Workbench from it. Every
 * setting is read through config.get, so a missing key reads as None. The checks run in a fixed
 * order: problem type, label, features, then categoricals. The first check that fails raises with
 * a message filled in by Python's str.format, and make_workbench copies settings only after all
 * checks pass.
 */
#include "workbench/workbench_methods.hpp"

#include <memory>
#include <string>
#include <utility>

#include "common/py_errors.hpp"
#include "common/py_ops.hpp"

namespace drift::workbench {

namespace {

const char* const UNSUPPORTED_PROBLEM_TYPE =
    "Drift detection is not supported for {}. Supported types for model drift are: {}. "
    "Supported types for data drift are: {}";
const char* const LABEL_MISSING = "'label_column':{} missing in training data";
const char* const FEATURES_NOT_A_LIST = "'feature_columns should be a non empty list";
const char* const FEATURES_MISSING = "Feature columns missing in training data.Details:{}";
const char* const CATEGORICALS_NOT_A_LIST = "'categorical_columns' should be a list of values";
const char* const CATEGORICALS_NOT_SUBSET = "'categorical_columns' should be subset of feature columns.Details:{}";

template <typename... Args>
[[noreturn]] void fail(const char* message, Args&&... args) {
    // Python's format renders list arguments as their repr, so the problem-type message shows
    // ['binary', 'multiclass'].
    std::string text = py::str(message).attr("format")(std::forward<Args>(args)...).template cast<std::string>();
    raise_exception(text);
}

// An exact check, so tuples and list subclasses are rejected too.
bool is_exact_list(py::handle value) { return PyList_CheckExact(value.ptr()); }

// Names of `names` that are not in `universe`, each once, as a list.
py::list set_difference(const py::object& names, const py::object& universe) {
    // Goes through Python sets, so order is lost, duplicates collapse and every name must be
    // hashable. For example, features ['a', 'b', 'a'] against columns ['b'] give ['a'].
    return py::list(py::set(names).attr("difference")(py::set(universe)));
}

}  // namespace

void validate_drift_input(Workbench& workbench, py::object frame, py::object config) {
    py::object get = config.attr("get");
    py::object problem_type = get("problem_type");
    py::list model_types, data_types;
    model_types.append("binary");
    model_types.append("multiclass");
    data_types.append("binary");
    data_types.append("multiclass");
    data_types.append("regression");
    // 'binary' and 'multiclass' turn on both kinds, 'regression' turns on only data drift, and
    // anything else turns on neither and so fails. Flags are only ever set true here, never reset.
    if (contains(model_types, problem_type)) workbench.enable_model_drift = py::bool_(true);
    if (contains(data_types, problem_type)) workbench.enable_data_drift = py::bool_(true);
    if (!workbench.enable_model_drift.cast<bool>() && !workbench.enable_data_drift.cast<bool>())
        fail(UNSUPPORTED_PROBLEM_TYPE, problem_type, model_types, data_types);

    py::list frame_columns(frame.attr("columns"));
    py::object label = get("label_column");
    if (!contains(frame_columns, label)) fail(LABEL_MISSING, label);

    py::object features = get("feature_columns");
    // None, a non-list and an empty list all fail with the same message.
    if (features.is_none() || !is_exact_list(features) || py::len(features) == 0) fail(FEATURES_NOT_A_LIST);
    py::list missing = set_difference(features, frame_columns);
    if (py::len(missing) != 0) fail(FEATURES_MISSING, missing);

    py::object categoricals = get("categorical_columns");
    // A missing or None categorical list is accepted, and make_workbench turns it into [].
    if (categoricals.is_none()) return;
    if (!is_exact_list(categoricals)) fail(CATEGORICALS_NOT_A_LIST);
    if (py::len(categoricals) == 0) return;
    py::list stray = set_difference(categoricals, features);
    if (py::len(stray) != 0) fail(CATEGORICALS_NOT_SUBSET, stray);
}

// If validation raises, the unique_ptr frees the workbench, on which nothing but the flags has
// been set.
std::unique_ptr<Workbench> make_workbench(py::object frame, py::object config) {
    auto workbench = std::make_unique<Workbench>();
    validate_drift_input(*workbench, frame, config);
    py::object get = config.attr("get");
    workbench->training_data_frame = frame;
    workbench->label_column = get("label_column");
    workbench->feature_columns = get("feature_columns");
    workbench->categorical_columns = get("categorical_columns");
    if (workbench->categorical_columns.is_none()) workbench->categorical_columns = py::list();
    return workbench;
}

}  // namespace drift::workbench
