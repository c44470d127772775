#pragma once
// Python's str() of a value as UTF-8 text: the one place that forms text from
// a Python object for keys, membership tests and range keys.
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace drift {
namespace py = pybind11;

// The characters of a str, subclasses included, read as they stand: str() is
// not called on it. Lone surrogates are kept (surrogatepass), so two texts
// are equal exactly when their UTF-8 forms are. Returns a view into the
// object's own text or into `scratch`.
std::string_view str_chars(PyObject* s, std::string& scratch);

// Python's str(o), natively for exact int, float, bool and str. Anything else
// gets one call of str(): its result, a str or a str subclass, is read by
// str_chars; a __str__ that returns a non-str raises str()'s TypeError.
std::string_view text_form(PyObject* o, std::string& scratch);

}  // namespace drift
