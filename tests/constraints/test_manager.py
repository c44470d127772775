import json
import re
from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest
from damaged_documents import BEFORE_LOOKUP, CARRIED, DAMAGED, EMPTY_RARE, KEPT
from payload_frames import checking_frames
from str_forms import NOT_TEXT_MESSAGE, STR_SUBCLASS_CASES, NotText, text_marks

from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.entity import StatRuleSet
from service.core.constraints.manager import StatRuleMgr
from service.core.constraints.value_bounds import ValueBounds

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"
SINGLE, TWO = ConstraintKind.SINGLE_COLUMN.value, ConstraintKind.TWO_COLUMN.value


# ---- documents written by hand ----------------------------------------------


def num_col(name, dtype=ColumnType.NUMERIC_CONTINUOUS, sparse=False):
    return {"name": name, "dtype": dtype.value, "count": 100, "sparse": sparse, "min": 0.0, "max": 10.0,
            "mean": 5.0, "std": 1.0, "percentiles": [2.0, 5.0, 8.0], "count_actual": 100}


def cat_col(name):
    return {"name": name, "dtype": ColumnType.CATEGORICAL.value, "count": 100, "sparse": False}


def frequency_entry(id, col, cats):
    return {"name": ConstraintName.FREQUENCY_PROFILE.value, "id": id, "kind": SINGLE, "columns": [col],
            "content": {"frequency_distribution": {c: 10 for c in cats}}}


def bounds_entry(id, col, lo, hi):
    return {"name": ConstraintName.VALUE_BOUNDS.value, "id": id, "kind": SINGLE, "columns": [col],
            "content": {"ranges": [{"min": lo, "max": hi, "count": 10}]}}


def uniform_record(loc, scale):
    return {"name": "uniform", "parameters": {"loc": loc, "scale": scale}, "p-value": 0.5}


def profile_entry(id, col, loc, scale):
    return {"name": ConstraintName.VALUE_PROFILE.value, "id": id, "kind": SINGLE, "columns": [col],
            "content": {"distribution": uniform_record(loc, scale)}}


def seg_bounds_entry(id, src, tgt, ranges):
    return {"name": ConstraintName.SEGMENT_BOUNDS.value, "id": id, "kind": TWO, "columns": [src, tgt],
            "content": {"source_column": src, "target_column": tgt,
                        "ranges": {k: [{"min": lo, "max": hi, "count": 5}] for k, (lo, hi) in ranges.items()}}}


def seg_profile_entry(id, src, tgt, dists):
    return {"name": ConstraintName.SEGMENT_PROFILE.value, "id": id, "kind": TWO, "columns": [src, tgt],
            "content": {"source_column": src, "target_column": tgt,
                        "distribution": {k: uniform_record(*d) for k, d in dists.items()}}}


def pair_entry(id, src, tgt, rare):
    return {"name": ConstraintName.PAIR_FREQUENCY.value, "id": id, "kind": TWO, "columns": [src, tgt],
            "content": {"source_column": src, "target_column": tgt,
                        "rare_combinations": [{"source_value": s, "target_values": t} for s, t in rare]}}


def read_set(columns, constraints):
    s = StatRuleSet()
    s.from_json({"version": "0.03", "columns": columns, "constraints": constraints})
    return s


@pytest.fixture
def ctr_set():
    """Constraints on c (categorical), d (discrete), x (continuous) and the pairs."""
    return read_set(
        [cat_col("c"), num_col("d", ColumnType.NUMERIC_DISCRETE), num_col("x")],
        [
            frequency_entry("fc", "c", ["a", "b"]),
            bounds_entry("bx", "x", 0.0, 10.0),
            seg_bounds_entry("sb", "c", "x", {"a": (0.0, 1.0)}),
            pair_entry("pf", "c", "d", [("b", [3])]),
        ],
    )


