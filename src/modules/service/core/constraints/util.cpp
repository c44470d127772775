#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(util, m) {
    m.doc() = "";
    py::module_::import("service.core.constraints.constants");
}
