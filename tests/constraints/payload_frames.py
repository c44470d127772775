"""Payload and results frames built the way the payload check builds them."""
import numpy as np
import pandas as pd


def run_check(rule, values, scoring_ids=None, column="x"):
    """Check a one-column payload; return (violations, marks of the rule's column).

    The payload frame infers element types from the rows, as the payload check
    does; the results frame holds the rule's column of zeros and "scoring_id".
    Also asserts that the check leaves the payload unchanged.
    """
    ids = list(range(len(values))) if scoring_ids is None else list(scoring_ids)
    payload = pd.DataFrame([[v, s] for v, s in zip(values, ids)], columns=[column, "scoring_id"])
    results = pd.DataFrame(np.zeros((len(payload), 1), dtype=np.int64), columns=[rule.id])
    results["scoring_id"] = payload["scoring_id"]
    before = payload.copy()
    violations = rule.check_violations(payload, results)
    pd.testing.assert_frame_equal(payload, before)
    return violations, results[rule.id].tolist()


def json_round_trip(rule, cls):
    """A new `cls` read from `rule`'s constraint JSON after json.dumps/json.loads."""
    import json

    back = cls()
    back.from_json(json.loads(json.dumps(rule.to_json())))
    return back
