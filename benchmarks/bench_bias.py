"""Timings of the indirect bias analysis on seeded synthetic data.

Natural breaks, each column measured in a process of its own (time, best of a
few calls, and the first call's peak resident data beyond the column, less
the backtrack table; the libraries' code pages a call touches are not data):
- an ordinary (normal) float64 column of 10^4 .. 10^7 values, 10 classes, next
  to numpy's sort of it, with the growth exponent between sizes;
- columns holding one huge value beside ordinary ones (integers and 1e308,
  normal values and the largest double, prices and 1e300) and columns of
  magnitudes far apart (clusters at 1e-10, 1 and 1e10; 40 decades; a wide
  cluster then a tight one far away), 10^3 .. 10^6 values, next to the
  ordinary column of the same size;
- near-ties: a decimal step, the integers 0..n-1 (an exact tie at nearly
  every cell);
- mirror symmetry at every scale (eight copies of +-1 +-1/8 +-1/64 ...) at 10^6;
- 2, 10, 100 and 1000 classes on 10^5 values of those columns;
- how soon Ctrl-C stops a long call.
With jenkspy installed (it is the tests' reference) its time on small columns
is measured too and extrapolated, since it grows with the square of the rows.

Entries: for 10^4, 10^5 and 10^6 rows it times ProxyFinder.find_co_related_attributes,
both GroupMapper entries (three numeric correlated attributes among the
categorical entry's five) and FairnessHelpers.compute_correlated_attr_distribution,
and splits each time into scikit-learn and the rest (our code with the pandas
calls it makes), with the peak memory of each entry.

    PYTHONPATH=build/stage python benchmarks/bench_bias.py
    PYTHONPATH=build/stage python benchmarks/bench_bias.py --breaks 100000 1000000 --hostile 100000 --nested \
        --classes --interrupt --jenkspy --sizes          # one table only
    PYTHONPATH=build/stage python benchmarks/bench_bias.py --reference   # also time the plain pandas statement
"""
import argparse
import contextlib
import json
import math
import os
import subprocess
import sys
import time
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import sklearn.linear_model
import sklearn.metrics
import sklearn.model_selection
from sklearn.exceptions import ConvergenceWarning

from service.runtime.indirect_bias.utils.fairness_helpers import FairnessHelpers
from service.runtime.indirect_bias.utils.group_mapper import GroupMapper
from service.runtime.indirect_bias.utils.proxy_finder import ProxyFinder

CORRELATED = ["occupation", "hours", "income", "region", "age"]
BIN_CLASSES = 10


def make_frame(n, seed=0):
    """Census-like rows: sex drives occupation and hours, and through them income."""
    rng = np.random.default_rng(seed)
    male = rng.random(n) < 0.52
    occupation = np.where(male & (rng.random(n) < 0.5), "trade",
                          rng.choice(["office", "care", "sales", "trade", "tech"], n))
    hours = (rng.normal(36, 7, n) + 6 * male).round().astype(np.int64)
    income = (rng.lognormal(9.5, 0.4, n) * hours / 38).round(2)
    income[rng.random(n) < 0.02] = np.nan
    frame = pd.DataFrame({
        "sex": np.where(male, "male", "female"),
        "age": rng.integers(18, 81, n),
        "hours": hours,
        "income": income,
        "region": rng.choice(["north", "south", "east", "west", "centre"], n),
        "education": rng.choice(["primary", "secondary", "bachelor", "master", "doctorate"], n),
        "occupation": occupation,
        "label": (rng.random(n) < 0.3 + 0.2 * (hours > 40)).astype(np.int64),
    })
    return frame


class Clock:
    def __init__(self):
        self.spent = {"sklearn": 0.0}

    def wrap(self, category, fn):
        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.spent[category] += time.perf_counter() - start
        return timed


