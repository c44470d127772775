#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(fairness_helpers, m) {
    m.doc() = "";
}
