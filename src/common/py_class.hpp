#pragma once
// Stateless classes of class methods: a plain Python class (base object only)
// whose methods are C++ functions wrapped as classmethod.
#include <pybind11/pybind11.h>

#include <utility>

namespace drift {
namespace py = pybind11;

// type(name, (), {...}) registered on `m`.
py::object make_plain_class(py::module_& m, const char* name, const char* doc);

// Binds `f` (first parameter: the class) as classmethod `name` on `cls` and
// returns the underlying function, so callers can tell later whether a class
// still uses it or overrides it.
template <typename F, typename... Extra>
py::object add_classmethod(py::object cls, const char* name, F&& f, const Extra&... extra) {
    py::cpp_function fn(std::forward<F>(f), py::name(name), extra...);
    py::object method = py::reinterpret_steal<py::object>(PyClassMethod_New(fn.ptr()));
    if (!method) throw py::error_already_set();
    py::setattr(cls, name, method);
    return fn;
}

// True when `cls.name` is the classmethod wrapping `own` (not an override).
bool uses_own(py::handle cls, const char* name, py::handle own);

}  // namespace drift
