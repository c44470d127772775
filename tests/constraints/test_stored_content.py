"""Stored constraint sets: every document that learning writes reads back and
checks as the learned set does; a document damaged into a shape that learning
never writes reads without complaint, then is refused when it is checked, by
the manager and by the constraint's own check alike. Only the members a check
reads are judged: the rest is carried as it stands."""
import copy
import json
import re

import numpy as np
import pandas as pd
import pytest
from damaged_documents import CARRIED, DAMAGED, EMPTY_RARE, PF, SB, SP, first_key, params
from payload_frames import checking_frames

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType, ConstraintName
from service.core.constraints.entity import StatRuleSet
from service.core.constraints.manager import StatRuleMgr
from service.core.constraints.pair_frequency import PairFrequency

CITIES = ["Lyon", "Oslo", "Pune", "Kyiv", "Lima"]
ROOMS_OF = {0: 1.0, 1: 1.0, 2: 2.0, 3: 3.5, 4: 3.5}


def varied_frame(seed, n=2000):
    """Text, boolean, integer and fractional categories (rare pairs among them),
    and continuous targets: normal (shifted for one city, with missing values),
    wide integers, uniform and exponential."""
    rng = np.random.default_rng(seed)
    city = rng.choice(CITIES, n, p=[0.35, 0.3, 0.2, 0.1, 0.05])
    plan = np.where(rng.random(n) < 0.96, np.char.add(city.astype(str), "-plan"),
                    rng.choice(["Lyon-plan", "Oslo-plan", "Pune-plan"], n))
    children = rng.choice([0, 1, 2, 3, 4], n, p=[0.3, 0.3, 0.25, 0.1, 0.05])
    rooms = np.array([ROOMS_OF[c] for c in children])
    odd = rng.random(n) < 0.03
    rooms[odd] = rng.choice([1.0, 2.0, 3.5], odd.sum())
    rooms[rng.random(n) < 0.02] = np.nan
    income = rng.normal(50.0, 8.0, n) + np.where(city == "Oslo", 20.0, 0.0)
    income[rng.random(n) < 0.03] = np.nan
    return pd.DataFrame({
        "city": city,
        "plan": plan,
        "flag": (city == "Lyon") ^ (rng.random(n) < 0.01),
        "children": children,
        "rooms": rooms,
        "income": income,
        "visits": rng.integers(-5000, 5000, n),
        "score": rng.uniform(0.0, 1.0, n),
        "latency": rng.exponential(2.0, n),
    })


