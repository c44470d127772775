#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(entity, m) {
    m.doc() = "";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.value_bounds");
    py::module_::import("service.core.constraints.value_profile");
    py::module_::import("service.core.constraints.frequency_profile");
    py::module_::import("service.core.constraints.pair_frequency");
    py::module_::import("service.core.constraints.segment_bounds");
    py::module_::import("service.core.constraints.segment_profile");
}
