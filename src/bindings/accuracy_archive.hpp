#pragma once
// The model archive: a gzip-compressed tar holding the pickled model and the
// constraint-set document.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// Written to a temporary file next to `file_name` and moved into place only
// after a successful close, so a failed write never replaces a good archive.
void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object path_prefix,
                      py::object file_name);

}  // namespace drift::accuracy
