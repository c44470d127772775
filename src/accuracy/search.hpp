#pragma once
// CustomRandomSearch: scikit-learn's RandomizedSearchCV evaluating one sampled
// candidate at a time, with a progress bar, a per-candidate callback and an
// early stop on a true reply.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// __init__: stores every setting as given (scikit-learn's get_params and clone
// read them back); nothing is validated before fit.
void init_search(py::object self, py::object estimator, py::object param_distributions, py::object progress_bar,
                 py::object callback, py::object n_iter, py::object scoring, py::object n_jobs, py::object iid,
                 py::object refit, py::object cv, py::object verbose, py::object pre_dispatch,
                 py::object random_state, py::object error_score, py::object return_train_score,
                 py::object model_stage);

// RandomizedSearchCV.fit with the former defaults of cv and error_score read
// as their current equivalents. The base fits a stand-in whose callback is a
// link back to `self` that pickles as None, so the callback is never pickled
// into a worker's task and `self` keeps its attributes as the caller set them
// until the fit's results are set on it.
py::object fit_search(py::object self, py::object features, py::object target, py::kwargs params);

// Evaluate the sampled candidates one by one, reporting each to the callback.
void run_search(py::object self, py::object evaluate_candidates);

}  // namespace drift::accuracy
