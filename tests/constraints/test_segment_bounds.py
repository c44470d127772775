import re

import numpy as np
import pandas as pd
import pytest
from pair_frames import assert_pair_check, learn, run_check, stored

from service.core.constraints import util
from service.core.constraints.constants import RANGE_BUFFER_CONSTANT, ConstraintKind
from service.core.constraints.segment_bounds import CategoricalValueBounds

# The hand-checked bounds below assume a 5% buffer on each side.
assert RANGE_BUFFER_CONSTANT == 0.05

LOW = int(np.iinfo(np.int64).min)
MESSAGE = "For the s feature the value of the t feature is outside of its typical value ranges."


def range_record(lo, hi, count):
    return {"min": lo, "max": hi, "count": count}


def learned(frame):
    return learn(CategoricalValueBounds, frame)


def stored_ranges(ranges):
    return stored(CategoricalValueBounds, "sb-1", ranges=ranges)


@pytest.mark.parametrize(
    "rows, ranges",
    [
        # 100 rows, threshold 2.0: "c" (once) is dropped, "b" (twice) kept.
        ([("a", v) for v in range(97)] + [("b", 1000), ("b", 1001), ("c", 5)],
         {"a": [range_record(0, 96, 97)], "b": [range_record(1000, 1001, 2)]}),
        # 50 rows, threshold 1.0: a category seen once stays.
        ([("a", float(v)) for v in range(49)] + [("c", 5.0)],
         {"a": [range_record(0.0, 48.0, 49)], "c": [range_record(5.0, 5.0, 1)]}),
        # Integers held as floats (a null target) keep float bounds; the
        # gap splits "a" into two ranges. Rows with a null target still count
        # toward "b"'s count, and a category whose targets are all null gets no entry.
        ([("a", float(v)) for v in range(1, 11)] + [("a", float(v)) for v in range(100, 111)]
         + [("b", None), ("b", None)] + [("z", 0.0)] * 17,
         {"a": [range_record(1.0, 10.0, 10), range_record(100.0, 110.0, 11)], "z": [range_record(0.0, 0.0, 17)]}),
        # Boolean categories.
        ([(True, v) for v in range(60)] + [(False, v) for v in range(40)],
         {True: [range_record(0, 59, 60)], False: [range_record(0, 39, 40)]}),
        # Null sources count in the row total (threshold 2.0 of 100 rows); the
        # source column is then held as floats and so is its category.
        ([(None, 1)] * 98 + [(3, 7), (3, 8)], {3.0: [range_record(7, 8, 2)]}),
    ],
)
def test_learning(rows, ranges):
    frame = pd.DataFrame(rows, columns=["s", "t"])
    rule = learned(frame)
    assert rule.content == {"source_column": "s", "target_column": "t", "ranges": ranges}
    assert list(rule.content) == ["source_column", "target_column", "ranges"]
    assert (rule.columns, rule.source_column, rule.target_column) == (["s", "t"], "s", "t")
    assert rule.constraint_learned
    bounds = [b for records in rule.content["ranges"].values() for r in records for b in (r["min"], r["max"])]
    int_target = frame["t"].dtype.kind == "i"
    assert all(type(b) is (int if int_target else float) for b in bounds)
    assert list(rule.content["ranges"]) == [c for c in frame["s"].value_counts().index if c in ranges]


@pytest.mark.parametrize("dtype", ["int64", "float64", "float32", "object"])
def test_learning_matches_util_per_category(rng, dtype):
    n = 5000
    s = rng.choice(["p", "q", "r", "rare"], n, p=[0.5, 0.3, 0.19, 0.01])
    t = np.where(s == "q", rng.integers(0, 20, n), rng.integers(0, 10_000, n))
    frame = pd.DataFrame({"s": s, "t": t.astype(dtype)})
    if dtype != "int64":
        frame.loc[rng.choice(n, 100, replace=False), "t"] = None
    rule = learned(frame)
    for cat in ("p", "q", "r"):
        sample = frame.loc[frame["s"] == cat, "t"].dropna()
        assert rule.content["ranges"][cat] == util.get_numeric_ranges(data=sample)
    assert "rare" not in rule.content["ranges"]


# One category, "a", with the ranges [0, 10] and [20, 30], buffered by 5% of
# each span to [-0.5, 10.5] and [19.5, 30.5].
FLOAT_RANGES = {"a": [range_record(0.0, 10.0, 5), range_record(20.0, 30.0, 5)]}


@pytest.mark.parametrize(
    "ranges, rows, ids, marks",
    [
        (FLOAT_RANGES, [("a", -0.5), ("a", 10.5), ("a", 30.5), ("a", 19.5)], None, [0, 0, 0, 0]),
        (FLOAT_RANGES, [("a", np.nextafter(-0.5, -1)), ("a", 15.0), ("a", 31.0), ("a", 25)], None, [1, 1, 1, 0]),
        # Integer bounds take a whole margin: ceil(0.05 × 10) = 1.
        ({"a": [range_record(0, 10, 3)]}, [("a", -1), ("a", 11), ("a", 12), ("a", -1.5)], None, [0, 0, 1, 1]),
        # Categories without ranges are never flagged; an empty list flags all of its rows.
        ({"a": [range_record(0, 1, 1)], "b": []}, [("z", 99), ("b", 0), ("a", 99)], None, [0, 1, 1]),
        # Rows sharing a scoring id are marked together; rows missing a value are not tested.
        (FLOAT_RANGES, [("a", 15.0), ("a", 1.0), ("a", None), (None, 15.0)], [4, 4, 5, 6], [1, 1, 0, 0]),
        # Exact integer ends beyond int64: learned from uint64 values above 2**63, and near the int64 minimum.
        ({"a": [range_record(2**63, 2**63 + 1000, 3)]},
         [("a", 2**63 - 50), ("a", 2**63 - 51), ("a", 2**63 + 1050), ("a", 2**63 + 1051)], None, [0, 1, 0, 1]),
        ({"a": [range_record(LOW, LOW + 49, 3)]}, [("a", LOW), ("a", LOW + 52), ("a", LOW + 53)], None, [0, 0, 1]),
    ],
)
def test_check_marks(ranges, rows, ids, marks):
    assert_pair_check(stored_ranges(ranges), rows, marks, "KVRDD9005E", MESSAGE, scoring_ids=ids)


def stored_without_ranges():
    rule = stored_ranges({})
    del rule.content["ranges"]
    return rule


@pytest.mark.parametrize(
    "action, exc, message",
    [
        # A content without "ranges" loads, then fails the check.
        (lambda: run_check(stored_without_ranges(), [("a", 1)]), KeyError, "'ranges'"),
        # A document entry without "content" fails while loading.
        (lambda: CategoricalValueBounds().from_json({"id": "x", "kind": ConstraintKind.TWO_COLUMN.value}),
         AttributeError, "'NoneType' object has no attribute 'get'"),
        (lambda: CategoricalValueBounds().from_json({"id": "x", "kind": "nope", "content": {}}), ValueError,
         "'nope' is not a valid ConstraintKind"),
    ],
)
def test_failures(action, exc, message):
    with pytest.raises(exc, match=re.escape(message)):
        action()
