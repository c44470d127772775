// service.core.entity.accuracy_sentinel: the accuracy drift model. It learns,
// through the caller's score function, whether the client model is right on a
// record, labels payload records with that verdict and writes the model archive.
// The behaviour is in src/accuracy/; this file registers it.
#include <pybind11/pybind11.h>

#include "accuracy/archive.hpp"
#include "accuracy/balance.hpp"
#include "accuracy/common.hpp"
#include "accuracy/labels.hpp"
#include "accuracy/predict.hpp"
#include "accuracy/scoring.hpp"
#include "accuracy/search.hpp"
#include "accuracy/sentinel.hpp"
#include "accuracy/training.hpp"
#include "common/py_class.hpp"

namespace py = pybind11;
namespace accuracy = drift::accuracy;

namespace {

// The documentation texts live in an anonymous namespace, so they are local to this module.
constexpr const char* kSentinelDoc =
    "The accuracy drift model: a classifier, trained through the caller's score function, that\n"
    "predicts per record whether the client model's prediction is right.\n\n"
    "A model is stored by pickling (see create_model_tar). Unpickling runs code: load a model or\n"
    "an archive holding one only from a trusted source.";

constexpr const char* kSearchDoc =
    "Randomised hyper-parameter search over ``param_distributions`` that evaluates the sampled\n"
    "candidates one at a time, shows a console progress bar over them, calls ``callback`` after\n"
    "each one and stops early when the callback replies with a true value.\n\n"
    "The former defaults ``cv=\"warn\"`` and ``error_score=\"raise-deprecating\"`` are fitted as\n"
    "3-fold cross-validation and ``error_score=\"raise\"``; ``iid`` is kept for ``get_params`` only,\n"
    "as folds are always averaged without weights.";

constexpr const char* kArchiveDoc =
    "Write the gzip-compressed tar archive of the model and the constraint-set document.\n\n"
    "The model is stored pickled, and loading it runs code: an archive must only be loaded\n"
    "from a trusted source.";

}  // namespace

