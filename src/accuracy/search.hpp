#pragma once
// CustomRandomSearch: scikit-learn's RandomizedSearchCV evaluating one sampled
// candidate at a time, with a progress bar, a per-candidate callback and an
// early stop on a true reply.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// Build the class (a real subclass of RandomizedSearchCV) on `m`.
py::object build_custom_random_search(py::module_& m);

}  // namespace drift::accuracy
