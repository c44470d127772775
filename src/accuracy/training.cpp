/*
 * Trains the accuracy drift model in place on a record. The frame is split 80/20 stratified by
 * label, and each half is scored through the record's _split_and_score. Each training row is
 * marked 1 when the client's prediction equals its true label and 0 otherwise. Those rows, with
 * categorical codes and probability columns joined, are balanced and then fitted, either by a
 * 40-candidate randomised search or by one gradient boosting model. The test half then yields the
 * client's accuracy and the share of test rows the drift model marks correct, and each stage is
 * reported to a truthy callback as it begins.
 */
#include "accuracy/training.hpp"

#include "accuracy/common.hpp"
#include "accuracy/scoring.hpp"
#include "accuracy/sentinel.hpp"
#include "common/py_errors.hpp"
#include "common/py_ops.hpp"

namespace drift::accuracy {

namespace {

// A falsy callback, None included, skips reporting; otherwise the callback gets the stage member's
// value text as its only argument.
void report(py::handle callback, const char* member) {
    if (truthy(callback)) callback(stage_text(member));
}

// Lower-cased text of each value, for labels compared without regard to case.
py::object folded_text(py::object values) {
    py::object series = libs().pd.attr("Series")(values);
    // The builtin str type, so astype turns every value into its text before lowering, which lets
    // numeric or mixed labels be compared as text.
    py::object str_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    return series.attr("astype")(str_type).attr("str").attr("lower")();
}

// float(value): a plain Python float, never a numpy scalar (py::float_ keeps float subclasses).
py::object plain_float(py::handle value) {
    PyObject* result = PyNumber_Float(value.ptr());
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// A randomised search over gradient boosting settings: 40 candidates sampled from the grid below,
// each scored by F1 on a 3-fold shuffled stratified split, with the callback told of each
// candidate under the CREATE_OPTIMIZED_DRIFT_MODEL stage; the search's best_estimator_ is
// returned.
py::object fit_optimised(py::object ddm_train, py::object ddm_train_y, py::object callback,
                         py::object progress_bar) {
    const Libs& lib = libs();
    py::object np = lib.np;
    py::dict parameters;
    py::list loss;
    loss.append("log_loss");  // the binomial deviance, formerly named "deviance"
    parameters["loss"] = loss;
    parameters["learning_rate"] = py::list(py::make_tuple(0.1, 0.15, 0.2));
    // Five evenly spaced fractions, 0.005, 0.00625, 0.0075, 0.00875 and 0.01, which scikit-learn
    // reads as shares of the training rows.
    parameters["min_samples_split"] = np.attr("linspace")(0.005, 0.01, 5);
    parameters["min_samples_leaf"] = np.attr("linspace")(0.0005, 0.001, 5);
    parameters["max_leaf_nodes"] = py::list(py::make_tuple(3, 5, 7, 9, 11));
    parameters["max_features"] = py::list(py::make_tuple("log2", "sqrt"));
    // Six values: 0.3, 0.42, 0.54, 0.66, 0.78 and 0.9.
    parameters["subsample"] = np.attr("linspace")(0.3, 0.9, 6);
    // 100 to 400 in steps of 50, seven values; the stop of 401 is exclusive.
    parameters["n_estimators"] = py::module_::import("builtins").attr("range")(100, 401, 50);

    py::dict model_params;
    model_params["random_state"] = random_state();
    model_params["verbose"] = 0;

    py::dict randomized_params;
    randomized_params["n_iter"] = 40;
    randomized_params["scoring"] = "f1";
    randomized_params["n_jobs"] = -1;
    randomized_params["cv"] = lib.stratified_kfold(py::arg("n_splits") = 3, py::arg("shuffle") = true,
                                                   py::arg("random_state") = random_state());
    randomized_params["verbose"] = 0;
    randomized_params["random_state"] = random_state();
    randomized_params["return_train_score"] = true;
    randomized_params["callback"] = callback;
    randomized_params["progress_bar"] = progress_bar;
    randomized_params["model_stage"] = stage_text("CREATE_OPTIMIZED_DRIFT_MODEL");

    py::object classifier = lib.gradient_boosting(**model_params);
    // The model, the split and the sampler share one RANDOM_STATE, so two runs on the same data
    // sample the same candidates.
    py::object search = module_attr("CustomRandomSearch")(classifier, parameters, **randomized_params);
    search.attr("fit")(ddm_train, ddm_train_y);
    return search.attr("best_estimator_");
}

void fit_plain(py::object self, py::object ddm_train, py::object ddm_train_y, py::object callback) {
    // Python arithmetic: whatever the table's shape holds, no C++ cast can fail here.
    py::tuple shape = ddm_train.attr("shape");
    // For example, 10,000 rows by 50 columns is 500,000 cells, under a million, so the rate is
    // 0.05; 20,000 by 60 is 1,200,000 cells and gets 0.1.
    const bool small = (shape[0] * shape[1]) < py::int_(1000000);
    py::dict initial_parameters;
    initial_parameters["random_state"] = random_state();
    initial_parameters["learning_rate"] = small ? 0.05 : 0.1;
    initial_parameters["n_estimators"] = 1500;
    initial_parameters["verbose"] = 0;
    // Early stopping on a held-out share of the training rows, so fewer than the 1500 stages may
    // be built.
    initial_parameters["n_iter_no_change"] = 5;
    initial_parameters["min_samples_split"] = 0.005;
    initial_parameters["min_samples_leaf"] = 0.0005;
    initial_parameters["max_leaf_nodes"] = 10;
    report(callback, "CREATE_DRIFT_MODEL");
    // Stored before fitting: a failed fit leaves the unfitted classifier on the record.
    self.attr("dd_model") = libs().gradient_boosting(**initial_parameters);
    self.attr("dd_model").attr("fit")(ddm_train, ddm_train_y);
}

}  // namespace

py::object generate(py::object self, py::object score, py::object input_df, py::object optimise, py::object callback,
                    py::object progress_bar, py::object batch_size) {
    const Libs& lib = libs();
    // The check and the batch-size check both run before the frame is read, so bad input fails
    // without any scoring; the checked size itself is discarded.
    if (!truthy(score)) raise_exception("The score function is invalid. Please send a valid function in input.");
    checked_batch_size(batch_size);

    py::object train_df = input_df[self.attr("feature_columns")];
    py::object train_y_df = input_df[self.attr("label_column")];
    // Sorted distinct labels of the whole frame, taken before the split.
    self.attr("training_labels") = lib.np.attr("unique")(train_y_df);

    py::object categorical_columns = self.attr("categorical_columns");
    py::object categorical_map = self.attr("categorical_map");
    // Categories come from the whole frame before the split, so each test value of a categorical
    // feature is among the encoder's classes.
    for (py::handle feature : categorical_columns) {
        categorical_map[feature] = lib.label_encoder().attr("fit")(train_df[feature]).attr("classes_");
    }

    // With stratify, a label held by a single row makes train_test_split raise.
    py::tuple parts = lib.train_test_split(train_df, train_y_df, py::arg("test_size") = 0.2,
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

    // Encoded only after scoring, so the score function sees the original categories; the
    // probability columns then join on the renumbered index.
    encode_categories(train_df, categorical_columns, categorical_map);
    py::object ddm_train = train_df.attr("join")(self.attr("_get_probability_dataframe")(train_probabilities));
    self.attr("ddm_features") = py::list(ddm_train.attr("columns"));

    // Text labels match without regard to letter case. Both sides become text
    // first, so labels held as objects that are not all text compare too.
    const bool text_labels = is_text_dtype(train_y_df.attr("dtype"));
    py::object left = text_labels ? folded_text(train_predictions) : train_predictions;
    py::object right = text_labels ? folded_text(train_y_df) : train_y_df;
    // For example, predictions Yes, no against labels yes, yes fold to yes, no against yes, yes
    // and give True, False, so the targets are 1 and 0.
    py::object matches = rich_compare(left, right, Py_EQ);
    // A missing comparison result counts as no match, and the flags become int64 0 or 1, where 1
    // means the client model was right.
    py::object ddm_train_y = lib.pd.attr("Series")(
        lib.pd.attr("Series")(matches)
            .attr("to_numpy")(py::arg("dtype") = "bool", py::arg("na_value") = false)
            .attr("astype")(lib.np.attr("int64")));

    // Balancing draws from numpy's global generator, seeded when the module is loaded.
    py::tuple balanced = self.attr("_balance_data")(ddm_train, ddm_train_y);
    ddm_train = balanced[0];
    ddm_train_y = balanced[1];

    if (truthy(optimise)) {
        // The search's result replaces dd_model only when the whole search succeeds, whereas
        // fit_plain stores its model before fitting.
        self.attr("dd_model") = fit_optimised(ddm_train, ddm_train_y, callback, progress_bar);
    } else {
        fit_plain(self, ddm_train, ddm_train_y, callback);
    }

    report(callback, "SCORE_SPLIT_TEST_DATA");
    // The test half is scored only after the drift model is fitted, so a failed fit never sends
    // the test rows to the score function.
    py::tuple test_scored = self.attr("_split_and_score")(score, test_df, batch_size, progress_bar);
    py::object test_probabilities = test_scored[0];
    py::object test_predictions = test_scored[1];
    // Both halves come from one label column, so the training labels' dtype decides for the test
    // labels too.
    if (is_text_dtype(train_y_df.attr("dtype"))) {
        test_predictions = folded_text(test_predictions);
        test_y_df = folded_text(test_y_df);
    }
    self.attr("base_client_accuracy") = plain_float(lib.accuracy_score(test_y_df, test_predictions));

    py::object ddm_test = test_df.attr("join")(self.attr("_get_probability_dataframe")(test_probabilities));
    encode_categories(ddm_test, categorical_columns, categorical_map);
    py::object verdicts = lib.np.attr("asarray")(self.attr("dd_model").attr("predict")(ddm_test));
    // The drift model was trained on 0/1 targets, so this is the share predicted correct: 150 of
    // 200 rows give 0.75.
    self.attr("base_predicted_accuracy") = plain_float(verdicts.attr("sum")() / verdicts.attr("size"));
    return py::none();
}

}  // namespace drift::accuracy
