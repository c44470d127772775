"""The .pyi stubs installed beside the extension modules, and the signatures that
inspect.signature (so help() and editors) reads from every class, method and
function the modules define: each gives the parameter names, kinds and defaults
its stub gives. stubtest (scripts/stubtest.sh) checks the names and types.
"""
import ast
import enum
import importlib
import inspect
from pathlib import Path

import pytest

from test_imports import MODULES

EXTENSIONS = [name for name in MODULES if not name.endswith(".constants")]
NO_DEFAULT = object()


def stub_path(module_name):
    module = importlib.import_module(module_name)
    return Path(module.__file__).parent / (module_name.rpartition(".")[2] + ".pyi")


def params_of(args):
    """(name, kind, default) of each parameter of an ast.arguments; `...` for an elided default."""
    positional = args.posonlyargs + args.args
    defaults = [NO_DEFAULT] * (len(positional) - len(args.defaults)) + list(args.defaults)
    out = [(a.arg, "positional", d) for a, d in zip(positional, defaults)]
    if args.vararg:
        out.append((args.vararg.arg, "*", NO_DEFAULT))
    out += [(a.arg, "keyword", d or NO_DEFAULT) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        out.append((args.kwarg.arg, "**", NO_DEFAULT))
    return [(name, kind, d if d is NO_DEFAULT else ast.literal_eval(d)) for name, kind, d in out]


KINDS = {
    inspect.Parameter.POSITIONAL_ONLY: "positional",
    inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
    inspect.Parameter.VAR_POSITIONAL: "*",
    inspect.Parameter.KEYWORD_ONLY: "keyword",
    inspect.Parameter.VAR_KEYWORD: "**",
}


def runtime_params(obj):
    return [
        (p.name, KINDS[p.kind], NO_DEFAULT if p.default is inspect.Parameter.empty else p.default)
        for p in inspect.signature(obj).parameters.values()
    ]


def stub_functions(tree):
    """(owner names, function node) of every function the stub declares."""
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            yield (), node
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    yield (node.name,), item


def decorators(node):
    return {d.id for d in node.decorator_list if isinstance(d, ast.Name)}


def runtime_function(module, owners, name):
    if not owners:
        return getattr(module, name)
    cls = getattr(module, owners[0])
    static = inspect.getattr_static(cls, name)
    if isinstance(static, (staticmethod, classmethod)):
        return static.__func__
    return getattr(cls, name)


STUBS = {module_name: ast.parse(stub_path(module_name).read_text()) for module_name in EXTENSIONS}
FUNCTIONS = [(name, owners, node) for name, tree in STUBS.items() for owners, node in stub_functions(tree)]
STUB_CLASSES = {name: {node.name for node in tree.body if isinstance(node, ast.ClassDef)} for name, tree in STUBS.items()}
STUB_FUNCTIONS = {(module_name, *owners, node.name): node for module_name, owners, node in FUNCTIONS}
# pybind11 gives each of its classes this method of its own.
PYBIND11_OWN = {"_pybind11_conduit_v1_"}


def own_callables(module_name):
    """(owners, name, object) of every class, method and function the module defines."""
    module = importlib.import_module(module_name)
    for name, obj in vars(module).items():
        if getattr(obj, "__module__", None) != module_name:
            continue  # bound from another module, checked there
        if not inspect.isclass(obj):
            if callable(obj):
                yield (), name, obj
            continue
        yield (), name, obj
        if issubclass(obj, enum.Enum):
            continue  # its members and machinery are the enum module's
        for member, value in vars(obj).items():
            if member in PYBIND11_OWN or (member.startswith("__") and member != "__init__"):
                continue
            if isinstance(value, (staticmethod, classmethod)) or (callable(value) and not inspect.isclass(value)):
                yield (name,), member, runtime_function(module, (name,), member)


CALLABLES = [(module_name, *item) for module_name in EXTENSIONS for item in own_callables(module_name)]


def assert_same_params(stub, runtime):
    assert [p[:2] for p in stub] == [p[:2] for p in runtime]
    for (name, _, expected), (_, _, actual) in zip(stub, runtime):
        if expected is Ellipsis:
            assert actual is not NO_DEFAULT, f"{name} has no default at runtime"
        else:
            assert (type(expected), expected) == (type(actual), actual), name


def without_bound_first(params):
    """The parameters after self or cls."""
    assert params[0][0] in ("self", "cls")
    return params[1:]


@pytest.mark.parametrize("module_name", EXTENSIONS)
def test_every_extension_module_has_a_stub_beside_it(module_name):
    assert stub_path(module_name).is_file()


@pytest.mark.parametrize("package", ["service", "morvel_utils"])
def test_top_packages_are_marked_typed(package):
    assert (Path(importlib.import_module(package).__file__).parent / "py.typed").is_file()


@pytest.mark.parametrize(
    "module_name, owners, node",
    FUNCTIONS,
    ids=[".".join([m, *o, n.name]) for m, o, n in FUNCTIONS],
)
def test_stub_parameters_match_the_module(module_name, owners, node):
    module = importlib.import_module(module_name)
    stub = params_of(node.args)
    runtime = runtime_params(runtime_function(module, owners, node.name))
    if owners and "staticmethod" not in decorators(node):
        stub, runtime = without_bound_first(stub), without_bound_first(runtime)
    assert_same_params(stub, runtime)


@pytest.mark.parametrize(
    "module_name, owners, name, obj",
    CALLABLES,
    ids=[".".join([m, *o, n]) for m, o, n, _ in CALLABLES],
)
def test_every_callable_has_a_signature_and_each_public_one_a_stub(module_name, owners, name, obj):
    public = not name.startswith("_") or name == "__init__"
    declared = (module_name, *owners, name) in STUB_FUNCTIONS or (not owners and name in STUB_CLASSES[module_name])
    assert declared or not public, "public, and not in the stub"
    if inspect.isclass(obj) and issubclass(obj, BaseException):
        # It takes Exception's arguments; inspect reads no exception class's signature.
        assert "__init__" not in vars(obj)
        return
    runtime = runtime_params(obj)  # the parameters of functions are matched by the test above
    assert not (obj.__doc__ or "").startswith(name + "("), "the text signature shows in __doc__"
    if not (inspect.isclass(obj) and declared):
        return
    init = STUB_FUNCTIONS.get((module_name, name, "__init__"))
    if init is None:
        assert "__init__" not in vars(obj), "the stub has it constructed as its base is"
    else:
        # Called as a class, it takes what its __init__ takes after self.
        assert_same_params(without_bound_first(params_of(init.args)), runtime)


def test_the_walk_reaches_every_kind_of_callable():
    paths = {".".join([m, *o, n]) for m, o, n, _ in CALLABLES}
    assert {
        "service.core.constraints.column.DataColumn",  # a pybind11 class
        "service.core.constraints.column.DataColumn.__init__",
        "service.core.constraints.column.DataColumn.from_json",
        "service.core.constraints.manager.StatRuleMgr.check_violations",  # static
        "service.core.constraints.util.get_numeric_ranges",  # a module function
        "service.core.entity.accuracy_sentinel.CustomRandomSearch.__init__",
        "service.runtime.indirect_bias.utils.fairness_helpers.FairnessHelpers.get_numeric_value",  # class method
    } <= paths
    assert "morvel_utils.drift.workbench.StatRuleMgr" not in paths


def test_a_python_subclass_of_a_kind_is_called_as_its_own_init_or_the_kinds_says():
    from service.core.constraints.stat_rule import StatRule

    class Plain(StatRule):
        """A rule of our own."""

    class Own(StatRule):
        def __init__(self, threshold, name=None):
            super().__init__(name)

    assert str(inspect.signature(Plain)) == "(name=None, kind=None)"
    assert str(inspect.signature(Own)) == "(threshold, name=None)"
    assert (Plain.__doc__, StatRule.__doc__) == (
        "A rule of our own.",
        "Base of every constraint: name, id, kind, columns, content, learned flag.",
    )


@pytest.mark.parametrize(
    "source, expected",
    [
        ("def f(a, b=0.1): ...", [("a", "positional", NO_DEFAULT), ("b", "positional", 0.1)]),
        ("def f(x, *, y=None, **kw): ...", [("x", "positional", NO_DEFAULT), ("y", "keyword", None), ("kw", "**", NO_DEFAULT)]),
        ("def f(self: a.B, c: object = {}) -> None: ...", [("self", "positional", NO_DEFAULT), ("c", "positional", {})]),
        ("def f(c: int = ...) -> None: ...", [("c", "positional", Ellipsis)]),
    ],
)
def test_params_of_reads_names_kinds_and_defaults(source, expected):
    assert params_of(ast.parse(source).body[0].args) == expected
