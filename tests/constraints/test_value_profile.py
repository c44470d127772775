import re
from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest
from payload_frames import assert_check, json_round_trip, run_check, stored_rule

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.stat_rule import StatRule
from service.core.constraints.value_profile import ValueProfile

MESSAGE = "The x feature value falls outside of the training data distribution."


def column_of(frame, name="x"):
    col = DataColumn(name, ColumnType.NUMERIC_CONTINUOUS)
    col.compute_stats(frame)
    return col


def learned(values, percentiles=None):
    frame = pd.DataFrame({"x": values})
    col = column_of(frame)
    if percentiles is not None:
        col.percentiles = percentiles
    rule = ValueProfile()
    rule.learn_constraints(col, frame)
    return rule


def stored(record, column="x"):
    return stored_rule(ValueProfile, {"distribution": record}, column)


def dist(name, loc=None, scale=None):
    return {"name": name, "parameters": {"loc": loc, "scale": scale}, "p-value": 0.5}


def test_new_constraint():
    rule = ValueProfile()
    assert isinstance(rule, StatRule)
    assert rule.name is ConstraintName.VALUE_PROFILE and rule.kind is ConstraintKind.SINGLE_COLUMN
    assert (rule.columns, rule.content, rule.constraint_learned, rule.distribution) == ([], {}, False, {})


def test_learns_normal_distribution(rng):
    rule = learned(rng.normal(10.0, 2.0, 400))
    record = rule.distribution
    assert rule.constraint_learned is True and rule.columns == ["x"]
    assert rule.content == {"distribution": record} and rule.content["distribution"] is record
    assert list(record) == ["name", "parameters", "p-value"] and record["name"] == "norm"
    assert list(record["parameters"]) == ["loc", "scale"]
    assert record["parameters"]["loc"] == pytest.approx(10.0, abs=0.4)
    assert record["parameters"]["scale"] == pytest.approx(2.0, abs=0.4)
    assert record["p-value"] > 0.05


def test_trims_by_the_stored_quartiles():
    # 0..100 with stored quartiles [20, 30, 40]: the fences are -10 and 70, so
    # the uniform fit covers 0..70. The sample's own quartiles would keep all.
    values = np.arange(101, dtype=float)
    assert learned(values, [20.0, 30.0, 40.0]).distribution["parameters"] == pytest.approx({"loc": 0.0, "scale": 70.0})
    assert learned(values).distribution["parameters"] == pytest.approx({"loc": 0.0, "scale": 100.0})


@pytest.mark.parametrize(
    "values, distribution",
    [
        ([None, np.nan], {}),                 # nothing to learn from
        ([0.0] * 300 + [1.0] * 300, None),    # two points: no candidate fits
    ],
)
def test_learning_without_distribution_leaves_constraint_unlearned(values, distribution):
    rule = learned(values)
    assert (rule.columns, rule.content, rule.constraint_learned) == (["x"], {}, False)
    assert rule.distribution == distribution


# (fitted record, payload values, expected marks); bounds are closed.
CHECK_CASES = {
    "norm: loc +- 6 scale": (dist("norm", 0.0, 1.0), [6, -6, 6.5, -6.5, 0.25], [0, 0, 1, 1, 0]),
    "expon: loc - 0.1 scale, loc + 9.21 scale": (dist("expon", 0.0, 10.0), [-1, 92.1, -1.01, 92.2], [0, 0, 1, 1]),
    "uniform: loc, loc + scale": (dist("uniform", 2.0, 3.0), [2, 5, 1.9, 5.1], [0, 0, 1, 1]),
    "beta is never an outlier": ({"name": "beta"}, [1e9, -1e9], [0, 0]),
    "ints against float parameters": (dist("norm", 0.0, 1.0), [6, 7], [0, 1]),
    "integer parameters": (dist("uniform", 2, 3), [2.0, 5.5], [0, 1]),
    # Python's int arithmetic, no conversion to a double that would overflow.
    "integer parameters beyond a double": (dist("uniform", 0, 2**1100), [1.0, 2**1099, -1], [0, 0, 1]),
    "integer parameters beyond exact doubles": (dist("uniform", 2**60, 1), [2**60 + 1, 2**60 + 2], [0, 1]),
    "booleans": (dist("uniform", 0.5, 1.0), [True, False], [0, 1]),
    "mixed plain numbers": (dist("norm", 0.0, 1.0), [6, 7.5, True], [0, 1, 0]),
    "missing values are never tested": (dist("norm", 0.0, 1.0), [None, 100.0, np.nan], [0, 1, 0]),
}


