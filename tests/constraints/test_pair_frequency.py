import re
from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest
from pair_frames import assert_pair_check, column, learn, run_check, stored
from payload_frames import json_round_trip

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.pair_frequency import CATEGORY_PROPORTION_THRESHOLD, PairFrequency
from service.core.constraints.stat_rule import StatRule

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"
MESSAGE = "The values of the s and t features rarely occur together."


def pairs_frame(counts, extra=()):
    """A frame of (s, t) rows: counts maps (s, t) to the number of rows holding it."""
    rows = [pair for pair, k in counts.items() for _ in range(k)] + list(extra)
    return pd.DataFrame(rows, columns=["s", "t"])


def learned(frame):
    return learn(PairFrequency, frame, target_type=ColumnType.CATEGORICAL)


def stored_pairs(records):
    return stored(PairFrequency, "pf-1", rare_combinations=records)


def reference_rare(frame, s="s", t="t"):
    """Rare pairs computed plainly from the frame, as the learning defines them."""
    n = len(frame)
    cs, ct = frame[s].value_counts(), frame[t].value_counts()
    joint = frame[[s, t]].dropna().value_counts()
    out = []
    for sv in sorted(cs.index.tolist()):
        rare = []
        for tv in sorted(ct.index.tolist()):
            expected = int(((int(cs[sv]) / n * (int(ct[tv]) / n)) * 0.1) * n)
            if 2 < expected < int(0.02 * n) and int(joint.get((sv, tv), 0)) < expected:
                rare.append(tv)
        if rare:
            out.append({"source_value": sv, "target_values": rare})
    return out


# 1000 rows: a×300, b×700 by x×100, y×900. expected(a, x) = 3 and the lower
# threshold is 20, so (a, x) is rare while they co-occur at most twice.
def thousand_rows(joint_ax, extra=()):
    return pairs_frame({("a", "x"): joint_ax, ("a", "y"): 300 - joint_ax,
                        ("b", "x"): 100 - joint_ax, ("b", "y"): 600 + joint_ax}, extra)


def test_new_constraint():
    rule = PairFrequency()
    assert isinstance(rule, StatRule) and CATEGORY_PROPORTION_THRESHOLD == 0.1
    assert rule.name is ConstraintName.PAIR_FREQUENCY and rule.kind is ConstraintKind.TWO_COLUMN
    assert (rule.src_col_name, rule.trgt_col_name, rule.rare_combinations) == (None, None, [])
    assert (rule.columns, rule.content, rule.constraint_learned) == ([], {}, False)
    assert PairFrequency().id != rule.id
    rule.extra = 1


@pytest.mark.parametrize(
    "src, trgt, n, expected",
    [
        ({"a": 300}, {"x": 100, "y": 900}, 1000, {"a": {"x": 3, "y": 27}}),
        # 0.1 × 68 × 90 / 204 is 3, but the double products come out just below.
        ({"a": 68}, {"x": 90}, 204, {"a": {"x": 2}}),
        ({1: 10, "b": 20}, {True: 40}, 100, {1: {True: 0}, "b": {True: 0}}),
        ({}, {"x": 1}, 10, {}),
    ],
)
def test_expected_joint_counts(src, trgt, n, expected):
    got = PairFrequency()._PairFrequency__get_expected_joint_counts(src, trgt, n)
    assert got == expected and all(type(v) is int for row in got.values() for v in row.values())
    assert list(got) == list(src)


def test_support_and_lift():
    rule = PairFrequency()
    support = rule._PairFrequency__get_support({"a": 1, "b": 3}, 4)
    assert support == {"a": 0.25, "b": 0.75}
    assert rule._PairFrequency__get_lift(support, {"x": 0.5}) == {"a": {"x": 0.125}, "b": {"x": 0.375}}


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda r: r._PairFrequency__get_support(OrderedDict(), 1), "category_counts"),
        (lambda r: r._PairFrequency__get_lift({}, [1]), "trgt_col_support"),
        (lambda r: r._PairFrequency__get_expected_joint_counts({}, OrderedDict(), 1), "trgt_unique_counts"),
    ],
)
def test_private_steps_take_exact_dicts(call, name):
    got = "list" if name == "trgt_col_support" else "collections.OrderedDict"
    with pytest.raises(TypeError, match=re.escape(TYPE_MSG.format(name, "dict", got))):
        call(PairFrequency())


