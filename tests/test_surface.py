"""The public surface of the extension modules: every public name says what it does."""
import enum
import importlib
import inspect

import pytest

from test_imports import MODULES

EXTENSIONS = [name for name in MODULES if not name.endswith(".constants")]


def description(obj):
    """The docstring of `obj` (a text signature opening it is not part of __doc__)."""
    if isinstance(obj, (staticmethod, classmethod)):
        obj = obj.__func__
    return inspect.cleandoc(obj.__doc__ or "").strip()


def own_classes(module):
    return [
        (name, obj)
        for name, obj in vars(module).items()
        if inspect.isclass(obj) and not name.startswith("_") and obj.__module__ == module.__name__
    ]


def public_members(cls):
    """Methods, properties and the constructor that the class itself defines."""
    for name, obj in vars(cls).items():
        if name.startswith("_") and name != "__init__":
            continue
        if isinstance(obj, (property, staticmethod, classmethod)) or callable(obj):
            if isinstance(obj, type) or (issubclass(cls, enum.Enum) and isinstance(obj, cls)):
                continue
            yield name, obj


def surface():
    for module_name in EXTENSIONS:
        module = importlib.import_module(module_name)
        yield module_name, module
        for name, obj in vars(module).items():
            if name.startswith("_") or getattr(obj, "__module__", None) != module_name:
                continue
            if inspect.isclass(obj):
                yield f"{module_name}.{name}", obj
                for member, value in public_members(obj):
                    yield f"{module_name}.{name}.{member}", value
            elif callable(obj):
                yield f"{module_name}.{name}", obj


SURFACE = list(surface())


@pytest.mark.parametrize("path, obj", SURFACE, ids=[path for path, _ in SURFACE])
def test_public_name_has_a_docstring(path, obj):
    assert description(obj), f"{path} has no docstring"


def test_surface_covers_every_kind_of_name():
    # The walk itself must reach properties, constructors, static and class methods.
    kinds = {type(obj).__name__ for _, obj in SURFACE}
    assert {"module", "property", "staticmethod", "classmethod", "instancemethod"} <= kinds
    paths = {path for path, _ in SURFACE}
    assert "service.core.constraints.stat_rule.StatRule.columns" in paths
    assert "service.core.constraints.column.DataColumn.__init__" in paths
    assert "service.core.constraints.util.get_numeric_ranges" in paths
    # Names bound from another module are checked where they are defined.
    assert "morvel_utils.drift.workbench.StatRuleMgr" not in paths