@pytest.mark.parametrize("record, values, marks", CHECK_CASES.values(), ids=CHECK_CASES.keys())
def test_check_marks(record, values, marks):
    assert_check(stored(record), values, marks, "KVRDD9002E", MESSAGE)


def test_marks_every_row_sharing_a_flagged_scoring_id():
    _, marks = run_check(stored(dist("norm", 0.0, 1.0)), [0.0, 9.0, 0.0], scoring_ids=[7, 7, 8])
    assert marks == [1, 1, 0]


TEXT_AND_FLOAT = "'<' not supported between instances of 'str' and 'float'"


@pytest.mark.parametrize(
    "content, values, exc, message",
    [
        ({}, [1.0], AttributeError, "'NoneType' object has no attribute 'get'"),
        ({"distribution": {"name": "gamma"}}, [1.0], Exception, "Unknown distribution gamma encountered"),
        ({"distribution": {}}, [1.0], Exception, "Unknown distribution None encountered"),
        ({"distribution": {"name": "norm", "parameters": {"loc": 0}}}, [1.0], KeyError, "scale"),
        ({"distribution": OrderedDict(dist("norm", 0.0, 1.0))}, [1.0], TypeError,
         "Argument 'distribution' has incorrect type (expected dict, got collections.OrderedDict)"),
        ({"distribution": dist("norm", 0.0, 1.0)}, ["a", 1.0], TypeError, TEXT_AND_FLOAT),  # text in a numeric column
        # Parameters that are no numbers are refused before any value is tested.
        ({"distribution": dist("norm", "0", 1.0)}, [1.0], TypeError,
         'Stored constraint \'ValueProfile-1\': "content"["distribution"]["parameters"]["loc"] must be a number, '
         "got str."),
        ({"distribution": dist("norm", 0.0, 1.0)}, [1.0, "a"], TypeError, TEXT_AND_FLOAT),  # mixed objects
    ],
)
def test_check_failures(content, values, exc, message):
    rule = stored(None)
    rule.content = content
    with pytest.raises(exc, match=re.escape(message)):
        run_check(rule, values)


def test_from_json():
    record = dist("uniform", 0.0, 1.0)
    assert stored(record).distribution is record
    rule = ValueProfile()
    rule.from_json({"id": "a", "kind": ConstraintKind.SINGLE_COLUMN.value, "columns": ["x"], "content": {}})
    assert rule.distribution is None and rule.constraint_learned is True
    with pytest.raises(AttributeError, match=re.escape("'NoneType' object has no attribute 'get'")):
        ValueProfile().from_json({"id": "a", "kind": ConstraintKind.SINGLE_COLUMN.value})


def test_json_round_trip(rng):
    rule = learned(rng.normal(0.0, 1.0, 300))
    doc = rule.to_json()
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    assert (doc["name"], doc["kind"]) == (ConstraintName.VALUE_PROFILE.value, ConstraintKind.SINGLE_COLUMN.value)
    back = json_round_trip(rule, ValueProfile)
    assert (back.id, back.columns, back.constraint_learned) == (rule.id, ["x"], True)
    assert back.content == rule.content and back.distribution == rule.distribution
    assert back.to_json() == doc
    values = [0.0, 20.0, -20.0, 1.5]
    assert run_check(back, values) == run_check(rule, values)
    assert run_check(rule, values)[1] == [0, 1, 1, 0]
