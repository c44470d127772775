import math
import re

import numpy as np
import pandas as pd
import pytest
from payload_frames import json_round_trip, run_check, stored_rule

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import (
    RANGE_BUFFER_CONSTANT,
    ColumnType,
    ConstraintKind,
    ConstraintName,
)
from service.core.constraints.entity import StatRuleSet
from service.core.constraints.manager import StatRuleMgr
from service.core.constraints.stat_rule import StatRule
from service.core.constraints.value_bounds import ValueBounds

# The hand-checked bounds below assume a 5% buffer on each side.
assert RANGE_BUFFER_CONSTANT == 0.05


def learned(values, name="x"):
    rule = ValueBounds()
    rule.learn_constraints(DataColumn(name, ColumnType.NUMERIC_CONTINUOUS), pd.DataFrame({name: values}))
    return rule


def stored(ranges, column="x"):
    return stored_rule(ValueBounds, {"ranges": ranges}, column)


def range_record(lo, hi, count=1):
    return {"min": lo, "max": hi, "count": count}


def test_new_constraint():
    rule = ValueBounds()
    assert isinstance(rule, StatRule)
    assert rule.name is ConstraintName.VALUE_BOUNDS and rule.kind is ConstraintKind.SINGLE_COLUMN
    assert (rule.columns, rule.content, rule.constraint_learned) == ([], {}, False)
    assert ValueBounds().id != rule.id
    rule.extra = 1  # callers may attach attributes


@pytest.mark.parametrize(
    "values, expected",
    [
        (list(range(1, 11)) + list(range(100, 111)), [range_record(1, 10, 10), range_record(100, 110, 11)]),
        ([0.0, 1.0, 2.0, 10.0], [range_record(0.0, 2.0, 3), range_record(10.0, 10.0, 1)]),
        ([5.0, None, 5.0, np.nan, 5.0], [range_record(5.0, 5.0, 3)]),
        # No trimming first: only the minimum group size drops the lone value.
        (list(np.linspace(0, 1, 299)) + [1000.0], [range_record(0.0, 1.0, 299)]),
        # Integers with a null are held as floats and stay floats.
        ([1, None, 3], [range_record(1.0, 1.0, 1), range_record(3.0, 3.0, 1)]),
    ],
)
def test_learning(values, expected):
    rule = learned(values)
    assert rule.columns == ["x"] and rule.constraint_learned is True
    assert rule.content == {"ranges": expected}
    got_types = [(type(r["min"]), type(r["max"]), type(r["count"])) for r in rule.content["ranges"]]
    assert got_types == [(type(r["min"]), type(r["max"]), int) for r in expected]


def test_learning_without_values_leaves_constraint_unlearned():
    rule = learned([None, np.nan])
    assert (rule.columns, rule.content, rule.constraint_learned) == (["x"], {}, False)


def test_learning_missing_column_raises_key_error():
    with pytest.raises(KeyError, match="y"):
        ValueBounds().learn_constraints(DataColumn("y", ColumnType.NUMERIC_CONTINUOUS), pd.DataFrame({"x": [1]}))


BIG = 2**62  # int64 values a double cannot tell apart: comparisons must be exact

