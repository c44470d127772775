import json
import math
import re
import time
import uuid
import warnings

import numpy as np
import pandas as pd
import pytest

import service.core.constraints.frequency_profile as frequency_profile
import service.core.constraints.pair_frequency as pair_frequency
import service.core.constraints.segment_bounds as segment_bounds
import service.core.constraints.segment_profile as segment_profile
import service.core.constraints.value_bounds as value_bounds
import service.core.constraints.value_profile as value_profile
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.entity import StatRuleSet
from service.core.constraints.learner import (
    ColStatsComputer,
    SingleColCtrLearner,
    StatRuleLearner,
    TwoColCtrLearner,
)
from service.core.constraints.manager import StatRuleMgr

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"
CAT, DISC, CONT = ColumnType.CATEGORICAL, ColumnType.NUMERIC_DISCRETE, ColumnType.NUMERIC_CONTINUOUS


def column_types(frame, categorical=None):
    s = StatRuleSet()
    ColStatsComputer(s, frame, list(frame.columns), categorical, False).compute_stats()
    return {name: col.dtype for name, col in s.columns.items()}


# ---- column typing ----------------------------------------------------------


def with_distinct(k, rows=100, dtype="int64", missing=0):
    """`rows` values holding k distinct numbers, then `missing` missing cells."""
    values = [i % k for i in range(rows - missing)] + [None] * missing
    return pd.Series(values, dtype=dtype)


@pytest.mark.parametrize(
    "series, expected",
    [
        (with_distinct(35), DISC),  # 100 rows: round(log2 100) = 7, threshold 35
        (with_distinct(36), CONT),
        (with_distinct(34, dtype="float64", missing=5), DISC),  # missing counts as one value
        (with_distinct(35, dtype="float64", missing=5), CONT),
        (with_distinct(34, dtype="Int64", missing=5), DISC),
        (with_distinct(35, dtype="Int64", missing=5), CONT),
        (with_distinct(35, dtype="float32"), DISC),
        (with_distinct(36, dtype="uint8"), CONT),
        (with_distinct(35, dtype=object), DISC),
        (with_distinct(34, dtype=object, missing=5), DISC),
        (pd.Series([0.0, -0.0] * 50), DISC),
    ],
)
def test_column_typing_threshold(series, expected):
    assert column_types(pd.DataFrame({"v": series})) == {"v": expected}


@pytest.mark.parametrize("rows", [2, 3, 5, 6, 11, 12, 181, 182, 1448, 1449, 10000])
def test_column_typing_matches_frame_unique_count(rng, rows):
    threshold = 5 * round(math.log2(rows))
    frame = pd.DataFrame(
        {
            "at": rng.permutation(np.arange(rows) % threshold).astype(float),
            "above": np.arange(rows) % (threshold + 1) - 0.5,
        }
    )
    frame.loc[0, "at"] = np.nan  # the missing cell is one of the `threshold` values
    expected = {c: DISC if len(frame[c].unique()) <= threshold else CONT for c in frame}
    assert column_types(frame) == expected


def test_one_row_and_empty_frames_are_continuous():
    assert column_types(pd.DataFrame({"a": [1], "b": ["x"]}), ["b"]) == {"a": CONT, "b": CAT}
    assert column_types(pd.DataFrame({"a": pd.Series([], dtype=float)})) == {"a": CONT}


def test_categorical_list_wins_and_foreign_names_are_ignored():
    frame = pd.DataFrame({"a": np.arange(100.0), "b": [1, 2] * 50})
    assert column_types(frame, ["a", "zzz"]) == {"a": CAT, "b": DISC}
    assert column_types(frame, None) == column_types(frame, []) == {"a": CONT, "b": DISC}


# ---- fakes that record what the phases ask of a kind ----------------------


class Recorder:
    def __init__(self):
        self.log = []


