/*
 * Creates Python classes at runtime and gives their callables text signatures. make_class calls
 * the metaclass on a built namespace, and signed_doc writes the signature line that sign_class
 * puts at the head of a type's tp_doc. init_method wraps a callable in a builtin __init__ whose
 * record lives in a capsule passed as its self.
 */
#include "common/py_class.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace drift {

py::object make_class(py::handle module_name, const char* name, const char* doc, py::tuple bases, py::dict attrs) {
    py::dict ns;
    ns["__module__"] = module_name;
    ns["__qualname__"] = py::str(name);
    if (doc) ns["__doc__"] = py::str(doc);
    // Copied after the dunder entries, so an attrs key such as __doc__ or __module__ overrides
    // them.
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
    // Looked up on the class, a classmethod gives a bound method whose __func__ is the wrapped
    // function; an override lacking __func__ yields None here.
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
    // For find with cls, frame and limit=5 the text is now find(cls, frame, limit=5); the
    // separator line ends the signature.
    text += ")\n--\n\n";
    if (doc) text += doc;
    return text;
}

void sign_class(py::handle cls, const Params& params) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const auto name = cls.attr("__name__").cast<std::string>();
    const std::string text = signed_doc(name.c_str(), params, type->tp_doc);
    // The allocator the type frees its tp_doc with.
#if PY_VERSION_HEX >= 0x030D0000
    auto* doc = static_cast<char*>(PyMem_Malloc(text.size() + 1));
#else
    auto* doc = static_cast<char*>(PyObject_Malloc(text.size() + 1));
#endif
    if (!doc) {
        PyErr_NoMemory();
        throw py::error_already_set();
    }
    std::memcpy(doc, text.c_str(), text.size() + 1);
#if PY_VERSION_HEX >= 0x030D0000
    // The old docstring is freed only after the new one was allocated, so on failure the type
    // keeps its previous tp_doc.
    PyMem_Free(const_cast<char*>(type->tp_doc));
#else
    PyObject_Free(const_cast<char*>(type->tp_doc));
#endif
    type->tp_doc = doc;
}

namespace {

// What a builtin made by init_method holds: its method record and the callable
// it calls. The builtin's self (a capsule) owns it, as CPython allows.
struct HeldCall {
    std::string doc;
    py::object impl;
    PyMethodDef def{};
};

PyObject* call_held(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* held = static_cast<HeldCall*>(PyCapsule_GetPointer(self, nullptr));
    return held ? PyObject_Call(held->impl.ptr(), args, kwargs) : nullptr;
}

}  // namespace

py::object init_method(py::handle cls, py::object impl, const std::string& text) {
    auto held = std::make_unique<HeldCall>();
    held->doc = text;
    held->impl = std::move(impl);
    held->def.ml_name = "__init__";
    // call_held has the three-argument form that METH_KEYWORDS calls, but ml_meth has the
    // two-argument PyCFunction type, so it is cast through a plain function pointer.
    held->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_held));
    held->def.ml_flags = METH_VARARGS | METH_KEYWORDS;
    held->def.ml_doc = held->doc.c_str();
    PyMethodDef* def = &held->def;
    py::capsule owner(held.get(), [](void* p) { delete static_cast<HeldCall*>(p); });
    // From here the capsule's destructor owns the record; before this, the unique_ptr still frees
    // it if building the capsule throws.
    held.release();
    py::object module_name = cls.attr("__module__");
    // The builtin holds a reference to its self, the capsule, so def and impl outlive owner.
    auto function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, owner.ptr(), module_name.ptr()));
    if (!function) throw py::error_already_set();
    // An instancemethod binds on lookup from an instance, so the instance reaches impl as its
    // first positional argument.
    PyObject* method = PyInstanceMethod_New(function.ptr());
    if (!method) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(method);
}

}  // namespace py_class_detail

}  // namespace drift
