import re
from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.entity import StatRuleSet
from service.core.constraints.manager import StatRuleMgr

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"
SINGLE, TWO = ConstraintKind.SINGLE_COLUMN.value, ConstraintKind.TWO_COLUMN.value


# ---- documents written by hand ----------------------------------------------


def num_col(name, dtype=ColumnType.NUMERIC_CONTINUOUS, sparse=False):
    return {"name": name, "dtype": dtype.value, "count": 100, "sparse": sparse, "min": 0.0, "max": 10.0,
            "mean": 5.0, "std": 1.0, "percentiles": [2.0, 5.0, 8.0], "count_actual": 100}


def cat_col(name):
    return {"name": name, "dtype": ColumnType.CATEGORICAL.value, "count": 100, "sparse": False}


def frequency(id, col, cats):
    return {"name": ConstraintName.FREQUENCY_PROFILE.value, "id": id, "kind": SINGLE, "columns": [col],
            "content": {"frequency_distribution": {c: 10 for c in cats}}}


def bounds(id, col, lo, hi):
    return {"name": ConstraintName.VALUE_BOUNDS.value, "id": id, "kind": SINGLE, "columns": [col],
            "content": {"ranges": [{"min": lo, "max": hi, "count": 10}]}}


def uniform(loc, scale):
    return {"name": "uniform", "parameters": {"loc": loc, "scale": scale}, "p-value": 0.5}


def profile(id, col, loc, scale):
    return {"name": ConstraintName.VALUE_PROFILE.value, "id": id, "kind": SINGLE, "columns": [col],
            "content": {"distribution": uniform(loc, scale)}}


def seg_bounds(id, src, tgt, ranges):
    return {"name": ConstraintName.SEGMENT_BOUNDS.value, "id": id, "kind": TWO, "columns": [src, tgt],
            "content": {"source_column": src, "target_column": tgt,
                        "ranges": {k: [{"min": lo, "max": hi, "count": 5}] for k, (lo, hi) in ranges.items()}}}


def seg_profile(id, src, tgt, dists):
    return {"name": ConstraintName.SEGMENT_PROFILE.value, "id": id, "kind": TWO, "columns": [src, tgt],
            "content": {"source_column": src, "target_column": tgt,
                        "distribution": {k: uniform(*d) for k, d in dists.items()}}}


def pair(id, src, tgt, rare):
    return {"name": ConstraintName.PAIR_FREQUENCY.value, "id": id, "kind": TWO, "columns": [src, tgt],
            "content": {"source_column": src, "target_column": tgt,
                        "rare_combinations": [{"source_value": s, "target_values": t} for s, t in rare]}}


def read(columns, constraints):
    s = StatRuleSet()
    s.from_json({"version": "0.03", "columns": columns, "constraints": constraints})
    return s


@pytest.fixture
def ctr_set():
    """Constraints on c (categorical), d (discrete), x (continuous) and the pairs."""
    return read(
        [cat_col("c"), num_col("d", ColumnType.NUMERIC_DISCRETE), num_col("x")],
        [
            frequency("fc", "c", ["a", "b"]),
            bounds("bx", "x", 0.0, 10.0),
            seg_bounds("sb", "c", "x", {"a": (0.0, 1.0)}),
            pair("pf", "c", "d", [("b", [3])]),
        ],
    )


def payload(rows, fields=("scoring_id", "c", "d", "x")):
    return {"fields": list(fields), "values": [list(r) for r in rows]}


# ---- checking ------------------------------------------------------------------


def test_results_frame_and_flagged_rows(ctr_set):
    rows = [
        ("t0", "a", 1, 0.5),   # clean
        ("t1", "z", 1, 5.0),   # unseen category
        ("t2", "a", 1, 50.0),  # outside x's range and a's segment range
        ("t3", "b", 3, 5.0),   # rare pair
        ("t4", "a", 2, 5.0),   # outside a's segment range only
        ("t1", "a", 1, 0.5),   # clean, but shares t1's scoring id
        ("t6", "b", 1, 9.0),   # clean
    ]
    violations, flagged = StatRuleMgr.check_violations(ctr_set, payload(rows))
    assert list(violations) == ["fc", "bx", "sb", "pf"]
    assert violations["fc"] == {"name": ConstraintName.FREQUENCY_PROFILE.value, "code": "KVRDD9006E",
                                "parameters": ["c"], "columns": ["c"],
                                "message": "The c feature value is unexpected."}
    assert violations["bx"]["message"] == "The x feature values are typically between the range of [(-0.5, 10.5)]."
    assert violations["sb"]["parameters"] == ["c", "x"]
    assert violations["pf"]["message"] == "The values of the c and d features rarely occur together."
    assert list(flagged.columns) == ["fc", "bx", "sb", "pf", "scoring_id"]
    assert list(flagged.index) == [1, 2, 3, 4, 5]
    assert flagged.drop(columns="scoring_id").to_numpy().tolist() == [
        [1, 0, 0, 0], [0, 1, 1, 0], [0, 0, 0, 1], [0, 0, 1, 0], [1, 0, 0, 0]]
    assert flagged["scoring_id"].tolist() == ["t1", "t2", "t3", "t4", "t1"]
    assert all(flagged[c].dtype == np.int64 for c in ["fc", "bx", "sb", "pf"])


def test_fields_in_any_order_with_extra_columns_and_missing_values(ctr_set):
    fields = ("x", "extra", "c", "d", "scoring_id")
    rows = [
        (50.0, "p", None, 1, "s0"),  # c missing: only x's own range is tested
        (None, "q", "zz", None, "s1"),  # x and d missing: only c's frequency is tested
    ]
    violations, flagged = StatRuleMgr.check_violations(ctr_set, payload(rows, fields))
    assert list(violations) == ["fc", "bx"]
    assert flagged["scoring_id"].tolist() == ["s0", "s1"]
    assert flagged[["fc", "bx", "sb", "pf"]].to_numpy().tolist() == [[0, 1, 0, 0], [1, 0, 0, 0]]