def fake_kind(member, kind, recorder, learned=lambda *names: True):
    class Fake:
        def __init__(self):
            self.name, self.kind, self.id = member, kind, str(uuid.uuid4())
            self.constraint_learned = False

        def learn_constraints(self, *args, **kwargs):
            cols = [a.name for a in args[:1]] or [kwargs["source_column"].name, kwargs["target_column"].name]
            recorder.log.append((member.name, tuple(cols), len(args), tuple(kwargs)))
            self.columns = cols
            self.constraint_learned = learned(member, *cols)

    return Fake


@pytest.fixture
def recorder(monkeypatch):
    rec = Recorder()
    single, two = ConstraintKind.SINGLE_COLUMN, ConstraintKind.TWO_COLUMN
    for module, cls, member, kind in [
        (frequency_profile, "FrequencyProfile", ConstraintName.FREQUENCY_PROFILE, single),
        (value_profile, "ValueProfile", ConstraintName.VALUE_PROFILE, single),
        (value_bounds, "ValueBounds", ConstraintName.VALUE_BOUNDS, single),
        (segment_bounds, "CategoricalValueBounds", ConstraintName.SEGMENT_BOUNDS, two),
        (segment_profile, "CategoricalValueProfile", ConstraintName.SEGMENT_PROFILE, two),
        (pair_frequency, "PairFrequency", ConstraintName.PAIR_FREQUENCY, two),
    ]:
        monkeypatch.setattr(module, cls, fake_kind(member, kind, rec, lambda m, *c: rec.learned(m, *c)))
    rec.learned = lambda member, *cols: True
    return rec


@pytest.fixture
def mixed_frame(rng):
    """c categorical, d discrete, x and y continuous, z continuous and sparse."""
    n = 200
    z = np.full(n, 5.0)
    z[:40] = rng.normal(size=40)
    return pd.DataFrame(
        {
            "c": rng.choice(["p", "q", "r"], n),
            "d": rng.integers(0, 4, n),
            "x": rng.normal(size=n),
            "y": rng.uniform(size=n),
            "z": z,
        }
    )


def test_learning_order_and_call_forms(recorder, mixed_frame):
    calls = []
    s = StatRuleMgr.learn_constraints(mixed_frame, ["c", "d", "x", "y", "z"], ["c"], False,
                                      lambda *a, **k: calls.append((a, k)))
    single = [("FREQUENCY_PROFILE", ("c",)), ("FREQUENCY_PROFILE", ("d",)), ("VALUE_PROFILE", ("x",)),
              ("VALUE_BOUNDS", ("x",)), ("VALUE_PROFILE", ("y",)), ("VALUE_BOUNDS", ("y",))]
    pairs = [("c", "x"), ("c", "y"), ("d", "x"), ("d", "y")]
    expected = single + [("SEGMENT_BOUNDS", p) for p in pairs] + [("SEGMENT_PROFILE", p) for p in pairs] + [
        ("PAIR_FREQUENCY", ("c", "d"))]
    assert [(name, cols) for name, cols, _, _ in recorder.log] == expected
    # single-column kinds get (column, frame) by position; pair kinds get three keywords
    assert {(n, kw) for _, _, n, kw in recorder.log[:6]} == {(2, ())}
    assert {(n, kw) for _, _, n, kw in recorder.log[6:]} == {(0, ("source_column", "target_column", "training_data"))}
    assert [(ct.name.name, tuple(ct.columns)) for ct in s.constraints.values()] == expected
    assert list(s.columns) == ["c", "d", "x", "y", "z"]
    ends = [i for i, (a, k) in enumerate(calls) if k]
    assert ends == [6, 11, 16, 18] and all(calls[i] == ((), {"post_nr_metric": True}) for i in ends)


def test_unlearned_constraints_are_offered_but_not_reported(recorder, mixed_frame):
    recorder.learned = lambda member, *cols: member is not ConstraintName.VALUE_PROFILE
    calls = []
    s = StatRuleMgr.learn_constraints(mixed_frame, ["x"], None, False, lambda *a, **k: calls.append((a, k)), False)
    assert [n for n, *_ in recorder.log] == ["VALUE_PROFILE", "VALUE_BOUNDS"]
    assert [ct.name for ct in s.constraints.values()] == [ConstraintName.VALUE_BOUNDS]
    assert [a[0] for a, _ in calls if a] == [ConstraintName.VALUE_BOUNDS]
    assert calls[-1] == ((), {"post_nr_metric": True}) and len(calls) == 2


