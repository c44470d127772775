"""Fuzz payload checking: StatRuleMgr.check_violations on arbitrary payload maps
against a set learned from a small seeded frame (all six kinds).

Promised failures: the type error for a payload that is not exactly a map, key
errors for missing "values"/"fields"/"scoring_id"/columns, the frame library's
ValueError for ragged rows, and the comparison errors (TypeError) of values that
cannot be compared with the learned bounds. Every successful result must be a map
of violation records keyed by constraint ids and the flagged rows of the results
frame, each row marked by at least one constraint.
"""
import collections
import sys

import atheris

with atheris.instrument_imports():
    import _common as c

c.require("service.core.constraints.manager", "StatRuleMgr.check_violations")
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from service.core.constraints.manager import StatRuleMgr  # noqa: E402

ALLOWED = (KeyError, TypeError, IndexError, AttributeError, ValueError, OverflowError)
OUT = c.Outcomes("payload")


def training_frame(rows=300, seed=7):
    rng = np.random.default_rng(seed)
    cat = rng.choice(["a", "b", "c"], size=rows, p=[0.5, 0.3, 0.2])
    cat2 = np.where(cat == "a", rng.choice(["x", "y"], size=rows, p=[0.97, 0.03]),
                    rng.choice(["x", "y", "z"], size=rows))
    num = np.where(cat == "a", rng.normal(5, 1, rows), rng.uniform(10, 20, rows))
    num[rng.choice(rows, 5, replace=False)] = np.nan
    return pd.DataFrame({
        "num": num,
        "disc": rng.integers(1, 6, rows),
        "cat": cat,
        "cat2": cat2,
        "norm": rng.normal(0, 1, rows),
    })


def learned_set():
    frame = training_frame()
    features = list(frame.columns)
    try:
        with c.quiet():
            return StatRuleMgr.learn_constraints(frame, features, ["cat", "cat2"]), features
    except Exception as exc:  # noqa: BLE001 - learning is fuzzed elsewhere; fall back
        print(f"learning failed ({type(exc).__name__}: {exc}); using the stored document", file=sys.stderr)
    c.require("service.core.constraints.entity", "StatRuleSet")
    from service.core.constraints.entity import StatRuleSet

    s = StatRuleSet()
    s.from_json(c.base_document())
    return s, ["num", "disc", "cat", "cat2"]


SET, FEATURES = learned_set()
IDS = list(SET.constraints)
print(f"payload target: {len(IDS)} constraints over {FEATURES}", file=sys.stderr)


class Sub(dict):
    pass


@atheris.instrument_func
def test_one_input(data):
    gen = c.Gen(data)
    payload = c.payload_for(gen, list(FEATURES), max_rows=8)
    shape = gen.n(0, 40)
    if shape == 1:
        payload = Sub(payload)
    elif shape == 2:
        payload = None
    elif shape == 3:
        payload = collections.OrderedDict(payload)
    elif shape == 4:
        payload = gen.pyobj()
    elif shape == 5:
        del payload[gen.pick(["fields", "values"])]
    elif shape == 6:
        payload["values"] = []
    elif shape == 7 and payload["values"]:
        payload["values"][0] = payload["values"][0][:-1]
    elif shape == 8:
        payload = c.mutate(gen, payload, 3, FEATURES + ["scoring_id"])
    elif shape == 9:
        payload["fields"] = [f for f in payload["fields"] if f != gen.pick(FEATURES + ["scoring_id"])]
        payload["values"] = [r[: len(payload["fields"])] for r in payload["values"]]

    with c.quiet():
        ok, res = c.call(OUT, "check_violations", ALLOWED, StatRuleMgr.check_violations, SET, payload)
    if not ok:
        return
    c.check(type(res) is tuple and len(res) == 2, f"result is {type(res).__name__}, not a pair")
    violations, rows = res
    c.check(type(violations) is dict, "violations is not a plain map")
    c.check(list(violations) == [i for i in IDS if i in violations], "violations out of set order")
    for cid, rec in violations.items():
        c.check(list(rec) == ["name", "code", "parameters", "columns", "message"],
                f"record {cid} has keys {list(rec)}")
    c.check(isinstance(rows, pd.DataFrame), "flagged rows are not a frame")
    c.check(list(rows.columns) == IDS + ["scoring_id"], f"results columns {list(rows.columns)[:4]}...")
    if len(rows):
        marks = rows[IDS].to_numpy()
        c.check(((marks == 0) | (marks == 1)).all(), "results hold marks other than 0/1")
        c.check((marks.sum(axis=1) > 0).all(), "an unmarked row was returned")
        marked = [i for i in IDS if rows[i].any()]
        c.check(set(marked) == set(violations), "marked columns and violation records disagree")
    else:
        c.check(not violations, "violations reported but no row returned")


if __name__ == "__main__":
    c.setup_and_fuzz(test_one_input)
