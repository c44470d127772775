#include "accuracy/search.hpp"

#include <pybind11/gil_safe_call_once.h>

#include "accuracy/common.hpp"
#include "common/py_class.hpp"
#include "common/py_ops.hpp"

namespace drift::accuracy {

namespace {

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

}  // namespace

py::object get_callback(py::object self) {
    py::dict own = own_dict(self);
    if (!own.contains("callback"))
        throw py::attribute_error("'CustomRandomSearch' object has no attribute 'callback'");
    py::object callback = own["callback"];
    if (py::isinstance(callback, held_callback_type())) return callback.attr("callback");
    return callback;
}

void set_callback(py::object self, py::object value) {
    py::dict own = own_dict(self);
    if (own.contains("callback") && py::isinstance(own["callback"], held_callback_type()))
        own["callback"].attr("callback") = value;
    else
        own["callback"] = value;
}

void delete_callback(py::object self) {
    py::dict own = own_dict(self);
    if (!own.contains("callback"))
        throw py::attribute_error("'CustomRandomSearch' object has no attribute 'callback'");
    PyDict_DelItemString(own.ptr(), "callback");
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

py::object fit_search(py::object self, py::object features, py::object target, py::kwargs params) {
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
        result = libs().randomized_search.attr("fit")(self, features, target, **params);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return result;
}

void run_search(py::object self, py::object evaluate_candidates) {
    const Libs& lib = libs();
    py::list candidates(lib.parameter_sampler(self.attr("param_distributions"), self.attr("n_iter"),
                                              py::arg("random_state") = self.attr("random_state")));
    py::int_ total(py::len(candidates));
    py::object bar = lib.tqdm(candidates, py::arg("desc") = "Optimising Accuracy Sentinel...",
                              py::arg("unit") = "models", py::arg("file") = lib.sys.attr("stdout"),
                              py::arg("dynamic_ncols") = true, py::arg("disable") = !truthy(self.attr("progress_bar")));
    try {
        std::size_t step = 0;
        for (py::handle candidate : bar) {
            py::object start_time = lib.time.attr("time")() * py::int_(1000);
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

}  // namespace drift::accuracy