def test_callback_receives_member_and_start_time_in_ms(recorder, mixed_frame):
    calls = []
    before = time.time() * 1000
    StatRuleMgr.learn_constraints(mixed_frame, ["c"], ["c"], callback=lambda *a, **k: calls.append((a, k)))
    after = time.time() * 1000
    (name, start), kwargs = calls[0]
    assert name is ConstraintName.FREQUENCY_PROFILE and kwargs == {}
    assert type(start) is float and before <= start <= after
    assert calls[1:] == [((), {"post_nr_metric": True})] * 4


def test_category_pairs_and_sources(recorder):
    frame = pd.DataFrame({"a": ["u", "v"] * 50, "b": ["s", "t"] * 50, "e": [1, 2] * 50})
    StatRuleMgr.learn_constraints(frame, ["a", "b", "e"], ["b", "a"])
    assert [cols for name, cols, *_ in recorder.log if name == "PAIR_FREQUENCY"] == [("b", "a"), ("b", "e"),
                                                                                     ("a", "e")]
    recorder.log.clear()
    StatRuleMgr.learn_constraints(frame, ["a", "e"], ["a", "a"])
    assert [cols for name, cols, *_ in recorder.log if name == "PAIR_FREQUENCY"] == [("a", "e"), ("a", "e")]


def test_empty_lists_still_end_every_phase():
    calls = []
    s = StatRuleMgr.learn_constraints(pd.DataFrame({"a": [1]}), [], [], callback=lambda *a, **k: calls.append(k))
    assert s.to_json() == {"version": "0.03", "columns": [], "constraints": []}
    assert calls == [{"post_nr_metric": True}] * 4
    calls.clear()
    StatRuleMgr.learn_constraints(pd.DataFrame({"a": [1]}), [], None, False, lambda *a, **k: calls.append(k), False)
    assert calls == [{"post_nr_metric": True}]


# ---- progress bars -----------------------------------------------------------


@pytest.mark.parametrize("progress_bar", [True, 1, "yes"])
def test_progress_bars_on_stdout(recorder, mixed_frame, capsys, progress_bar):
    StatRuleMgr.learn_constraints(mixed_frame, ["c", "d", "x", "z"], ["c"], progress_bar)
    out, err = capsys.readouterr()
    assert err == ""
    assert "Computing feature stats...: 100%" in out and "4/4" in out and "features/s" in out
    assert "Learning single feature constraints...: 100%" in out and "4/4" in out
    # pairs: (c, x) and (d, x) twice, then (c, d)
    assert "Learning two feature constraints...: 100%" in out and "5/5" in out and "constraints/s" in out


@pytest.mark.parametrize("progress_bar", [False, 0, None, ""])
def test_progress_bars_off(recorder, mixed_frame, capsys, progress_bar):
    StatRuleMgr.learn_constraints(mixed_frame, ["c", "d", "x", "z"], ["c"], progress_bar)
    assert capsys.readouterr() == ("", "")


# ---- failures ----------------------------------------------------------------


class MyList(list):
    pass


PHASES = [
    lambda f, c: StatRuleLearner(pd.DataFrame(), f, c, False),
    lambda f, c: ColStatsComputer(StatRuleSet(), pd.DataFrame(), f, c, False),
    lambda f, c: SingleColCtrLearner(StatRuleSet(), pd.DataFrame(), f, c, False),
    lambda f, c: TwoColCtrLearner(StatRuleSet(), pd.DataFrame(), f, c, False, None),
    lambda f, c: StatRuleMgr.learn_constraints(pd.DataFrame(), f, c),
]