def faulty_payload(frame, seed, rows=80):
    """Training rows with some values missing, out of range or unseen, and repeated scoring ids."""
    rng = np.random.default_rng(seed)
    sample = frame.sample(rows, replace=True, random_state=seed).reset_index(drop=True).astype(object)
    for col in sample.columns:
        hit = rng.random(rows)
        sample.loc[hit < 0.03, col] = None
        if col in ("income", "visits", "score", "latency"):
            sample.loc[hit > 0.95, col] = rng.normal(0, 10_000, (hit > 0.95).sum()).round()
        if col in ("city", "plan"):
            sample.loc[hit > 0.97, col] = "Atlantis"
        if col == "children":
            sample.loc[hit > 0.97, col] = 9
    sample.insert(0, "scoring_id", [f"s{i}" for i in rng.integers(0, rows // 2, rows)])
    return {"fields": list(sample.columns), "values": sample.where(sample.notna(), None).to_numpy().tolist()}


def read_set(document):
    s = StatRuleSet()
    s.from_json(document)
    return s


@pytest.fixture(scope="module", params=[5, 6])
def learned(request):
    frame = varied_frame(request.param)
    return frame, StatRuleMgr.learn_constraints(frame, list(frame.columns), ["city", "plan", "flag"])


@pytest.mark.parametrize("seed", range(3))
def test_learned_documents_read_and_check_as_the_learned_set(learned, seed):
    frame, learned_set = learned
    back = read_set(json.loads(json.dumps(learned_set.to_json())))
    assert {ct.name for ct in back.constraints.values()} == set(ConstraintName)  # every kind takes part
    payload = faulty_payload(frame, seed)

    got, got_rows = StatRuleMgr.check_violations(back, payload)
    want, want_rows = StatRuleMgr.check_violations(learned_set, payload)
    assert list(got.items()) == list(want.items())
    pd.testing.assert_frame_equal(got_rows, want_rows)
    assert {back.constraints[i].name for i in got} == set(ConstraintName)  # every kind finds something

    # Each constraint's own check, one by one.
    for cid, ct in back.constraints.items():
        payload_df, marks = checking_frames(payload, [cid])
        _, learned_marks = checking_frames(payload, [cid])
        assert ct.check_violations(payload_df, marks) == learned_set.constraints[cid].check_violations(
            payload_df, learned_marks)
        pd.testing.assert_frame_equal(marks, learned_marks)


@pytest.fixture(scope="module")
def document():
    frame = varied_frame(5)
    learned_set = StatRuleMgr.learn_constraints(frame, list(frame.columns), ["city", "plan", "flag"])
    return frame, json.loads(json.dumps(learned_set.to_json()))


@pytest.mark.parametrize("name, label, edit, exc, tail", params(DAMAGED))
def test_damaged_document_is_refused_at_checking(document, name, label, edit, exc, tail):
    frame, doc = document
    doc = copy.deepcopy(doc)
    entry = next(c for c in doc["constraints"] if c["name"] == name.value)
    key = first_key(entry) if name in (SB, SP) else None
    edit(entry)

    # Read without complaint, every constraint kept.
    s = read_set(doc)
    assert list(s.constraints) == [c["id"] for c in doc["constraints"]]

    message = f"Stored constraint '{entry['id']}': {tail.format(key=repr(key))}."
    payload = faulty_payload(frame, 0)
    with pytest.raises(exc, match=re.escape(message)):
        StatRuleMgr.check_violations(s, payload)
    payload_df, results = checking_frames(payload, list(s.constraints))
    with pytest.raises(exc, match=re.escape(message)):
        s.constraints[entry["id"]].check_violations(payload_df, results)
    assert not results.iloc[:, :-1].to_numpy().any()  # refused before any row is marked


@pytest.mark.parametrize("name, label, edit", params(CARRIED))
def test_members_no_check_reads_are_carried_unjudged(document, name, label, edit):
    """A document rewritten by another tool (counts as floats, p-values
    trimmed, notes added) checks exactly as the one learning wrote."""
    frame, doc = document
    unedited = read_set(doc)
    payloads = [faulty_payload(frame, seed) for seed in range(2)]
    checked = [StatRuleMgr.check_violations(unedited, p) for p in payloads]
    # An entry of that kind that finds something, so that the edit is met.
    cid = next(c["id"] for c in doc["constraints"] if c["name"] == name.value and c["id"] in checked[0][0])
    edited = copy.deepcopy(doc)
    entry = next(c for c in edited["constraints"] if c["id"] == cid)
    edit(entry)
    assert json.dumps(edited) != json.dumps(doc)
    s = read_set(edited)

    for payload, (want, want_rows) in zip(payloads, checked):
        got, got_rows = StatRuleMgr.check_violations(s, payload)
        assert list(got.items()) == list(want.items())
        pd.testing.assert_frame_equal(got_rows, want_rows)

    payload_df, marks = checking_frames(payloads[0], [cid])
    _, unedited_marks = checking_frames(payloads[0], [cid])
    assert s.constraints[cid].check_violations(payload_df, marks) == \
        unedited.constraints[cid].check_violations(payload_df, unedited_marks)
    pd.testing.assert_frame_equal(marks, unedited_marks)
    assert marks[cid].any()


@pytest.mark.parametrize("name, label, edit, checks_as", params(EMPTY_RARE))
def test_empty_rare_lists_check_as_a_pair_constraint_with_nothing_rare_there(document, name, label, edit,
                                                                             checks_as):
    frame, doc = document
    unedited = read_set(doc)
    payload = faulty_payload(frame, 0)
    want, want_rows = StatRuleMgr.check_violations(unedited, payload)
    # A pair constraint that finds something in the unedited document.
    cid = next(c["id"] for c in doc["constraints"] if c["name"] == PF.value and c["id"] in want)
    edited, same = copy.deepcopy(doc), copy.deepcopy(doc)
    edit(next(c for c in edited["constraints"] if c["id"] == cid))
    s = read_set(edited)
    got, got_rows = StatRuleMgr.check_violations(s, payload)
    payload_df, marks = checking_frames(payload, [cid])
    found = s.constraints[cid].check_violations(payload_df, marks)

    if checks_as is None:
        # Nothing found, nothing marked; the other constraints' outcome is the unedited one.
        assert found == {} and not marks[cid].any()
        assert list(got.items()) == [(i, v) for i, v in want.items() if i != cid]
        others = [c for c in want_rows.columns if c not in (cid, "scoring_id")]
        pd.testing.assert_frame_equal(got_rows, want_rows[want_rows[others].any(axis=1)].assign(**{cid: 0}))
        return
    checks_as(next(c for c in same["constraints"] if c["id"] == cid))
    same_set = read_set(same)
    same_found, same_rows = StatRuleMgr.check_violations(same_set, payload)
    assert list(got.items()) == list(same_found.items())
    pd.testing.assert_frame_equal(got_rows, same_rows)
    _, same_marks = checking_frames(payload, [cid])
    assert found == same_set.constraints[cid].check_violations(payload_df, same_marks)
    pd.testing.assert_frame_equal(marks, same_marks)


def test_damage_is_refused_whatever_the_payload_holds(document):
    """A damaged category that the payload does not hold is refused all the same."""
    frame, doc = document
    doc = copy.deepcopy(doc)
    entry = next(c for c in doc["constraints"] if c["name"] == SB.value)
    entry["content"]["ranges"]["Lima"] = "10-20"
    s = read_set(doc)
    payload = faulty_payload(frame[frame["city"] != "Lima"], 1)
    message = f"Stored constraint '{entry['id']}': \"content\"[\"ranges\"]['Lima'] must be a list of range records, got str."
    with pytest.raises(TypeError, match=re.escape(message)):
        StatRuleMgr.check_violations(s, payload)


def test_damaged_constraint_that_the_check_skips_is_not_refused(document):
    """Payload checking skips a value-bounds constraint on a discrete column
    without reading it; damage there is not met."""
    frame, doc = document
    doc = copy.deepcopy(doc)
    entry = next(c for c in doc["constraints"] if c["name"] == ConstraintName.VALUE_BOUNDS.value)
    entry["content"]["ranges"] = "0-10"
    column = next(c for c in doc["columns"] if c["name"] == entry["columns"][0])
    column["dtype"] = ColumnType.NUMERIC_DISCRETE.value
    s = read_set(doc)
    payload = faulty_payload(frame, 2)
    violations, _ = StatRuleMgr.check_violations(s, payload)
    assert entry["id"] not in violations


def test_unlearned_pair_frequency_checks_as_its_kind_says():
    """A pair without rare combinations leaves the constraint unlearned with an
    empty content; its own check finds no rare pair instead of refusing it."""
    frame = pd.DataFrame({"a": ["x", "y"] * 150, "b": ["p", "q"] * 150})
    records = {}
    for name in frame:
        record = DataColumn(name, ColumnType.CATEGORICAL)
        record.compute_stats(frame)
        records[name] = record
    pf = PairFrequency()
    pf.learn_constraints(source_column=records["a"], target_column=records["b"], training_data=frame)
    assert (pf.constraint_learned, pf.content, pf.rare_combinations) == (False, {}, [])
    payload = frame.head(4).assign(scoring_id=["1", "2", "3", "4"])
    result = pd.DataFrame({pf.id: [0] * 4, "scoring_id": payload["scoring_id"]})
    assert pf.check_violations(payload, result) == {}
    assert result[pf.id].tolist() == [0] * 4
