#pragma once
// CustomRandomSearch: scikit-learn's RandomizedSearchCV evaluating one sampled
// candidate at a time, with a progress bar, a per-candidate callback and an
// early stop on a true reply.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// The `callback` property over the instance's own "callback" entry: reading
// gives the caller's callback, also while a fit holds it; setting it during a
// fit sets what the holder holds, so the fit gives back the latest one.
py::object get_callback(py::object self);
void set_callback(py::object self, py::object value);
void delete_callback(py::object self);

// __init__: stores every setting as given (scikit-learn's get_params and clone
// read them back); nothing is validated before fit.
void init_search(py::object self, py::object estimator, py::object param_distributions, py::object progress_bar,
                 py::object callback, py::object n_iter, py::object scoring, py::object n_jobs, py::object iid,
                 py::object refit, py::object cv, py::object verbose, py::object pre_dispatch,
                 py::object random_state, py::object error_score, py::object return_train_score,
                 py::object model_stage);

// RandomizedSearchCV.fit with the former defaults of cv and error_score read
// as their current equivalents, and the callback held so that it is never
// pickled into a worker's task.
py::object fit_search(py::object self, py::object features, py::object target, py::kwargs params);

// Evaluate the sampled candidates one by one, reporting each to the callback.
void run_search(py::object self, py::object evaluate_candidates);

}  // namespace drift::accuracy
