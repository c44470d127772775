import pytest

from service.core.constraints.constants import ConstraintKind, ConstraintName
from service.core.constraints.entity import StatRuleSet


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