@pytest.mark.parametrize("make", PHASES)
@pytest.mark.parametrize(
    "features, categorical, msg",
    [
        (("a",), None, TYPE_MSG.format("feature_columns", "list", "tuple")),
        (MyList(), [], TYPE_MSG.format("feature_columns", "list", "MyList")),
        ("a", 3, TYPE_MSG.format("feature_columns", "list", "str")),
        ([], {"a"}, TYPE_MSG.format("categorical_columns", "list", "set")),
        (None, MyList(), TYPE_MSG.format("categorical_columns", "list", "MyList")),
    ],
)
def test_list_arguments_are_exact_lists(make, features, categorical, msg):
    with pytest.raises(TypeError, match=re.escape(msg)):
        make(features, categorical)


def test_fields_of_driver_and_phases():
    frame, cb = pd.DataFrame(), print
    d = StatRuleLearner(frame, ["a"], None, True, cb)
    assert (d.training_data is frame, d.feature_columns, d.categorical_columns, d.progress_bar, d.callback) == (
        True, ["a"], None, True, cb)
    assert isinstance(d.constraint_set, StatRuleSet) and d.constraint_set.columns == {}
    s = StatRuleSet()
    c = ColStatsComputer(s, frame, [], None, False)
    assert c.constraint_set is s and isinstance(c, StatRuleLearner)
    with pytest.raises(AttributeError, match="'ColStatsComputer' object has no attribute 'callback'"):
        c.callback
    assert SingleColCtrLearner(s, frame, [], None, False).callback is None
    with pytest.raises(TypeError, match=re.escape('learn_constraints(): incompatible function arguments')):
        d.learn_constraints()  # the switch has no default here


@pytest.mark.parametrize(
    "features, categorical, exc, match",
    [
        (["nope"], None, KeyError, "nope"),
        ([3], None, TypeError, TYPE_MSG.format("name", "str", "int")),
        (None, None, TypeError, "not iterable"),
    ],
)
def test_column_typing_failures(mixed_frame, features, categorical, exc, match):
    with pytest.raises(exc, match=re.escape(match)):
        StatRuleMgr.learn_constraints(mixed_frame.rename(columns={"x": 3}), features, categorical)


def test_categorical_name_without_column_fails_at_its_first_pair(recorder, mixed_frame):
    learner = StatRuleLearner(mixed_frame, ["d", "x"], ["ghost"], False)
    with pytest.raises(KeyError, match="ghost"):
        learner.learn_constraints(True)
    # the driver's set keeps what was added before the error
    assert list(learner.constraint_set.columns) == ["d", "x"] and len(learner.constraint_set.constraints) == 3
    # no pair holds it: nothing happens
    StatRuleMgr.learn_constraints(mixed_frame, ["z"], ["ghost"])


def test_callback_errors_propagate(recorder, mixed_frame):
    def callback(*args, **kwargs):
        raise ValueError("stop")

    with pytest.raises(ValueError, match="stop"):
        StatRuleMgr.learn_constraints(mixed_frame, ["c"], ["c"], callback=callback)


def documents_without_ids(s):
    doc = s.to_json()
    for ct in doc["constraints"]:
        ct.pop("id")
    return doc


