#pragma once
// Every class, method and module function the extension modules register,
// with its text signature (the "name(self, a, b=1)\n--\n\n" that opens its
// docstring and that inspect.signature, help() and the stubs read) written
// from its py::arg list, so a parameter is named once:
//
//     py::object cls = drift::add_class(m, "Finder", "Finds things.");
//     drift::add_classmethod(cls, "find", "The things in `frame`.", &find,
//                            py::arg("frame"), py::arg("limit") = 5);
//
// gives Finder.find with the text signature "find(cls, frame, limit=5)". The
// first parameter (self for methods and __init__, cls for class methods) is
// implied; static methods and module functions have none.
//
// Classes with C++ state stay py::class_ (their fields are def_readwrite and
// def_property); their methods are added here as any class's are, and their
// __init__ through add_init from a factory. A class takes its __init__'s text
// signature too (without self), which inspect.signature(cls) reads.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace drift {
namespace py = pybind11;

// Names the py::kwargs parameter of a callable ("**name" in its signature);
// pybind11 takes no py::arg for it.
struct var_keywords {
    const char* name;
};

// metaclass(name, bases, namespace): the namespace holds __module__,
// __qualname__, __doc__ (left out when `doc` is null), then `attrs`; the
// metaclass is the first base's type, or type.
py::object make_class(py::handle module_name, const char* name, const char* doc, py::tuple bases = py::tuple(),
                      py::dict attrs = py::dict());

// The same, set on `m` as `name`.
py::object add_class(py::module_& m, const char* name, const char* doc, py::tuple bases = py::tuple(),
                     py::dict attrs = py::dict());

namespace py_class_detail {

// The parameters of a callable: how many, and whether one is py::kwargs.
template <typename T>
struct callable_params : callable_params<decltype(&T::operator())> {};
template <typename R, typename... A>
struct callable_params<R (*)(A...)> {
    static constexpr std::size_t count = sizeof...(A);
    static constexpr bool kwargs = (std::is_same_v<std::decay_t<A>, py::kwargs> || ...);
};
template <typename C, typename R, typename... A>
struct callable_params<R (C::*)(A...) const> : callable_params<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct callable_params<R (C::*)(A...)> : callable_params<R (*)(A...)> {};

// One py::arg (or is_method, for self) for each parameter of the callable,
// and a var_keywords for a py::kwargs one.
template <typename Extra>
constexpr std::size_t names_a_param = std::is_base_of_v<py::arg, Extra> || std::is_same_v<Extra, py::is_method>;

template <typename Func, typename... Extra>
constexpr void check_params() {
    using Params = callable_params<std::decay_t<Func>>;
    constexpr std::size_t named = (names_a_param<Extra> + ... + 0);
    constexpr bool keywords = (std::is_same_v<Extra, var_keywords> || ...);
    static_assert(Params::kwargs == keywords, "name a py::kwargs parameter with drift::var_keywords");
    static_assert(named + (keywords ? 1 : 0) == Params::count, "one py::arg for each parameter of the callable");
}

// The parameters as the signature shows them: names with their defaults (null
// where there is none), then the **kwargs name if any.
struct Params {
    std::vector<std::pair<std::string, py::object>> named;
    const char* var_keywords = nullptr;

    void add(const py::is_method&) { named.emplace_back("self", py::object()); }
    void add(const py::arg& a) { named.emplace_back(a.name, py::object()); }
    void add(const py::arg_v& a) { named.emplace_back(a.name, a.value); }
    void add(const drift::var_keywords& k) { var_keywords = k.name; }
    template <typename Other>
    void add(const Other&) {}  // py::name, py::scope, return policies: not parameters
};

template <typename... Extra>
Params params_of(const Extra&... extra) {
    Params params;
    (params.add(extra), ...);
    return params;
}

// "name(a, b=1)\n--\n\n" + doc (if any), defaults written as their repr.
std::string signed_doc(const char* name, const Params& params, const char* doc);

// Opens the docstring CPython keeps for the class `cls` (its tp_doc, which
// __text_signature__ reads; __doc__ is left as it is) with the text signature
// of `params`: before Python 3.13, inspect.signature(cls) passes over a
// builtin __init__ and reads this instead.
void sign_class(py::handle cls, const Params& params);

// A builtin function named __init__ with the docstring `text` that calls
// `impl`, as an instancemethod, so that it binds to the instance. scikit-learn
// reads a search's parameters from its signature.
py::object init_method(py::handle cls, py::object impl, const std::string& text);

// pybind11 takes every extra but var_keywords.
template <typename Extra>
auto for_pybind(const Extra& extra) {
    if constexpr (std::is_same_v<Extra, var_keywords>)
        return std::tuple<>();
    else
        return std::tuple<const Extra&>(extra);
}

template <typename Func, typename... Kind, typename... Extra>
py::cpp_function function(Func&& f, std::tuple<Kind...> kind, const Extra&... extra) {
    return std::apply([&](const auto&... kept) { return py::cpp_function(std::forward<Func>(f), kept...); },
                      std::tuple_cat(std::move(kind), for_pybind(extra)...));
}

// `f` named `name`, its docstring `doc` behind the text signature its
// parameters give. `kind` holds the extras of its kind of method (is_method,
// the class's scope, py::arg("cls")), which come before the caller's.
template <typename Func, typename... Kind, typename... Extra>
py::cpp_function signed_function(const char* name, const char* doc, Func&& f, std::tuple<Kind...> kind,
                                 const Extra&... extra) {
    check_params<Func, Kind..., Extra...>();
    const std::string text = std::apply(
        [&](const auto&... kind_extra) { return signed_doc(name, params_of(kind_extra..., extra...), doc); }, kind);
    py::options options;
    options.disable_function_signatures();
    return function(std::forward<Func>(f),
                    std::tuple_cat(std::make_tuple(py::name(name), py::doc(text.c_str())), std::move(kind)), extra...);
}

}  // namespace py_class_detail

