"""What CategoricalValueBounds and CategoricalValueProfile share: the reading of stored
category keys, the test of payload targets, one record for all categories, the JSON round
trip of boolean categories, the learning failures and the refusal of a foreign self."""
import numpy as np
import pandas as pd
import pytest
from pair_frames import KEY_CASES, column, learn, run_check, stored
from payload_frames import json_round_trip

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind
from service.core.constraints.pair_frequency import PairFrequency
from service.core.constraints.segment_bounds import CategoricalValueBounds
from service.core.constraints.segment_profile import CategoricalValueProfile
from service.core.constraints.stat_rule import StatRule


def one_range(lo, hi):
    return [{"min": lo, "max": hi, "count": 1}]


def uniform_record(loc, scale):
    return {"name": "uniform", "parameters": {"loc": loc, "scale": scale}, "p-value": 0.5}


# Per kind: the class, its content key, an entry that takes the targets 0 to 10
# (buffered ranges [-0.5, 10.5], the uniform [0, 10]) and one that flags every target.
KINDS = {
    "bounds": (CategoricalValueBounds, "ranges", one_range(0.0, 10.0), []),
    "profile": (CategoricalValueProfile, "distribution", uniform_record(0.0, 10.0), uniform_record(1e9, 1.0)),
}


@pytest.fixture(params=list(KINDS))
def kind(request):
    return KINDS[request.param]


def stored_map(kind, category_map):
    cls, key, _, _ = kind
    return stored(cls, "k-1", **{key: category_map})


@pytest.mark.parametrize("key, values, selected", KEY_CASES)
def test_stored_keys_select_rows_by_the_payload_type(kind, key, values, selected):
    _, marks = run_check(stored_map(kind, {key: kind[3]}), [(v, 1.0) for v in values])
    assert marks == [int(i in selected) for i in range(len(values))]


@pytest.mark.parametrize(
    "targets, outcome",
    [
        ([5, 50], [0, 1]),                 # ints where floats were learned
        ([True, False], [0, 0]),           # booleans compare as 1 and 0
        ([5.0, None, np.nan], [0, 0, 0]),  # missing targets are not tested
        ([5, "x"], TypeError),             # text in the numeric column
        ([5, [1]], TypeError),
    ],
)
def test_payload_targets_of_another_type(kind, targets, outcome):
    rule = stored_map(kind, {"a": kind[2]})
    rows = [("a", v) for v in targets]
    if isinstance(outcome, list):
        assert run_check(rule, rows)[1] == outcome
    else:
        with pytest.raises(outcome):
            run_check(rule, rows)


def test_violations_in_several_categories_give_one_record(kind):
    rule = stored_map(kind, {"a": kind[2], "b": kind[2]})
    violations, marks = run_check(rule, [("a", 50), ("b", 50), ("b", 5)])
    assert marks == [1, 1, 0] and list(violations) == ["k-1"]


@pytest.mark.parametrize(
    "sources",
    [
        [True, False, True, False],
        [True, False, None, False],  # a missing value leaves a column of objects
    ],
)
def test_boolean_categories_match_after_the_json_round_trip(kind, sources):
    # True: targets 0 to 59, False: 100 to 139 (each a uniform fit).
    cls = kind[0]
    frame = pd.DataFrame({"s": [True] * 60 + [False] * 40,
                          "t": [float(v) for v in range(60)] + [float(v) for v in range(100, 140)]})
    rule = learn(cls, frame)
    assert set(rule.content[kind[1]]) == {True, False}
    back = json_round_trip(rule, cls)
    assert set(back.content[kind[1]]) == {"true", "false"}
    rows = list(zip(sources, [30.0, 30.0, 30.0, 120.0]))
    assert run_check(back, rows)[1] == run_check(rule, rows)[1] == [0, 1, 0, 0]


def test_learning_failures(kind):
    cls = kind[0]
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
