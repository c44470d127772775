"""Fixtures shared by the tests of the three column-pair kinds."""
import json

import numpy as np
import pandas as pd

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType


def column(frame, name, dtype=ColumnType.CATEGORICAL):
    """The DataColumn record of `name`, filled from `frame` as the learners fill it."""
    record = DataColumn(name, dtype)
    record.compute_stats(frame)
    return record


def learn(cls, frame, source="s", target="t", target_type=ColumnType.NUMERIC_CONTINUOUS):
    """A new `cls` learned on the pair (source, target), arguments by keyword."""
    rule = cls()
    rule.learn_constraints(source_column=column(frame, source),
                           target_column=column(frame, target, target_type),
                           training_data=frame)
    return rule


def run_check(rule, rows, columns=("s", "t"), scoring_ids=None):
    """Check payload rows (one value per column); return (violations, marks of the rule's column).

    The payload frame infers element types from the rows, as the payload check
    does. Also asserts that the check leaves the payload unchanged.
    """
    ids = list(range(len(rows))) if scoring_ids is None else list(scoring_ids)
    payload = pd.DataFrame([list(r) + [i] for r, i in zip(rows, ids)], columns=[*columns, "scoring_id"])
    results = pd.DataFrame(np.zeros((len(payload), 1), dtype=np.int64), columns=[rule.id])
    results["scoring_id"] = payload["scoring_id"]
    before = payload.copy()
    violations = rule.check_violations(payload, results)
    pd.testing.assert_frame_equal(payload, before)
    return violations, results[rule.id].tolist()


def round_trip(rule, cls):
    """A new `cls` read from `rule`'s constraint JSON after json.dumps/json.loads."""
    back = cls()
    back.from_json(json.loads(json.dumps(rule.to_json())))
    return back


# Stored category keys against payload source columns of each element type:
# (stored key, payload source values, rows the key selects). Both categorical
# value kinds read keys the same way.
KEY_CASES = [
    # Text keys as a document holds them, converted by the payload column's type.
    ("3", [3, 4], [0]),
    ("3", [3.0, 3.5], [0]),
    ("2.5", [2.5, 3.0], [0]),
    ("3", ["3", "4"], [0]),
    ("3", [3, "3", 3.0], [1]),        # mixed objects: the key as stored
    ("true", [True, False], []),       # booleans: the key as stored
    # Keys that do not read as a number of the column's type compare by numeric value.
    ("1.0", [1, 2], [0]),
    ("1e1", [10, 1], [0]),
    ("2.5", [2, 3], []),
    ("a", [1, 2], []),
    ("a", [1.5, 2.5], []),
    ("nan", [1.0, 2.0], []),
    ("inf", [float("inf"), 1.0], [0]),
    # Number keys, as learning leaves them, are converted numerically.
    (3, [3.0, 4.0], [0]),
    (3, ["3", 3], [1]),
    (2.7, [2, 3], [0]),                # a fraction is cut off toward zero
    (True, [1, 2], [0]),
    (float("nan"), [1, 2], []),
    (float("inf"), [1, 2], []),
]