// Method `name` of `cls`: `f` takes self first. Returns the method.
template <typename Func, typename... Extra>
py::object add_method(py::handle cls, const char* name, const char* doc, Func&& f, const Extra&... extra) {
    py::object method = py_class_detail::signed_function(name, doc, std::forward<Func>(f),
                                                         std::make_tuple(py::is_method(cls)), extra...);
    py::setattr(cls, name, method);
    return method;
}

// Static method `name` of `cls`. Returns the staticmethod.
template <typename Func, typename... Extra>
py::object add_staticmethod(py::handle cls, const char* name, const char* doc, Func&& f, const Extra&... extra) {
    py::object method = py::staticmethod(
        py_class_detail::signed_function(name, doc, std::forward<Func>(f), std::make_tuple(py::scope(cls)), extra...));
    py::setattr(cls, name, method);
    return method;
}

// Class method `name` of `cls`: `f` takes the class first. Returns the
// function the classmethod wraps, so callers can tell later whether a class
// still uses it or overrides it (uses_own).
template <typename Func, typename... Extra>
py::object add_classmethod(py::handle cls, const char* name, const char* doc, Func&& f, const Extra&... extra) {
    py::cpp_function function = py_class_detail::signed_function(name, doc, std::forward<Func>(f),
                                                                 std::make_tuple(py::arg("cls")), extra...);
    py::object method = py::reinterpret_steal<py::object>(PyClassMethod_New(function.ptr()));
    if (!method) throw py::error_already_set();
    py::setattr(cls, name, method);
    return function;
}

// Function `name` of the module `m`. Returns the function.
template <typename Func, typename... Extra>
py::object add_function(py::module_& m, const char* name, const char* doc, Func&& f, const Extra&... extra) {
    py::object function = py_class_detail::signed_function(name, doc, std::forward<Func>(f),
                                                           std::make_tuple(py::scope(m)), extra...);
    py::setattr(m, name, function);
    return function;
}

// __init__ of `cls`, a class made by add_class: `f` takes self first.
// pybind11 keeps the name __init__ for its own classes, so the C++ callable
// (named "init") is called by a builtin of that name; see init_method.
template <typename Func, typename... Extra>
py::object add_init(py::handle cls, const char* doc, Func&& f, const Extra&... extra) {
    py_class_detail::check_params<Func, py::arg, Extra...>();
    const py::arg self("self");
    py::cpp_function impl =
        py_class_detail::function(std::forward<Func>(f), std::make_tuple(py::name("init"), self), extra...);
    py::object init = py_class_detail::init_method(
        cls, impl, py_class_detail::signed_doc("__init__", py_class_detail::params_of(self, extra...), doc));
    py::setattr(cls, "__init__", init);
    py_class_detail::sign_class(cls, py_class_detail::params_of(extra...));
    return init;
}

// __init__ of the pybind11 class `cls`: `make` builds the C++ object from the
// arguments (see py::init).
template <typename Type, typename... Options, typename Make, typename... Extra>
void add_init(py::class_<Type, Options...>& cls, const char* doc, Make&& make, const Extra&... extra) {
    py_class_detail::check_params<Make, Extra...>();
    const std::string text =
        py_class_detail::signed_doc("__init__", py_class_detail::params_of(py::is_method(cls), extra...), doc);
    {
        py::options options;
        options.disable_function_signatures();
        cls.def(py::init(std::forward<Make>(make)), py::doc(text.c_str()), extra...);
    }
    py_class_detail::sign_class(cls, py_class_detail::params_of(extra...));
}

// True when `cls.name` is the classmethod wrapping `own` (not an override).
bool uses_own(py::handle cls, const char* name, py::handle own);

}  // namespace drift
