"""Range keys of text bounds: any Python text, lone surrogates included (they come
from JSON escapes such as "\\ud800"), must be written as Python writes it."""
import pytest

from service.runtime.indirect_bias.utils.fairness_helpers import FairnessHelpers


@pytest.mark.parametrize("bounds", [["\ud800", 1], [0.5, "x\udfff"]])
def test_formatted_range_keeps_any_text(bounds):
    assert FairnessHelpers.get_formatted_range(bounds) == "{0}-{1}".format(*bounds)
