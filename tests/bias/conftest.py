import pytest

from service.runtime.indirect_bias.utils.fairness_helpers import FairnessHelpers
from service.runtime.indirect_bias.utils.group_mapper import GroupMapper
from service.runtime.indirect_bias.utils.proxy_finder import ProxyFinder


@pytest.fixture
def helpers():
    return FairnessHelpers


@pytest.fixture
def mapper():
    return GroupMapper


@pytest.fixture
def finder():
    return ProxyFinder
