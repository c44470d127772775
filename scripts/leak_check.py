"""Leak check: repeat each public road of the library many times in one process and
watch the process's memory.

Phases (each skipped while its module is not built yet):
  learn      StatRuleMgr.learn_constraints on a small seeded frame (all six kinds)
  check      StatRuleMgr.check_violations of a payload with violations
  roundtrip  StatRuleSet.to_json -> JSON text -> StatRuleSet().from_json -> to_json
  predict    AccuracySentinel._predict of a trained model

Every phase makes --calls calls (default 10 000). Resident memory (psutil) is
reported at every thousandth call, with the interpreter's allocated block count and
the number of objects the garbage collector tracks. The first --warmup calls
(default 1000) fill caches and pools; a phase fails when resident memory after them
grows by more than --limit percent (default 1), or when allocated blocks or tracked
objects keep growing by at least half an object per call, which a reference leak of
even one small object per call shows long before it moves the resident size.

    python scripts/leak_check.py [--calls N] [--warmup N] [--limit PCT] [PHASE...]
Exit status 1 when a phase fails.
"""
import argparse
import contextlib
import gc
import importlib
import io
import json
import os
import sys
import time
import warnings

import numpy as np
import pandas as pd
import psutil

warnings.simplefilter("ignore")
PROC = psutil.Process(os.getpid())


def rss_mb():
    return PROC.memory_info().rss / 2**20


def has(module, *attrs):
    try:
        obj = importlib.import_module(module)
    except ImportError:
        return False
    for attr in attrs:
        for part in attr.split("."):
            obj = getattr(obj, part, None)
            if obj is None:
                return False
    return True


def training_frame(rows=120, seed=7):
    rng = np.random.default_rng(seed)
    cat = rng.choice(["a", "b", "c"], size=rows, p=[0.5, 0.3, 0.2])
    cat2 = np.where(cat == "a", rng.choice(["x", "y"], size=rows, p=[0.97, 0.03]),
                    rng.choice(["x", "y", "z"], size=rows))
    return pd.DataFrame({
        "num": np.where(cat == "a", rng.normal(5, 1, rows), rng.uniform(10, 20, rows)),
        "disc": rng.integers(1, 6, rows),
        "cat": cat,
        "cat2": cat2,
    })


def payload(rows=20, seed=3):
    rng = np.random.default_rng(seed)
    values = []
    for i in range(rows):
        values.append([
            i,
            float(rng.choice([5.0, 15.0, 40.0, -8.0])),
            int(rng.integers(0, 8)),
            str(rng.choice(["a", "b", "c", "d"])),
            str(rng.choice(["x", "y", "z", "w"])),
        ])
    values[0][1] = None  # a missing value is dropped per constraint
    return {"fields": ["scoring_id", "num", "disc", "cat", "cat2"], "values": values}


def learned_set():
    from service.core.constraints.manager import StatRuleMgr

    return StatRuleMgr.learn_constraints(training_frame(), ["num", "disc", "cat", "cat2"], ["cat", "cat2"])


def phase_learn():
    if not has("service.core.constraints.manager", "StatRuleMgr.learn_constraints"):
        return None
    from service.core.constraints.manager import StatRuleMgr

    frame = training_frame()
    features, cats = ["num", "disc", "cat", "cat2"], ["cat", "cat2"]
    return lambda: StatRuleMgr.learn_constraints(frame, features, cats)


def phase_check():
    if not has("service.core.constraints.manager", "StatRuleMgr.learn_constraints", "StatRuleMgr.check_violations"):
        return None
    from service.core.constraints.manager import StatRuleMgr

    rule_set = learned_set()
    data = payload()
    violations, rows = StatRuleMgr.check_violations(rule_set, data)
    if not violations or not len(rows):
        print("  (note: the check payload found no violation)")
    return lambda: StatRuleMgr.check_violations(rule_set, data)


def phase_roundtrip():
    if not has("service.core.constraints.entity", "StatRuleSet.from_json") or \
            not has("service.core.constraints.manager", "StatRuleMgr.learn_constraints"):
        return None
    from service.core.constraints.entity import StatRuleSet

    rule_set = learned_set()

    def once():
        fresh = StatRuleSet()
        fresh.from_json(json.loads(json.dumps(rule_set.to_json())))
        return fresh.to_json()

    if once() != json.loads(json.dumps(rule_set.to_json())):
        print("  (note: the round trip does not reproduce the document)")
    return once