@pytest.mark.parametrize(
    "frame, records",
    [
        (thousand_rows(2), [{"source_value": "a", "target_values": ["x"]}]),
        (thousand_rows(0), [{"source_value": "a", "target_values": ["x"]}]),
        (thousand_rows(3), []),  # joint equal to expected
        # 1000 rows, a×400 by x×500: expected(a, x) is 20, the lower threshold itself.
        (pairs_frame({("a", "y"): 400, ("b", "x"): 500, ("b", "y"): 100}), []),
        # Target categories are ordered only where a record needs it.
        (thousand_rows(2).replace({"y": 5}), [{"source_value": "a", "target_values": ["x"]}]),
        (pairs_frame({("a", "x"): 68, ("b", "y"): 46}, [("b", "x")] * 22 + [("c", "z")] * 68), []),  # expected 2
        # 2102 × 2102 categories: joint counts beyond a dense table. N = 10000,
        # expected(A, X) = expected(B, Y) = 156 < 200.
        (pairs_frame({("A", "Y"): 4000, ("B", "X"): 3900}, [(f"s{i}", f"t{i}") for i in range(2100)]),
         [{"source_value": "A", "target_values": ["X"]}, {"source_value": "B", "target_values": ["Y"]}]),
        # Under 200 rows the lower threshold is at most 3 and nothing is rare.
        (pairs_frame({("a", "x"): 1, ("a", "y"): 98, ("b", "x"): 99}), []),
    ],
)
def test_learning(frame, records):
    rule = learned(frame)
    assert rule.rare_combinations == records
    assert (rule.columns, rule.src_col_name, rule.trgt_col_name) == (["s", "t"], "s", "t")
    assert rule.constraint_learned is bool(records)
    if records:
        assert list(rule.content) == ["source_column", "target_column", "rare_combinations"]
        assert rule.content["rare_combinations"] == records
    else:
        assert rule.content == {}


def test_missing_values_count_in_the_row_total():
    # a×400, b×400 by x×400, y×400 never crossing. With 200 more rows missing
    # both values N is 1000: expected 16 < lower threshold 20, so both crossings
    # are rare. Without them N is 800: expected 20, threshold 16, nothing is rare.
    crossing = {("a", "y"): 400, ("b", "x"): 400}
    assert learned(pairs_frame(crossing, [(None, None)] * 200)).rare_combinations == [
        {"source_value": "a", "target_values": ["x"]}, {"source_value": "b", "target_values": ["y"]}]
    assert learned(pairs_frame(crossing)).rare_combinations == []


# Each seed is a case of its own: three frames.
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_learning_matches_the_plain_computation(seed):
    rng = np.random.default_rng(seed)
    n = 3000
    s = rng.choice([3, 1, 2, 0, 4], n, p=[0.3, 0.25, 0.2, 0.15, 0.1])
    t = rng.choice(["q", "p", "r", "o", "m"], n, p=[0.4, 0.25, 0.15, 0.12, 0.08]).astype(object)
    # Suppress some pairs so that they turn rare, and blank a few values.
    t[(s == 1) & (t == "r")] = "q"
    t[(s == 4) & (t == "o")] = "p"
    t[(s == 0) & ((t == "m") | (t == "r"))] = "p"
    frame = pd.DataFrame({"s": s.astype(float), "t": t})
    frame.loc[rng.choice(n, 50, replace=False), "s"] = np.nan
    frame.loc[rng.choice(n, 50, replace=False), "t"] = None
    expected = reference_rare(frame)
    assert len(expected) >= 2
    rule = learned(frame)
    assert rule.rare_combinations == expected
    assert [type(r["source_value"]) for r in expected] == [float] * len(expected)


def test_categories_keep_their_types_and_order():
    # Source categories 10 and 2 (ints), targets 0.5 and 1.5 (floats) are rare;
    # records ascend by source value, target values ascend within a record.
    counts = {(10, 9.5): 300, (2, 9.5): 300, (10, 0.5): 1, (7, 0.5): 99, (7, 1.5): 100, (7, 9.5): 200}
    rule = learned(pairs_frame(counts))
    assert rule.rare_combinations == [{"source_value": 2, "target_values": [0.5, 1.5]},
                                      {"source_value": 10, "target_values": [0.5, 1.5]}]
    first = rule.rare_combinations[0]
    assert type(first["source_value"]) is int and type(first["target_values"][0]) is float


@pytest.mark.parametrize(
    "rows, ids, marks",
    [
        ([("a", "x"), ("a", "y"), ("b", "x"), ("a", "x")], None, [1, 0, 0, 1]),
        # Rows sharing a scoring id are marked together.
        ([("a", "x"), ("b", "y"), ("a", "y")], [7, 7, 8], [1, 1, 0]),
        # Rows missing a value are not tested.
        ([("a", None), (None, "x"), ("b", "y")], None, [0, 0, 0]),
    ],
)
def test_check_marks(rows, ids, marks):
    assert_pair_check(learned(thousand_rows(2)), rows, marks, "KVRDD9001E", MESSAGE, scoring_ids=ids)


def test_a_row_matching_several_pairs_is_marked_once():
    rule = stored_pairs([{"source_value": "a", "target_values": ["x", "x"]},
                   {"source_value": "a", "target_values": ["x"]}])
    violations, marks = run_check(rule, [("a", "x"), ("a", "z")])
    assert marks == [1, 0] and list(violations) == ["pf-1"]