# (stored ranges, payload values, expected marks)
CHECK_CASES = {
    # [0, 20] widens by ceil(0.05 * 20) = 1 to [-1, 21]; closed at both ends.
    "int ends": ([range_record(0, 20)], [-1, 21, -2, 22, 10], [0, 0, 1, 1, 0]),
    # [0.0, 20.0] widens by 1.0; the next double beyond either end is out.
    "float ends": ([range_record(0.0, 20.0)], [-1.0, 21.0, np.nextafter(-1.0, -2), np.nextafter(21.0, 22), 3.5],
                   [0, 0, 1, 1, 0]),
    "floats against int ranges": ([range_record(0, 20)], [21.5, 21.0, -1.5], [1, 0, 1]),
    # [0.5, 10.5] widens by 0.5 to [0.0, 11.0].
    "ints against float ranges": ([range_record(0.5, 10.5)], [0, 11, -1, 12], [0, 0, 1, 1]),
    "between two ranges": ([range_record(0, 20), range_record(100, 120)], [50, 10, 110, 121, 122], [1, 0, 0, 0, 1]),
    "range order is irrelevant": ([range_record(100, 120), range_record(0, 20)], [50, 10, 110, 121, 122], [1, 0, 0, 0, 1]),
    "booleans compare as 0 and 1": ([range_record(0, 1)], [True, False], [0, 0]),
    "booleans outside": ([range_record(5, 9)], [True, False], [1, 1]),
    "mixed plain numbers": ([range_record(0, 20)], [5, 2.5, True, 30], [0, 0, 0, 1]),
    "missing values are never tested": ([range_record(0, 20)], [None, 100, np.nan], [0, 1, 0]),
    "exact wide integers": ([range_record(BIG, BIG + 100)], [BIG + 105, BIG + 106, BIG - 6], [0, 1, 1]),
    "empty ranges flag every value": ([], [1, 2.5], [1, 1]),
    # numpy float32 bounds widen and compare in float32, as util.is_min_max_outlier does:
    # 1.0500000001 rounds onto the widened end float32(1.05).
    "float32 bounds": ([range_record(np.float32(0.0), np.float32(1.0))], [1.0500000001, 1.0500001], [0, 1]),
}


@pytest.mark.parametrize("ranges, values, marks", CHECK_CASES.values(), ids=CHECK_CASES.keys())
def test_check_marks(ranges, values, marks):
    violations, got = run_check(stored(ranges), values)
    assert got == marks
    assert bool(violations) == any(marks)


@pytest.mark.parametrize(
    "ranges, pairs, text",
    [
        ([range_record(0, 20), range_record(100, 120)], [(-1, 21), (99, 121)], "[(-1, 21), (99, 121)]"),
        ([range_record(2.0, 22.0)], [(1.0, 23.0)], "[(1.0, 23.0)]"),
        ([range_record(1.0, 11.0)], [(0.5, 11.5)], "[(0.5, 11.5)]"),
        ([], [], "[]"),
    ],
)
def test_violation_record(ranges, pairs, text):
    rule = stored(ranges)
    violations, _ = run_check(rule, [500])
    assert list(violations) == [rule.id]
    record = violations[rule.id]
    assert record == {
        "name": ConstraintName.VALUE_BOUNDS.value,
        "code": "KVRDD9003E",
        "parameters": ["x", pairs],
        "columns": ["x"],
        "message": f"The x feature values are typically between the range of {text}.",
    }
    got_types = [tuple(type(v) for v in pair) for pair in record["parameters"][1]]
    assert got_types == [tuple(type(v) for v in pair) for pair in pairs]


LOW, HIGH = int(np.iinfo(np.int64).min), int(np.iinfo(np.int64).max)
U63 = 2**63  # learned from a uint64 column, bounds from here on are beyond int64
WIDE = math.ceil(0.05 * float(HIGH - LOW))  # the margin of the widest int64 range

# (stored ranges, reported pairs): each pair is the closed interval the range
# test accepts, in exact plain ints for int bounds, at and beyond the int64 limits too.
LIMIT_CASES = {
    "uint64 above 2**63": ([range_record(U63, U63 + 1000)], [(U63 - 50, U63 + 1050)]),
    "near the int64 minimum": ([range_record(LOW, LOW + 49)], [(LOW - 3, LOW + 52)]),
    "near the int64 maximum": ([range_record(HIGH - 49, HIGH)], [(HIGH - 52, HIGH + 3)]),
    "both int64 limits": ([range_record(LOW, HIGH)], [(LOW - WIDE, HIGH + WIDE)]),
    "ordinary ints": ([range_record(0, 20), range_record(100, 120)], [(-1, 21), (99, 121)]),
    "floats": ([range_record(0.5, 10.5), range_record(100.0, 120.0)], [(0.0, 11.0), (99.0, 121.0)]),
    "an int and a float bound": ([range_record(0, 20.0)], [(-1.0, 21.0)]),
}