class PeakMemory:
    """Peak resident data above the resident size at the start, in bytes.

    Linux only: writing 5 to /proc/self/clear_refs resets the peak (VmHWM).
    The libraries' code pages that a call touches for the first time stay
    resident and count in VmHWM, 64 KiB per fault (the kernel maps the pages
    around a file fault), whatever the data's size; they are left out, so
    the figure is the memory the call's data takes."""

    def __enter__(self):
        self.available = _reset_peak()
        self.start = _status_bytes("VmRSS")
        self.files = _status_bytes("RssFile") + _status_bytes("RssShmem")
        return self

    def __exit__(self, *exc):
        code = _status_bytes("RssFile") + _status_bytes("RssShmem") - self.files
        self.extra = _status_bytes("VmHWM") - self.start - code if self.available else float("nan")
        self.code = code
        return False


def _reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def _status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


@contextlib.contextmanager
def instrumented(clock):
    """Times the scikit-learn calls that the modules look up when they run."""
    saved = []

    def patch(owner, name, value):
        saved.append((owner, name, getattr(owner, name)))
        setattr(owner, name, value)

    for model_name in ("LogisticRegression", "LinearRegression"):
        base = getattr(sklearn.linear_model, model_name)
        timed = type(model_name, (base,), {
            "fit": clock.wrap("sklearn", base.fit),
            "predict": clock.wrap("sklearn", base.predict),
        })
        patch(sklearn.linear_model, model_name, timed)
    patch(sklearn.model_selection, "train_test_split", clock.wrap("sklearn", sklearn.model_selection.train_test_split))
    for metric in ("accuracy_score", "mean_squared_error"):
        patch(sklearn.metrics, metric, clock.wrap("sklearn", getattr(sklearn.metrics, metric)))
    try:
        yield
    finally:
        for owner, name, value in reversed(saved):
            setattr(owner, name, value)


def best_of(repeat, fn):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


