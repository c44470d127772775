// service.core.entity.accuracy_sentinel: the accuracy drift model. It learns,
// through the caller's score function, whether the client model is right on a
// record, labels payload records with that verdict and writes the model archive.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "accuracy/archive.hpp"
#include "accuracy/balance.hpp"
#include "accuracy/common.hpp"
#include "accuracy/labels.hpp"
#include "accuracy/scoring.hpp"
#include "accuracy/search.hpp"
#include "common/errors.hpp"
#include "common/py_class.hpp"

namespace py = pybind11;
using namespace drift::accuracy;

namespace {

constexpr int kRandomState = 111;

constexpr const char* kStages[] = {
    "READ_TRN_DATA",
    "SCORE_SPLIT_TRN_DATA",
    "SCORE_SPLIT_TEST_DATA",
    "CREATE_DRIFT_MODEL",
    "CREATE_OPTIMIZED_DRIFT_MODEL",
    "STORE_DRIFT_MODEL",
    "DRIFT_MODEL_COMPLETE",
    "DRIFT_MODEL_TRAINING_FAILED",
};

py::object stage_text(const char* member) { return module_attr("DriftModelStage").attr(member).attr("value"); }

// AccuracySentinel.RANDOM_STATE, read from the class each time it is needed.
py::object random_state() { return module_attr("AccuracySentinel").attr("RANDOM_STATE"); }

void report(py::handle callback, const char* member) {
    if (drift::truthy(callback)) callback(stage_text(member));
}

// Replace each categorical column of `frame` by its codes: positions among the
// stored categories (a label encoder fitted on them).
void encode_categories(py::object frame, py::handle categorical_columns, py::handle categorical_map) {
    const Libs& l = libs();
    for (py::handle feature : categorical_columns) {
        py::object encoder = l.label_encoder().attr("fit")(categorical_map[feature]);
        frame[feature] = encoder.attr("transform")(frame[feature]);
    }
}

// Lower-cased text of each value, for labels compared without regard to case.
py::object folded_text(py::object values) {
    py::object series = libs().pd.attr("Series")(values);
    py::object str_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    return series.attr("astype")(str_type).attr("str").attr("lower")();
}

// float(value): a plain Python float, never a numpy scalar (py::float_ keeps float subclasses).
py::object plain_float(py::handle value) {
    PyObject* f = PyNumber_Float(value.ptr());
    if (!f) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(f);
}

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

py::object fit_optimised(py::object ddm_train, py::object ddm_train_y, py::object callback,
                         py::object progress_bar) {
    const Libs& l = libs();
    py::object np = l.np;
    py::dict parameters;
    py::list loss;
    loss.append("log_loss");  // the binomial deviance, formerly named "deviance"
    parameters["loss"] = loss;
    parameters["learning_rate"] = py::list(py::make_tuple(0.1, 0.15, 0.2));
    parameters["min_samples_split"] = np.attr("linspace")(0.005, 0.01, 5);
    parameters["min_samples_leaf"] = np.attr("linspace")(0.0005, 0.001, 5);
    parameters["max_leaf_nodes"] = py::list(py::make_tuple(3, 5, 7, 9, 11));
    parameters["max_features"] = py::list(py::make_tuple("log2", "sqrt"));
    parameters["subsample"] = np.attr("linspace")(0.3, 0.9, 6);
    parameters["n_estimators"] = py::module_::import("builtins").attr("range")(100, 401, 50);

    py::dict model_params;
    model_params["random_state"] = random_state();
    model_params["verbose"] = 0;

    py::dict randomized_params;
    randomized_params["n_iter"] = 40;
    randomized_params["scoring"] = "f1";
    randomized_params["n_jobs"] = -1;
    randomized_params["cv"] = l.stratified_kfold(py::arg("n_splits") = 3, py::arg("shuffle") = true,
                                                 py::arg("random_state") = random_state());
    randomized_params["verbose"] = 0;
    randomized_params["random_state"] = random_state();
    randomized_params["return_train_score"] = true;
    randomized_params["callback"] = callback;
    randomized_params["progress_bar"] = progress_bar;
    randomized_params["model_stage"] = stage_text("CREATE_OPTIMIZED_DRIFT_MODEL");

    py::object classifier = l.gradient_boosting(**model_params);
    py::object clf = module_attr("CustomRandomSearch")(classifier, parameters, **randomized_params);
    clf.attr("fit")(ddm_train, ddm_train_y);
    return clf.attr("best_estimator_");
}

void fit_plain(py::object self, py::object ddm_train, py::object ddm_train_y, py::object callback) {
    const Libs& l = libs();
    // Python arithmetic: whatever the table's shape holds, no C++ cast can fail here.
    py::tuple shape = ddm_train.attr("shape");
    const bool small = (shape[0] * shape[1]) < py::int_(1000000);
    py::dict initial_parameters;
    initial_parameters["random_state"] = random_state();
    initial_parameters["learning_rate"] = small ? 0.05 : 0.1;
    initial_parameters["n_estimators"] = 1500;
    initial_parameters["verbose"] = 0;
    initial_parameters["n_iter_no_change"] = 5;
    initial_parameters["min_samples_split"] = 0.005;
    initial_parameters["min_samples_leaf"] = 0.0005;
    initial_parameters["max_leaf_nodes"] = 10;
    report(callback, "CREATE_DRIFT_MODEL");
    // Stored before fitting: a failed fit leaves the unfitted classifier on the record.
    self.attr("dd_model") = l.gradient_boosting(**initial_parameters);
    self.attr("dd_model").attr("fit")(ddm_train, ddm_train_y);
}

py::object generate(py::object self, py::object score, py::object input_df, py::object optimise, py::object callback,
                    py::object progress_bar, py::object batch_size) {
    const Libs& l = libs();
    if (!drift::truthy(score))
        drift::raise_exception("The score function is invalid. Please send a valid function in input.");
    checked_batch_size(batch_size);

    py::object train_df = input_df[self.attr("feature_columns")];
    py::object train_y_df = input_df[self.attr("label_column")];
    self.attr("training_labels") = l.np.attr("unique")(train_y_df);

    py::object categorical_columns = self.attr("categorical_columns");
    py::object categorical_map = self.attr("categorical_map");
    for (py::handle feature : categorical_columns) {
        categorical_map[feature] = l.label_encoder().attr("fit")(train_df[feature]).attr("classes_");
    }

    py::tuple parts = l.train_test_split(train_df, train_y_df, py::arg("test_size") = 0.2,
                                         py::arg("stratify") = train_y_df, py::arg("random_state") = random_state());
    // Renumbered 0..n-1 so that rows line up with the scored arrays by position.
    auto renumbered = [](py::handle part) { return part.attr("reset_index")(py::arg("drop") = true); };
    train_df = renumbered(parts[0]);
    py::object test_df = renumbered(parts[1]);
    train_y_df = renumbered(parts[2]);
    py::object test_y_df = renumbered(parts[3]);

    report(callback, "SCORE_SPLIT_TRN_DATA");
    py::tuple train_scored = self.attr("_split_and_score")(score, train_df, batch_size, progress_bar);
    py::object train_probabilities = train_scored[0];
    py::object train_predictions = train_scored[1];
    self.attr("predicted_labels") = self.attr("_get_predicted_labels")(train_probabilities, train_predictions);

    encode_categories(train_df, categorical_columns, categorical_map);
    py::object ddm_train = train_df.attr("join")(self.attr("_get_probability_dataframe")(train_probabilities));
    self.attr("ddm_features") = py::list(ddm_train.attr("columns"));

    // Text labels match without regard to letter case. Both sides become text
    // first, so labels held as objects that are not all text compare too.
    const bool text_labels = is_text_dtype(train_y_df.attr("dtype"));
    py::object left = text_labels ? folded_text(train_predictions) : train_predictions;
    py::object right = text_labels ? folded_text(train_y_df) : train_y_df;
    py::object matches = drift::rich_compare(left, right, Py_EQ);
    py::object ddm_train_y = l.pd.attr("Series")(
        l.pd.attr("Series")(matches)
            .attr("to_numpy")(py::arg("dtype") = "bool", py::arg("na_value") = false)
            .attr("astype")(l.np.attr("int64")));

    py::tuple balanced = self.attr("_balance_data")(ddm_train, ddm_train_y);
    ddm_train = balanced[0];
    ddm_train_y = balanced[1];

    if (drift::truthy(optimise)) {
        self.attr("dd_model") = fit_optimised(ddm_train, ddm_train_y, callback, progress_bar);
    } else {
        fit_plain(self, ddm_train, ddm_train_y, callback);
    }

    report(callback, "SCORE_SPLIT_TEST_DATA");
    py::tuple test_scored = self.attr("_split_and_score")(score, test_df, batch_size, progress_bar);
    py::object test_probabilities = test_scored[0];
    py::object test_predictions = test_scored[1];
    if (is_text_dtype(train_y_df.attr("dtype"))) {
        test_predictions = folded_text(test_predictions);
        test_y_df = folded_text(test_y_df);
    }
    self.attr("base_client_accuracy") = plain_float(l.accuracy_score(test_y_df, test_predictions));

    py::object ddm_test = test_df.attr("join")(self.attr("_get_probability_dataframe")(test_probabilities));
    encode_categories(ddm_test, categorical_columns, categorical_map);
    py::object verdicts = l.np.attr("asarray")(self.attr("dd_model").attr("predict")(ddm_test));
    self.attr("base_predicted_accuracy") = plain_float(verdicts.attr("sum")() / verdicts.attr("size"));
    return py::none();
}

py::object predict(py::object self, py::object input_df, py::object probability_column_name) {
    // Rows are matched by position: the caller's index, whatever it is, comes back on the output.
    py::object encoded_df = input_df.attr("reset_index")(py::arg("drop") = true);
    encode_categories(encoded_df, self.attr("categorical_columns"), self.attr("categorical_map"));
    py::object probabilities = stack_probability_cells(encoded_df[probability_column_name]);
    py::object prob_df = self.attr("_get_probability_dataframe")(probabilities);
    encoded_df = encoded_df.attr("join")(prob_df);
    py::object output_df = input_df.attr("reset_index")(py::arg("drop") = true).attr("join")(prob_df);

    py::object x = encoded_df[self.attr("ddm_features")];
    py::object model = self.attr("dd_model");
    output_df["prediction"] = model.attr("predict")(x);
    output_df["prediction_confidence"] = model.attr("predict_proba")(x).attr("max")(py::arg("axis") = 1);
    output_df.attr("index") = input_df.attr("index");
    return output_df;
}

py::object build_sentinel(py::module_& m, const Libs& l) {
    py::dict attrs;
    attrs["RANDOM_STATE"] = kRandomState;
    py::object cls = drift::add_class(
        m, "AccuracySentinel",
        "The accuracy drift model: a classifier, trained through the caller's score function, that\n"
        "predicts per record whether the client model's prediction is right.\n\n"
        "A model is stored by pickling (see create_model_tar). Unpickling runs code: load a model or\n"
        "an archive holding one only from a trusted source.",
        py::tuple(), attrs);
    l.np.attr("random").attr("seed")(cls.attr("RANDOM_STATE"));

    // The one default list shared by every record built without categorical_columns.
    py::list default_categorical;
    drift::add_init(cls, "A new, untrained record.", &init_sentinel, py::arg("label_column"), py::arg("feature_columns"),
                    py::arg("categorical_columns") = default_categorical);

    drift::add_method(cls, "_validate_score_probabilities",
                      "Check one batch's probabilities and return them as float64.", &validate_score_probabilities,
                      py::arg("probabilities"), py::arg("expected_rows"));
    drift::add_method(cls, "_validate_score_predictions",
                      "Check one batch's predictions and return them cast to the training labels' type.",
                      &validate_score_predictions, py::arg("predictions"), py::arg("expected_rows"));
    drift::add_method(cls, "_get_probability_dataframe",
                      "One column per predicted label, then the gap between the two top probabilities.",
                      &get_probability_dataframe, py::arg("probabilities"));
    drift::add_method(cls, "_get_predicted_labels",
                      "The class label of each probability column, inferred from the rows' top columns.",
                      &get_predicted_labels, py::arg("probabilities"), py::arg("predictions"));
    drift::add_method(cls, "_balance_data", "Oversample the smaller target class until both are equally frequent.",
                      &balance_data, py::arg("train"), py::arg("train_y"));
    drift::add_method(cls, "_predict",
                      "Label payload records: the caller's columns, the probability feature columns, \"prediction\"\n"
                      "(1 where the client model is judged right) and \"prediction_confidence\". Rows are matched by\n"
                      "position, so any index is accepted and comes back unchanged on the output.",
                      &predict, py::arg("input_df"), py::arg("probability_column_name"));
    drift::add_method(cls, "_split_and_score",
                      "Score the frame in batches of at most batch_size rows; (probabilities, predictions).",
                      &split_and_score, py::arg("score"), py::arg("input_df"), py::arg("batch_size"),
                      py::arg("progress_bar"));
    drift::add_method(cls, "generate",
                      "Train the accuracy drift model in place from the training frame and the score function.",
                      &generate, py::arg("score"), py::arg("input_df"), py::arg("optimise") = true,
                      py::arg("callback") = py::none(), py::arg("progress_bar") = true, py::arg("batch_size") = 5000);
    drift::add_staticmethod(cls, "create_model_tar",
                            "Write the gzip-compressed tar archive of the model and the constraint-set document.\n\n"
                            "The model is stored pickled, and loading it runs code: an archive must only be loaded\n"
                            "from a trusted source.",
                            &create_model_tar, py::arg("accuracy_sentinel"), py::arg("constraints") = py::none(),
                            py::arg("path_prefix") = ".", py::arg("file_name") = "accuracy_sentinel.tar.gz");
    return cls;
}

py::object build_stages(const Libs& l) {
    py::list members;
    for (const char* name : kStages) members.append(py::make_tuple(name, name));
    py::object stages = l.enum_module.attr("Enum")("DriftModelStage", members, py::arg("module") = kModule,
                                                   py::arg("qualname") = "DriftModelStage");
    stages.attr("__doc__") = "Training stages; the callback receives a member's value, its name as text.";
    return stages;
}

py::object build_drift_exception() {
    PyObject* exc = PyErr_NewExceptionWithDoc(
        "service.core.entity.accuracy_sentinel.DriftException",
        "Client-model output from which no accuracy drift model can be trained.", PyExc_Exception, nullptr);
    if (!exc) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(exc);
}

}  // namespace

PYBIND11_MODULE(accuracy_sentinel, m) {
    m.doc() = "The accuracy drift model: training through the caller's score function, scoring-time labelling "
              "and the model archive.";
    const Libs& l = libs();
    build_sentinel(m, l);
    build_custom_random_search(m);
    m.attr("DriftModelStage") = build_stages(l);
    m.attr("DriftException") = build_drift_exception();
}
