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
objects grow by half an object per call or more (least-squares slope over the
samples after warm-up): a reference leak of even one small object per call shows
there long before it moves the resident size.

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
        module = importlib.import_module(module)
    except ImportError:
        return False
    for attr in attrs:
        obj = module
        for part in attr.split("."):
            obj = getattr(obj, part, None)
            if obj is None:
                return False
    return True


def training_frame(rows=200, seed=7):
    """Small enough for quick fits, shaped so that all six kinds are learned: a normal
    continuous column, a two-valued discrete one, and two categorical columns with
    one rare pair (a, y)."""
    rng = np.random.default_rng(seed)
    half = rows // 2
    cat = np.array(["a"] * half + ["b"] * (rows - half), dtype=object)
    cat2 = np.array(["x"] * rows, dtype=object)
    cat2[half - 1] = "y"
    cat2[half: half + 3 * (rows - half) // 5] = "y"
    return pd.DataFrame({
        "num": rng.normal(10, 2, rows).round(3),
        "disc": rng.integers(1, 3, rows),
        "cat": cat,
        "cat2": cat2,
    })


def payload(rows=20, seed=3):
    rng = np.random.default_rng(seed)
    values = []
    for i in range(rows):
        values.append([
            i,
            float(rng.choice([10.0, 11.5, 40.0, -8.0])),
            int(rng.integers(0, 4)),
            str(rng.choice(["a", "b", "c"])),
            str(rng.choice(["x", "y", "z"])),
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


def slope(points):
    """Least-squares growth per call of (call, value) points."""
    xs = np.array([p[0] for p in points], dtype=float)
    ys = np.array([p[1] for p in points], dtype=float)
    if len(xs) < 2 or np.ptp(xs) == 0:
        return 0.0
    return float(np.polyfit(xs, ys, 1)[0])


def growing(samples, column, per_call):
    """A count leaks when it grows by half an object per call or more and its last
    sample lies above every sample of the first half: noise goes up and down."""
    if per_call < 0.5 or len(samples) < 3:
        return False
    first_half = samples[: len(samples) // 2]
    return samples[-1][column] > max(p[column] for p in first_half)


def run_phase(name, fn, calls, warmup, limit):
    step = 1000 if calls >= 5000 else max(1, calls // 10)
    print(f"{name}: {calls} calls (warm-up {warmup})")
    print(f"  {'calls':>6} {'rss MB':>9} {'blocks':>10} {'objects':>9} {'s':>6}")
    start = time.perf_counter()
    samples = []
    for i in range(1, calls + 1):
        fn()
        if i % step == 0 or i == warmup:
            rss, blocks, objs = measure()
            samples.append((i, rss, blocks, objs))
            if i % step == 0:
                print(f"  {i:>6} {rss:>9.1f} {blocks:>10} {objs:>9} {time.perf_counter() - start:>6.0f}", flush=True)
    after = [p for p in samples if p[0] >= warmup]
    if len(after) < 2:
        print("  too few calls after warm-up to judge")
        return True
    base, last = after[0], after[-1]
    growth = (last[1] - base[1]) / base[1] * 100
    per_call_blocks = slope([(p[0], p[2]) for p in after])
    per_call_objs = slope([(p[0], p[3]) for p in after])
    ok = growth <= limit and not growing(after, 2, per_call_blocks) and not growing(after, 3, per_call_objs)
    print(f"  after warm-up: rss {base[1]:.1f} -> {last[1]:.1f} MB ({growth:+.2f}%, limit {limit}%), "
          f"blocks {per_call_blocks:+.3f}/call, objects {per_call_objs:+.3f}/call -> {'ok' if ok else 'LEAK'}")
    return ok


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("phases", nargs="*", metavar="PHASE", help=" ".join(PHASES))
    ap.add_argument("--calls", type=int, default=10_000, help="calls per phase")
    ap.add_argument("--learn-calls", type=int, help="calls of the learn phase (default: --calls)")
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
        calls = args.learn_calls if name == "learn" and args.learn_calls else args.calls
        if not run_phase(name, lambda: _silent(fn), calls, min(args.warmup, calls // 2), args.limit):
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
