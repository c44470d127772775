#pragma once
// Shared pieces of the accuracy drift model's bindings: the libraries it loads,
// lookups of its own module's classes, and its exceptions.
#include <pybind11/pybind11.h>

#include "common/py_ops.hpp"
#include <string>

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

// Raise DriftException(message).
[[noreturn]] void raise_drift(const std::string& message);

// Raise `type(message)` with `cause` (the caught error) as its __context__, as
// a raise inside an except block would.
[[noreturn]] void raise_with_context(PyObject* type, const std::string& message,
                                     py::error_already_set& cause);

// Raise `type(message)` from `cause`, as `raise ... from err` inside the except
// block would: the caught error is both its __cause__ and its __context__.
[[noreturn]] void raise_from(PyObject* type, const std::string& message, py::error_already_set& cause);

}  // namespace drift::accuracy