def test_shared_source_grouping_learns_what_each_pair_learns_alone(monkeypatch, rng):
    """The phase codes each source once; a subclass that overrides the helper
    is learned pair by pair. Both give the same document."""
    n = 3000
    a = rng.choice(["p", "q", "r", "s"], n, p=[0.5, 0.3, 0.17, 0.03])
    b = np.where(rng.random(n) < 0.97, np.char.add(a.astype(str), "x"), rng.choice(["px", "qx", "rx", "sx"], n))
    frame = pd.DataFrame({"a": a, "b": b, "d": rng.integers(0, 6, n), "x": rng.normal(size=n) + (a == "p"),
                          "y": rng.uniform(size=n)})
    frame.loc[::17, "x"] = np.nan
    frame.loc[::23, "a"] = None
    fast = StatRuleMgr.learn_constraints(frame, ["a", "b", "d", "x", "y"], ["a", "b"])

    seen = []

    class PairByPair(TwoColCtrLearner):
        def _learn_constraints_helper(self, src_col, tgt_col, constraint, tqdm_bar):
            seen.append((src_col, tgt_col))
            super()._learn_constraints_helper(src_col, tgt_col, constraint, tqdm_bar)

    import service.core.constraints.learner as learner
    monkeypatch.setattr(learner, "TwoColCtrLearner", PairByPair)
    slow = StatRuleMgr.learn_constraints(frame, ["a", "b", "d", "x", "y"], ["a", "b"])
    assert len(seen) == 2 * 3 * 2 + 3  # sources a, b, d; targets x, y; three category pairs
    assert documents_without_ids(fast) == documents_without_ids(slow)
    names = [ct.name for ct in fast.two_column_constraints()]
    assert {ConstraintName.SEGMENT_BOUNDS, ConstraintName.SEGMENT_PROFILE, ConstraintName.PAIR_FREQUENCY} <= set(names)


# ---- one reading of the training columns for the whole run -------------------


def document_text(s):
    """The set's document as JSON text, ids left out: it tells -0.0 from 0.0."""
    return json.dumps(documents_without_ids(s))


def learned_alone(frame, features, categorical, dtypes):
    """The set the learner must give, with every record computed and every kind
    learned on its own (the kinds' own reading of the frame), in the learner's order."""
    from service.core.constraints.column import DataColumn

    s = StatRuleSet()
    for name in features:
        record = DataColumn(name, dtypes[name])
        record.compute_stats(frame)
        s.add_cl(record)
    cols = s.columns

    def learn(cls, *records):
        rule = cls()
        if len(records) == 1:
            rule.learn_constraints(records[0], frame)
        else:
            rule.learn_constraints(source_column=records[0], target_column=records[1], training_data=frame)
        s.add_ctr(rule)

    for record in cols.values():
        if record.dtype in (CAT, DISC):
            learn(frequency_profile.FrequencyProfile, record)
        elif not record.sparse:
            learn(value_profile.ValueProfile, record)
            learn(value_bounds.ValueBounds, record)
    targets = [n for n in features if cols[n].dtype is CONT and not cols[n].sparse]
    sources = list(categorical or []) + [n for n in features if cols[n].dtype is DISC]
    for cls in (segment_bounds.CategoricalValueBounds, segment_profile.CategoricalValueProfile):
        for src in sources:
            for tgt in targets:
                learn(cls, cols[src], cols[tgt])
    for i, src in enumerate(sources):
        for tgt in sources[i + 1:]:
            learn(pair_frequency.PairFrequency, cols[src], cols[tgt])
    return s


def reading_frame(n, seed, **targets):
    """A text source with a rare and a missing category, a discrete source, and the
    continuous `targets` (name -> function of the generator and n)."""
    r = np.random.default_rng(seed)
    city = r.choice(["a", "b", "c", "d", "rare"], n, p=[0.4, 0.3, 0.2, 0.095, 0.005]).astype(object)
    city[r.random(n) < 0.02] = None
    frame = pd.DataFrame({"city": city, "kids": r.choice([0, 1, 2, 3], n, p=[0.4, 0.3, 0.2, 0.1])})
    for name, make in targets.items():
        frame[name] = make(r, n)
    return frame


def with_missing(values, r, share=0.02):
    values = pd.Series(values)
    return values.mask(r.random(len(values)) < share)


