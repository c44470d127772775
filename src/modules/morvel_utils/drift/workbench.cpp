// morvel_utils.drift.workbench: the notebook facade that validates a training
// frame and a drift configuration, trains the accuracy drift model, learns the
// constraints and archives both. The behaviour is in src/workbench/; this file
// registers it.
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "workbench/workbench_methods.hpp"

namespace py = pybind11;
using drift::workbench::Workbench;
namespace workbench = drift::workbench;

PYBIND11_MODULE(workbench, m) {
    m.doc() = "Training workbench: validate, train the accuracy drift model, learn constraints, archive.";
    // StatRuleMgr and AccuracySentinel are re-exported from their own modules. They can then be
    // reached as attributes of this module, and importing it loads them first.
    m.attr("StatRuleMgr") = py::module_::import("service.core.constraints.manager").attr("StatRuleMgr");
    // Imported only so the module defining StatRuleSet is loaded along with this one; nothing from
    // it is bound here.
    py::module_::import("service.core.constraints.entity");
    m.attr("AccuracySentinel") =
        py::module_::import("service.core.entity.accuracy_sentinel").attr("AccuracySentinel");

    // py::dynamic_attr gives instances a __dict__, so Python code may attach attributes beyond the
    // bound fields, as it could on a plain Python class.
    py::class_<Workbench> cls(m, "Workbench", py::dynamic_attr(),
                              "Validates a training frame and drift configuration and produces the drift artefacts.");
    // make_workbench runs the validation as the constructor. When the configuration does not fit
    // the frame it raises, and no Workbench object is created.
    drift::add_init(cls, "Validate the configuration against the frame; raises Exception when it does not fit.",
                    &workbench::make_workbench, py::arg("training_dataframe"), py::arg("drift_detection_input"));
    // def_readwrite binds the C++ members directly. Assigning from Python replaces the stored
    // value with no validation, so a later method sees whatever was set, even after construction
    // checked the original. The two drift flags are exposed only under underscore names.
    cls.def_readwrite("_enable_model_drift", &Workbench::enable_model_drift)
        .def_readwrite("_enable_data_drift", &Workbench::enable_data_drift)
        .def_readwrite("training_data_frame", &Workbench::training_data_frame, "The caller's training frame.")
        .def_readwrite("label_column", &Workbench::label_column, "The configured label column.")
        .def_readwrite("feature_columns", &Workbench::feature_columns, "The configured list of feature columns.")
        .def_readwrite("categorical_columns", &Workbench::categorical_columns,
                       "The configured categorical columns; [] when none were given.")
        .def_readwrite("accuracy_sentinel", &Workbench::accuracy_sentinel,
                       "The AccuracySentinel of the latest training, or None.")
        .def_readwrite("constraints", &Workbench::constraints, "The learned StatRuleSet, or None.");
    // A nullptr docstring leaves the private helper undocumented. It takes the frame and
    // configuration as explicit arguments rather than reading them from the instance.
    drift::add_method(cls, "_validate_drift_input", nullptr, &workbench::validate_drift_input,
                      py::arg("training_data_frame"), py::arg("drift_detection_input"));
    // These defaults are built once, when the module is loaded, and shared by every call that
    // omits them. With no arguments beyond `score`, training optimises, shows a progress bar, has
    // no callback and uses batches of 5000.
    drift::add_method(cls, "generate_accuracy_sentinel",
                      "Train the accuracy drift model on a copy of the training frame (binary and multiclass only).",
                      &workbench::generate_accuracy_sentinel, py::arg("score"), py::arg("optimise") = true,
                      py::arg("callback") = py::none(), py::arg("progress_bar") = true, py::arg("batch_size") = 5000);
    drift::add_method(cls, "learn_constraints", "Learn the data-drift constraint set from the training frame.",
                      &workbench::learn_constraints, py::arg("progress_bar") = true);
    // With the defaults the archive is written as accuracy_sentinel.tar.gz in the current
    // directory.
    drift::add_method(cls, "create_archive",
                      "Write the trained model and the constraint-set document into one archive.\n\n"
                      "The model is stored pickled, and loading it runs code: an archive must only be loaded\n"
                      "from a trusted source.",
                      &workbench::create_archive, py::arg("path_prefix") = ".",
                      py::arg("file_name") = "accuracy_sentinel.tar.gz");
    // A static method: it archives the model and constraint set passed in rather than the
    // instance's own. `constraints` defaults to None, so a model alone can be archived.
    drift::add_staticmethod(cls, "create_model_tar",
                            "Deprecated: write an archive from a model and a constraint set.\n\n"
                            "The model is stored pickled, and loading it runs code: an archive must only be\n"
                            "loaded from a trusted source.",
                            &workbench::create_model_tar, py::arg("accuracy_sentinel"),
                            py::arg("constraints") = py::none(), py::arg("path_prefix") = ".",
                            py::arg("file_name") = "accuracy_sentinel.tar.gz");
}
