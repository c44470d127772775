/*
 * Holds the pieces of the AccuracySentinel record that training and labelling share. These are
 * seeding numpy's global generator from the class constant, reading RANDOM_STATE and the
 * DriftModelStage value texts from the module, setting the attributes of an untrained record, and
 * replacing categorical columns by their label-encoder codes.
 */
#include "accuracy/sentinel.hpp"

#include "accuracy/common.hpp"

namespace drift::accuracy {

void seed_global_generator(py::handle sentinel_class) {
    libs().np.attr("random").attr("seed")(sentinel_class.attr("RANDOM_STATE"));
}

// Looked up on the class at every call, so the current value of AccuracySentinel.RANDOM_STATE is
// the one used.
py::object random_state() { return module_attr("AccuracySentinel").attr("RANDOM_STATE"); }

py::object stage_text(const char* member) { return module_attr("DriftModelStage").attr(member).attr("value"); }

void init_sentinel(py::object self, py::object label_column, py::object feature_columns,
                   py::object categorical_columns) {
    self.attr("label_column") = label_column;
    self.attr("feature_columns") = feature_columns;
    self.attr("categorical_columns") = categorical_columns;
    self.attr("categorical_map") = py::dict();
    self.attr("training_labels") = py::list();
    self.attr("predicted_labels") = py::list();
    self.attr("ddm_features") = py::list();
    self.attr("dd_model") = py::none();
    self.attr("base_client_accuracy") = py::int_(0);
    self.attr("base_predicted_accuracy") = py::int_(0);
}

void encode_categories(py::object frame, py::handle categorical_columns, py::handle categorical_map) {
    const Libs& lib = libs();
    for (py::handle feature : categorical_columns) {
        // Each column gets its own encoder, fitted on the categories stored in the map, so the
        // training and test frames get the same codes for the same value.
        py::object encoder = lib.label_encoder().attr("fit")(categorical_map[feature]);
        frame[feature] = encoder.attr("transform")(frame[feature]);
    }
}

}  // namespace drift::accuracy
