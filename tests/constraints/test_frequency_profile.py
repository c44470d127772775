import re
from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest
from payload_frames import assert_check, json_round_trip, run_check, stored_rule
from str_forms import NOT_TEXT_MESSAGE, STR_SUBCLASS_CASES, NotText, text_marks

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.frequency_profile import FrequencyProfile
from service.core.constraints.stat_rule import StatRule


def column_of(values, dtype=ColumnType.CATEGORICAL, name="x"):
    col = DataColumn(name, dtype)
    col.compute_stats(pd.DataFrame({name: values}))
    return col


def learned(values, dtype=ColumnType.CATEGORICAL):
    rule = FrequencyProfile()
    rule.learn_constraints(column_of(values, dtype), None)
    return rule


def stored(frequency_distribution, column="x"):
    return stored_rule(FrequencyProfile, {"frequency_distribution": frequency_distribution}, column)


def test_new_constraint():
    rule = FrequencyProfile()
    assert isinstance(rule, StatRule)
    assert rule.name is ConstraintName.FREQUENCY_PROFILE and rule.kind is ConstraintKind.SINGLE_COLUMN
    assert (rule.columns, rule.content, rule.constraint_learned) == ([], {}, False)


@pytest.mark.parametrize(
    "values, dtype, items",
    [
        (["b", "a", "b", "c", "b", None], ColumnType.CATEGORICAL, [("a", 1), ("b", 3), ("c", 1)]),
        ([3, 1, 3, 10], ColumnType.NUMERIC_DISCRETE, [(1, 1), (3, 2), (10, 1)]),
        ([2.5, 1.0, 2.5, None], ColumnType.NUMERIC_DISCRETE, [(1.0, 1), (2.5, 2)]),
        ([True, False, True], ColumnType.CATEGORICAL, [(False, 1), (True, 2)]),
        ([None, None], ColumnType.CATEGORICAL, []),
        # A category the column never holds is no category of the profile.
        (pd.Categorical(["b", "a"], categories=["a", "b", "z"]), ColumnType.CATEGORICAL, [("a", 1), ("b", 1)]),
    ],
)
def test_learning(values, dtype, items):
    rule = learned(values, dtype)
    assert rule.columns == ["x"] and rule.constraint_learned is True
    assert list(rule.content) == ["frequency_distribution"]
    got = list(rule.content["frequency_distribution"].items())
    assert got == items
    assert [(type(k), type(n)) for k, n in got] == [(type(k), int) for k, _ in items]


def test_learning_ignores_training_data():
    col = column_of(["b", "a", "b"])
    contents = []
    for frame in (None, pd.DataFrame(), pd.DataFrame({"x": ["z"]})):
        rule = FrequencyProfile()
        rule.learn_constraints(col, frame)
        contents.append(rule.content)
    assert contents == [{"frequency_distribution": {"a": 1, "b": 2}}] * 3


@pytest.mark.parametrize(
    "col, exc, message",
    [
        # categories that do not order
        (column_of([3, 1, "a"]), TypeError, "'<' not supported between instances of 'str' and 'int'"),
        # no value counts
        (column_of([1.5, 2.5], ColumnType.NUMERIC_CONTINUOUS), AttributeError,
         "'DataColumn' object has no attribute 'value_counts'"),
    ],
)
def test_learning_failures(col, exc, message):
    rule = FrequencyProfile()
    with pytest.raises(exc, match=re.escape(message)):
        rule.learn_constraints(col, None)
    assert rule.columns == ["x"] and rule.constraint_learned is False


# (stored map, payload values, expected marks): categories match by text form.
CHECK_CASES = {
    "texts": ({"a": 1, "b": 3}, ["a", "d", "b"], [0, 1, 0]),
    "int category, int payload": ({1: 2, 3: 1}, [1, 2, 3], [0, 1, 0]),
    "int category, float payload": ({1: 2}, [1.0, 2.5], [1, 1]),
    "float category, int payload": ({1.0: 1}, [1, 2], [1, 1]),
    "float category, float payload": ({1.0: 1}, [1.0, 2.0], [0, 1]),
    "text key read back, int payload": ({"1": 2}, [1, 2], [0, 1]),
    "text key read back, float payload": ({"1": 2}, [1.0], [1]),
    "ints held as floats beside a null": ({1: 2}, [1, None], [1, 0]),
    "exponent forms": ({1e16: 1, 1e-05: 1}, [1e16, 1e-05, 1e15], [0, 0, 1]),
    "int texts that are no int's own form": ({"007": 1, "+7": 1, "7.0": 1}, [7, 8], [1, 1]),
    "float texts that are no float's own form": ({"1e16": 1, "Infinity": 1, "2.50": 1}, [1e16, np.inf, 2.5], [1, 1, 1]),
    "signed texts": ({"-5": 1, "-0.0": 1, "inf": 1}, [-5, 5], [0, 1]),
    "signed zero and infinity": ({"-0.0": 1, "inf": 1}, [-0.0, 0.0, np.inf, -np.inf], [0, 1, 0, 1]),
    "booleans": ({True: 1}, [True, False], [0, 1]),
    "mixed objects": ({"1": 1, "a": 1, "2.5": 1}, [1, "a", 2.5, 3, True], [0, 0, 0, 1, 1]),
    "ints wider than int64": ({2**70: 1}, [2**70, 2**70 + 1], [0, 1]),
    "other objects by str": ({"(1, 2)": 1}, [(1, 2), (2, 1)], [0, 1]),
    "lone surrogate": ({"\ud800": 1}, ["\ud800", "\ud801"], [0, 1]),
    "empty map flags every value": ({}, ["a", 1], [1, 1]),
    "missing values are never tested": ({"a": 1}, ["a", None, np.nan], [0, 0, 0]),
}