@pytest.mark.parametrize(
    "source, target, rows, marks",
    [
        # Stored values match payload values by equality.
        (1, "x", [(1.0, "x"), (1, "y"), ("1", "x")], [1, 0, 0]),
        ("1", "x", [(1, "x"), (2, "x")], [0, 0]),
        (True, 0, [(1, 0), (True, False), (2, 0)], [1, 1, 0]),
        (2, 3.5, [(2, 3.5), (2, 3)], [1, 0]),
        (1.5, "x", [(1, "x"), (2, "x")], [0, 0]),
        ("x", 1, [("x", 1.0), ("x", np.nan), ("x", 1)], [1, 0, 1]),
        # Unhashable payload values equal no stored value.
        ("x", 1, [(["x"], 1), ({"x": 1}, 1), ("x", 1)], [0, 0, 1]),
        (2**70, "x", [(2**70, "x"), (float(2**70), "x")], [1, 1]),
    ],
)
def test_check_matches_by_equality(source, target, rows, marks):
    _, got = run_check(stored_pairs([{"source_value": source, "target_values": [target]}]), rows)
    assert got == marks


def test_json_round_trip():
    rule = learned(pairs_frame({(10, 9.5): 300, (2, 9.5): 300, (10, 0.5): 1, (7, 0.5): 99,
                                (7, 1.5): 100, (7, 9.5): 200}))
    doc = rule.to_json()
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    assert (doc["name"], doc["kind"]) == (ConstraintName.PAIR_FREQUENCY.value, ConstraintKind.TWO_COLUMN.value)
    back = json_round_trip(rule, PairFrequency)
    assert back.to_json() == doc and back.constraint_learned
    assert (back.src_col_name, back.trgt_col_name, back.rare_combinations) == ("s", "t", rule.rare_combinations)
    rows = [(10, 0.5), (2, 1.5), (7, 0.5)]
    assert run_check(back, rows)[1] == run_check(rule, rows)[1] == [1, 1, 0]


# Stored pairs are JSON values, not keys: booleans and infinities read back as themselves.
@pytest.mark.parametrize(
    "source, target, rows, marks",
    [
        (True, float("inf"), [(True, float("inf")), (False, float("inf")), (1, float("inf"))], [1, 0, 1]),
        (2.5, False, [(2.5, False), (2.5, True), (2.5, None)], [1, 0, 0]),
    ],
)
def test_stored_pairs_match_alike_after_the_json_round_trip(source, target, rows, marks):
    rule = stored_pairs([{"source_value": source, "target_values": [target]}])
    back = json_round_trip(rule, PairFrequency)
    assert back.rare_combinations == rule.rare_combinations
    assert run_check(back, rows)[1] == run_check(rule, rows)[1] == marks


def test_unlearned_pair_keeps_its_names():
    rule = learned(thousand_rows(3))
    assert (rule.constraint_learned, rule.content, rule.rare_combinations) == (False, {}, [])
    assert rule.to_json()["columns"] == ["s", "t"]


@pytest.mark.parametrize(
    "action, exc, msg",
    [
        (lambda: PairFrequency().from_json(OrderedDict()), TypeError,
         TYPE_MSG.format("json_obj", "dict", "collections.OrderedDict")),
        (lambda: PairFrequency().from_json(None), AttributeError, "'NoneType' object has no attribute 'get'"),
        (lambda: run_check(stored_pairs(None), [("a", "x")]), TypeError, "'NoneType' object is not iterable"),
        (lambda: run_check(stored_pairs([{"source_value": "a"}]), [("a", "x")]), TypeError,
         "'NoneType' object is not iterable"),
        (lambda: learned(thousand_rows(2)).check_violations(pd.DataFrame({"s": ["a"]}), pd.DataFrame()), KeyError,
         "['t']"),
    ],
)
def test_failures(action, exc, msg):
    with pytest.raises(exc, match=re.escape(msg)):
        action()


def test_learning_failures():
    frame = thousand_rows(2)
    rule = PairFrequency()
    plain = DataColumn("s", ColumnType.CATEGORICAL)  # never filled: no value counts
    with pytest.raises(AttributeError, match=re.escape("'DataColumn' object has no attribute 'value_counts'")):
        rule.learn_constraints(source_column=plain, target_column=column(frame, "t"), training_data=frame)
    assert (rule.columns, rule.src_col_name) == (["s", "t"], "s")
    with pytest.raises(KeyError, match=re.escape("'t'")):
        PairFrequency().learn_constraints(source_column=column(frame, "s"), target_column=column(frame, "t"),
                                          training_data=frame[["s"]])
    # Source categories are visited in ascending order: categories that do not
    # order fail with Python's comparison error, also when one of them alone is rare.
    for mixed in (pairs_frame({("a", "y"): 400, (5, "x"): 400}, [(None, None)] * 200),
                  thousand_rows(2).replace({"b": 5})):
        rule = PairFrequency()
        with pytest.raises(TypeError, match="not supported between"):
            rule.learn_constraints(source_column=column(mixed, "s"), target_column=column(mixed, "t"),
                                   training_data=mixed)
        assert (rule.rare_combinations, rule.constraint_learned, rule.content) == ([], False, {})
    # The source name is set before the target record is read.
    rule = PairFrequency()
    with pytest.raises(AttributeError, match="name"):
        rule.learn_constraints(source_column=column(frame, "s"), target_column=None, training_data=frame)
    assert (rule.src_col_name, rule.trgt_col_name, rule.columns) == ("s", None, [])
