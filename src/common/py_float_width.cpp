#include "common/py_float_width.hpp"

namespace drift {

bool holds_float64(py::handle series) {
    py::object dtype = series.attr("dtype");
    // Sparse types name their element type `subtype`; extension types without
    // a width of their own name the numpy type they hold.
    if (py::hasattr(dtype, "subtype")) dtype = dtype.attr("subtype");
    if (!py::hasattr(dtype, "itemsize") && py::hasattr(dtype, "numpy_dtype")) dtype = dtype.attr("numpy_dtype");
    if (!py::hasattr(dtype, "itemsize")) return false;
    return py::int_(dtype.attr("itemsize")).cast<long>() == 8;
}

}  // namespace drift