def manager_check(ranges, value):
    """The check of one payload value through StatRuleMgr: (violations, whether the row is flagged)."""
    column = {"name": "x", "dtype": ColumnType.NUMERIC_CONTINUOUS.value, "count": 100, "sparse": False,
              "min": 0.0, "max": 10.0, "mean": 5.0, "std": 1.0, "percentiles": [2.0, 5.0, 8.0], "count_actual": 100}
    rule = stored(ranges)
    s = StatRuleSet()
    s.from_json({"version": "0.03", "columns": [column], "constraints": [rule.to_json()]})
    violations, flagged = StatRuleMgr.check_violations(s, {"fields": ["x", "scoring_id"], "values": [[value, "s"]]})
    return violations, len(flagged) == 1


def kind_check(ranges, value):
    """The check of one payload value through the kind's own check_violations."""
    violations, marks = run_check(stored(ranges), [value])
    return violations, marks == [1]


def step_beyond(end, direction):
    if isinstance(end, int):
        return end + direction
    return float(np.nextafter(end, direction * math.inf))


@pytest.mark.filterwarnings("error")  # no numpy overflow on the way
@pytest.mark.parametrize("check", [kind_check, manager_check], ids=["kind", "manager"])
@pytest.mark.parametrize("ranges, pairs", LIMIT_CASES.values(), ids=LIMIT_CASES.keys())
def test_reported_pairs_are_the_intervals_the_check_accepts(check, ranges, pairs):
    for lo, hi in pairs:
        # Each end alone in a payload (int64, uint64 or object column, as it
        # fits) is accepted; the next value beyond it is flagged.
        for end, direction in ((lo, -1), (hi, 1)):
            assert check(ranges, end) == ({}, False)
            violations, flagged = check(ranges, step_beyond(end, direction))
            assert flagged
            (record,) = violations.values()
            assert record["parameters"] == ["x", pairs]
            got_types = [tuple(type(v) for v in pair) for pair in record["parameters"][1]]
            assert got_types == [tuple(type(v) for v in pair) for pair in pairs]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("check", [kind_check, manager_check], ids=["kind", "manager"])
def test_numpy_int64_bounds_report_exact_pairs(check):
    ranges = [range_record(np.int64(LOW), np.int64(LOW + 49))]
    assert check(ranges, LOW + 52) == ({}, False)
    violations, flagged = check(ranges, LOW + 53)
    assert flagged
    assert list(violations.values())[0]["parameters"] == ["x", [(LOW - 3, LOW + 52)]]


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize(
    "values, payload_value, pairs",
    [
        (np.arange(500, dtype=np.uint64) * np.uint64(1000) + np.uint64(U63), 0, [(U63 - 24950, U63 + 523950)]),
        (np.concatenate([LOW + np.arange(50), np.arange(1000)]).astype(np.int64), 5000,
         [(LOW - 3, LOW + 52), (-50, 1049)]),
    ],
)
def test_learned_ranges_at_the_int64_limits_report_exact_pairs(values, payload_value, pairs):
    s = StatRuleMgr.learn_constraints(pd.DataFrame({"x": values}), ["x"], [])
    violations, _ = StatRuleMgr.check_violations(s, {"fields": ["x", "scoring_id"], "values": [[payload_value, "a"]]})
    (record,) = [v for v in violations.values() if v["code"] == "KVRDD9003E"]
    assert record["parameters"] == ["x", pairs]
    text = ", ".join(f"({lo}, {hi})" for lo, hi in pairs)
    assert record["message"] == f"The x feature values are typically between the range of [{text}]."


