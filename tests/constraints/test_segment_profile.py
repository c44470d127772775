import math
import re

import numpy as np
import pandas as pd
import pytest
from pair_frames import assert_pair_check, learn, run_check, stored

from service.core.constraints import util
from service.core.constraints.constants import ConstraintKind
from service.core.constraints.segment_profile import CategoricalValueProfile

MESSAGE = "For the s feature the value of t feature falls outside of the training data distribution."
NORM = {"name": "norm", "parameters": {"loc": 0.0, "scale": 1.0}, "p-value": 0.5}


def learned(frame):
    return learn(CategoricalValueProfile, frame)


def stored_distribution(distribution):
    return stored(CategoricalValueProfile, "sp-1", distribution=distribution)


def reference(sample):
    """The record learning must find for one category's values."""
    quartiles = np.percentile(sample, [25, 50, 75])
    return util.get_best_distribution(util.remove_outliers(sample, list(quartiles)))


def test_learning_hand_checked():
    # "a": 0..99 and 1000 (removed by its own fences -50 and 150), uniform on
    # [0, 99]. "b": 1, 2, 3 (3 of 120 rows, threshold 2.4), normal with the
    # population std. "c": 2 rows, dropped. "d": constant, no candidate fits.
    # "e": targets all missing.
    rows = ([("a", v) for v in range(100)] + [("a", 1000)] + [("b", 1.0), ("b", 2.0), ("b", 3.0)]
            + [("c", 1.0), ("c", 2.0)] + [("d", 5.0)] * 9 + [("e", None)] * 5)
    frame = pd.DataFrame(rows, columns=["s", "t"])
    assert len(frame) == 120
    rule = learned(frame)
    dist = rule.content["distribution"]
    assert list(rule.content) == ["source_column", "target_column", "distribution"]
    assert list(dist) == ["a", "b"]
    assert dist["a"]["name"] == "uniform" and dist["a"]["parameters"] == {"loc": 0.0, "scale": 99.0}
    assert dist["b"]["name"] == "norm"
    assert dist["b"]["parameters"] == {"loc": 2.0, "scale": math.sqrt(2 / 3)}
    assert all(d["p-value"] > 0.05 for d in dist.values())
    assert (rule.columns, rule.source_column, rule.target_column) == (["s", "t"], "s", "t")
    assert rule.constraint_learned


@pytest.mark.parametrize("dtype", ["int64", "float64", "float32", "object"])
def test_learning_matches_util_per_category(rng, dtype):
    n = 6000
    s = rng.choice([2, 1, 0, 9], n, p=[0.5, 0.3, 0.19, 0.01])
    t = np.select([s == 2, s == 1], [rng.normal(100, 5, n), rng.exponential(10, n)], rng.uniform(0, 50, n))
    if dtype == "int64":
        t = np.round(t * 100)
    frame = pd.DataFrame({"s": s, "t": t.astype(dtype)})
    if dtype != "int64":
        frame.loc[rng.choice(n, 100, replace=False), "t"] = None
    rule = learned(frame)
    dist = rule.content["distribution"]
    expected = {cat: reference(frame.loc[frame["s"] == cat, "t"].dropna()) for cat in (2, 1, 0)}
    assert dist == {cat: rec for cat, rec in expected.items() if rec is not None}
    assert all(type(k) is int for k in dist)
    if dtype != "object":  # SciPy cannot fit object arrays: nothing is learned then
        assert len(dist) >= 2


@pytest.mark.parametrize(
    "distribution, rows, ids, marks",
    [
        ({"a": NORM}, [("a", 6), ("a", -6.0), ("a", 6.5), ("a", -6.5)], None, [0, 0, 1, 1]),
        # Rows of categories without a record are never tested.
        ({"a": NORM}, [("b", 100.0), ("a", 0.0), ("z", -100.0)], None, [0, 0, 0]),
        ({"a": {"name": "beta"}, "b": NORM}, [("a", 1e6), ("b", 1e6)], None, [0, 1]),
        # Rows sharing a scoring id are marked together; rows missing a value are not tested.
        ({"a": NORM}, [("a", 7.0), ("a", 0.0), ("a", None), (None, 7.0)], [3, 3, 4, 5], [1, 1, 0, 0]),
    ],
)
def test_check_marks(distribution, rows, ids, marks):
    assert_pair_check(stored_distribution(distribution), rows, marks, "KVRDD9004E", MESSAGE, scoring_ids=ids)


def test_from_json_takes_and_ignores_a_second_argument():
    rule = stored_distribution({"a": NORM})
    doc = rule.to_json()
    other = CategoricalValueProfile()
    other.from_json(doc, {"ignored": 1})
    assert other.to_json() == doc


@pytest.mark.parametrize(
    "distribution, exc, message",
    [
        ({"a": ["norm"]}, TypeError, "Argument 'distribution' has incorrect type (expected dict, got list)"),
        ({"a": None}, AttributeError, "'NoneType' object has no attribute 'get'"),
        ({"a": {"name": "norm", "parameters": {"loc": 0}}}, KeyError, "'scale'"),
        # Faulty records are read only for categories with payload rows.
        ({"z": None, "a": NORM}, None, None),
    ],
)
def test_faulty_records(distribution, exc, message):
    if exc is None:
        assert run_check(stored_distribution(distribution), [("a", 0.0)])[1] == [0]
        return
    with pytest.raises(exc, match=re.escape(message)):
        run_check(stored_distribution(distribution), [("a", 0.0)])


def test_content_without_distribution_finds_nothing():
    rule = stored_distribution({})
    del rule.content["distribution"]
    assert run_check(rule, [("a", 1.0)]) == ({}, [0])
    with pytest.raises(AttributeError, match=re.escape("'NoneType' object has no attribute 'get'")):
        CategoricalValueProfile().from_json({"id": "x", "kind": ConstraintKind.TWO_COLUMN.value})
