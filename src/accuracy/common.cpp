#include "accuracy/common.hpp"

#include <pybind11/gil_safe_call_once.h>

namespace drift::accuracy {

const Libs& libs() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Libs> storage;
    return storage
        .call_once_and_store_result([] {
            Libs l;
            auto imp = [](const char* name) { return py::module_::import(name); };
            l.np = imp("numpy");
            l.pd = imp("pandas");
            py::object ensemble = imp("sklearn.ensemble");
            py::object metrics = imp("sklearn.metrics");
            py::object selection = imp("sklearn.model_selection");
            py::object preprocessing = imp("sklearn.preprocessing");
            l.gradient_boosting = ensemble.attr("GradientBoostingClassifier");
            l.accuracy_score = metrics.attr("accuracy_score");
            l.parameter_sampler = selection.attr("ParameterSampler");
            l.randomized_search = selection.attr("RandomizedSearchCV");
            l.stratified_kfold = selection.attr("StratifiedKFold");
            l.train_test_split = selection.attr("train_test_split");
            l.label_encoder = preprocessing.attr("LabelEncoder");
            l.tqdm = imp("tqdm").attr("tqdm");
            l.io = imp("io");
            l.json = imp("json");
            l.os = imp("os");
            l.pickle = imp("pickle");
            l.sys = imp("sys");
            l.tarfile = imp("tarfile");
            l.time = imp("time");
            l.enum_module = imp("enum");
            return l;
        })
        .get_stored();
}

py::object module_attr(const char* name) { return py::module_::import(kModule).attr(name); }

bool is_text_dtype(py::handle dtype) {
    const Libs& l = libs();
    if (py::isinstance(dtype, l.pd.attr("StringDtype"))) return true;
    return py::isinstance(dtype, l.np.attr("dtype")) && py::str(dtype.attr("kind")).equal(py::str("O"));
}

void raise_drift(const std::string& message) {
    py::object type = module_attr("DriftException");
    PyErr_SetObject(type.ptr(), py::str(message).ptr());
    throw py::error_already_set();
}

void raise_with_context(PyObject* type, const std::string& message, py::error_already_set& cause) {
    py::object exc = py::reinterpret_borrow<py::object>(type)(message);
    py::object cause_value = cause.value();
    PyException_SetContext(exc.ptr(), cause_value.release().ptr());  // steals
    // PyErr_Restore does no implicit chaining, so the context set above stays.
    PyErr_Restore(py::reinterpret_borrow<py::object>(type).release().ptr(), exc.release().ptr(), nullptr);
    throw py::error_already_set();
}

void raise_from(PyObject* type, const std::string& message, py::error_already_set& cause) {
    py::object exc = py::reinterpret_borrow<py::object>(type)(message);
    py::object cause_value = cause.value();
    PyException_SetContext(exc.ptr(), cause_value.inc_ref().ptr());  // steals
    PyException_SetCause(exc.ptr(), cause_value.release().ptr());     // steals; suppresses the context
    PyErr_Restore(py::reinterpret_borrow<py::object>(type).release().ptr(), exc.release().ptr(), nullptr);
    throw py::error_already_set();
}

}  // namespace drift::accuracy
