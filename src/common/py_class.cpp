#include "common/py_class.hpp"

namespace drift {

py::object make_plain_class(py::module_& m, const char* name, const char* doc) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = py::str(name);
    ns["__doc__"] = py::str(doc);
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object cls = type(py::str(name), py::tuple(), ns);
    m.attr(name) = cls;
    return cls;
}

bool uses_own(py::handle cls, const char* name, py::handle own) {
    py::object attr = py::getattr(cls, name);
    py::object func = py::getattr(attr, "__func__", py::none());
    return func.is(own);
}

}  // namespace drift
