#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(value_profile, m) {
    m.doc() = "";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");
}
