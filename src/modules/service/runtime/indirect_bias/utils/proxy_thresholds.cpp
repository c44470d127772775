#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(proxy_thresholds, m) {
    m.doc() =
        "Thresholds of the correlated-attribute selection. ProxyFinder reads them from this module "
        "each time it uses them, so a changed attribute takes effect on the next call.";
    // Least accuracy of the protected attribute's categorical model on the test rows.
    m.attr("MODEL_ACCURACY_THRESHOLD") = py::float_(0.75);
    // Least rounded weight of an attribute selected on its own.
    m.attr("CO_RELATED_ATTR_COEFF_THRESHOLD") = py::float_(0.25);
    // Least sum of rounded weights of the fallback selection.
    m.attr("CUMULATIVE_CO_RELATION_COEFF_THRESHOLD") = py::float_(0.75);
}
