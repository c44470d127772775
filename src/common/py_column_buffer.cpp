/*
 * Turns a pandas series into a ColumnBuffer. The missing mask is filled from isna first, then the
 * dtype kind picks a numpy conversion, and any column that no typed branch accepts becomes an
 * object array.
 */
#include "common/py_column_buffer.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace drift {

namespace {

py::array contiguous(py::object arr) {
    return py::module_::import("numpy").attr("ascontiguousarray")(arr);
}

// Adds to n_missing rather than resetting it, which relies on the count being zero for a fresh
// buffer.
void fill_mask(ColumnBuffer& buf, py::handle series) {
    py::array_t<bool> isna = series.attr("isna")().attr("to_numpy")(py::arg("dtype") = py::str("bool"));
    auto r = isna.unchecked<1>();
    buf.missing.assign(buf.size, 0);
    for (py::ssize_t i = 0; i < r.shape(0); ++i) {
        buf.missing[static_cast<std::size_t>(i)] = r(i) ? 1 : 0;
        buf.n_missing += r(i) ? 1 : 0;
    }
}

}  // namespace

ColumnBuffer column_buffer(py::handle series) {
    ColumnBuffer buf;
    buf.size = static_cast<std::size_t>(py::len(series));
    py::object np = py::module_::import("numpy");
    py::object dtype = series.attr("dtype");
    std::string kind = py::str(dtype.attr("kind"));
    fill_mask(buf, series);
    const bool has_na = buf.n_missing > 0;

    if (kind == "i" || kind == "u") {
        bool fits = true;
        // max() is read only when some value is present; an all-missing column keeps fits true.
        if (kind == "u" && buf.size > buf.n_missing) {
            py::object mx = series.attr("max")();
            // A uint64 column whose max is 2^63 fails this test and falls through to the object
            // branch.
            fits = py::cast<unsigned long long>(py::int_(mx)) <=
                   static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
        }
        if (fits) {
            buf.kind = ColumnBuffer::Kind::Int;
            buf.data = contiguous(series.attr("to_numpy")(py::arg("dtype") = np.attr("int64"),
                                                          py::arg("na_value") = 0));
            return buf;
        }
    } else if (kind == "f") {
        buf.kind = ColumnBuffer::Kind::Float;
        buf.data = contiguous(series.attr("to_numpy")(py::arg("dtype") = np.attr("float64"),
                                                      py::arg("na_value") = np.attr("nan")));
        return buf;
    } else if (kind == "b" && !has_na) {
        buf.kind = ColumnBuffer::Kind::Bool;
        buf.data = contiguous(series.attr("to_numpy")(py::arg("dtype") = py::str("bool")));
        return buf;
    }
    buf.kind = ColumnBuffer::Kind::Object;
    buf.data = contiguous(series.attr("to_numpy")(py::arg("dtype") = py::str("object")));
    return buf;
}

}  // namespace drift