def test_run_order_is_single_then_two_column():
    s = read([cat_col("c"), num_col("x")],
             [seg_bounds("sb", "c", "x", {"a": (0.0, 1.0)}), frequency("fc", "c", ["b"])])
    violations, flagged = StatRuleMgr.check_violations(s, payload([("t", "a", 1, 5.0)]))
    assert list(violations) == ["fc", "sb"]
    assert list(flagged.columns) == ["sb", "fc", "scoring_id"]  # set order


@pytest.mark.parametrize(
    "columns, constraint",
    [
        ([num_col("x", ColumnType.NUMERIC_DISCRETE)], bounds("k", "x", 0, 1)),
        ([num_col("x", sparse=True)], profile("k", "x", 0.0, 1.0)),
        ([cat_col("c"), num_col("x", sparse=True)], seg_profile("k", "c", "x", {"a": (0.0, 1.0)})),
        ([cat_col("c"), num_col("x", ColumnType.NUMERIC_DISCRETE)], seg_bounds("k", "c", "x", {"a": (0, 1)})),
    ],
)
def test_the_four_skips(columns, constraint):
    s = read(columns, [constraint])
    rows = payload([("t", "a", 1, 500.0)])
    assert StatRuleMgr.check_violations(s, rows)[0] == {}
    # the same constraint on a column that is not skipped does flag the row
    for col in columns:
        if col["name"] == "x":
            col.update(dtype=ColumnType.NUMERIC_CONTINUOUS.value, sparse=False)
    assert list(StatRuleMgr.check_violations(read(columns, [constraint]), rows)[0]) == ["k"]


def test_pair_frequency_columns_are_not_looked_up():
    s = read([], [pair("pf", "c", "d", [("b", [3])])])
    violations, flagged = StatRuleMgr.check_violations(s, payload([("t", "b", 3, 0.0)]))
    assert list(violations) == ["pf"] and flagged["scoring_id"].tolist() == ["t"]


def test_empty_payload_and_empty_set(ctr_set):
    violations, flagged = StatRuleMgr.check_violations(ctr_set, payload([]))
    assert violations == {} and len(flagged) == 0
    assert list(flagged.columns) == ["fc", "bx", "sb", "pf", "scoring_id"]
    violations, flagged = StatRuleMgr.check_violations(StatRuleSet(), payload([("t", "a", 1, 0.0)]))
    assert violations == {} and len(flagged) == 0 and list(flagged.columns) == ["scoring_id"]


def test_unmarked_rows_are_never_returned(ctr_set):
    rows = [(sid, "a", 1, 0.5) for sid in [None, 0, 0.0, float("nan"), "", False]]
    violations, flagged = StatRuleMgr.check_violations(ctr_set, payload(rows))
    assert violations == {} and len(flagged) == 0


@pytest.mark.parametrize(
    "bad, exc, msg",
    [
        (None, TypeError, "'NoneType' object is not subscriptable"),
        ([], TypeError, TYPE_MSG.format("payload", "dict", "list")),
        (OrderedDict(fields=["scoring_id"], values=[]), TypeError, TYPE_MSG.format("payload", "dict", "collections.OrderedDict")),
        ({}, KeyError, "'values'"),
        ({"fields": ["scoring_id"]}, KeyError, "'values'"),
        ({"values": []}, KeyError, "'fields'"),
        ({"fields": ["c"], "values": [["a"]]}, KeyError, "'scoring_id'"),
        ({"fields": ["scoring_id", "c"], "values": [["t", "a"], ["u"]]}, ValueError,
         "Row 1 of the payload values has 1 values, expected one per field (2)"),
        ({"fields": ["scoring_id", "c"], "values": [["t", "a", "b"]]}, ValueError,
         "Row 0 of the payload values has 3 values, expected one per field (2)"),
        ({"fields": ["scoring_id"], "values": "abc"}, ValueError, "DataFrame constructor not properly called"),
        ({"fields": "scoring_id", "values": [["t"]]}, TypeError, "must be called with a collection"),
        ({"fields": ["scoring_id", "x"], "values": [["t", "text"]]}, TypeError, None),
        ({"fields": ["scoring_id", "x"], "values": [["t", [1, 2]]]}, TypeError, None),
    ],
)
def test_bad_payloads(bad, exc, msg):
    s = read([num_col("x")], [bounds("bx", "x", 0.0, 1.0)])
    with pytest.raises(exc, match=re.escape(msg) if msg else None):
        StatRuleMgr.check_violations(s, bad)


@pytest.mark.parametrize(
    "columns, constraint, match",
    [
        ([], frequency("fc", "c", ["a"]), "'c'"),  # single-column: first column has no record
        ([cat_col("c")], seg_bounds("sb", "c", "x", {"a": (0, 1)}), "'x'"),  # target has no record
        ([cat_col("c")], seg_profile("sp", "c", "x", {"a": (0.0, 1.0)}), "'x'"),
        ([cat_col("q")], frequency("fc", "q", ["a"]), "['q']"),  # not in the payload
    ],
)
def test_missing_columns(columns, constraint, match):
    with pytest.raises(KeyError, match=re.escape(match)):
        StatRuleMgr.check_violations(read(columns, [constraint]), payload([("t", "a", 1, 0.5)]))


def test_called_on_an_instance_too(ctr_set):
    assert StatRuleMgr().check_violations(ctr_set, payload([("t", "a", 1, 0.5)]))[0] == {}