PYBIND11_MODULE(accuracy_sentinel, m) {
    m.doc() = "The accuracy drift model: training through the caller's score function, scoring-time labelling "
              "and the model archive.";
    // libs() imports every library once, here at module import. The reference is kept for
    // randomized_search and enum_module below.
    const accuracy::Libs& lib = accuracy::libs();  // every library the module loads, imported now

    py::dict sentinel_attrs;
    // RANDOM_STATE becomes a class attribute, visible to every record and to code reading
    // AccuracySentinel.RANDOM_STATE.
    sentinel_attrs["RANDOM_STATE"] = accuracy::kRandomState;
    // The empty tuple gives the new Python class no explicit bases. The dict supplies its initial
    // class attributes.
    py::object sentinel = drift::add_class(m, "AccuracySentinel", kSentinelDoc, py::tuple(), sentinel_attrs);
    // The global generator is seeded once, at module import, with the new class.
    accuracy::seed_global_generator(sentinel);
    // The one default list shared by every record built without categorical_columns.
    py::list default_categorical;
    // label_column and feature_columns have no default and must be passed; categorical_columns
    // falls back to the shared list.
    drift::add_init(sentinel, "A new, untrained record.", &accuracy::init_sentinel, py::arg("label_column"),
                    py::arg("feature_columns"), py::arg("categorical_columns") = default_categorical);
    // The validators check each batch's shape against expected_rows before it is used.
    drift::add_method(sentinel, "_validate_score_probabilities",
                      "Check one batch's probabilities and return them as float64.",
                      &accuracy::validate_score_probabilities, py::arg("probabilities"), py::arg("expected_rows"));
    drift::add_method(sentinel, "_validate_score_predictions",
                      "Check one batch's predictions and return them cast to the training labels' type.",
                      &accuracy::validate_score_predictions, py::arg("predictions"), py::arg("expected_rows"));
    drift::add_method(sentinel, "_get_probability_dataframe",
                      "One column per predicted label, then the gap between the two top probabilities.",
                      &accuracy::get_probability_dataframe, py::arg("probabilities"));
    drift::add_method(sentinel, "_get_predicted_labels",
                      "The class label of each probability column, inferred from the rows' top columns.",
                      &accuracy::get_predicted_labels, py::arg("probabilities"), py::arg("predictions"));
    // Oversampling the smaller target class leaves the two classes with equal counts.
    drift::add_method(sentinel, "_balance_data", "Oversample the smaller target class until both are equally frequent.",
                      &accuracy::balance_data, py::arg("train"), py::arg("train_y"));
    // Rows are matched by position, so a frame with a custom or duplicated index gets its labels
    // back in row order.
    drift::add_method(sentinel, "_predict",
                      "Label payload records: the caller's columns, the probability feature columns, \"prediction\"\n"
                      "(1 where the client model is judged right) and \"prediction_confidence\". Rows are matched by\n"
                      "position, so any index is accepted and comes back unchanged on the output.",
                      &accuracy::predict, py::arg("input_df"), py::arg("probability_column_name"));
    // Each batch holds at most batch_size rows, so 12000 rows with batch_size 5000 take at least
    // three calls of score.
    drift::add_method(sentinel, "_split_and_score",
                      "Score the frame in batches of at most batch_size rows; (probabilities, predictions).",
                      &accuracy::split_and_score, py::arg("score"), py::arg("input_df"), py::arg("batch_size"),
                      py::arg("progress_bar"));
    // generate trains in place on the record it is called on; batch_size is passed on to the
    // scoring step.
    drift::add_method(sentinel, "generate",
                      "Train the accuracy drift model in place from the training frame and the score function.",
                      &accuracy::generate, py::arg("score"), py::arg("input_df"), py::arg("optimise") = true,
                      py::arg("callback") = py::none(), py::arg("progress_bar") = true, py::arg("batch_size") = 5000);
    // This is a static method, taking the model as its first argument. With the defaults, the
    // archive is written as accuracy_sentinel.tar.gz in the working directory.
    drift::add_staticmethod(sentinel, "create_model_tar", kArchiveDoc, &accuracy::create_model_tar,
                            py::arg("accuracy_sentinel"), py::arg("constraints") = py::none(),
                            py::arg("path_prefix") = ".", py::arg("file_name") = "accuracy_sentinel.tar.gz");

    py::dict search_attrs;
    // These are the two constructor arguments below without a default.
    search_attrs["_required_parameters"] = py::list(py::make_tuple("estimator", "param_distributions"));
    // The bases tuple makes the library's randomized search class the parent, so its fit and the
    // rest of its machinery are inherited.
    py::object search =
        drift::add_class(m, "CustomRandomSearch", kSearchDoc, py::make_tuple(lib.randomized_search), search_attrs);
    // scikit-learn's get_params reads back each keyword named here as an attribute of the same
    // name. That is why the whole signature is kept, iid and the old defaults included.
    drift::add_init(search, "Store the search settings; nothing is validated before ``fit``.", &accuracy::init_search,
                    py::arg("estimator"), py::arg("param_distributions"), py::arg("progress_bar") = true,
                    py::arg("callback") = py::none(), py::arg("n_iter") = 10, py::arg("scoring") = py::none(),
                    py::arg("n_jobs") = py::none(), py::arg("iid") = "deprecated", py::arg("refit") = true,
                    py::arg("cv") = "warn", py::arg("verbose") = 0, py::arg("pre_dispatch") = "2*n_jobs",
                    py::arg("random_state") = py::none(), py::arg("error_score") = "raise-deprecating",
                    py::arg("return_train_score") = false, py::arg("model_stage") = py::none());
    // Extra keyword arguments arrive as params and are handed on to the fit.
    drift::add_method(search, "fit",
                      "Run the search (see RandomizedSearchCV.fit), reading the former defaults of ``cv`` and\n"
                      "``error_score`` as their current equivalents for the fit. The search's own attributes stay\n"
                      "as set while it runs; its results are set on it when it ends.",
                      &accuracy::fit_search, py::arg("X"), py::arg("y") = py::none(), drift::var_keywords{"params"});
    // scikit-learn's search fit calls _run_search with its evaluate_candidates function.
    // Overriding it lets the candidates be evaluated one at a time.
    drift::add_method(search, "_run_search",
                      "Evaluate the sampled candidates one by one, reporting each to the callback.",
                      &accuracy::run_search, py::arg("evaluate_candidates"));

    py::list stages;
    // Each stage becomes a (name, value) pair with the same text, so a member's value equals its
    // name.
    for (const char* stage : accuracy::kStages) stages.append(py::make_tuple(stage, stage));
    // Setting module and qualname lets the functional Enum's members be pickled and found again by
    // their module path.
    py::object stage_enum = lib.enum_module.attr("Enum")(
        "DriftModelStage", stages, py::arg("module") = accuracy::kModule, py::arg("qualname") = "DriftModelStage");
    stage_enum.attr("__doc__") = "Training stages; the callback receives a member's value, its name as text.";
    m.attr("DriftModelStage") = stage_enum;

    // The dotted name sets the exception's module and class name. Its base is Exception, and no
    // extra class dict is given.
    PyObject* drift_exception = PyErr_NewExceptionWithDoc(
        "service.core.entity.accuracy_sentinel.DriftException",
        "Client-model output from which no accuracy drift model can be trained.", PyExc_Exception, nullptr);
    // A null return means creation failed with a Python error set; throwing passes that error out
    // of module init.
    if (!drift_exception) throw py::error_already_set();
    // reinterpret_steal takes over the new reference that PyErr_NewExceptionWithDoc returned, so
    // it is not leaked.
    m.attr("DriftException") = py::reinterpret_steal<py::object>(drift_exception);
}
