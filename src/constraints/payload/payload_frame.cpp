#include "constraints/payload/payload_frame.hpp"

#include <string>

#include "common/py_errors.hpp"

namespace drift::constraints {

namespace {

// Rows of different lengths would be padded with missing values by the frame
// constructor; a payload row must carry exactly one value per field.
void check_row_lengths(py::handle values, py::handle fields) {
    if (!PyList_Check(values.ptr()) && !PyTuple_Check(values.ptr())) return;
    if (!PyList_Check(fields.ptr()) && !PyTuple_Check(fields.ptr())) return;
    const auto n_fields = py::len(fields);
    py::ssize_t i = 0;
    for (py::handle row : values) {
        if (PyList_Check(row.ptr()) || PyTuple_Check(row.ptr())) {
            const auto n_values = py::len(row);
            if (n_values != n_fields)
                raise_py(PyExc_ValueError, "Row " + std::to_string(i) + " of the payload values has " +
                                               std::to_string(n_values) + " values, expected one per field (" +
                                               std::to_string(n_fields) + ")");
        }
        ++i;
    }
}

// A field named twice would give the payload frame two columns of one label,
// which no check can read as one column.
void check_unique_fields(py::handle fields) {
    if (!PyList_Check(fields.ptr()) && !PyTuple_Check(fields.ptr())) return;
    py::dict seen;
    for (py::handle field : fields) {
        const int found = PyDict_Contains(seen.ptr(), field.ptr());
        if (found < 0) {
            // An unhashable field: the frame's construction reports it.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
            continue;
        }
        if (found == 1) raise_py(PyExc_ValueError, "The payload names the field %R more than once.", field);
        seen[field] = py::none();
    }
}

}  // namespace

py::object payload_frame(py::object payload) {
    check_dict_arg(payload, "payload");
    if (payload.is_none()) raise_py(PyExc_TypeError, "'NoneType' object is not subscriptable");
    py::object values = payload["values"];
    py::object fields = payload["fields"];
    check_unique_fields(fields);
    check_row_lengths(values, fields);
    return py::module_::import("pandas").attr("DataFrame")(values, py::arg("columns") = fields);
}

}  // namespace drift::constraints
