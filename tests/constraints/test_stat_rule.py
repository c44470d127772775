import re
import uuid

import pandas as pd
import pytest

from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.frequency_profile import FrequencyProfile
from service.core.constraints.stat_rule import StatRule
from service.core.constraints.value_bounds import ValueBounds
from service.core.constraints.value_profile import ValueProfile

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"


@pytest.fixture
def rule():
    r = StatRule(ConstraintName.FREQUENCY_PROFILE, ConstraintKind.SINGLE_COLUMN)
    r.columns = ["a"]
    return r


def test_constructor_fields():
    r = StatRule()
    assert (r.name, r.kind, r.columns, r.content, r.constraint_learned) == (None, None, [], {}, False)
    assert str(uuid.UUID(r.id, version=4)) == r.id
    assert StatRule().id != r.id


def test_violation_record(rule):
    rec = rule.get_violation_info("KVRDD9006E", ["a", "ignored"])
    inner = rec[rule.id]
    assert list(inner) == ["name", "code", "parameters", "columns", "message"]
    assert inner["name"] == ConstraintName.FREQUENCY_PROFILE.value
    assert inner["message"] == "The a feature value is unexpected."
    msg = rule.get_violation_info("KVRDD9007E", ["x", "y"])[rule.id]["message"]
    assert msg.count("The x feature") == 1 and msg.count("x and y") == 1 and "The y feature has" in msg


class Text(str):
    pass


@pytest.mark.parametrize(
    "code, params, exc, msg",
    [
        (Text("KVRDD9006E"), ["a"], TypeError, TYPE_MSG.format("code", "str", "Text")),
        (5, ("a",), TypeError, TYPE_MSG.format("code", "str", "int")),
        ("KVRDD9006E", ("a",), TypeError, TYPE_MSG.format("parameters", "list", "tuple")),
        ("KVRDD9003E", ["a"], IndexError, "Replacement index 1 out of range for positional args tuple"),
        ("KVRDD0000E", ["a"], AttributeError, "'NoneType' object has no attribute 'format'"),
        (None, ["a"], AttributeError, "'NoneType' object has no attribute 'format'"),
        ("KVRDD9006E\ud800", ["a"], AttributeError, "'NoneType' object has no attribute 'format'"),
        ("KVRDD9006E", None, TypeError, "'NoneType' object is not iterable"),
    ],
)
def test_violation_record_failures(rule, code, params, exc, msg):
    with pytest.raises(exc, match=re.escape(msg)):
        rule.get_violation_info(code, params)


def test_abstract_operations_raise_without_message(rule):
    for call in (lambda: StatRule().to_json(), lambda: StatRule().learn_constraints(),
                 lambda: rule._check_violations(None, None)):
        with pytest.raises(NotImplementedError) as info:
            call()
        assert str(info.value) == ""


def test_check_protocol_drops_missing_rows(rule):
    payload = pd.DataFrame({"a": [1.0, None, 3.0], "b": [None, 1, 2], "scoring_id": [1, 2, 3]})
    result = pd.DataFrame({rule.id: [0, 0, 0], "scoring_id": [1, 2, 3]})
    seen = []

    class Probe(StatRule):
        def _check_violations(self, payload, result_df):
            seen.append(list(payload.index))
            return {"x": 1}

    probe = Probe()
    probe.columns = ["a", "b"]
    assert probe.check_violations(payload, result) == {"x": 1}
    assert seen == [[2]]
    # every row misses a value: the kind's test is not run
    assert rule.check_violations(payload[payload.a.isna()], result) == {}
    assert result[rule.id].tolist() == [0, 0, 0]
    with pytest.raises(NotImplementedError):
        rule.check_violations(payload, result)
    rule.columns = ["missing"]
    with pytest.raises(KeyError, match="missing"):
        rule.check_violations(payload, result)


def test_from_json(rule):
    rule.from_json({"id": "abc", "kind": ConstraintKind.TWO_COLUMN.value})
    assert (rule.id, rule.kind, rule.columns, rule.content, rule.constraint_learned) == (
        "abc", ConstraintKind.TWO_COLUMN, None, None, True)
    assert rule.kind is ConstraintKind.TWO_COLUMN
    with pytest.raises(ValueError, match=re.escape("'nope' is not a valid ConstraintKind")):
        rule.from_json({"id": "later", "kind": "nope"})
    assert rule.id == "later"


PAYLOAD = pd.DataFrame({"a": [1.0], "scoring_id": [1]})


@pytest.mark.parametrize(
    "call",
    [
        lambda: StatRule._StatRule__preprocess(5, PAYLOAD),
        lambda: ValueBounds._check_violations(StatRule(), PAYLOAD, None),
        lambda: ValueProfile._check_violations(FrequencyProfile(), PAYLOAD, None),
        lambda: FrequencyProfile._check_violations(None, PAYLOAD, None),
        lambda: ValueProfile.from_json(FrequencyProfile(), {"kind": ConstraintKind.SINGLE_COLUMN.value}),
    ],
)
def test_methods_called_on_an_object_of_another_class_raise_type_error(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()
