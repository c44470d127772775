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
import math
import sys

import atheris

with atheris.instrument_imports():
    import _common as c

c.require("service.core.constraints.entity", "StatRuleSet")
from service.core.constraints.entity import StatRuleSet  # noqa: E402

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
    names = []
    for ct in list(set_.constraints.values()):
        for attr in ("columns", "source_column", "target_column", "src_col_name", "trgt_col_name"):
            v = getattr(ct, attr, None)
            items = v if isinstance(v, list) else [v]
            for n in items:
                if isinstance(n, str) and n not in names:
                    names.append(n)
    return names


@atheris.instrument_func
def test_one_input(data):
    gen = c.Gen(data)
    if gen.coin(10):
        doc = gen.json(4, c.DOC_STRS)
    else:
        doc = c.mutate(gen, BASE, 5, c.DOC_STRS)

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