def test_no_violation_leaves_results_unchanged():
    violations, marks = run_check(stored([range_record(0, 20)]), [0, 5, 20])
    assert violations == {} and marks == [0, 0, 0]


def test_marks_every_row_sharing_a_flagged_scoring_id():
    _, marks = run_check(stored([range_record(0, 20)]), [5, 100, 5, 5], scoring_ids=["a", "a", "b", "a"])
    assert marks == [1, 1, 0, 1]


def test_marking_follows_scoring_ids_whatever_the_row_labels():
    rule = stored([range_record(0, 20)])
    payload = pd.DataFrame({"x": [5, 100, None, 5], "scoring_id": ["a", "b", "b", "c"]}, index=[7, 7, 3, 3])
    results = pd.DataFrame({rule.id: [0] * 4, "scoring_id": payload["scoring_id"]}, index=payload.index)
    rule.check_violations(payload, results)
    assert results[rule.id].tolist() == [0, 1, 1, 0]
    with pytest.raises(TypeError, match="not subscriptable"):
        rule.check_violations(payload, None)


TEXT_AND_INT = "'<' not supported between instances of 'str' and 'int'"


@pytest.mark.parametrize(
    "ranges, values, exc, message",
    [
        ([range_record(0, 20)], ["a", 5], TypeError, TEXT_AND_INT),  # text in a numeric column
        ([range_record(0, 20)], [5, "a"], TypeError, TEXT_AND_INT),  # mixed objects
        ([range_record(0, 20)], ["a", "b"], TypeError, TEXT_AND_INT),  # a text column
        ([{"max": 3}], [1], KeyError, "'min'"),
        ([{"min": 3}], [1], KeyError, "'max'"),
        # bounds that are not numbers
        ([range_record("0", "9")], [1], TypeError,
         'Stored constraint \'ValueBounds-1\': "content"["ranges"][0]["min"] must be a number, got str.'),
        ([range_record(np.bool_(False), np.bool_(True))], [0.5], TypeError, "numpy boolean subtract"),
    ],
)
def test_check_failures(ranges, values, exc, message):
    with pytest.raises(exc, match=re.escape(message)):
        run_check(stored(ranges), values)


def test_check_widens_by_the_buffer_fraction_util_holds(monkeypatch):
    from service.core.constraints import util

    monkeypatch.setattr(util, "RANGE_BUFFER_CONSTANT", 0.5)
    rule = stored([range_record(0.0, 10.0)])
    violations, marks = run_check(rule, [15.0, 15.5])
    assert marks == [0, 1]
    assert violations[rule.id]["parameters"] == ["x", [(-5.0, 15.0)]]


def test_check_needs_ranges_and_the_column():
    rule = stored([])
    rule.content = {}
    with pytest.raises(KeyError, match="ranges"):
        run_check(rule, [1])
    with pytest.raises(KeyError, match=re.escape("['x']")):
        run_check(stored([range_record(0, 1)]), [1], column="other")


def test_json_round_trip():
    rule = learned(list(range(1, 11)) + list(range(100, 111)))
    doc = rule.to_json()
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    assert (doc["name"], doc["kind"]) == (ConstraintName.VALUE_BOUNDS.value, ConstraintKind.SINGLE_COLUMN.value)
    back = json_round_trip(rule, ValueBounds)
    assert (back.id, back.columns, back.constraint_learned) == (rule.id, ["x"], True)
    assert back.content == rule.content
    assert all(type(r["min"]) is int and type(r["max"]) is int for r in back.content["ranges"])
    assert back.to_json() == doc
    values = [0, 12, 13, 50, 98, 99, 121, 122]
    assert run_check(back, values) == run_check(rule, values)
    # [1, 10] and [100, 110] widen by 1 each: [0, 11] and [99, 111].
    assert run_check(rule, values)[1] == [0, 1, 1, 1, 1, 0, 1, 1]
