"""Fixtures shared by the tests of the three column-pair kinds."""
from payload_frames import assert_rows_check, run_rows

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintKind

PAIR = ("s", "t")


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


def stored(cls, rule_id, **content):
    """A new `cls` read from a constraint JSON on the pair ("s", "t") whose content adds `content`
    to the two column names."""
    rule = cls()
    rule.from_json({"name": rule.name.value, "id": rule_id, "kind": ConstraintKind.TWO_COLUMN.value,
                    "columns": list(PAIR), "content": {"source_column": "s", "target_column": "t", **content}})
    return rule


def run_check(rule, rows, scoring_ids=None):
    """Check payload rows of (source, target) values; return (violations, marks of the rule's column)."""
    return run_rows(rule, rows, PAIR, scoring_ids)


def assert_pair_check(rule, rows, marks, code, message, scoring_ids=None):
    """The marks of `rows` must be `marks`, and the result the rule's record for `code` on
    ("s", "t") when a row is marked, else {}."""
    assert_rows_check(rule, rows, PAIR, marks, code, message, scoring_ids)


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
    # json.dumps writes the categories True and False as "true" and "false":
    # a column of booleans (objects once a value is missing) reads them back.
    ("true", [True, False], [0]),
    ("false", [True, None, False], [2]),
    ("True", [True, False], []),
    ("true", ["true", True], [0]),     # text and booleans: the key as stored
    ("true", ["true", "false"], [0]),
    # Keys that do not read as a number of the column's type compare by numeric value.
    ("1.0", [1, 2], [0]),
    ("1e1", [10, 1], [0]),
    ("2.5", [2, 3], []),
    ("a", [1, 2], []),
    ("a", [1.5, 2.5], []),
    ("nan", [1.0, 2.0], []),
    ("inf", [float("inf"), 1.0], [0]),
    ("Infinity", [float("inf"), 1.0], [0]),
    # Number keys, as learning leaves them, are converted numerically.
    (3, [3.0, 4.0], [0]),
    (3, ["3", 3], [1]),
    (2.7, [2, 3], [0]),                # a fraction is cut off toward zero
    (True, [1, 2], [0]),
    (True, [False, True], [1]),
    (float("nan"), [1, 2], []),
    (float("inf"), [1, 2], []),
]
