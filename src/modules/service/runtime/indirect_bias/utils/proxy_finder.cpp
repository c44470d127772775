#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(proxy_finder, m) {
    m.doc() = "";
    py::module_::import("service.runtime.indirect_bias.utils.proxy_thresholds");
}
