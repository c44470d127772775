#include "common/py_class.hpp"

namespace drift {

py::object make_class(py::handle module_name, const char* name, const char* doc, py::tuple bases, py::dict attrs) {
    py::dict ns;
    ns["__module__"] = module_name;
    ns["__qualname__"] = py::str(name);
    if (doc) ns["__doc__"] = py::str(doc);
    for (auto item : attrs) ns[item.first] = item.second;
    py::object metaclass = bases.empty()
                               ? py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))
                               : py::reinterpret_borrow<py::object>(py::type::of(bases[0]));
    return metaclass(py::str(name), bases, ns);
}

py::object add_class(py::module_& m, const char* name, const char* doc, py::tuple bases, py::dict attrs) {
    py::object cls = make_class(m.attr("__name__"), name, doc, std::move(bases), std::move(attrs));
    m.attr(name) = cls;
    return cls;
}

bool uses_own(py::handle cls, const char* name, py::handle own) {
    py::object attr = py::getattr(cls, name);
    py::object func = py::getattr(attr, "__func__", py::none());
    return func.is(own);
}

namespace py_class_detail {

std::string signed_doc(const char* name, const Params& params, const char* doc) {
    std::string text(name);
    text += '(';
    bool first = true;
    auto separate = [&] {
        if (!first) text += ", ";
        first = false;
    };
    for (const auto& [param, default_value] : params.named) {
        separate();
        text += param;
        if (default_value) {
            text += '=';
            text += py::repr(default_value).cast<std::string>();
        }
    }
    if (params.var_keywords) {
        separate();
        text += "**";
        text += params.var_keywords;
    }
    text += ")\n--\n\n";
    text += doc;
    return text;
}

py::object init_method(py::handle cls, py::object impl, const char* doc, const Params& params) {
    py::object inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::object positional_or_keyword = parameter.attr("POSITIONAL_OR_KEYWORD");
    py::list signature_params;
    for (const auto& [param, default_value] : params.named) {
        py::object default_or_empty = default_value ? default_value : parameter.attr("empty");
        signature_params.append(parameter(param, positional_or_keyword, py::arg("default") = default_or_empty));
    }
    if (params.var_keywords) signature_params.append(parameter(params.var_keywords, parameter.attr("VAR_KEYWORD")));
    py::object wrapper = py::module_::import("functools").attr("partial")(impl);
    wrapper.attr("__signature__") = inspect.attr("Signature")(signature_params);
    wrapper.attr("__name__") = "__init__";
    wrapper.attr("__qualname__") = py::str(cls.attr("__qualname__")) + py::str(".__init__");
    wrapper.attr("__module__") = cls.attr("__module__");
    wrapper.attr("__doc__") = doc;
    PyObject* method = PyInstanceMethod_New(wrapper.ptr());
    if (!method) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(method);
}

}  // namespace py_class_detail

}  // namespace drift
