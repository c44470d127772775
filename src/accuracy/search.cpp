#include "accuracy/search.hpp"

#include <pybind11/gil_safe_call_once.h>

#include "accuracy/common.hpp"
#include "common/py_class.hpp"

namespace drift::accuracy {

namespace {

constexpr const char* kSearchDoc =
    "Randomised hyper-parameter search over ``param_distributions`` that evaluates the sampled\n"
    "candidates one at a time, shows a console progress bar over them, calls ``callback`` after\n"
    "each one and stops early when the callback replies with a true value.\n\n"
    "The former defaults ``cv=\"warn\"`` and ``error_score=\"raise-deprecating\"`` are fitted as\n"
    "3-fold cross-validation and ``error_score=\"raise\"``; ``iid`` is kept for ``get_params`` only,\n"
    "as folds are always averaged without weights.";

constexpr const char* kInitDoc = "Store the search settings; nothing is validated before ``fit``.";

constexpr const char* kFitDoc =
    "Run the search (see RandomizedSearchCV.fit), reading the former defaults of ``cv`` and\n"
    "``error_score`` as their current equivalents for the duration of the fit.";

constexpr const char* kRunSearchDoc =
    "Evaluate the sampled candidates one by one, reporting each to the callback.";

bool is_text(py::handle value, const char* expected) {
    return py::isinstance<py::str>(value) && py::str(value).equal(py::str(expected));
}

// Holds the caller's callback while a fit runs. scikit-learn pickles the search
// itself into every task it sends to its worker processes; this holder pickles
// as None, so a callback that cannot be pickled (a lock, an open file, a
// widget) stays behind on the caller's side, where it is called.
py::object held_callback_type() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] {
            py::dict attrs;
            attrs["__slots__"] = py::make_tuple("callback");
            py::object cls = make_class(py::str(kModule), "_HeldCallback", nullptr, py::tuple(), attrs);
            add_method(cls, "__reduce__", "Pickled as None: the callback stays with the caller.",
                       [](py::object) { return py::make_tuple(py::type::of(py::none()), py::tuple()); });
            return cls;
        })
        .get_stored();
}

// The instance's own dict, where the callback (or, during a fit, its holder)
// is kept under "callback".
py::dict own_dict(py::handle self) { return py::reinterpret_borrow<py::dict>(self.attr("__dict__")); }

// `callback` is a property over that entry: reading it gives the caller's
// callback, also while a fit holds it; setting it during a fit sets what the
// holder holds, so the fit gives back the latest one.
py::object get_callback(py::object self) {
    py::dict d = own_dict(self);
    if (!d.contains("callback"))
        throw py::attribute_error("'CustomRandomSearch' object has no attribute 'callback'");
    py::object callback = d["callback"];
    if (py::isinstance(callback, held_callback_type())) return callback.attr("callback");
    return callback;
}

void set_callback(py::object self, py::object value) {
    py::dict d = own_dict(self);
    if (d.contains("callback") && py::isinstance(d["callback"], held_callback_type()))
        d["callback"].attr("callback") = value;
    else
        d["callback"] = value;
}

void delete_callback(py::object self) {
    py::dict d = own_dict(self);
    if (!d.contains("callback"))
        throw py::attribute_error("'CustomRandomSearch' object has no attribute 'callback'");
    PyDict_DelItemString(d.ptr(), "callback");
}

void init_search(py::object self, py::object estimator, py::object param_distributions, py::object progress_bar,
                 py::object callback, py::object n_iter, py::object scoring, py::object n_jobs, py::object iid,
                 py::object refit, py::object cv, py::object verbose, py::object pre_dispatch,
                 py::object random_state, py::object error_score, py::object return_train_score,
                 py::object model_stage) {
    self.attr("param_distributions") = param_distributions;
    self.attr("n_iter") = n_iter;
    self.attr("random_state") = random_state;
    self.attr("progress_bar") = progress_bar;
    self.attr("callback") = callback;
    self.attr("model_stage") = model_stage;
    libs().randomized_search.attr("__init__")(
        self, py::arg("estimator") = estimator, py::arg("param_distributions") = self.attr("param_distributions"),
        py::arg("n_iter") = self.attr("n_iter"), py::arg("random_state") = self.attr("random_state"),
        py::arg("scoring") = scoring, py::arg("n_jobs") = n_jobs, py::arg("refit") = refit, py::arg("cv") = cv,
        py::arg("verbose") = verbose, py::arg("pre_dispatch") = pre_dispatch, py::arg("error_score") = error_score,
        py::arg("return_train_score") = return_train_score);
    // Current scikit-learn has no iid: it always averages the folds without
    // weights, which is what "deprecated" meant. Kept so get_params and clone see it.
    self.attr("iid") = iid;
}

