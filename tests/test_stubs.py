"""The .pyi stubs installed beside the extension modules.

stubtest (scripts/stubtest.sh) checks names, kinds and types, but pybind11 functions
carry no signature it can read; their parameters are checked here against the
signature line pybind11 writes into each docstring.
"""
import ast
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


def runtime_params(func, name):
    try:
        sig = inspect.signature(func)
    except ValueError:
        # pybind11: "name(a: object, b: object = 0.1) -> object" opens the docstring.
        first = func.__doc__.partition("\n")[0]
        assert first.startswith(name + "("), f"no signature line for {name}: {first!r}"
        return params_of(ast.parse(f"def {first}: ...").body[0].args)
    return [
        (p.name, KINDS[p.kind], NO_DEFAULT if p.default is inspect.Parameter.empty else p.default)
        for p in sig.parameters.values()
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


def functions():
    for module_name in EXTENSIONS:
        tree = ast.parse(stub_path(module_name).read_text())
        for owners, node in stub_functions(tree):
            yield module_name, owners, node


FUNCTIONS = list(functions())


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
    func = runtime_function(module, owners, node.name)
    stub = params_of(node.args)
    runtime = runtime_params(func, node.name)
    if owners and "staticmethod" not in decorators(node):
        # The bound first parameter: self or cls on both sides.
        assert stub[0][0] in ("self", "cls") and runtime[0][0] in ("self", "cls")
        stub, runtime = stub[1:], runtime[1:]
    assert [p[:2] for p in stub] == [p[:2] for p in runtime]
    for (name, _, expected), (_, _, actual) in zip(stub, runtime):
        if expected is Ellipsis:
            assert actual is not NO_DEFAULT, f"{name} has no default at runtime"
        else:
            assert (type(expected), expected) == (type(actual), actual), name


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
