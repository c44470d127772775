"""Timing of constraint learning and payload checking on seeded synthetic data.

    PYTHONPATH=build/stage python benchmarks/bench_constraints.py [--quick]

Frames: 5 categorical (20 to 50 categories, some rare pairs), 5 discrete and
10 continuous columns (datagen.make_frame), 1% missing cells.

- learning at 10^4, 10^5, 10^6 rows: StatRuleMgr.learn_constraints, and its
  time over that of frame.describe(include="all") on the same frame;
- checking payloads of 10^3, 10^4, 10^5 rows against the set learned from
  10^5 rows: StatRuleMgr.check_violations, and its time over that of building
  the payload frame alone (pandas.DataFrame(values, columns=fields));
- checking a payload of 10^6 rows (10^4 with --quick) in which every row is
  flagged (cont_0 out of range throughout), against the same set.

Peak memory is the peak resident set size during the timed call above the
resident size just before it (Linux: /proc/self/clear_refs resets the peak).
For learning, "frame MB" is the frame's own size (memory_usage(deep=True));
for checking, "flagged MB" is the size of the returned frame of flagged rows.
"""
from __future__ import annotations

import argparse
import ctypes
import gc
import math
import os
import re
import sys
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from datagen import make_frame  # noqa: E402

from service.core.constraints.manager import StatRuleMgr  # noqa: E402

MB = 1024 * 1024


def _status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        return int(re.search(rf"{field}:\s+(\d+)", f.read()).group(1))


def _release_free_memory() -> None:
    """Hand freed heap pages back to the system, so that a peak measured above
    the resident size counts the call's own allocations."""
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except OSError:
        pass


def measured(fn):
    """(result, wall seconds, peak MB above the resident size at the start)."""
    _release_free_memory()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        base = _status_kb("VmRSS")
    except OSError:  # not Linux: no memory figure
        base = None
    start = time.perf_counter()
    result = fn()
    wall = time.perf_counter() - start
    peak = (_status_kb("VmHWM") - base) * 1024 / MB if base is not None else float("nan")
    return result, wall, peak


def best_of(fn, repeat):
    """The fastest of `repeat` timed runs (result and memory of the last)."""
    runs = [measured(fn) for _ in range(repeat)]
    return runs[-1][0], min(r[1] for r in runs), max(r[2] for r in runs)


def training(rows: int, seed: int = 0) -> tuple[pd.DataFrame, list[str]]:
    frame = make_frame(rows=rows, categorical=5, discrete=5, continuous=10, missing=0.01, seed=seed)
    return frame, [c for c in frame.columns if c.startswith("cat_")]


def payload(source: pd.DataFrame, rows: int, seed: int = 1, every_row_flagged: bool = False) -> dict:
    """Rows drawn from the training frame, 1% pushed out of range and 1% given
    an unseen category, as the monitoring service sends them; or every row
    pushed out of range."""
    rng = np.random.default_rng(seed)
    frame = source.sample(n=rows, replace=True, random_state=seed).reset_index(drop=True)
    far = rng.random(rows) < 0.01
    if every_row_flagged:
        far[:] = True
    frame.loc[far, "cont_0"] = source["cont_0"].max() * 10
    frame.loc[rng.random(rows) < 0.01, "cat_1"] = "unseen"
    frame.insert(0, "scoring_id", [f"txn-{i}" for i in range(rows)])
    values = frame.astype(object).where(frame.notna(), None).to_numpy().tolist()
    return {"fields": list(frame.columns), "values": values}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
    args = parser.parse_args()
    learn_sizes = [10**3, 10**4] if args.quick else [10**4, 10**5, 10**6]
    check_sizes = [10**2, 10**3] if args.quick else [10**3, 10**4, 10**5]
    set_rows = 10**4 if args.quick else 10**5

    rows_out = []
    learned = None
    for rows in learn_sizes:
        frame, categorical = training(rows)
        features = list(frame.columns)
        frame_mb = frame.memory_usage(deep=True).sum() / MB
        _, describe_s, _ = best_of(lambda: frame.describe(include="all"), 3)
        cset, learn_s, learn_peak = measured(
            lambda: StatRuleMgr.learn_constraints(frame, features, categorical))
        if rows == set_rows:
            learned, source = cset, frame
        rows_out.append(("learn", rows, learn_s, learn_peak, learn_s / describe_s,
                         f"describe {describe_s:.3f} s; frame {frame_mb:.0f} MB; {len(cset.constraints)} constraints"))
        del frame, cset
    if learned is None:
        source, categorical = training(set_rows)
        learned = StatRuleMgr.learn_constraints(source, list(source.columns), categorical)

    flagged_rows = 10**4 if args.quick else 10**6
    for rows, every_row in [(rows, False) for rows in check_sizes] + [(flagged_rows, True)]:
        p = payload(source, rows, every_row_flagged=every_row)
        repeat = 5 if rows <= 10**4 else 2 if rows <= 10**5 else 1
        _, build_s, _ = best_of(lambda: pd.DataFrame(p["values"], columns=p["fields"]), repeat)
        (violations, flagged), check_s, check_peak = best_of(
            lambda: StatRuleMgr.check_violations(learned, p), repeat)
        flagged_mb = flagged.memory_usage(deep=True).sum() / MB
        rows_out.append(("check all" if every_row else "check", rows, check_s, check_peak, check_s / build_s,
                         f"frame build {build_s * 1000:.1f} ms; {len(violations)} violated, {len(flagged)} rows "
                         f"flagged; flagged {flagged_mb:.1f} MB"))
        del p, violations, flagged

    print(f"{'operation':<9} {'rows':>9} {'wall s':>9} {'peak MB':>8} {'ratio':>7}  notes")
    for op, rows, wall, peak, ratio, note in rows_out:
        print(f"{op:<9} {rows:>9,} {wall:>9.3f} {peak:>8.1f} {ratio:>7.1f}  {note}")
    learn = [(r, w) for op, r, w, *_ in rows_out if op == "learn"]
    for (r0, w0), (r1, w1) in zip(learn, learn[1:]):
        growth = (w1 / w0) / ((r1 * math.log(r1)) / (r0 * math.log(r0)))
        print(f"learning {r0:,} -> {r1:,} rows: time x{w1 / w0:.1f}, rows*log(rows) x"
              f"{(r1 * math.log(r1)) / (r0 * math.log(r0)):.1f} (ratio {growth:.2f})")


if __name__ == "__main__":
    main()