py::object fit_search(py::object self, py::object X, py::object y, py::kwargs params) {
    py::object cv = self.attr("cv");
    py::object error_score = self.attr("error_score");
    const bool old_cv = is_text(cv, "warn");
    const bool old_error_score = is_text(error_score, "raise-deprecating");
    if (old_cv) self.attr("cv") = 3;  // the 3-fold split that "warn" stood for
    if (old_error_score) self.attr("error_score") = "raise";
    py::dict own = own_dict(self);
    py::object held;
    if (own.contains("callback") && !own["callback"].is_none()) {
        held = held_callback_type()();
        held.attr("callback") = own["callback"];
        own["callback"] = held;
    }
    auto restore = [&] {
        if (old_cv) self.attr("cv") = cv;
        if (old_error_score) self.attr("error_score") = error_score;
        if (held) own["callback"] = held.attr("callback");
    };
    py::object result;
    try {
        result = libs().randomized_search.attr("fit")(self, X, y, **params);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return result;
}

void run_search(py::object self, py::object evaluate_candidates) {
    const Libs& l = libs();
    py::list candidates(l.parameter_sampler(self.attr("param_distributions"), self.attr("n_iter"),
                                            py::arg("random_state") = self.attr("random_state")));
    py::int_ total(py::len(candidates));
    py::object bar = l.tqdm(candidates, py::arg("desc") = "Optimising Accuracy Sentinel...",
                            py::arg("unit") = "models", py::arg("file") = l.sys.attr("stdout"),
                            py::arg("dynamic_ncols") = true, py::arg("disable") = !truthy(self.attr("progress_bar")));
    try {
        std::size_t step = 0;
        for (py::handle candidate : bar) {
            py::object start_time = l.time.attr("time")() * py::int_(1000);
            py::list one;
            one.append(candidate);
            evaluate_candidates(one);
            ++step;
            py::object callback = self.attr("callback");
            if (!truthy(callback)) continue;
            py::object reply = callback(self.attr("model_stage"), py::arg("progress_step") = step,
                                        py::arg("progress_total_count") = total, py::arg("start_time") = start_time);
            if (truthy(reply)) break;
        }
    } catch (...) {
        bar.attr("close")();
        throw;
    }
    bar.attr("close")();
}

}  // namespace

py::object build_custom_random_search(py::module_& m) {
    py::dict attrs;
    attrs["_required_parameters"] = py::list(py::make_tuple("estimator", "param_distributions"));
    attrs["callback"] = make_property(
        "Called after each candidate with the model stage and the progress; a true reply stops the search.",
        &get_callback, &set_callback, &delete_callback);
    py::object cls = add_class(m, "CustomRandomSearch", kSearchDoc, py::make_tuple(libs().randomized_search), attrs);
    add_init(cls, kInitDoc, &init_search, py::arg("estimator"), py::arg("param_distributions"),
             py::arg("progress_bar") = true, py::arg("callback") = py::none(), py::arg("n_iter") = 10,
             py::arg("scoring") = py::none(), py::arg("n_jobs") = py::none(), py::arg("iid") = "deprecated",
             py::arg("refit") = true, py::arg("cv") = "warn", py::arg("verbose") = 0,
             py::arg("pre_dispatch") = "2*n_jobs", py::arg("random_state") = py::none(),
             py::arg("error_score") = "raise-deprecating", py::arg("return_train_score") = false,
             py::arg("model_stage") = py::none());
    add_method(cls, "fit", kFitDoc, &fit_search, py::arg("X"), py::arg("y") = py::none(), var_keywords{"params"});
    add_method(cls, "_run_search", kRunSearchDoc, &run_search, py::arg("evaluate_candidates"));
    return cls;
}

}  // namespace drift::accuracy
