#pragma once
// Shared pieces of the accuracy drift model's bindings: the libraries it loads,
// lookups of its own module's classes, and Python methods built from C++.
#include <pybind11/pybind11.h>

#include "common/python_ops.hpp"
#include <string>
#include <utility>

namespace drift::accuracy {
namespace py = pybind11;

inline constexpr const char* kModule = "service.core.entity.accuracy_sentinel";

// The libraries the module loads, imported once when it is loaded.
struct Libs {
    py::object np, pd, tqdm, sys, io, json, os, pickle, tarfile, time, enum_module;
    py::object gradient_boosting, accuracy_score, parameter_sampler, randomized_search,
        stratified_kfold, train_test_split, label_encoder;
    py::object functools, inspect;  // loaded already by the libraries above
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

// A method of the Python class `cls`: binds self like a Python function. `doc`
// starts with the text signature ("name(self, a, b=1)\n--\n\n...") so that
// inspect.signature sees the parameters.
template <typename Func, typename... Extra>
py::object make_method(py::handle cls, const char* name, const char* doc, Func&& f,
                       const Extra&... extra) {
    py::options options;
    options.disable_function_signatures();
    return py::cpp_function(std::forward<Func>(f), py::name(name), py::is_method(cls), py::doc(doc),
                            extra...);
}

// A static operation of `cls`.
template <typename Func, typename... Extra>
py::object make_static(py::handle cls, const char* name, const char* doc, Func&& f,
                       const Extra&... extra) {
    py::options options;
    options.disable_function_signatures();
    return py::staticmethod(
        py::cpp_function(std::forward<Func>(f), py::name(name), py::scope(cls), py::doc(doc), extra...));
}

// A constructor for `cls`. pybind11 reserves the name __init__ for its own
// classes, so the C++ callable is wrapped in a partial that carries the name,
// the docstring and an explicit inspect.Signature (scikit-learn reads the
// parameters from it); an instancemethod makes it bind self.
// `params` is a list of (name, default-or-empty) pairs, self first.
py::object make_init(py::handle cls, py::object impl, const char* doc, py::list params);

// inspect.Parameter.empty, for parameters without default.
py::object no_default();

}  // namespace drift::accuracy
