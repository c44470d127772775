"""Payload and results frames built the way the payload check builds them."""
import json

import numpy as np
import pandas as pd

from service.core.constraints.constants import ConstraintKind


def run_rows(rule, rows, columns, scoring_ids=None):
    """Check payload rows (one value per name of `columns`); return (violations, marks of the rule's column).

    The payload frame infers element types from the rows, as the payload check
    does; the results frame holds the rule's column of zeros and "scoring_id".
    Also asserts that the check leaves the payload unchanged.
    """
    ids = list(range(len(rows))) if scoring_ids is None else list(scoring_ids)
    payload = pd.DataFrame([list(r) + [i] for r, i in zip(rows, ids)], columns=[*columns, "scoring_id"])
    results = pd.DataFrame(np.zeros((len(payload), 1), dtype=np.int64), columns=[rule.id])
    results["scoring_id"] = payload["scoring_id"]
    before = payload.copy()
    violations = rule.check_violations(payload, results)
    pd.testing.assert_frame_equal(payload, before)
    return violations, results[rule.id].tolist()


def run_check(rule, values, scoring_ids=None, column="x"):
    """Check a one-column payload; return (violations, marks of the rule's column)."""
    return run_rows(rule, [[v] for v in values], [column], scoring_ids)


def json_round_trip(rule, cls):
    """A new `cls` read from `rule`'s constraint JSON after json.dumps/json.loads."""
    back = cls()
    back.from_json(json.loads(json.dumps(rule.to_json())))
    return back


def stored_rule(cls, content, column="x"):
    """A new single-column `cls` read from a constraint JSON with `content` on `column`."""
    rule = cls()
    rule.from_json({"name": rule.name.value, "id": f"{cls.__name__}-1", "kind": ConstraintKind.SINGLE_COLUMN.value,
                    "columns": [column], "content": content})
    return rule


def assert_rows_check(rule, rows, columns, marks, code, message, scoring_ids=None):
    """Check `rows`: the marks must be `marks`, and the result the rule's record for `code`
    (parameters and columns both `columns`) when a row is marked, else {}."""
    violations, got = run_rows(rule, rows, columns, scoring_ids)
    assert got == marks
    if any(marks):
        assert violations == {rule.id: {"name": rule.name.value, "code": code, "parameters": list(columns),
                                        "columns": list(columns), "message": message}}
    else:
        assert violations == {}


def assert_check(rule, values, marks, code, message):
    """assert_rows_check on a one-column payload of `values` in the column "x"."""
    assert_rows_check(rule, [[v] for v in values], ["x"], marks, code, message)