@pytest.mark.parametrize("known, values, marks", CHECK_CASES.values(), ids=CHECK_CASES.keys())
def test_check_marks(known, values, marks):
    assert_check(stored(known), values, marks, "KVRDD9006E", "The x feature value is unexpected.")


@pytest.mark.parametrize("known, values, marks", STR_SUBCLASS_CASES.values(), ids=STR_SUBCLASS_CASES.keys())
def test_check_reads_the_text_that_str_returns(known, values, marks):
    assert text_marks(known, values) == marks
    assert_check(stored({k: 1 for k in known}), values, marks, "KVRDD9006E", "The x feature value is unexpected.")


@pytest.mark.parametrize("known, values", [({"a": 1}, [NotText()]), ({NotText(): 1}, ["a"])])
def test_check_refuses_a_str_that_returns_no_text(known, values):
    with pytest.raises(TypeError, match=re.escape(NOT_TEXT_MESSAGE)):
        run_check(stored(known), values)


def test_marks_every_row_sharing_a_flagged_scoring_id():
    _, marks = run_check(stored({"a": 1}), ["a", "z", "a"], scoring_ids=["s1", "s2", "s2"])
    assert marks == [0, 1, 1]


@pytest.mark.parametrize(
    "content, exc, message",
    [
        ({}, KeyError, "'frequency_distribution'"),
        (None, TypeError, 'Stored constraint \'FrequencyProfile-1\': "content" must be a map, got NoneType.'),
        ({"frequency_distribution": None}, AttributeError, "'NoneType' object has no attribute 'keys'"),
        ({"frequency_distribution": OrderedDict(a=1)}, TypeError,
         "Argument 'frequency_distribution' has incorrect type (expected dict, got collections.OrderedDict)"),
        ({"frequency_distribution": ["a"]}, TypeError,
         "Argument 'frequency_distribution' has incorrect type (expected dict, got list)"),
    ],
)
def test_check_failures(content, exc, message):
    rule = stored({})
    rule.content = content
    with pytest.raises(exc, match=re.escape(message)):
        run_check(rule, ["a"])


def test_json_round_trip():
    rule = learned([3, 1, 3, 10], ColumnType.NUMERIC_DISCRETE)
    doc = rule.to_json()
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    assert (doc["name"], doc["kind"]) == (ConstraintName.FREQUENCY_PROFILE.value,
                                          ConstraintKind.SINGLE_COLUMN.value)
    back = json_round_trip(rule, FrequencyProfile)
    assert (back.id, back.columns, back.constraint_learned) == (rule.id, ["x"], True)
    # Keys come back as texts and still match the integers they were.
    assert list(back.content["frequency_distribution"].items()) == [("1", 1), ("3", 2), ("10", 1)]
    assert back.to_json()["content"] == back.content
    values = [1, 3, 10, 2]
    assert run_check(back, values) == run_check(rule, values)
    assert run_check(back, values)[1] == [0, 0, 0, 1]
    assert run_check(back, [1.0, 3.0])[1] == [1, 1]


@pytest.mark.parametrize(
    "values, dtype, payload, keys",
    [
        # json.dumps would write True as "true" and inf as "Infinity", which no payload value's str() is.
        ([True, False, True], ColumnType.CATEGORICAL, [True, False], ["False", "True"]),
        ([1.5, np.inf, 1.5], ColumnType.NUMERIC_DISCRETE, [np.inf, 1.5, -np.inf, 2.5], ["1.5", "inf"]),
    ],
)
def test_json_round_trip_keeps_matching_the_same_values(values, dtype, payload, keys):
    rule = learned(values, dtype)
    learned_keys = list(rule.content["frequency_distribution"])
    back = json_round_trip(rule, FrequencyProfile)
    assert sorted(back.content["frequency_distribution"]) == sorted(keys)
    assert list(rule.content["frequency_distribution"]) == learned_keys  # the constraint's own map is unchanged
    assert run_check(back, payload)[1] == run_check(rule, payload)[1]


def test_to_json_keeps_a_boolean_key_whose_text_is_already_a_key():
    rule = stored({True: 1, "True": 2})
    assert rule.to_json()["content"] == {"frequency_distribution": {True: 1, "True": 2}}
