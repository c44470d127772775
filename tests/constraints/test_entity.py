import json
import re

import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName
from service.core.constraints.entity import StatRuleSet
from service.core.constraints.frequency_profile import FrequencyProfile
from service.core.constraints.pair_frequency import PairFrequency
from service.core.constraints.segment_bounds import CategoricalValueBounds
from service.core.constraints.segment_profile import CategoricalValueProfile
from service.core.constraints.value_bounds import ValueBounds
from service.core.constraints.value_profile import ValueProfile


class Record:
    """A stand-in column record: the set reads only `name` and `to_json`."""

    def __init__(self, name, tag=None):
        self.name, self.tag = name, tag

    def to_json(self):
        return {"name": self.name, "tag": self.tag}


class Rule:
    """A stand-in constraint: the set reads `id`, `kind`, `constraint_learned`, `to_json`."""

    def __init__(self, id, kind=ConstraintKind.SINGLE_COLUMN, learned=True):
        self.id, self.kind, self.constraint_learned = id, kind, learned

    def to_json(self):
        return {"id": self.id}


def test_new_set_document_and_filters():
    s = StatRuleSet()
    assert s.to_json() == {"version": "0.03", "columns": [], "constraints": []}
    assert list(s.to_json()) == ["version", "columns", "constraints"]
    assert s.single_column_constraints() == [] and s.two_column_constraints() == []
    assert s.columns == {} and s.constraints == {}


def test_filters_keep_set_order_and_test_identity():
    s = StatRuleSet()
    p, q, r = Rule("p"), Rule("q", ConstraintKind.TWO_COLUMN), Rule("r")
    odd = Rule("v", ConstraintKind.SINGLE_COLUMN.value)  # the value is not the member
    for ct in (p, q, r, odd):
        s.add_ctr(ct)
    assert s.single_column_constraints() == [p, r]
    assert s.two_column_constraints() == [q]
    assert [c["id"] for c in s.to_json()["constraints"]] == ["p", "q", "r", "v"]
    assert s.single_column_constraints() is not s.single_column_constraints()


def test_add_ctr_drops_unlearned_and_replaces_in_place():
    s = StatRuleSet()
    s.add_ctr(Rule("a"))
    s.add_ctr(Rule("b", learned=False))
    s.add_ctr(Rule("c"))
    newer = Rule("a")
    s.add_ctr(newer)
    assert list(s.constraints) == ["a", "c"] and s.constraints["a"] is newer


def test_add_cl_replaces_in_place_and_del_moves_to_end():
    s = StatRuleSet()
    s.add_cl(Record("x", 1))
    s.add_cl(Record("y"))
    s.add_cl(Record("x", 2))
    assert s.to_json()["columns"] == [{"name": "x", "tag": 2}, {"name": "y", "tag": None}]
    s.del_cl("x")
    s.add_cl(Record("x", 3))
    assert list(s.columns) == ["y", "x"]


@pytest.mark.parametrize("op", ["del_cl", "del_ctr"])
def test_delete_absent_key(op):
    s = StatRuleSet()
    s.add_cl(Record("x"))
    s.add_ctr(Rule("x"))
    with pytest.raises(KeyError, match="nope"):
        getattr(s, op)("nope")
    assert list(s.columns) == ["x"] and list(s.constraints) == ["x"]


def test_to_json_fails_whole_on_a_record_failure():
    class Broken(Rule):
        def to_json(self):
            raise RuntimeError("boom")

    s = StatRuleSet()
    s.add_ctr(Broken("a"))
    with pytest.raises(RuntimeError, match="boom"):
        s.to_json()


# ---- the document reader -------------------------------------------------------

SINGLE, TWO = ConstraintKind.SINGLE_COLUMN.value, ConstraintKind.TWO_COLUMN.value
CONT = ColumnType.NUMERIC_CONTINUOUS.value
PAIR_CONTENT = {"source_column": "c", "target_column": "x"}
ENTRIES = [
    (ValueProfile, ConstraintName.VALUE_PROFILE, SINGLE, {"distribution": {"name": "norm"}}),
    (ValueBounds, ConstraintName.VALUE_BOUNDS, SINGLE, {"ranges": []}),
    (FrequencyProfile, ConstraintName.FREQUENCY_PROFILE, SINGLE, {"frequency_distribution": {"a": 1}}),
    (PairFrequency, ConstraintName.PAIR_FREQUENCY, TWO, {**PAIR_CONTENT, "rare_combinations": []}),
    (CategoricalValueProfile, ConstraintName.SEGMENT_PROFILE, TWO, {**PAIR_CONTENT, "distribution": {}}),
    (CategoricalValueBounds, ConstraintName.SEGMENT_BOUNDS, TWO, {**PAIR_CONTENT, "ranges": {}}),
]


def column_entry(name, **extra):
    return {"name": name, "dtype": CONT, "count": 3, "sparse": False, "min": 1.0, "max": 2.0, "mean": 1.5,
            "std": 0.5, "percentiles": [1.0, 1.5, 2.0], "count_actual": 3, **extra}


