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

// The fit runs on a stand-in: scikit-learn pickles the object it fits into
// every task it sends to its worker processes (as each fold fit's caller), so
// the stand-in's callback is this link back to the caller's search, which
// pickles as None. A callback that cannot be pickled (a lock, an open file, a
// widget) thus stays behind on the caller's side, where it is called, and the
// caller's search keeps its own attributes as set for the whole fit.
py::object caller_link_type() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
    return storage
        .call_once_and_store_result([] {
            py::dict attrs;
            attrs["__slots__"] = py::make_tuple("search");
            py::object cls = make_class(py::str(kModule), "_CallerSearch", nullptr, py::tuple(), attrs);
            add_method(cls, "__reduce__", "Pickled as None: the callback stays with the caller.",
                       [](py::object) { return py::make_tuple(py::type::of(py::none()), py::tuple()); });
            return cls;
        })
        .get_stored();
}

py::dict own_dict(py::handle self) { return py::reinterpret_borrow<py::dict>(self.attr("__dict__")); }

py::dict dict_copy(py::handle dict) {
    py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(dict.ptr()));
    if (!copy) throw py::error_already_set();
    return copy;
}

// The search whose settings and callback the hook reads: the caller's, when
// `self` is the stand-in of a fit; `self` when the base's fit was called on it directly.
py::object caller_search(py::object self) {
    py::object callback = own_dict(self).attr("get")("callback");
    if (py::isinstance(callback, caller_link_type())) return callback.attr("search");
    return self;
}

}  // namespace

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
    const bool old_cv = is_text(self.attr("cv"), "warn");
    const bool old_error_score = is_text(self.attr("error_score"), "raise-deprecating");
    py::dict own = own_dict(self);
    const py::dict before = dict_copy(own);
    py::object stand_in = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type))
                              .attr("__new__")(py::type::of(self));
    py::dict fitted = own_dict(stand_in);
    fitted.attr("update")(before);
    py::object link = caller_link_type()();
    link.attr("search") = self;
    fitted["callback"] = link;
    if (old_cv) fitted["cv"] = 3;  // the 3-fold split that "warn" stood for
    if (old_error_score) fitted["error_score"] = "raise";
    // What the fit set on the stand-in (its results, also those of a failed
    // fit) goes to the caller's search; the settings read differently for the
    // fit are not the caller's and stay behind.
    auto keep_results = [&] {
        for (auto [key, value] : dict_copy(fitted)) {
            if (is_text(key, "callback") || (old_cv && is_text(key, "cv")) ||
                (old_error_score && is_text(key, "error_score")))
                continue;
            PyObject* was = PyDict_GetItemWithError(before.ptr(), key.ptr());
            if (!was && PyErr_Occurred()) throw py::error_already_set();
            if (was != value.ptr()) own[key] = value;
        }
    };
    py::object result;
    try {
        result = libs().randomized_search.attr("fit")(stand_in, features, target, **params);
    } catch (...) {
        keep_results();
        throw;
    }
    keep_results();
    return result.is(stand_in) ? self : result;
}

void run_search(py::object self, py::object evaluate_candidates) {
    const Libs& lib = libs();
    self = caller_search(self);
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