READING_FRAMES = {
    # floats with missing values, sorted by radix (over 4096 values) and by comparison
    "floats": lambda: reading_frame(6000, 1, normal=lambda r, n: with_missing(r.normal(50, 5, n), r),
                                    uniform=lambda r, n: r.uniform(-1, 1, n),
                                    clusters=lambda r, n: r.choice([0.0, 40.0, 100.0], n) + r.normal(0, 1, n)),
    "floats-small": lambda: reading_frame(400, 2, normal=lambda r, n: with_missing(r.normal(0, 1, n), r),
                                          expo=lambda r, n: r.exponential(3.0, n)),
    # integers: counted when their range is narrow, radix-sorted when wide; nullable ones with NA
    "ints": lambda: reading_frame(6000, 3, narrow=lambda r, n: r.integers(0, 500, n),
                                  wide=lambda r, n: r.integers(-10**15, 10**15, n),
                                  nullable=lambda r, n: with_missing(r.integers(0, 10**6, n), r).astype("Int64")),
    "ints-small": lambda: reading_frame(400, 4, wide=lambda r, n: r.integers(-10**15, 10**15, n),
                                        narrow=lambda r, n: r.integers(-300, 300, n)),
    # both zeros, infinities, and element types the learner leaves to numpy
    # (a quartile and the lowest range bound are zeros; the sorts of numpy and of
    # each category may order -0.0 and 0.0 either way)
    "zeros": lambda: reading_frame(5000, 5, zeros=lambda r, n: r.choice([-0.0, -0.0, 0.0, 1.0, 2.0, 3.5], n)
                                   * r.integers(1, 40, n),
                                   negzero=lambda r, n: np.where(r.random(n) < 0.2, -0.0, r.uniform(0, 1, n))),
    "zeros-small": lambda: reading_frame(300, 11, zeros=lambda r, n: r.choice([-0.0, -0.0, 0.0, 1.0, 2.5], n)
                                         * r.integers(1, 40, n)),
    "inf": lambda: reading_frame(3000, 7, inf=lambda r, n: np.where(r.random(n) < 0.01, np.inf, r.normal(0, 1, n))),
    "narrow-types": lambda: reading_frame(3000, 8, f32=lambda r, n: r.normal(0, 1, n).astype(np.float32),
                                          u16=lambda r, n: r.integers(0, 60000, n).astype(np.uint16),
                                          i32=lambda r, n: r.integers(-10**6, 10**6, n).astype(np.int32),
                                          nf=lambda r, n: with_missing(r.normal(0, 1, n), r).astype("Float64")),
}


@pytest.mark.parametrize("make", list(READING_FRAMES.values()), ids=list(READING_FRAMES))
def test_learning_run_learns_what_records_and_kinds_learn_alone(make):
    """Typing, statistics and every constraint share one reading and one sort of each
    column; the set is the one each record and kind gives on its own."""
    frame = make()
    features = list(frame.columns)
    learned = StatRuleMgr.learn_constraints(frame, features, ["city"])
    alone = learned_alone(frame, features, ["city"], {n: c.dtype for n, c in learned.columns.items()})
    assert document_text(learned) == document_text(alone)
    assert len(learned.two_column_constraints()) > 0
    for name, record in learned.columns.items():
        if record.dtype is not CONT:
            pd.testing.assert_series_equal(record.value_counts, alone.columns[name].value_counts)


def test_phases_run_one_by_one_learn_what_the_driver_learns():
    frame = READING_FRAMES["floats"]()
    features = list(frame.columns)
    driven = StatRuleMgr.learn_constraints(frame, features, ["city"])
    s = StatRuleSet()
    ColStatsComputer(s, frame, features, ["city"], False).compute_stats()
    SingleColCtrLearner(s, frame, features, ["city"], False).learn_constraints()
    TwoColCtrLearner(s, frame, features, ["city"], False).learn_constraints()
    assert document_text(s) == document_text(driven)


def test_learning_sees_no_warning_and_keeps_the_callers_filters():
    """Warnings are silenced around every call into SciPy, however few of them a
    native fit needs."""
    frame = READING_FRAMES["floats-small"]()
    expected = document_text(StatRuleMgr.learn_constraints(frame, list(frame.columns), ["city"]))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        filters = list(warnings.filters)
        learned = StatRuleMgr.learn_constraints(frame, list(frame.columns), ["city"])
        assert warnings.filters == filters
    assert document_text(learned) == expected
