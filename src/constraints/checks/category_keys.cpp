/*
 * Turns stored category keys, which are JSON texts, into values of the payload source column's
 * type. key_type_of picks a conversion from the column's dtype kind, and convert_key applies it to
 * each key. The numeric helpers give nothing when a conversion fails with ValueError, TypeError or
 * OverflowError, and let any other error propagate.
 */
#include "constraints/checks/category_keys.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace drift::constraints {

namespace {

// The conversion failures that mean "not a number of this type"; anything
// else (an interrupt, a broken __int__) propagates.
bool clear_conversion_error() {
    // Only these three exception types mean the key is not a number of the wanted type.
    if (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError) ||
        PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        return true;
    }
    return false;
}

// Takes ownership of the new reference. A null result either becomes "no value" or re-raises the
// pending error.
std::optional<py::object> checked(PyObject* result) {
    if (result) return py::reinterpret_steal<py::object>(result);
    if (clear_conversion_error()) return std::nullopt;
    throw py::error_already_set();
}

std::optional<py::object> to_int(py::handle key) {
    PyObject* k = key.ptr();
    // A NaN or infinite float key can equal no integer, so it gives nothing without int() being
    // tried.
    if (PyFloat_Check(k) && !std::isfinite(PyFloat_AsDouble(k))) return std::nullopt;
    if (auto as_int = checked(PyNumber_Long(k))) return as_int;
    if (!PyUnicode_Check(k)) return std::nullopt;
    // A decimal text that is not an integer numeral: its numeric value, when whole.
    auto as_float = checked(PyFloat_FromString(k));
    if (!as_float) return std::nullopt;
    const double d = PyFloat_AsDouble(as_float->ptr());
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    return checked(PyNumber_Long(as_float->ptr()));
}

std::optional<py::object> to_float(py::handle key) {
    // A text key goes through float()'s text parsing. Any other key goes through the number
    // protocol.
    if (PyUnicode_Check(key.ptr())) return checked(PyFloat_FromString(key.ptr()));
    return checked(PyNumber_Float(key.ptr()));
}

// The boolean that json.dumps writes as this key text, if any.
std::optional<bool> json_boolean(py::handle key) {
    if (!PyUnicode_Check(key.ptr())) return std::nullopt;
    // The match is exact and lowercase, so "True" and "TRUE" stay as stored.
    if (PyUnicode_CompareWithASCIIString(key.ptr(), "true") == 0) return true;
    if (PyUnicode_CompareWithASCIIString(key.ptr(), "false") == 0) return false;
    return std::nullopt;
}

}  // namespace

KeyType key_type_of(py::handle series, const std::vector<py::object>& keys) {
    const std::string kind = py::str(series.attr("dtype").attr("kind"));
    if (kind == "i" || kind == "u") return KeyType::Integer;
    if (kind == "f" || kind == "c") return KeyType::Float;
    if (kind == "b") return KeyType::Boolean;
    const auto boolean_text = [](const py::object& k) { return json_boolean(k).has_value(); };
    // Only an object column triggers the pandas inference, and only when some key is "true" or
    // "false". With skipna, an object column holding True, None and False still infers as
    // "boolean".
    if (kind == "O" && std::any_of(keys.begin(), keys.end(), boolean_text)) {
        py::object infer = py::module_::import("pandas").attr("api").attr("types").attr("infer_dtype");
        if (py::str(infer(series, py::arg("skipna") = true)).equal(py::str("boolean"))) return KeyType::Boolean;
    }
    return KeyType::AsStored;
}

std::optional<py::object> convert_key(py::handle key, KeyType type) {
    switch (type) {
        case KeyType::Integer: return to_int(key);
        case KeyType::Float: return to_float(key);
        case KeyType::Boolean:
            if (auto b = json_boolean(key)) return py::bool_(*b);
            break;
        case KeyType::AsStored: break;
    }
    // A Boolean-type key that is neither "true" nor "false" is returned unchanged, as every
    // AsStored key is.
    return py::reinterpret_borrow<py::object>(key);
}

}  // namespace drift::constraints
