"""What CategoricalValueBounds and CategoricalValueProfile share: a new constraint, the
reading of stored category keys, the test of payload targets, one record for all
categories, a failing category record, nothing learned, the JSON round trip (boolean
categories included), the learning failures and the refusal of a foreign self."""
import re
from typing import NamedTuple

import numpy as np
import pandas as pd
import pytest
from pair_frames import KEY_CASES, column, learn, run_check, stored
from payload_frames import json_round_trip

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.pair_frequency import PairFrequency
from service.core.constraints.segment_bounds import CategoricalValueBounds
from service.core.constraints.segment_profile import CategoricalValueProfile
from service.core.constraints.stat_rule import StatRule


def one_range(lo, hi):
    return [{"min": lo, "max": hi, "count": 1}]


def uniform_record(loc, scale):
    return {"name": "uniform", "parameters": {"loc": loc, "scale": scale}, "p-value": 0.5}


class Kind(NamedTuple):
    cls: type
    name: ConstraintName
    key: str  # the content key of the per-category records
    taking: object  # a record that takes the targets 0 to 10 (buffered ranges [-0.5, 10.5], the uniform [0, 10])
    flagging: object  # a record that flags every target
    faulty: object  # a record whose check fails ...
    failure: tuple  # ... with this exception and message


KINDS = {
    "bounds": Kind(CategoricalValueBounds, ConstraintName.SEGMENT_BOUNDS, "ranges", one_range(0.0, 10.0), [],
                   [{"max": 1}], (KeyError, "'min'")),
    "profile": Kind(CategoricalValueProfile, ConstraintName.SEGMENT_PROFILE, "distribution",
                    uniform_record(0.0, 10.0), uniform_record(1e9, 1.0), {"name": "gamma"},
                    (Exception, "Unknown distribution gamma encountered")),
}


@pytest.fixture(params=list(KINDS))
def kind(request):
    return KINDS[request.param]


def stored_map(kind, category_map):
    return stored(kind.cls, "k-1", **{kind.key: category_map})


def test_new_constraint(kind):
    rule = kind.cls()
    assert isinstance(rule, StatRule)
    assert rule.name is kind.name and rule.kind is ConstraintKind.TWO_COLUMN
    assert (rule.source_column, rule.target_column) == (None, None)
    assert (rule.columns, rule.content, rule.constraint_learned) == ([], {}, False)
    rule.extra = 1


@pytest.mark.parametrize("key, values, selected", KEY_CASES)
def test_stored_keys_select_rows_by_the_payload_type(kind, key, values, selected):
    _, marks = run_check(stored_map(kind, {key: kind.flagging}), [(v, 1.0) for v in values])
    assert marks == [int(i in selected) for i in range(len(values))]


@pytest.mark.parametrize(
    "targets, outcome",
    [
        ([5, 50], [0, 1]),                 # ints where floats were learned
        ([True, False], [0, 0]),           # booleans compare as 1 and 0
        ([5.0, None, np.nan], [0, 0, 0]),  # missing targets are not tested
        ([5, "x"], (TypeError, "'<' not supported between instances of 'str' and 'float'")),  # text
        ([5, [1]], (TypeError, "'<' not supported between instances of 'list' and 'float'")),
    ],
)
def test_payload_targets_of_another_type(kind, targets, outcome):
    rule = stored_map(kind, {"a": kind.taking})
    rows = [("a", v) for v in targets]
    if isinstance(outcome, list):
        assert run_check(rule, rows)[1] == outcome
    else:
        error, message = outcome
        with pytest.raises(error, match=re.escape(message)):
            run_check(rule, rows)


def test_violations_in_several_categories_give_one_record(kind):
    rule = stored_map(kind, {"a": kind.taking, "b": kind.taking})
    violations, marks = run_check(rule, [("a", 50), ("b", 50), ("b", 5)])
    assert marks == [1, 1, 0] and list(violations) == ["k-1"]


def test_a_failing_category_keeps_the_marks_of_earlier_categories(kind):
    rule = stored_map(kind, {"a": kind.taking, "b": kind.faulty, "c": kind.taking})
    payload = pd.DataFrame({"s": ["a", "b", "c"], "t": [50.0, 50.0, 50.0], "scoring_id": [1, 2, 3]})
    results = pd.DataFrame({"k-1": [0, 0, 0], "scoring_id": [1, 2, 3]})
    error, message = kind.failure
    with pytest.raises(error, match=re.escape(message)) as info:
        rule.check_violations(payload, results)
    assert info.type is error
    assert results["k-1"].tolist() == [1, 0, 0]


def test_nothing_learned(kind):
    # Every category holds under 2% of the rows, or only null targets.
    frame = pd.DataFrame({"s": [f"c{i}" for i in range(60)] + ["k"] * 2, "t": [1.0] * 60 + [None] * 2})
    rule = learn(kind.cls, frame)
    assert not rule.constraint_learned
    assert rule.content == {"source_column": "s", "target_column": "t", kind.key: {}}
    assert rule.columns == ["s", "t"]


