#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(stat_rule, m) {
    m.doc() = "";
    py::module_::import("service.core.constraints.constants");
}