def payload_doc(rows, fields=("scoring_id", "c", "d", "x")):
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
    violations, flagged = StatRuleMgr.check_violations(ctr_set, payload_doc(rows))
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
    violations, flagged = StatRuleMgr.check_violations(ctr_set, payload_doc(rows, fields))
    assert list(violations) == ["fc", "bx"]
    assert flagged["scoring_id"].tolist() == ["s0", "s1"]
    assert flagged[["fc", "bx", "sb", "pf"]].to_numpy().tolist() == [[0, 1, 0, 0], [1, 0, 0, 0]]


def test_run_order_is_single_then_two_column():
    s = read_set([cat_col("c"), num_col("x")],
             [seg_bounds_entry("sb", "c", "x", {"a": (0.0, 1.0)}), frequency_entry("fc", "c", ["b"])])
    violations, flagged = StatRuleMgr.check_violations(s, payload_doc([("t", "a", 1, 5.0)]))
    assert list(violations) == ["fc", "sb"]
    assert list(flagged.columns) == ["sb", "fc", "scoring_id"]  # set order


@pytest.mark.parametrize(
    "columns, constraint",
    [
        ([num_col("x", ColumnType.NUMERIC_DISCRETE)], bounds_entry("k", "x", 0, 1)),
        ([num_col("x", sparse=True)], profile_entry("k", "x", 0.0, 1.0)),
        ([cat_col("c"), num_col("x", sparse=True)], seg_profile_entry("k", "c", "x", {"a": (0.0, 1.0)})),
        ([cat_col("c"), num_col("x", ColumnType.NUMERIC_DISCRETE)], seg_bounds_entry("k", "c", "x", {"a": (0, 1)})),
    ],
)
def test_the_four_skips(columns, constraint):
    s = read_set(columns, [constraint])
    rows = payload_doc([("t", "a", 1, 500.0)])
    assert StatRuleMgr.check_violations(s, rows)[0] == {}
    # the same constraint on a column that is not skipped does flag the row
    for col in columns:
        if col["name"] == "x":
            col.update(dtype=ColumnType.NUMERIC_CONTINUOUS.value, sparse=False)
    assert list(StatRuleMgr.check_violations(read_set(columns, [constraint]), rows)[0]) == ["k"]


def test_pair_frequency_columns_are_not_looked_up():
    s = read_set([], [pair_entry("pf", "c", "d", [("b", [3])])])
    violations, flagged = StatRuleMgr.check_violations(s, payload_doc([("t", "b", 3, 0.0)]))
    assert list(violations) == ["pf"] and flagged["scoring_id"].tolist() == ["t"]


def test_empty_payload_and_empty_set(ctr_set):
    violations, flagged = StatRuleMgr.check_violations(ctr_set, payload_doc([]))
    assert violations == {} and len(flagged) == 0
    assert list(flagged.columns) == ["fc", "bx", "sb", "pf", "scoring_id"]
    violations, flagged = StatRuleMgr.check_violations(StatRuleSet(), payload_doc([("t", "a", 1, 0.0)]))
    assert violations == {} and len(flagged) == 0 and list(flagged.columns) == ["scoring_id"]


def test_unmarked_rows_are_never_returned(ctr_set):
    rows = [(sid, "a", 1, 0.5) for sid in [None, 0, 0.0, float("nan"), "", False]]
    violations, flagged = StatRuleMgr.check_violations(ctr_set, payload_doc(rows))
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
        ({"fields": ["scoring_id", "x"], "values": [["t", "text"]]}, TypeError,
         "'<' not supported between instances of 'str' and 'float'"),
        ({"fields": ["scoring_id", "x"], "values": [["t", [1, 2]]]}, TypeError,
         "'<' not supported between instances of 'list' and 'float'"),
        # A field named twice is refused before the frame is built (and before the rows are measured).
        ({"fields": ["scoring_id", "x", "x"], "values": [["t", 0.5, 0.7]]}, ValueError,
         "The payload names the field 'x' more than once."),
        ({"fields": ("scoring_id", "x", "scoring_id"), "values": [["t", 0.5]]}, ValueError,
         "The payload names the field 'scoring_id' more than once."),
        ({"fields": ["scoring_id", 1, 1.0], "values": [["t", 0.5, 0.5]]}, ValueError,
         "The payload names the field 1.0 more than once."),
    ],
)
def test_bad_payloads(bad, exc, msg):
    s = read_set([num_col("x")], [bounds_entry("bx", "x", 0.0, 1.0)])
    with pytest.raises(exc, match=re.escape(msg)):
        StatRuleMgr.check_violations(s, bad)


