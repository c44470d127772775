"""Data drift end to end: learn a set from a training frame, write the document
as JSON text, read it into a new set and check a scoring payload against it."""
import json

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.constants import RANGE_BUFFER_CONSTANT, ConstraintName
from service.core.constraints.entity import StatRuleSet
from service.core.constraints.manager import StatRuleMgr

FP, VB, VP = ConstraintName.FREQUENCY_PROFILE, ConstraintName.VALUE_BOUNDS, ConstraintName.VALUE_PROFILE
PF, SB, SP = ConstraintName.PAIR_FREQUENCY, ConstraintName.SEGMENT_BOUNDS, ConstraintName.SEGMENT_PROFILE

CITIES = ["Lyon", "Oslo", "Pune", "Kyiv", "Lima", "Rome"]
USUAL_PLAN = {"Lyon": "basic", "Oslo": "plus", "Pune": "basic", "Kyiv": "pro", "Lima": "plus", "Rome": "pro"}


def training_frame(n=3000, seed=20240):
    """Text categories (one rare), a plan that mostly follows the city (a few
    odd plans make rare pairs), a discrete count, and continuous columns that
    are normal (shifted for one city), exponential and uniform, with gaps.
    The expected set below is this seed's: it keeps its own generator."""
    rng = np.random.default_rng(seed)
    city = rng.choice(CITIES, n, p=[0.3, 0.25, 0.2, 0.13, 0.1, 0.02])
    plan = np.array([USUAL_PLAN[c] for c in city], dtype=object)
    odd = rng.random(n) < 0.01
    plan[odd] = rng.choice(["basic", "plus", "pro"], odd.sum())
    frame = pd.DataFrame({
        "city": city,
        "plan": plan,
        "children": rng.choice([0, 1, 2, 3, 4], n, p=[0.3, 0.3, 0.25, 0.1, 0.05]),
        "income": rng.normal(50_000, 8_000, n).round(2) + np.where(city == "Oslo", 20_000, 0),
        "latency": rng.exponential(120.0, n),
        "score": rng.uniform(0.0, 1.0, n),
    })
    frame.loc[rng.random(n) < 0.03, "income"] = np.nan
    frame.loc[rng.random(n) < 0.02, "city"] = None
    return frame


FIELDS = ["channel", "score", "scoring_id", "plan", "income", "city", "latency", "children"]
ROWS = [
    dict(scoring_id="ok-1", city="Lyon", plan="basic", children=1, income=50000.0, latency=100.0, score=0.5),
    dict(scoring_id="ok-2", city="Oslo", plan="plus", children=2, income=70000.0, latency=10.0, score=0.2),
    dict(scoring_id="high-income", city="Lyon", plan="basic", children=0, income=250000.0, latency=100.0, score=0.5),
    dict(scoring_id="neg-score", city="Pune", plan="basic", children=1, income=50000.0, latency=100.0, score=-0.5),
    dict(scoring_id="atlantis", city="Atlantis", plan="plus", children=1, income=50000.0, latency=100.0, score=0.5),
    dict(scoring_id="rare-pair", city="Kyiv", plan="basic", children=1, income=50000.0, latency=100.0, score=0.5),
    dict(scoring_id="missing", city=None, plan="pro", children=2, income=None, latency=50.0, score=0.9),
    dict(scoring_id="dup", city="Lima", plan="plus", children=3, income=52000.0, latency=30.0, score=0.3),
    dict(scoring_id="dup", city="Lima", plan="plus", children=3, income=52000.0, latency=5000.0, score=0.3),
]
PAYLOAD = {"fields": FIELDS, "values": [[row.get(f, "web") for f in FIELDS] for row in ROWS]}

# The learned set in document order. No value profile fits income (two
# populations) or latency (trimmed exponential); rare categories (Rome) and
# categories without a fit get no per-category entry.
LEARNED = [
    (FP, ["city"]), (FP, ["plan"]), (FP, ["children"]),
    (VB, ["income"]), (VB, ["latency"]), (VP, ["score"]), (VB, ["score"]),
    *[(SB, [s, t]) for s in ["city", "plan", "children"] for t in ["income", "latency", "score"]],
    (SP, ["city", "income"]), (SP, ["city", "latency"]), (SP, ["city", "score"]),
    (SP, ["plan", "income"]), (SP, ["plan", "score"]),
    (SP, ["children", "income"]), (SP, ["children", "latency"]), (SP, ["children", "score"]),
    (PF, ["city", "plan"]),
]