@pytest.mark.parametrize(
    "sources, keys",
    [([3] * 60 + [1.5] * 40, ["3.0", "1.5"]), ([3] * 60 + [4] * 40, ["3", "4"])],
    ids=["float categories", "integer categories"],
)
def test_json_round_trip(kind, sources, keys):
    # targets 0 to 59 for the first category, 0 to 39 for the second
    frame = pd.DataFrame({"s": sources, "t": list(range(60)) + list(range(40))})
    rule = learn(kind.cls, frame)
    assert list(rule.content[kind.key]) == [sources[0], sources[-1]]
    doc = rule.to_json()
    assert list(doc) == ["name", "id", "kind", "columns", "content"]
    assert (doc["name"], doc["kind"], doc["columns"]) == (kind.name.value, ConstraintKind.TWO_COLUMN.value, ["s", "t"])
    back = json_round_trip(rule, kind.cls)
    assert (back.id, back.source_column, back.target_column) == (rule.id, "s", "t") and back.constraint_learned
    assert list(back.content[kind.key]) == keys
    rows = [(sources[0], 70), (sources[-1], 70), (sources[0], 10), (sources[-1], 10)]
    assert run_check(back, rows)[1] == run_check(rule, rows)[1] == [1, 1, 0, 0]


def test_to_json_writes_columns_from_the_name_fields(kind):
    rule = stored_map(kind, {})
    rule.columns = ["other"]
    assert rule.to_json()["columns"] == ["s", "t"]


@pytest.mark.parametrize(
    "sources",
    [
        [True, False, True, False],
        [True, False, None, False],  # a missing value leaves a column of objects
    ],
)
def test_boolean_categories_match_after_the_json_round_trip(kind, sources):
    # True: targets 0 to 59, False: 100 to 139 (each a uniform fit).
    cls = kind.cls
    frame = pd.DataFrame({"s": [True] * 60 + [False] * 40,
                          "t": [float(v) for v in range(60)] + [float(v) for v in range(100, 140)]})
    rule = learn(cls, frame)
    assert set(rule.content[kind.key]) == {True, False}
    back = json_round_trip(rule, cls)
    assert set(back.content[kind.key]) == {"true", "false"}
    rows = list(zip(sources, [30.0, 30.0, 30.0, 120.0]))
    assert run_check(back, rows)[1] == run_check(rule, rows)[1] == [0, 1, 0, 0]


def test_learning_failures(kind):
    cls = kind.cls
    frame = pd.DataFrame({"s": ["a"] * 10, "t": np.arange(10.0)})
    rule = cls()
    with pytest.raises(AttributeError, match="value_counts"):
        rule.learn_constraints(source_column=DataColumn("s", ColumnType.CATEGORICAL),
                               target_column=column(frame, "t", ColumnType.NUMERIC_CONTINUOUS),
                               training_data=frame)
    assert rule.content == {"source_column": "s", "target_column": "t"} and rule.columns == ["s", "t"]
    # The source name is set before the target record is read.
    rule = cls()
    with pytest.raises(AttributeError, match="name"):
        rule.learn_constraints(source_column=column(frame, "s"), target_column=None, training_data=frame)
    assert (rule.source_column, rule.target_column, rule.columns) == ("s", None, [])
    with pytest.raises(KeyError, match="t"):
        cls().learn_constraints(source_column=column(frame, "s"),
                                target_column=DataColumn("t", ColumnType.NUMERIC_CONTINUOUS),
                                training_data=frame[["s"]])


PAYLOAD = pd.DataFrame({"s": ["a"], "t": [1.0], "scoring_id": [1]})
JSON = {"kind": ConstraintKind.TWO_COLUMN.value, "content": {}}
KWARGS = {"source_column": None, "target_column": None, "training_data": None}


@pytest.mark.parametrize(
    "call",
    [
        lambda: PairFrequency._check_violations(StatRule(), PAYLOAD, None),
        lambda: PairFrequency.from_json(CategoricalValueBounds(), JSON),
        lambda: PairFrequency.learn_constraints(CategoricalValueProfile(), **KWARGS),
        lambda: CategoricalValueBounds._check_violations(PairFrequency(), PAYLOAD, None),
        lambda: CategoricalValueBounds.from_json(CategoricalValueProfile(), JSON),
        lambda: CategoricalValueBounds.learn_constraints(object(), **KWARGS),
        lambda: CategoricalValueProfile._check_violations(5, PAYLOAD, None),
        lambda: CategoricalValueProfile.from_json(StatRule(), JSON),
        lambda: CategoricalValueProfile.learn_constraints(PairFrequency(), **KWARGS),
    ],
)
def test_methods_called_on_an_object_of_another_class_raise_type_error(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call()