@pytest.mark.parametrize(
    "columns, constraint, match",
    [
        ([], frequency_entry("fc", "c", ["a"]), "'c'"),  # single-column: first column has no record
        ([cat_col("c")], seg_bounds_entry("sb", "c", "x", {"a": (0, 1)}), "'x'"),  # target has no record
        ([cat_col("c")], seg_profile_entry("sp", "c", "x", {"a": (0.0, 1.0)}), "'x'"),
        ([cat_col("q")], frequency_entry("fc", "q", ["a"]), "['q']"),  # not in the payload
    ],
)
def test_missing_columns(columns, constraint, match):
    with pytest.raises(KeyError, match=re.escape(match)):
        StatRuleMgr.check_violations(read_set(columns, [constraint]), payload_doc([("t", "a", 1, 0.5)]))


def test_called_on_an_instance_too(ctr_set):
    assert StatRuleMgr().check_violations(ctr_set, payload_doc([("t", "a", 1, 0.5)]))[0] == {}


# ---- the shared check path against each kind's own check ------------------------


def reference_check(constraint_set, payload):
    """Payload checking step by step, each constraint through its own check."""
    payload_df, result_df = checking_frames(payload, list(constraint_set.constraints))
    violations = {}
    columns = constraint_set.columns
    for ct in constraint_set.single_column_constraints():
        col = columns[ct.columns[0]]
        if ct.name is ConstraintName.VALUE_BOUNDS and col.dtype is ColumnType.NUMERIC_DISCRETE:
            continue
        if ct.name is ConstraintName.VALUE_PROFILE and col.sparse:
            continue
        violations.update(ct.check_violations(payload_df, result_df))
    for ct in constraint_set.two_column_constraints():
        if ct.name is ConstraintName.SEGMENT_PROFILE and columns[ct.target_column].sparse:
            continue
        if ct.name is ConstraintName.SEGMENT_BOUNDS and columns[ct.target_column].dtype is ColumnType.NUMERIC_DISCRETE:
            continue
        violations.update(ct.check_violations(payload_df, result_df))
    return violations, result_df[result_df.iloc[:, :-1].sum(axis=1) > 0]


def outcome(fn, *args):
    try:
        return fn(*args)
    except Exception as e:  # the same failure is part of the same behaviour
        return type(e), str(e)


def assert_same_check(constraint_set, payload):
    got = outcome(StatRuleMgr.check_violations, constraint_set, payload)
    want = outcome(reference_check, constraint_set, payload)
    if isinstance(want, tuple) and len(want) == 2 and isinstance(want[0], type):
        assert got == want
        return
    assert list(got[0].items()) == list(want[0].items())
    pd.testing.assert_frame_equal(got[1], want[1], check_index_type=True, check_column_type=True)


