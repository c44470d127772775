#pragma once
// The model archive: a gzip-compressed tar holding the pickled model and the
// constraint-set document.
#include <pybind11/pybind11.h>

namespace drift::accuracy {
namespace py = pybind11;

// Written to a temporary file next to the file `file_name` names (through a
// symlink) and moved into place only after a successful close, so a failed
// write never replaces a good archive. The archive holds a pickle: loading it
// runs code, so it must only be loaded from a trusted source.
void create_model_tar(py::object accuracy_sentinel, py::object constraints, py::object path_prefix,
                      py::object file_name);

}  // namespace drift::accuracy
