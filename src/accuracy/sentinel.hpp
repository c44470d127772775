#pragma once
// The AccuracySentinel record: its class constants, its construction, and the
// encoding of categorical columns that training and labelling share. A record
// is a plain Python object: it pickles as its class at the module path with
// the ten attributes its construction sets as state.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// AccuracySentinel.RANDOM_STATE as the class is built with it.
inline constexpr int kRandomState = 111;

// The members of DriftModelStage, in order; each member's value is its name.
inline constexpr const char* kStages[] = {
    "READ_TRN_DATA",
    "SCORE_SPLIT_TRN_DATA",
    "SCORE_SPLIT_TEST_DATA",
    "CREATE_DRIFT_MODEL",
    "CREATE_OPTIMIZED_DRIFT_MODEL",
    "STORE_DRIFT_MODEL",
    "DRIFT_MODEL_COMPLETE",
    "DRIFT_MODEL_TRAINING_FAILED",
};

// Seed numpy's global generator with the class's RANDOM_STATE, once, when the
// module is loaded: balancing draws from that generator.
void seed_global_generator(py::handle sentinel_class);

// AccuracySentinel.RANDOM_STATE, read from the class each time it is needed.
py::object random_state();

// DriftModelStage.<member>.value.
py::object stage_text(const char* member);

// __init__: the ten attributes of an untrained record.
void init_sentinel(py::object self, py::object label_column, py::object feature_columns,
                   py::object categorical_columns);

// Replace each categorical column of `frame` by its codes: positions among the
// stored categories (a label encoder fitted on them).
void encode_categories(py::object frame, py::handle categorical_columns, py::handle categorical_map);

}  // namespace drift::accuracy
