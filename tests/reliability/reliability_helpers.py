import importlib

import pytest


def require(module_name, attr):
    """The object `attr` of `module_name`, skipping while that module is a stub."""
    module = importlib.import_module(module_name)
    obj = module
    for part in attr.split("."):
        obj = getattr(obj, part, None)
        if obj is None:
            pytest.skip(f"{module_name}.{attr} is not built yet")
    return obj
