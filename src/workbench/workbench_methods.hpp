#pragma once
// The notebook workbench: it validates a training frame against a drift
// configuration, trains the accuracy drift model, learns the constraint set and
// archives both. The other subsystems are reached through their Python modules
// (StatRuleMgr and AccuracySentinel, bound on the workbench module at load).
#include <pybind11/pybind11.h>

#include <memory>

namespace drift::workbench {
namespace py = pybind11;

inline constexpr const char* kModule = "morvel_utils.drift.workbench";

// One Workbench object's attributes.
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

// Checks the configuration against the frame and turns on the kinds of drift
// its problem type supports; Exception with the reason when it does not fit.
void validate_drift_input(Workbench& workbench, py::object frame, py::object config);

// A validated workbench over `frame`; categorical_columns is [] when the
// configuration has none.
std::unique_ptr<Workbench> make_workbench(py::object frame, py::object config);

// Train an AccuracySentinel on a copy of the training frame (model drift only).
void generate_accuracy_sentinel(Workbench& workbench, py::object score, py::object optimise, py::object callback,
                                py::object progress_bar, py::object batch_size);

// Learn the constraint set from the training frame (data drift only).
void learn_constraints(Workbench& workbench, py::object progress_bar);

// Archive the trained model and the constraint-set document.
void create_archive(Workbench& workbench, py::object path_prefix, py::object file_name);

// The deprecated static form: warns, then archives a model and a constraint
// set (an empty map counts as none).
void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object path_prefix,
                      py::object file_name);

}  // namespace drift::workbench
