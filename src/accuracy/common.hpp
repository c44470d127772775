#pragma once
// Shared pieces of the accuracy drift model's bindings: the libraries it loads
// and lookups of its own module's classes.
#include <pybind11/pybind11.h>

#include "common/py_ops.hpp"

namespace drift::accuracy {
namespace py = pybind11;

inline constexpr const char* kModule = "service.core.entity.accuracy_sentinel";

// The libraries the module loads, imported once when it is loaded.
struct Libs {
    py::object np, pd, tqdm, sys, io, json, os, pickle, tarfile, time, enum_module;
    py::object gradient_boosting, accuracy_score, parameter_sampler, randomized_search,
        stratified_kfold, train_test_split, label_encoder;
};
const Libs& libs();

// An attribute of this module, looked up at call time as a module global would be.
py::object module_attr(const char* name);

// Text element type: numpy object or pandas' string dtype.
bool is_text_dtype(py::handle dtype);

}  // namespace drift::accuracy