@pytest.fixture(scope="module")
def shared_sets():
    # Learned once per module, so it cannot take the per-test generator; this
    # seed's frame makes every kind learn.
    rng = np.random.default_rng(11)
    n = 1500
    cat = rng.choice(["a", "b", "c", "d", "e"], n, p=[0.4, 0.3, 0.2, 0.08, 0.02])
    frame = pd.DataFrame({
        "cat": cat,
        "grp": np.where(rng.random(n) < 0.95, np.char.add(cat.astype(str), "g"), rng.choice(["ag", "bg", "cg"], n)),
        "disc": rng.integers(0, 6, n),
        "fdisc": rng.integers(0, 4, n).astype(float),
        "x": rng.normal(10, 2, n) + (cat == "a") * 5,
        "u": rng.uniform(0, 1, n),
        "e": rng.exponential(2.0, n),
        "big": rng.integers(-1000, 1000, n),
    })
    frame.loc[rng.random(n) < 0.03, "x"] = np.nan
    frame.loc[rng.random(n) < 0.02, "fdisc"] = np.nan
    learned = StatRuleMgr.learn_constraints(frame, list(frame.columns), ["cat", "grp"])
    read = StatRuleSet()
    read.from_json(json.loads(json.dumps(learned.to_json())))
    names = {ct.name for ct in learned.constraints.values()}
    assert names == set(ConstraintName)  # every kind takes part
    return frame, learned, read


