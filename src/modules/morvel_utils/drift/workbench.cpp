#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(workbench, m) {
    m.doc() = "";
    py::module_::import("service.core.constraints.manager");
    py::module_::import("service.core.constraints.entity");
    py::module_::import("service.core.entity.accuracy_sentinel");
}
