"""Payload and results frames built the way the payload check builds them."""
import json

import numpy as np
import pandas as pd

from service.core.constraints.constants import ConstraintKind


def checking_frames(payload, ids):
    """The frames that payload checking builds from a payload ({"fields", "values"}): the
    payload frame, whose element types pandas infers from the rows, and the results frame
    on its index, a column of zeros per constraint id in `ids`, then "scoring_id"."""
    payload_df = pd.DataFrame(payload["values"], columns=payload["fields"])
    results = pd.DataFrame(np.zeros((len(payload_df), len(ids)), dtype=np.int64), columns=ids,
                           index=payload_df.index)
    results["scoring_id"] = payload_df["scoring_id"]
    return payload_df, results


def run_rows(rule, rows, columns, scoring_ids=None):
    """Check payload rows (one value per name of `columns`); return (violations, marks of the rule's column).

    Also asserts that the check leaves the payload unchanged.
    """
    ids = list(range(len(rows))) if scoring_ids is None else list(scoring_ids)
    values = [list(r) + [i] for r, i in zip(rows, ids)]
    payload, results = checking_frames({"fields": [*columns, "scoring_id"], "values": values}, [rule.id])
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
