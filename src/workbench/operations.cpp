/*
 * Runs the workbench steps that follow make_workbench. Training the accuracy model and learning
 * constraints each do nothing unless validation enabled that kind of drift. Archiving hands
 * whatever those steps stored to AccuracySentinel.create_model_tar, so a skipped step passes None
 * for its part. StatRuleMgr and AccuracySentinel are read from the workbench module on every call,
 * so replacing them there affects the next call.
 */
#include "workbench/workbench_methods.hpp"

namespace drift::workbench {

namespace {

const char* const DEPRECATED = "Call to deprecated method. This method will be removed in the next release.";

// StatRuleMgr and AccuracySentinel are module globals bound at load time;
// look them up when used, as a Python module would.
py::object module_global(const char* name) { return py::module_::import(kModule).attr(name); }

// None passes through as None. Any other value must offer to_json, and its result is what goes
// into the archive.
py::object constraint_document(py::object constraints) {
    return constraints.is_none() ? py::object(py::none()) : constraints.attr("to_json")();
}

}  // namespace

void generate_accuracy_sentinel(Workbench& workbench, py::object score, py::object optimise, py::object callback,
                                py::object progress_bar, py::object batch_size) {
    if (!workbench.enable_model_drift.cast<bool>()) return;
    // A pandas copy is deep by default, so whatever generate does to its input leaves
    // training_data_frame unchanged.
    py::object input_df = workbench.training_data_frame.attr("copy")();
    workbench.accuracy_sentinel = module_global("AccuracySentinel")(
        workbench.label_column, workbench.feature_columns, workbench.categorical_columns);
    workbench.accuracy_sentinel.attr("generate")(score, input_df, optimise, callback, progress_bar, batch_size);
}

void learn_constraints(Workbench& workbench, py::object progress_bar) {
    if (!workbench.enable_data_drift.cast<bool>()) return;
    py::object manager = module_global("StatRuleMgr")();
    workbench.constraints = manager.attr("learn_constraints")(
        workbench.training_data_frame, workbench.feature_columns, workbench.categorical_columns, progress_bar);
}

// Checks no flag, so a regression workbench archives a None sentinel.
void create_archive(Workbench& workbench, py::object path_prefix, py::object file_name) {
    module_global("AccuracySentinel")
        .attr("create_model_tar")(workbench.accuracy_sentinel, constraint_document(workbench.constraints),
                                  path_prefix, file_name);
}

void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object path_prefix,
                      py::object file_name) {
    // PyErr_WarnEx returns a negative value when the warning filters turn the warning into an
    // error. Throwing error_already_set then raises that error in Python instead of archiving.
    if (PyErr_WarnEx(PyExc_DeprecationWarning, DEPRECATED, 1) < 0) throw py::error_already_set();
    // An empty map holds no document: left out, as the archive writer leaves it out.
    const bool empty_map = PyDict_Check(constraints.ptr()) && PyDict_GET_SIZE(constraints.ptr()) == 0;
    module_global("AccuracySentinel")
        .attr("create_model_tar")(accuracy_sentinel,
                                  empty_map ? py::object(py::none()) : constraint_document(constraints), path_prefix,
                                  file_name);
}

}  // namespace drift::workbench
