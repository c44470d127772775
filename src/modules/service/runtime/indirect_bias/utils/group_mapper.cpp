#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(group_mapper, m) {
    m.doc() = "";
    py::module_::import("service.runtime.indirect_bias.utils.fairness_helpers");
    py::module_::import("service.runtime.indirect_bias.utils.proxy_thresholds");
}
