"""Fuzz the constraint-set document reader: StatRuleSet().from_json on mutated and
arbitrary JSON-like documents, then to_json, then a check of a small payload.

The reader validates nothing itself; every failure comes from a lookup or a
conversion of the records and kinds it builds, so the promised failures are the
interpreter's lookup and type errors (KeyError, TypeError, IndexError,
AttributeError), ValueError (enumeration lookup, frame construction), OverflowError
from numpy arithmetic on integers beyond 64 bits, and the generic Exception of an
unknown distribution name met during the check.
"""
import json

import atheris

with atheris.instrument_imports():
    import _common as c

import importlib  # noqa: E402

from service.core.constraints.constants import ConstraintName  # noqa: E402

KIND_MODULES = {
    ConstraintName.VALUE_BOUNDS.value: ("value_bounds", "ValueBounds"),
    ConstraintName.VALUE_PROFILE.value: ("value_profile", "ValueProfile"),
    ConstraintName.FREQUENCY_PROFILE.value: ("frequency_profile", "FrequencyProfile"),
    ConstraintName.PAIR_FREQUENCY.value: ("pair_frequency", "PairFrequency"),
    ConstraintName.SEGMENT_BOUNDS.value: ("segment_bounds", "CategoricalValueBounds"),
    ConstraintName.SEGMENT_PROFILE.value: ("segment_profile", "CategoricalValueProfile"),
}


def _kind(name):
    module, cls = KIND_MODULES[name]
    try:
        return getattr(importlib.import_module(f"service.core.constraints.{module}"), cls, None)
    except ImportError:
        return None


KINDS = {name: k for name in KIND_MODULES if (k := _kind(name)) is not None}
try:
    from service.core.constraints.entity import StatRuleSet
except ImportError:
    StatRuleSet = None
if StatRuleSet is not None and not hasattr(StatRuleSet, "from_json"):
    StatRuleSet = None
if StatRuleSet is None and not KINDS:
    c.skip("neither StatRuleSet nor any constraint kind is built yet")

try:
    from service.core.constraints.manager import StatRuleMgr
except ImportError:
    StatRuleMgr = None
if StatRuleMgr is not None and not hasattr(StatRuleMgr, "check_violations"):
    StatRuleMgr = None

LOOKUP = (KeyError, TypeError, IndexError, AttributeError, ValueError)
READ_ALLOWED = LOOKUP
WRITE_ALLOWED = LOOKUP
CHECK_ALLOWED = LOOKUP + (OverflowError, Exception)

BASE = c.base_document()
OUT = c.Outcomes("document")


def _names(set_):
    """Text column names the constraints of the set refer to."""
    return _names_of(list(set_.constraints.values()))


def _names_of(constraints):
    names = []
    for ct in constraints:
        for attr in ("columns", "source_column", "target_column", "src_col_name", "trgt_col_name"):
            v = getattr(ct, attr, None)
            items = v if isinstance(v, list) else [v]
            for n in items:
                if isinstance(n, str) and n not in names:
                    names.append(n)
    return names


def check_entry(gen):
    """Until the set lands: one constraint entry through its kind alone."""
    import pandas as pd

    entries = [e for e in BASE["constraints"] if e["name"] in KINDS]
    entry = c.mutate(gen, gen.pick(entries), 5, c.DOC_STRS)
    ct = KINDS[entries[0]["name"] if not gen.left() else gen.pick(entries)["name"]]()
    c.show("kind", type(ct).__name__)
    c.show("entry", entry)
    if not c.call(OUT, "kind.from_json", READ_ALLOWED, ct.from_json, entry)[0]:
        return
    ok, written = c.call(OUT, "kind.to_json", WRITE_ALLOWED, ct.to_json)
    if ok:
        c.check(type(written) is dict and list(written) == ["name", "id", "kind", "columns", "content"],
                f"constraint JSON keys {list(written)[:6]}")
    payload = c.payload_for(gen, _names_of([ct]))
    c.show("payload", payload)
    frame = pd.DataFrame(payload["values"], columns=payload["fields"])
    result = pd.DataFrame(0, index=frame.index, columns=[ct.id] if isinstance(ct.id, str) else ["id"], dtype="int64")
    result["scoring_id"] = frame["scoring_id"]
    with c.quiet():
        c.call(OUT, "kind.check", CHECK_ALLOWED, ct.check_violations, frame, result)


@atheris.instrument_func
def test_one_input(data):
    gen = c.Gen(data)
    if StatRuleSet is None:
        check_entry(gen)
        return
    if gen.coin(10):
        doc = gen.json(4, c.DOC_STRS)
    else:
        doc = c.mutate(gen, BASE, 5, c.DOC_STRS)

    c.show("document", doc)
    s = StatRuleSet()
    c.call(OUT, "from_json", READ_ALLOWED, s.from_json, doc)

    ok, written = c.call(OUT, "to_json", WRITE_ALLOWED, s.to_json)
    if ok:
        c.check(type(written) is dict and list(written) == ["version", "columns", "constraints"],
                f"to_json gave {type(written).__name__} with keys {list(written)[:5]}")
        c.check(len(written["constraints"]) == len(s.constraints), "to_json lost constraints")
        # A document read from JSON values writes back JSON values.
        try:
            json.dumps(written)
        except (TypeError, ValueError) as exc:
            raise c.Finding(f"to_json wrote a value JSON cannot hold: {exc}") from exc

    payload = c.payload_for(gen, _names(s))
    c.show("payload", payload)
    if StatRuleMgr is not None:
        with c.quiet():
            ok, res = c.call(OUT, "check", CHECK_ALLOWED, StatRuleMgr.check_violations, s, payload)
        if ok:
            violations, rows = res
            c.check(isinstance(violations, dict), "violations is not a map")
            c.check(set(violations) <= set(s.constraints), "violation under an unknown id")
            c.check(list(rows.columns)[-1:] == ["scoring_id"], "results frame lost scoring_id")
    else:
        import pandas as pd

        frame = pd.DataFrame(payload["values"], columns=payload["fields"])
        result = pd.DataFrame(0, index=frame.index, columns=list(s.constraints), dtype="int64")
        result["scoring_id"] = frame["scoring_id"]
        for ct in list(s.constraints.values()):
            with c.quiet():
                c.call(OUT, "check", CHECK_ALLOWED, ct.check_violations, frame, result)


if __name__ == "__main__":
    c.setup_and_fuzz(test_one_input)
