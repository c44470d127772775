import importlib

import pytest

MODULES = [
    "service.core.constraints.constants",
    "service.core.constraints.util",
    "service.core.constraints.column",
    "service.core.constraints.stat_rule",
    "service.core.constraints.value_bounds",
    "service.core.constraints.value_profile",
    "service.core.constraints.frequency_profile",
    "service.core.constraints.pair_frequency",
    "service.core.constraints.segment_bounds",
    "service.core.constraints.segment_profile",
    "service.core.constraints.entity",
    "service.core.constraints.learner",
    "service.core.constraints.manager",
    "service.core.entity.accuracy_sentinel",
    "morvel_utils.drift.workbench",
    "service.runtime.indirect_bias.utils.proxy_thresholds",
    "service.runtime.indirect_bias.utils.fairness_helpers",
    "service.runtime.indirect_bias.utils.proxy_finder",
    "service.runtime.indirect_bias.utils.group_mapper",
]


@pytest.mark.parametrize("name", MODULES)
def test_module_imports(name):
    module = importlib.import_module(name)
    if name.endswith(".constants"):
        return
    # Every deliverable is a compiled extension module.
    assert module.__file__.endswith(".so")