# Violated constraints, in run order, with the scoring ids they flag.
VIOLATED = [
    (FP, ["city"], ["atlantis"]),
    (VB, ["income"], ["high-income"]),
    (VB, ["latency"], ["dup"]),
    (VP, ["score"], ["neg-score"]),
    (VB, ["score"], ["neg-score"]),
    *[(SB, [s, t], ids) for s in ["city", "plan", "children"]
      for t, ids in [("income", ["high-income"]), ("latency", ["dup"]), ("score", ["neg-score"])]],
    (SP, ["city", "income"], ["high-income"]),  # Lyon's normal fit
    (SP, ["city", "latency"], ["dup"]),  # Lima's exponential fit
    (SP, ["city", "score"], ["neg-score"]),
    (SP, ["plan", "income"], ["high-income"]),
    (SP, ["plan", "score"], ["neg-score"]),
    (SP, ["children", "latency"], ["dup"]),  # children 0 has no fit for income
    (SP, ["children", "score"], ["neg-score"]),
    (PF, ["city", "plan"], ["rare-pair"]),
]

CODES = {FP: "KVRDD9006E", VB: "KVRDD9003E", VP: "KVRDD9002E", PF: "KVRDD9001E", SB: "KVRDD9005E",
         SP: "KVRDD9004E"}
MESSAGES = {
    FP: "The {0} feature value is unexpected.",
    VB: "The {0} feature values are typically between the range of {1}.",
    VP: "The {0} feature value falls outside of the training data distribution.",
    PF: "The values of the {0} and {1} features rarely occur together.",
    SB: "For the {0} feature the value of the {1} feature is outside of its typical value ranges.",
    SP: "For the {0} feature the value of {1} feature falls outside of the training data distribution.",
}


def buffered_pairs(ranges):
    pairs = []
    for r in ranges:
        margin = RANGE_BUFFER_CONSTANT * (r["max"] - r["min"])
        pairs.append((r["min"] - margin, r["max"] + margin))
    return pairs


def expected_record(document, name, columns):
    (entry,) = [c for c in document["constraints"] if c["name"] == name.value and c["columns"] == columns]
    parameters = [columns[0], buffered_pairs(entry["content"]["ranges"])] if name is VB else columns
    return entry["id"], {"name": name.value, "code": CODES[name], "parameters": parameters, "columns": columns,
                         "message": MESSAGES[name].format(*parameters)}


@pytest.fixture(scope="module")
def learned():
    frame = training_frame()
    before = frame.copy()
    constraint_set = StatRuleMgr.learn_constraints(frame, list(frame.columns), ["city", "plan"])
    pd.testing.assert_frame_equal(frame, before)  # learning reads the frame only
    return constraint_set


def test_learn_write_read_check(learned):
    text = json.dumps(learned.to_json())
    document = json.loads(text)
    assert [(ConstraintName(c["name"]), c["columns"]) for c in document["constraints"]] == LEARNED
    assert [c["name"] for c in document["columns"]] == ["city", "plan", "children", "income", "latency", "score"]

    restored = StatRuleSet()
    restored.from_json(json.loads(text))
    assert json.dumps(restored.to_json()) == text
    assert list(restored.constraints) == list(learned.constraints)

    violations, flagged = StatRuleMgr.check_violations(restored, PAYLOAD)
    expected = dict(expected_record(document, name, cols) for name, cols, _ in VIOLATED)
    assert list(violations) == list(expected)
    assert violations == expected

    # Rows that no constraint marks are left out; both rows of "dup" are kept.
    assert list(flagged.index) == [2, 3, 4, 5, 7, 8]
    assert flagged["scoring_id"].tolist() == ["high-income", "neg-score", "atlantis", "rare-pair", "dup", "dup"]
    assert list(flagged.columns) == list(restored.constraints) + ["scoring_id"]
    marks = {cid: flagged.loc[flagged[cid] == 1, "scoring_id"].tolist() for cid in restored.constraints}
    flagged_ids = {expected_record(document, name, cols)[0]: ids for name, cols, ids in VIOLATED}
    for cid, ids in marks.items():
        want = flagged_ids.get(cid, [])
        assert ids == [sid for sid in flagged["scoring_id"] if sid in want], cid


def test_learned_set_checks_like_its_document(learned):
    """Category keys are numbers in memory and texts in the document; both
    select the same payload rows."""
    restored = StatRuleSet()
    restored.from_json(json.loads(json.dumps(learned.to_json())))
    direct, direct_rows = StatRuleMgr.check_violations(learned, PAYLOAD)
    read, read_rows = StatRuleMgr.check_violations(restored, PAYLOAD)
    assert direct == read
    pd.testing.assert_frame_equal(direct_rows, read_rows)
