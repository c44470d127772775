/*
 * Binds the range-key helpers as class methods: formatting goes to formatted_range, and parsing
 * splits a key and reads both halves through cls.get_numeric_value.
 */
#include "bias/range_keys.hpp"

#include <cmath>

#include "bias/kernels/range_key.hpp"
#include "bias/text.hpp"
#include "common/py_errors.hpp"

namespace drift::bias {

py::object get_formatted_range(py::object, py::object range) { return formatted_range(range); }

py::object get_numeric_value(py::object, py::object value) {
    py::object as_float = py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr()));
    if (!as_float) throw py::error_already_set();
    const double number = PyFloat_AsDouble(as_float.ptr());
    // Finite integral values become ints, e.g. "3.0" gives 3 while 2.5 stays a float; inf and nan
    // stay floats.
    if (std::isfinite(number) && std::floor(number) == number) {
        py::object whole = py::reinterpret_steal<py::object>(PyLong_FromDouble(number));
        if (!whole) throw py::error_already_set();
        return whole;
    }
    return py::float_(number);
}

py::object get_numerical_range(py::object cls, py::object range_str) {
    const RangeKeyParts parts = split_range_key(str_text(range_str));
    py::object lower = cls.attr("get_numeric_value")(from_utf8(parts.lower).attr("strip")());
    // A key without a separator raises IndexError, and only after its lower text has been
    // converted.
    if (!parts.has_upper) raise_py(PyExc_IndexError, "list index out of range");
    py::object upper = cls.attr("get_numeric_value")(from_utf8(parts.upper).attr("strip")());
    py::list out;
    out.append(lower);
    out.append(upper);
    return out;
}

}  // namespace drift::bias
