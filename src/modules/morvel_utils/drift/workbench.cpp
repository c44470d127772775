// Workbench: the notebook facade that validates a training frame and a drift
// configuration, trains the accuracy drift model, learns the constraints and
// archives both.
#include <pybind11/pybind11.h>

#include "common/errors.hpp"

namespace py = pybind11;

namespace {

const char* const UNSUPPORTED_PROBLEM_TYPE =
    "Drift detection is not supported for {}. Supported types for model drift are: {}. "
    "Supported types for data drift are: {}";
const char* const LABEL_MISSING = "'label_column':{} missing in training data";
const char* const FEATURES_NOT_A_LIST = "'feature_columns should be a non empty list";
const char* const FEATURES_MISSING = "Feature columns missing in training data.Details:{}";
const char* const CATEGORICALS_NOT_A_LIST = "'categorical_columns' should be a list of values";
const char* const CATEGORICALS_NOT_SUBSET = "'categorical_columns' should be subset of feature columns.Details:{}";
const char* const DEPRECATED = "Call to deprecated method. This method will be removed in the next release.";

struct Workbench {
    py::object enable_model_drift = py::bool_(false);
    py::object enable_data_drift = py::bool_(false);
    py::object training_data_frame = py::none();
    py::object label_column = py::none();
    py::object feature_columns = py::none();
    py::object categorical_columns = py::none();
    py::object accuracy_sentinel = py::none();
    py::object constraints = py::none();
};

// StatRuleMgr and AccuracySentinel are module globals bound at load time;
// look them up when used, as a Python module would.
py::object module_global(const char* name) {
    return py::module_::import("morvel_utils.drift.workbench").attr(name);
}

template <typename... Args>
[[noreturn]] void fail(const char* message, Args&&... args) {
    std::string text = py::str(message).attr("format")(std::forward<Args>(args)...).template cast<std::string>();
    drift::raise_exception(text);
}

bool is_exact_list(py::handle v) { return PyList_CheckExact(v.ptr()); }

bool contains(py::handle seq, py::handle item) {
    int r = PySequence_Contains(seq.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Names of `names` that are not in `universe`, each once, as a list.
py::list set_difference(const py::object& names, const py::object& universe) {
    return py::list(py::set(names).attr("difference")(py::set(universe)));
}

void validate_drift_input(Workbench& wb, py::object frame, py::object config) {
    py::object get = config.attr("get");
    py::object problem_type = get("problem_type");
    py::list model_types, data_types;
    model_types.append("binary");
    model_types.append("multiclass");
    data_types.append("binary");
    data_types.append("multiclass");
    data_types.append("regression");
    if (contains(model_types, problem_type)) wb.enable_model_drift = py::bool_(true);
    if (contains(data_types, problem_type)) wb.enable_data_drift = py::bool_(true);
    if (!wb.enable_model_drift.cast<bool>() && !wb.enable_data_drift.cast<bool>())
        fail(UNSUPPORTED_PROBLEM_TYPE, problem_type, model_types, data_types);

    py::list frame_columns(frame.attr("columns"));
    py::object label = get("label_column");
    if (!contains(frame_columns, label)) fail(LABEL_MISSING, label);

    py::object features = get("feature_columns");
    if (features.is_none() || !is_exact_list(features) || py::len(features) == 0) fail(FEATURES_NOT_A_LIST);
    py::list missing = set_difference(features, frame_columns);
    if (py::len(missing) != 0) fail(FEATURES_MISSING, missing);

    py::object categoricals = get("categorical_columns");
    if (categoricals.is_none()) return;
    if (!is_exact_list(categoricals)) fail(CATEGORICALS_NOT_A_LIST);
    if (py::len(categoricals) == 0) return;
    py::list stray = set_difference(categoricals, features);
    if (py::len(stray) != 0) fail(CATEGORICALS_NOT_SUBSET, stray);
}

std::unique_ptr<Workbench> make_workbench(py::object frame, py::object config) {
    auto wb = std::make_unique<Workbench>();
    validate_drift_input(*wb, frame, config);
    py::object get = config.attr("get");
    wb->training_data_frame = frame;
    wb->label_column = get("label_column");
    wb->feature_columns = get("feature_columns");
    wb->categorical_columns = get("categorical_columns");
    if (wb->categorical_columns.is_none()) wb->categorical_columns = py::list();
    return wb;
}

py::object constraint_document(py::object constraints) {
    return constraints.is_none() ? py::object(py::none()) : constraints.attr("to_json")();
}

void generate_accuracy_sentinel(Workbench& wb, py::object score, py::object optimise, py::object callback,
                                py::object progress_bar, py::object batch_size) {
    if (!wb.enable_model_drift.cast<bool>()) return;
    py::object input_df = wb.training_data_frame.attr("copy")();
    wb.accuracy_sentinel =
        module_global("AccuracySentinel")(wb.label_column, wb.feature_columns, wb.categorical_columns);
    wb.accuracy_sentinel.attr("generate")(score, input_df, optimise, callback, progress_bar, batch_size);
}

void learn_constraints(Workbench& wb, py::object progress_bar) {
    if (!wb.enable_data_drift.cast<bool>()) return;
    py::object mgr = module_global("StatRuleMgr")();
    wb.constraints = mgr.attr("learn_constraints")(wb.training_data_frame, wb.feature_columns,
                                                   wb.categorical_columns, progress_bar);
}

void create_archive(Workbench& wb, py::object path_prefix, py::object file_name) {
    module_global("AccuracySentinel")
        .attr("create_model_tar")(wb.accuracy_sentinel, constraint_document(wb.constraints), path_prefix, file_name);
}

void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object path_prefix,
                      py::object file_name) {
    if (PyErr_WarnEx(PyExc_DeprecationWarning, DEPRECATED, 1) < 0) throw py::error_already_set();
    // An empty map holds no document: left out, as the archive writer leaves it out.
    const bool empty_map = PyDict_Check(constraints.ptr()) && PyDict_GET_SIZE(constraints.ptr()) == 0;
    module_global("AccuracySentinel").attr("create_model_tar")(
        accuracy_sentinel, empty_map ? py::object(py::none()) : constraint_document(constraints), path_prefix,
        file_name);
}

}  // namespace

PYBIND11_MODULE(workbench, m) {
    m.doc() = "Training workbench: validate, train the accuracy drift model, learn constraints, archive.";
    m.attr("StatRuleMgr") = py::module_::import("service.core.constraints.manager").attr("StatRuleMgr");
    py::module_::import("service.core.constraints.entity");
    m.attr("AccuracySentinel") =
        py::module_::import("service.core.entity.accuracy_sentinel").attr("AccuracySentinel");

    py::class_<Workbench>(m, "Workbench", py::dynamic_attr(),
                          "Validates a training frame and drift configuration and produces the drift artefacts.")
        .def(py::init(&make_workbench), py::arg("training_dataframe"), py::arg("drift_detection_input"),
             "Validate the configuration against the frame; raises Exception when it does not fit.")
        .def_readwrite("_enable_model_drift", &Workbench::enable_model_drift)
        .def_readwrite("_enable_data_drift", &Workbench::enable_data_drift)
        .def_readwrite("training_data_frame", &Workbench::training_data_frame, "The caller's training frame.")
        .def_readwrite("label_column", &Workbench::label_column, "The configured label column.")
        .def_readwrite("feature_columns", &Workbench::feature_columns, "The configured list of feature columns.")
        .def_readwrite("categorical_columns", &Workbench::categorical_columns,
                       "The configured categorical columns; [] when none were given.")
        .def_readwrite("accuracy_sentinel", &Workbench::accuracy_sentinel,
                       "The AccuracySentinel of the latest training, or None.")
        .def_readwrite("constraints", &Workbench::constraints, "The learned StatRuleSet, or None.")
        .def("_validate_drift_input",
             [](Workbench& wb, py::object frame, py::object config) { validate_drift_input(wb, frame, config); },
             py::arg("training_data_frame"), py::arg("drift_detection_input"))
        .def("generate_accuracy_sentinel", &generate_accuracy_sentinel, py::arg("score"),
             py::arg("optimise") = true, py::arg("callback") = py::none(), py::arg("progress_bar") = true,
             py::arg("batch_size") = 5000,
             "Train the accuracy drift model on a copy of the training frame (binary and multiclass only).")
        .def("learn_constraints", &learn_constraints, py::arg("progress_bar") = true,
             "Learn the data-drift constraint set from the training frame.")
        .def("create_archive", &create_archive, py::arg("path_prefix") = ".",
             py::arg("file_name") = "accuracy_sentinel.tar.gz",
             "Write the trained model and the constraint-set document into one archive.\n\n"
             "The model is stored pickled, and loading it runs code: an archive must only be loaded\n"
             "from a trusted source.")
        .def_static("create_model_tar", &create_model_tar, py::arg("accuracy_sentinel"),
                    py::arg("constraints") = py::none(), py::arg("path_prefix") = ".",
                    py::arg("file_name") = "accuracy_sentinel.tar.gz",
                    "Deprecated: write an archive from a model and a constraint set.\n\n"
                    "The model is stored pickled, and loading it runs code: an archive must only be\n"
                    "loaded from a trusted source.");
}