def phase_predict():
    if not has("service.core.entity.accuracy_sentinel", "AccuracySentinel._predict", "AccuracySentinel.generate"):
        return None
    from service.core.entity.accuracy_sentinel import AccuracySentinel

    rng = np.random.default_rng(11)
    n = 400
    frame = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.integers(0, 10, n),
                          "color": rng.choice(["blue", "green", "red"], n)})
    frame["label"] = ((frame["x1"] + rng.normal(0, 0.7, n)) > 0).astype(np.int64)

    def score(batch):
        z = batch["x1"].to_numpy(dtype=float) + (batch["color"] == "red").to_numpy() * 0.8
        p1 = 1.0 / (1.0 + np.exp(-2.0 * z))
        return np.column_stack([1.0 - p1, p1]), (p1 > 0.5).astype(np.int64)

    model = AccuracySentinel("label", ["x1", "x2", "color"], ["color"])
    model.generate(score, frame, optimise=False, progress_bar=False)
    probs, _ = score(frame.head(25))
    data = frame.head(25).drop(columns="label").assign(probability=list(probs))
    return lambda: model._predict(data, "probability")


PHASES = {"learn": phase_learn, "check": phase_check, "roundtrip": phase_roundtrip, "predict": phase_predict}


def measure():
    gc.collect()
    return rss_mb(), sys.getallocatedblocks(), len(gc.get_objects())


def run_phase(name, fn, calls, warmup, limit):
    step = 1000 if calls >= 2000 else max(1, calls // 10)
    print(f"{name}: {calls} calls")
    print(f"  {'calls':>6} {'rss MB':>9} {'blocks':>10} {'objects':>9} {'s':>6}")
    start = time.perf_counter()
    base = None
    rows = []
    for i in range(1, calls + 1):
        fn()
        if i % step == 0 or i == warmup:
            rss, blocks, objs = measure()
            if i == warmup:
                base = (rss, blocks, objs)
            if i % step == 0:
                rows.append((i, rss, blocks, objs))
                print(f"  {i:>6} {rss:>9.1f} {blocks:>10} {objs:>9} {time.perf_counter() - start:>6.0f}", flush=True)
    if base is None:
        print("  too few calls to judge")
        return True
    last = rows[-1]
    measured = calls - warmup
    growth = (last[1] - base[0]) / base[0] * 100
    per_call_blocks = (last[2] - base[1]) / measured
    per_call_objs = (last[3] - base[2]) / measured
    ok = growth <= limit and per_call_blocks < 0.5 and per_call_objs < 0.5
    print(f"  after warm-up: rss {growth:+.2f}% (limit {limit}%), "
          f"blocks {per_call_blocks:+.3f}/call, objects {per_call_objs:+.3f}/call -> {'ok' if ok else 'LEAK'}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("phases", nargs="*", metavar="PHASE", help=" ".join(PHASES))
    ap.add_argument("--calls", type=int, default=10_000)
    ap.add_argument("--warmup", type=int, default=1000)
    ap.add_argument("--limit", type=float, default=1.0, help="allowed rss growth after warm-up, percent")
    args = ap.parse_args()
    names = args.phases or list(PHASES)
    unknown = [n for n in names if n not in PHASES]
    if unknown:
        ap.error(f"unknown phase(s): {' '.join(unknown)}")
    failed = []
    ran = 0
    for name in names:
        with contextlib.redirect_stdout(io.StringIO()):  # learning and training print progress
            try:
                fn = PHASES[name]()
                error = None
            except Exception as exc:  # noqa: BLE001 - a setup that fails is reported below
                fn, error = None, exc
        if error is not None:
            print(f"{name}: setup failed: {type(error).__name__}: {error}")
            failed.append(name)
            continue
        if fn is None:
            print(f"{name}: skipped (module not built yet)")
            continue
        ran += 1
        if not run_phase(name, lambda: _silent(fn), args.calls, args.warmup, args.limit):
            failed.append(name)
    print(f"leak check: {ran} phase(s) run, {len(failed)} failed{': ' + ', '.join(failed) if failed else ''}")
    return 1 if failed else 0


class _Null(io.TextIOBase):
    def write(self, s):
        return len(s)


_NULL = _Null()


def _silent(fn):
    saved = sys.stdout
    sys.stdout = _NULL
    try:
        return fn()
    finally:
        sys.stdout = saved


if __name__ == "__main__":
    sys.exit(main())
