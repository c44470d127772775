/*
 * Imports numpy, pandas, sklearn, tqdm and several standard modules once, keeps them in one stored
 * Libs, and hands every later caller that same instance. module_attr fetches a name from the
 * module named by kModule on every call, and is_text_dtype tells text element types from others.
 */
#include "accuracy/common.hpp"

#include <pybind11/gil_safe_call_once.h>

namespace drift::accuracy {

const Libs& libs() {
    // The first caller runs the loader while it holds the GIL, and other threads wait for it; an
    // exception from any import propagates out of libs().
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Libs> storage;
    return storage
        .call_once_and_store_result([] {
            Libs lib;
            auto load = [](const char* name) { return py::module_::import(name); };
            lib.np = load("numpy");
            lib.pd = load("pandas");
            py::object ensemble = load("sklearn.ensemble");
            py::object metrics = load("sklearn.metrics");
            py::object selection = load("sklearn.model_selection");
            py::object preprocessing = load("sklearn.preprocessing");
            lib.gradient_boosting = ensemble.attr("GradientBoostingClassifier");
            lib.accuracy_score = metrics.attr("accuracy_score");
            lib.parameter_sampler = selection.attr("ParameterSampler");
            lib.randomized_search = selection.attr("RandomizedSearchCV");
            lib.stratified_kfold = selection.attr("StratifiedKFold");
            lib.train_test_split = selection.attr("train_test_split");
            lib.label_encoder = preprocessing.attr("LabelEncoder");
            lib.tqdm = load("tqdm").attr("tqdm");
            lib.io = load("io");
            lib.json = load("json");
            lib.os = load("os");
            lib.pickle = load("pickle");
            lib.sys = load("sys");
            lib.tarfile = load("tarfile");
            lib.time = load("time");
            lib.enum_module = load("enum");
            return lib;
        })
        .get_stored();
}

// The import runs on each call, but after the first one Python serves the module from its module
// cache.
py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

bool is_text_dtype(py::handle dtype) {
    const Libs& lib = libs();
    if (py::isinstance(dtype, lib.pd.attr("StringDtype"))) return true;
    // Only the object kind 'O' counts; fixed-width numpy strings ('U' or 'S') and categoricals
    // return false.
    return py::isinstance(dtype, lib.np.attr("dtype")) && py::str(dtype.attr("kind")).equal(py::str("O"));
}

}  // namespace drift::accuracy