# Natural breaks are measured in a child process per column, so that each
# call's peak resident memory is its own (an allocator keeps freed pages).
BREAK_COLUMNS = {
    "normal": lambda rng, n: rng.normal(50.0, 12.0, n),
    "integers 0 .. n-2 and 1e308": lambda rng, n: np.r_[np.arange(n - 1, dtype=float), 1e308],
    "normal and the largest double": lambda rng, n: np.r_[rng.normal(size=n - 1), np.finfo(float).max],
    "prices and 1e300": lambda rng, n: np.r_[rng.lognormal(3.0, 1.0, n - 1).round(2), 1e300],
    "nested mirror symmetry": lambda rng, n: nested_symmetry(n),
    "integers 0 .. n-1 (int64)": lambda rng, n: np.arange(n, dtype=np.int64),
    "decimal step, -100 + 0.1 i": lambda rng, n: -100.0 + 0.1 * np.arange(n),
    "clusters at 1e-10, 1 and 1e10": lambda rng, n: rng.choice([1e-10, 1.0, 1e10], n) * rng.normal(1.0, 0.1, n),
    "40 decades, both signs": lambda rng, n: rng.choice([-1.0, 1.0], n) * 10.0 ** rng.uniform(-20, 20, n),
    "wide cluster, then a tight one": lambda rng, n: np.concatenate(
        [rng.uniform(0.0, 1e10, n // 2), 1e15 + 0.125 * np.arange(n - n // 2)]),
}
SENTINELS = ["integers 0 .. n-2 and 1e308", "normal and the largest double", "prices and 1e300"]
ADVERSARIAL = ["decimal step, -100 + 0.1 i", "clusters at 1e-10, 1 and 1e10", "integers 0 .. n-1 (int64)",
               "40 decades, both signs", "wide cluster, then a tight one"]


def nested_symmetry(n):
    """Eight copies, 4 apart, of the points +-1 +-1/8 +-1/64 ...: true ties
    between partitions far apart, at every scale."""
    points = np.array([0.0])
    while 8 * len(points) * 2 <= n:
        depth = int(np.log2(len(points)))
        points = np.r_[points - 8.0 ** -depth, points + 8.0 ** -depth]
    return np.concatenate([points + 4.0 * j for j in range(8)])


def table_bytes(m, k):
    """The backtrack table at most: per row of the programme but the first and
    the last, a byte per distinct value and a monotone row of about 2.25 bits
    each. A row holds only the ends a later row can read, so with more than a
    few classes the table is smaller than this."""
    return max(k - 2, 0) * m * (1.0 + 2.25 / 8.0)


def breaks_child(kind, n, k, repeat):
    """In this process: the first call's peak resident data beyond the
    column, its time and the best of `repeat` calls."""
    # A call on a few values first, so that what any first call touches (code,
    # caches) is not counted.
    GroupMapper.get_numerical_bins(pd.DataFrame({"x": np.arange(50.0)}), ["x"], bins_count=min(max(k, 2), 10))
    column = np.asarray(BREAK_COLUMNS[kind](np.random.default_rng(3), n))
    frame = pd.DataFrame({"x": column})
    if k == 0:
        # The pandas steps alone (what any call makes of the column before
        # its breaks): the floor under small columns' memory.
        cut = lambda: np.sort(frame["x"].dropna().to_numpy())  # noqa: E731
    else:
        cut = lambda: GroupMapper.get_numerical_bins(frame, ["x"], bins_count=k)  # noqa: E731
    with PeakMemory() as peak:
        start = time.perf_counter()
        cut()
        first = time.perf_counter() - start
    # The sort is timed after the measured call: the pages it frees would
    # otherwise serve the call's own sorted copy.
    sort = best_of(repeat, lambda: np.sort(column))
    seconds = min(first, best_of(repeat - 1, cut)) if repeat > 1 else first
    return {"seconds": seconds, "peak": peak.extra, "code": peak.code, "column": column.nbytes, "sort": sort,
            "distinct": int(len(np.unique(column)))}


def measure_breaks(kind, n, k, repeat):
    """breaks_child in a fresh process: each call's peak memory is its own (an
    allocator keeps what earlier calls freed)."""
    out = subprocess.run([sys.executable, __file__, "--child", kind, str(n), str(k), str(repeat)],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def interrupt_child(n, k):
    """In this process: seconds from a SIGINT, sent a second into a long call,
    to its KeyboardInterrupt (None when the call finished first)."""
    import signal
    import threading

    # A shell without job control starts background commands with SIGINT
    # ignored, and children inherit that: give the call the handler an
    # interactive session has.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    frame = pd.DataFrame({"x": np.random.default_rng(4).normal(size=n)})
    sent = {}

    def fire():
        time.sleep(1.0)
        sent["t"] = time.perf_counter()
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=fire, daemon=True).start()
    try:
        GroupMapper.get_numerical_bins(frame, ["x"], bins_count=k)
        return None
    except KeyboardInterrupt:
        return time.perf_counter() - sent["t"]


def interrupt_latency(n, k):
    out = subprocess.run([sys.executable, __file__, "--interrupt-child", str(n), str(k)],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def jenkspy_growth(sizes):
    """jenkspy's time on growing columns and a fit t = c * n^p on the larger half."""
    try:
        import jenkspy
    except ImportError:
        return None
    rng = np.random.default_rng(1)
    rows = []
    for n in sizes:
        values = rng.normal(size=n)
        start = time.perf_counter()
        jenkspy.jenks_breaks(values, n_classes=BIN_CLASSES)
        rows.append((n, time.perf_counter() - start))
    tail = rows[len(rows) // 2:] if len(rows) >= 4 else rows
    power, log_c = np.polyfit(np.log([n for n, _ in tail]), np.log([t for _, t in tail]), 1)
    return rows, power, (lambda n: math.exp(log_c) * n ** power)


def run_entries(frame, clock):
    """The four operations of the road, each with its own time, split and peak memory."""
    timings = {}

    def measure(name, fn):
        before = dict(clock.spent)
        with PeakMemory() as peak:
            start = time.perf_counter()
            result = fn()
            total = time.perf_counter() - start
        split = {k: clock.spent[k] - before[k] for k in clock.spent}
        timings[name] = (total, split, peak.extra)
        return result

    complete = frame.dropna()
    measure("find_co_related_attributes", lambda: ProxyFinder.find_co_related_attributes(complete, "sex", "label"))
    majority, minority = measure(
        "get_indirect_majority_minority_for_categorical_attr",
        lambda: GroupMapper.get_indirect_majority_minority_for_categorical_attr(
            frame, "sex", CORRELATED, ["male"], ["female"]))
    measure(
        "get_indirect_majority_minority_for_numerical_attr",
        lambda: GroupMapper.get_indirect_majority_minority_for_numerical_attr(
            frame, "age", CORRELATED[:-1], [[18, 40], [41, 60]], [[61, 80]]))
    measure("get_numerical_bins (hours, income, age)",
            lambda: GroupMapper.get_numerical_bins(frame, CORRELATED))
    configuration = {"parameters": {"features": [
        {"feature": "sex", "correlated_majority": majority, "correlated_minority": minority}]}}
    inputs = {"class_label": "label", "favourable_class": [1], "unfavourable_class": [0]}
    measure("compute_correlated_attr_distribution",
            lambda: FairnessHelpers.compute_correlated_attr_distribution(
                frame, configuration, inputs, "sex", "male", True))
    return timings, configuration, inputs


def reference_timings(frame, configuration, inputs):
    """The same group maps and records as plain pandas statements, on the bins our
    call cuts (natural breaks excluded)."""
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "bias"))
    import bias_reference as ref

    out = {}
    bins_map = GroupMapper.get_numerical_bins(frame, CORRELATED)
    start = time.perf_counter()
    working = frame[["sex"] + CORRELATED]
    for group in ("male", "female"):
        ref.attribute_shares(working[working["sex"] == group], CORRELATED, bins_map)
    out["get_indirect_majority_minority_for_categorical_attr"] = time.perf_counter() - start
    start = time.perf_counter()
    ref.distribution(frame, configuration, inputs, "sex", "male", True)
    out["compute_correlated_attr_distribution"] = time.perf_counter() - start
    return out


def ratio(a, b):
    return a / b if b else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="*", default=[10_000, 100_000, 1_000_000],
                        help="row counts for the entries; none to skip")
    parser.add_argument("--breaks", type=int, nargs="*", default=[10_000, 100_000, 1_000_000, 10_000_000],
                        help="lengths of the ordinary column (10 classes); none to skip")
    parser.add_argument("--hostile", type=int, nargs="*", default=[1_000, 10_000, 100_000, 1_000_000],
                        help="lengths of the sentinel and misleading columns (10 classes); none to skip")
    parser.add_argument("--nested", type=int, nargs="*", default=[1_000_000],
                        help="lengths of the nested mirror-symmetric column (10 classes); none to skip")
    parser.add_argument("--classes", type=int, nargs="*", default=[2, 10, 100, 1_000],
                        help="class counts at --classes-rows values; none to skip")
    parser.add_argument("--classes-rows", type=int, default=100_000)
    parser.add_argument("--interrupt", type=int, nargs="*", default=[2_000_000, 50],
                        help="rows and classes of a call stopped by SIGINT after a second; none to skip")
    parser.add_argument("--repeat", type=int, default=3, help="best of this many runs for the one-column timings")
    parser.add_argument("--jenkspy", type=int, nargs="*", default=[2_000, 4_000, 8_000, 16_000],
                        help="column lengths for jenkspy's growth (when it is installed); none to skip")
    parser.add_argument("--reference", action="store_true", help="also time the plain pandas statements")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    parser.add_argument("--interrupt-child", type=int, nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        kind, n, k, repeat = args.child
        print(json.dumps(breaks_child(kind, int(n), int(k), int(repeat))))
        return
    if args.interrupt_child:
        print(json.dumps(interrupt_child(*args.interrupt_child)))
        return
    warnings.simplefilter("ignore", ConvergenceWarning)
    mib = 1024.0 ** 2

    print(f"cores: {os.cpu_count()}, load average (1 min) at start: {os.getloadavg()[0]:.1f}\n")
    print("Memory is each call's peak resident data above the resident size with the column loaded, in a"
          "\nprocess of its own after a call on a few values (code pages first touched by the call, 64 KiB"
          "\nat a time, are not counted; the last table shows them); 'beyond' is that peak less the backtrack table's"
          "\nbound (about 1.3 bytes per distinct value and class), in columns. Rows hold only the ends a later"
          "\nrow can read, so with many classes the table is well below that bound and 'beyond' can be negative.\n")
    ordinary = {}

    def ordinary_for(n, k):
        if (n, k) not in ordinary:
            ordinary[(n, k)] = measure_breaks("normal", n, k, args.repeat)
        return ordinary[(n, k)]

    def memory_columns(r, k):
        table = table_bytes(r["distinct"], k)
        return r["peak"] / mib, table / mib, (r["peak"] - table) / r["column"]

    if args.breaks:
        print(f"Natural breaks of an ordinary (normal) float64 column, 10 classes (best of {args.repeat}), "
              "next to np.sort. Target: at most 60x a sort from 10^5 to 10^7 values, 'beyond' at most 5.")
        print(f"{'rows':>12} {'np.sort s':>10} {'breaks s':>9} {'x sort':>7} {'growth':>7} "
              f"{'peak MiB':>9} {'table MiB':>10} {'beyond':>7}")
        previous = None
        for n in args.breaks:
            r = ordinary_for(n, BIN_CLASSES)
            growth = (f"{math.log(r['seconds'] / previous[1]) / math.log(n / previous[0]):>7.2f}"
                      if previous else f"{'':>7}")
            peak, table, beyond = memory_columns(r, BIN_CLASSES)
            print(f"{n:>12,} {r['sort']:>10.4f} {r['seconds']:>9.4f} {ratio(r['seconds'], r['sort']):>7.0f} {growth} "
                  f"{peak:>9.1f} {table:>10.1f} {beyond:>7.2f}")
            previous = (n, r["seconds"])
        print("growth: exponent p of t ~ n^p from the previous size (n log n gives about 1.1).\n")

    def hostile_table(title, kinds, sizes, target):
        print(title)
        print(f"{'column':<32} {'rows':>10} {'breaks s':>9} {'x normal':>9} {'target':>7} {'x sort':>7} "
              f"{'peak MiB':>9} {'beyond':>7}")
        for n in sizes:
            base = ordinary_for(n, BIN_CLASSES)
            for kind in kinds:
                r = measure_breaks(kind, n, BIN_CLASSES, args.repeat)
                peak, _, beyond = memory_columns(r, BIN_CLASSES)
                print(f"{kind:<32} {n:>10,} {r['seconds']:>9.4f} {ratio(r['seconds'], base['seconds']):>9.2f} "
                      f"{target:>7} {ratio(r['seconds'], r['sort']):>7.0f} {peak:>9.1f} {beyond:>7.2f}")
        print()

    if args.hostile:
        hostile_table("A huge value beside ordinary ones, or magnitudes far apart (10 classes), next to the "
                      "ordinary column of the same size", SENTINELS + ADVERSARIAL[1:2] + ADVERSARIAL[3:],
                      args.hostile, "<= 3")
        hostile_table("Near-ties doubles cannot resolve (10 classes)", ADVERSARIAL[0:1] + ADVERSARIAL[2:3],
                      args.hostile, "-")
    if args.nested:
        hostile_table("Mirror symmetry at every scale (10 classes)", ["nested mirror symmetry"], args.nested,
                      "<= 10")

    if args.classes:
        n = args.classes_rows
        print(f"Many classes, {n:,} values (best of {args.repeat}; of at most 3 from 100 classes on)")
        print(f"{'column':<32} {'classes':>8} {'breaks s':>9} {'x normal':>9} {'peak MiB':>9} {'table MiB':>10} "
              f"{'beyond':>7}")
        for k in args.classes:
            saved = args.repeat
            # Long calls: a few runs, enough that one slow run beside a busy
            # neighbour does not stand for the column.
            args.repeat = saved if k < 100 else min(saved, 3)
            base = ordinary_for(n, k)
            for kind in ["normal", "integers 0 .. n-1 (int64)", *SENTINELS, "40 decades, both signs",
                         "nested mirror symmetry"]:
                r = base if kind == "normal" else measure_breaks(kind, n, k, args.repeat)
                peak, table, beyond = memory_columns(r, k)
                print(f"{kind:<32} {k:>8,} {r['seconds']:>9.3f} {ratio(r['seconds'], base['seconds']):>9.2f} "
                      f"{peak:>9.1f} {table:>10.1f} {beyond:>7.2f}")
            args.repeat = saved
        print()

    floor_sizes = sorted(set(args.breaks + args.hostile))
    if floor_sizes:
        print("The pandas steps every call makes (dropna, to_numpy, a sort), alone: peak data in columns, and"
              "\nthe code pages they touch first (not counted in any table's peak)")
        for n in floor_sizes:
            r = measure_breaks("normal", n, 0, 1)
            print(f"{n:>12,} {r['peak'] / mib:>9.2f} MiB {r['peak'] / r['column']:>7.2f} "
                  f"{r['code'] / 1024:>7.0f} KiB code")
        print()

    if args.interrupt:
        n, k = args.interrupt
        latency = interrupt_latency(n, k)
        shown = "the call finished first" if latency is None else f"{latency:.3f} s"
        print(f"Ctrl-C (SIGINT) a second into a call on {n:,} values, {k} classes: KeyboardInterrupt after {shown}\n")

    growth = jenkspy_growth(args.jenkspy) if args.jenkspy else None
    if growth is not None:
        rows, power, jenks_cost = growth
        print("jenkspy.jenks_breaks, 10 classes, one float column (the tests' reference)")
        print(f"{'rows':>12} {'seconds':>10}")
        for n, t in rows:
            print(f"{n:>12,} {t:>10.3f}")
        print(f"fit: t ~ n^{power:.2f}; extrapolated 2*10^5 rows {jenks_cost(2e5):.0f} s, "
              f"10^6 rows {jenks_cost(1e6) / 3600:.1f} h per column\n")

    if not args.sizes:
        return
    header = (f"{'operation':<52} {'rows':>10} {'total s':>9} {'ours s':>8} {'sklearn s':>9} "
              f"{'peak MiB':>9}")
    if args.reference:
        header += f" {'pandas stmt s':>13}"
    print(header)
    for n in args.sizes:
        frame = make_frame(n)
        clock = Clock()
        with instrumented(clock):
            timings, configuration, inputs = run_entries(frame, clock)
        reference = reference_timings(frame, configuration, inputs) if args.reference else {}
        for name, (total, split, extra) in timings.items():
            ours = total - split["sklearn"]
            line = f"{name:<52} {n:>10,} {total:>9.3f} {ours:>8.3f} {split['sklearn']:>9.3f} {extra / mib:>9.1f}"
            if args.reference:
                line += f" {reference[name]:>13.3f}" if name in reference else f" {'':>13}"
            print(line)
    print("\nours = our code and the pandas calls it makes (natural breaks included); peak = the entry's"
          "\npeak resident data above the resident size before it; pandas stmt = the same group maps"
          "\nwritten as plain pandas filters on the same bins (natural breaks excluded).")


if __name__ == "__main__":
    main()