def faulty_payload(frame, seed, rows=60):
    """Rows of the training frame, a few of them missing values, out of range
    or of unseen categories, with repeated scoring ids. Each seed is a payload
    of its own."""
    rng = np.random.default_rng(seed)
    sample = frame.sample(rows, replace=True, random_state=seed).reset_index(drop=True).astype(object)
    for col in sample.columns:
        hit = rng.random(rows)
        if col not in ("disc", "big"):  # these stay integer columns
            sample.loc[hit < 0.03, col] = None
        if col in ("x", "u", "e", "big"):
            sample.loc[hit > 0.97, col] = rng.normal(0, 100, (hit > 0.97).sum()).round()
        if col in ("cat", "grp"):
            sample.loc[hit > 0.97, col] = "zz"
        if col == "disc":
            sample.loc[hit > 0.97, col] = 9
    ids = [f"s{i}" for i in rng.integers(0, rows // 2, rows)]  # repeated ids
    sample.insert(int(rng.integers(0, 3)), "scoring_id", ids)
    values = sample.where(sample.notna(), None).to_numpy().tolist()
    return {"fields": list(sample.columns), "values": values}


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("which", ["learned", "read"])
def test_shared_path_matches_each_kinds_own_check(shared_sets, seed, which):
    frame, learned, read = shared_sets
    assert_same_check(learned if which == "learned" else read, faulty_payload(frame, seed))


def with_column(payload, column, values):
    out = {"fields": payload["fields"], "values": [list(r) for r in payload["values"]]}
    j = out["fields"].index(column)
    for row, v in zip(out["values"], values):
        row[j] = v
    return out


@pytest.mark.parametrize(
    "case",
    [
        lambda p: with_column(p, "scoring_id", list(range(len(p["values"])))),  # integer ids
        lambda p: with_column(p, "scoring_id", [i % 7 for i in range(len(p["values"]))]),
        lambda p: with_column(p, "scoring_id", [None, float("nan")] + [f"t{i % 5}" for i in range(58)]),  # missing ids
        lambda p: with_column(p, "scoring_id", [1, "1", 1.0, True] * 15),  # ids of mixed types
        lambda p: with_column(p, "disc", [1, 2.0, "3", True, None] * 12),  # a discrete column of objects
        lambda p: with_column(p, "cat", ["a", 1, None, "b", ["x"]] * 12),  # unhashable categories
        lambda p: with_column(p, "fdisc", [0, 1, 2, 3, 9, -0.0] * 10),  # integers against float keys
        lambda p: with_column(p, "x", ["1.5", 2, None, float("inf")] * 15),  # texts in a numeric column
        lambda p: with_column(p, "x", [1.5, None, True, 300] * 15),  # a numeric column of objects
        lambda p: {"fields": p["fields"], "values": []},
    ],
)
@pytest.mark.parametrize("which", ["learned", "read"])
def test_shared_path_on_odd_payloads(shared_sets, case, which):
    frame, learned, read = shared_sets
    assert_same_check(learned if which == "learned" else read, case(faulty_payload(frame, 99)))


@pytest.mark.parametrize(
    "ids",
    [
        lambda n: [f"s{i}" for i in range(n)],  # every id its own
        lambda n: [f"s{i % (n // 2)}" for i in range(n)],  # every id twice, far apart
        lambda n: [i // 3 for i in range(n)],  # integer ids, three rows each
    ],
    ids=["distinct", "repeated", "integer"],
)
@pytest.mark.parametrize("which", ["learned", "read"])
def test_shared_path_on_a_payload_flagged_throughout(shared_sets, ids, which):
    """Every row outside x's range (and so outside every category's range of x):
    every row comes back, marked by each constraint that found it."""
    frame, learned, read = shared_sets
    p = faulty_payload(frame, 7, rows=400)
    p = with_column(with_column(p, "x", [1e6] * 400), "scoring_id", ids(400))
    assert_same_check(learned if which == "learned" else read, p)
    flagged = StatRuleMgr.check_violations(learned if which == "learned" else read, p)[1]
    assert list(flagged.index) == list(range(400))


def test_keys_of_equal_value_mark_each_row_once_when_every_row_is_flagged():
    """The keys "1" and "1.0" select the same integer rows; all rows fail."""
    s = read_set([num_col("d", ColumnType.NUMERIC_DISCRETE), num_col("x")],
             [seg_bounds_entry("sb", "d", "x", {"1": (0.0, 1.0), "2": (0.0, 1.0), "1.0": (0.0, 1.0)})])
    rows = [(f"t{i // 2}", 1 + i % 3 // 2, 50.0) for i in range(90)]
    p = payload_doc(rows, ("scoring_id", "d", "x"))
    assert_same_check(s, p)
    violations, flagged = StatRuleMgr.check_violations(s, p)
    assert list(violations) == ["sb"]
    assert list(flagged.index) == list(range(90))
    assert flagged["sb"].tolist() == [1] * 90
    assert flagged["scoring_id"].tolist() == [r[0] for r in rows]


@pytest.mark.parametrize(
    "case, field",
    [
        (lambda p: {"fields": p["fields"] + ["cat"], "values": [r + ["a"] for r in p["values"]]}, "cat"),
        (lambda p: {"fields": p["fields"] + ["scoring_id"], "values": [r + ["x"] for r in p["values"]]}, "scoring_id"),
    ],
)
@pytest.mark.parametrize("which", ["learned", "read"])
def test_payload_naming_a_field_twice_is_refused(shared_sets, case, field, which):
    frame, learned, read = shared_sets
    with pytest.raises(ValueError, match=re.escape(f"The payload names the field '{field}' more than once.")):
        StatRuleMgr.check_violations(learned if which == "learned" else read, case(faulty_payload(frame, 99)))


def test_shared_path_with_constraints_of_other_kinds(shared_sets):
    """A subclass runs its own check on the whole results frame; the built-in
    kinds around it keep their marks."""
    frame, learned, _ = shared_sets
    doc = learned.to_json()

    class Flagger(ValueBounds):
        def _check_violations(self, payload, result_df):
            result_df.loc[result_df["scoring_id"] == payload["scoring_id"].iloc[0], self.id] = 1
            return self.get_violation_info("KVRDD9003E", [self.columns[0], []])

    s = StatRuleSet()
    s.from_json(doc)
    entry = next(c for c in doc["constraints"] if c["name"] == ConstraintName.VALUE_BOUNDS.value)
    odd = Flagger()
    odd.from_json(dict(entry, id="odd-one"))
    s.add_ctr(odd)
    assert_same_check(s, faulty_payload(frame, 5))


@pytest.mark.parametrize(
    "content",
    [{}, {"ranges": [{"max": 1.0, "count": 1}]}, {"ranges": [{"min": "a", "max": "b", "count": 1}]}, None],
)
def test_shared_path_fails_as_the_kind_does(shared_sets, content):
    frame, learned, _ = shared_sets
    doc = learned.to_json()
    for c in doc["constraints"]:
        if c["name"] == ConstraintName.VALUE_BOUNDS.value:
            c["content"] = content
    s = StatRuleSet()
    s.from_json(doc)
    assert_same_check(s, faulty_payload(frame, 3))


@pytest.mark.parametrize(
    "name, edit",
    [pytest.param(name, edit, id=f"{name.value}: {label}")
     for name, label, edit, *_ in DAMAGED + KEPT + CARRIED + EMPTY_RARE
     if (name, label) not in BEFORE_LOOKUP],
)
def test_shared_path_meets_stored_faults_as_the_kind_does(shared_sets, name, edit):
    """Content that learning never writes is refused alike; faults with a
    failure (or an outcome) of their own keep it on both paths."""
    frame, learned, _ = shared_sets
    doc = json.loads(json.dumps(learned.to_json()))
    edit(next(c for c in doc["constraints"] if c["name"] == name.value))
    s = StatRuleSet()
    s.from_json(doc)
    for seed in (3, 4):
        assert_same_check(s, faulty_payload(frame, seed))


@pytest.mark.parametrize("x_target", [1.0, None])
def test_shared_path_reads_boolean_keys_from_the_rows_it_tests(x_target):
    """An object column counts as boolean only when the rows with both values
    present are all booleans; the text keys "true" and "false" then select them."""
    s = read_set([cat_col("flag"), num_col("t")],
                 [seg_bounds_entry("sb", "flag", "t", {"true": (0.0, 1.0), "false": (10.0, 11.0)})])
    rows = [("a", True, 5.0), ("b", False, 10.5), ("c", True, 0.5), ("d", "x", x_target), ("e", None, 3.0)]
    p = payload_doc(rows, ("scoring_id", "flag", "t"))
    assert_same_check(s, p)
    flagged = StatRuleMgr.check_violations(s, p)[1]["scoring_id"].tolist()
    assert flagged == ([] if x_target is not None else ["a"])


def test_empty_stored_range_list_flags_only_rows_with_a_target():
    ct = seg_bounds_entry("sb", "c", "x", {"a": (0.0, 1.0)})
    ct["content"]["ranges"]["a"] = []
    s = read_set([cat_col("c"), num_col("x")], [ct])
    p = payload_doc([("t0", "a", 5.0), ("t1", "a", None), ("t2", "b", 5.0), ("t3", "a", 0.5)], ("scoring_id", "c", "x"))
    assert_same_check(s, p)
    assert StatRuleMgr.check_violations(s, p)[1]["scoring_id"].tolist() == ["t0", "t3"]


@pytest.mark.parametrize("known, values, marks", STR_SUBCLASS_CASES.values(), ids=STR_SUBCLASS_CASES.keys())
def test_shared_path_reads_the_text_that_str_returns(known, values, marks):
    assert text_marks(known, values) == marks
    s = read_set([cat_col("c")], [frequency_entry("fc", "c", known)])
    p = payload_doc([(f"t{i}", v) for i, v in enumerate(values)], ("scoring_id", "c"))
    assert_same_check(s, p)
    flagged = StatRuleMgr.check_violations(s, p)[1]
    assert flagged["scoring_id"].tolist() == [f"t{i}" for i, m in enumerate(marks) if m]


@pytest.mark.parametrize("known, value", [(["a"], NotText()), ([NotText()], "a")])
def test_shared_path_refuses_a_str_that_returns_no_text(known, value):
    s = read_set([cat_col("c")], [frequency_entry("fc", "c", known)])
    with pytest.raises(TypeError, match=re.escape(NOT_TEXT_MESSAGE)):
        StatRuleMgr.check_violations(s, payload_doc([("t0", value)], ("scoring_id", "c")))