def entry(i, name=ConstraintName.VALUE_BOUNDS, kind=SINGLE, content=None, **extra):
    return {"name": name.value, "id": f"id{i}", "kind": kind, "columns": ["x"],
            "content": {"ranges": []} if content is None else content, **extra}


DOC = {
    "version": "0.03",
    "columns": [column_entry("x"), {"name": "c", "dtype": ColumnType.CATEGORICAL.value, "count": 3,
                                     "sparse": False}],
    "constraints": [entry(i, name, kind, content) for i, (_, name, kind, content) in enumerate(ENTRIES)],
}


def test_reader_builds_every_kind_in_document_order():
    s = StatRuleSet()
    s.from_json(json.loads(json.dumps(DOC)))
    assert [type(ct) for ct in s.constraints.values()] == [cls for cls, *_ in ENTRIES]
    assert [ct.name for ct in s.constraints.values()] == [name for _, name, *_ in ENTRIES]
    assert list(s.constraints) == [f"id{i}" for i in range(6)]
    assert all(ct.constraint_learned for ct in s.constraints.values())
    assert isinstance(s.columns["x"], DataColumn) and s.columns["x"].dtype is ColumnType.NUMERIC_CONTINUOUS
    assert s.to_json()["columns"] == DOC["columns"]
    assert [c["id"] for c in s.to_json()["constraints"]] == list(s.constraints)
    assert s.two_column_constraints() == list(s.constraints.values())[3:]


def test_reader_of_an_empty_object():
    s = StatRuleSet()
    s.from_json({})
    assert s.version is None
    assert s.to_json() == {"version": None, "columns": [], "constraints": []}


def test_reader_merges_and_collapses_shared_keys():
    s = StatRuleSet()
    s.from_json({"version": 7, "columns": [column_entry("x", count=1), column_entry("y"), column_entry("x", count=2)],
                 "constraints": [entry(1), entry(2), entry(1, content={"ranges": [{"min": 0, "max": 1, "count": 1}]})]})
    assert s.version == 7 and list(s.columns) == ["x", "y"] and s.columns["x"].count == 2
    assert list(s.constraints) == ["id1", "id2"] and s.constraints["id1"].content["ranges"][0]["max"] == 1
    first = dict(s.constraints)
    s.from_json({"columns": [column_entry("z"), column_entry("x")], "constraints": [entry(2), entry(3)]})
    assert s.version is None
    assert list(s.columns) == ["x", "y", "z"] and list(s.constraints) == ["id1", "id2", "id3"]
    assert s.constraints["id1"] is first["id1"] and s.constraints["id2"] is not first["id2"]


def test_reader_keeps_kind_and_null_keys_as_stored():
    s = StatRuleSet()
    no_id = {k: v for k, v in entry(0).items() if k != "id"}
    s.from_json({"columns": [{k: v for k, v in column_entry("x").items() if k != "name"}],
                 "constraints": [entry(1, kind=TWO), no_id, dict(no_id, content={"ranges": [1]})]})
    assert list(s.columns) == [None] and s.columns[None].name is None
    assert type(s.constraints["id1"]) is ValueBounds and s.two_column_constraints() == [s.constraints["id1"]]
    assert list(s.constraints) == ["id1", None] and s.constraints[None].content == {"ranges": [1]}


@pytest.mark.parametrize(
    "doc, exc, match, kept_columns, kept_constraints",
    [
        ([], AttributeError, "get", [], []),
        ({"columns": None}, TypeError, "not iterable", [], []),
        ({"columns": [column_entry("x")], "constraints": None}, TypeError, "not iterable", ["x"], []),
        ({"columns": [column_entry("x"), {"name": "y"}]}, ValueError, "None is not a valid ColumnType", ["x"], []),
        ({"columns": [column_entry("x"), dict(column_entry("y"), dtype="bogus")]}, ValueError, "'bogus'", ["x"], []),
        ({"columns": [column_entry(3)]}, TypeError,
         "Argument 'name' has incorrect type (expected str, got int)", [], []),
        ({"columns": ["x"]}, AttributeError, "get", [], []),
        ({"columns": [column_entry("x")], "constraints": [entry(1), dict(entry(2), name="nope"), entry(3)]},
         ValueError, "'nope' is not a valid ConstraintName", ["x"], ["id1"]),
        ({"constraints": [entry(1), {k: v for k, v in entry(2).items() if k != "name"}]},
         ValueError, "None is not a valid ConstraintName", [], ["id1"]),
        ({"constraints": [entry(1), dict(entry(2), kind="sideways")]}, ValueError, "'sideways'", [], ["id1"]),
        ({"constraints": [entry(1), {k: v for k, v in entry(2, ConstraintName.SEGMENT_BOUNDS, TWO).items()
                                      if k != "content"}]}, AttributeError, "get", [], ["id1"]),
    ],
)
def test_reader_failures_keep_what_was_read(doc, exc, match, kept_columns, kept_constraints):
    s = StatRuleSet()
    s.version = "before"
    with pytest.raises(exc, match=re.escape(match)):
        s.from_json(doc)
    assert list(s.columns) == kept_columns and list(s.constraints) == kept_constraints
    assert s.version == ("before" if isinstance(doc, list) else doc.get("version"))
