"""Timings of the indirect bias analysis on seeded synthetic data.

Natural breaks: GroupMapper.get_numerical_bins on one float64 column of
10^4 .. 10^7 rows (10 classes), next to numpy's sort of the same column, with
the growth exponent between sizes and the peak memory the call takes beyond
the column (Linux: the process's peak resident size, reset before each call).
Then columns that mislead a programme in doubles, next to the ordinary column
of the same size: an arithmetic sequence with a decimal step, clusters at
1e-10, 1 and 1e10, the integers 0..n-1 (an exact tie at nearly every cell),
values spread over 40 decades, and a wide cluster followed by a tight one far
away (whose near-ties doubles cannot resolve).
With jenkspy installed (it is the tests' reference) its time on small columns
is measured too and extrapolated, since it grows with the square of the rows.

Entries: for 10^4, 10^5 and 10^6 rows it times ProxyFinder.find_co_related_attributes,
both GroupMapper entries (three numeric correlated attributes among the
categorical entry's five) and FairnessHelpers.compute_correlated_attr_distribution,
and splits each time into scikit-learn and the rest (our code with the pandas
calls it makes), with the peak memory of each entry.

    PYTHONPATH=build/stage python benchmarks/bench_bias.py
    PYTHONPATH=build/stage python benchmarks/bench_bias.py --breaks 10000 100000 --adversarial 100000 --sizes 10000
    PYTHONPATH=build/stage python benchmarks/bench_bias.py --reference   # also time the plain pandas statement
"""
import argparse
import contextlib
import math
import os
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
    """Peak resident size above the resident size at the start, in bytes.

    Linux only: writing 5 to /proc/self/clear_refs resets the peak (VmHWM)."""

    def __enter__(self):
        self.available = _reset_peak()
        self.start = _status_bytes("VmRSS")
        return self

    def __exit__(self, *exc):
        self.extra = _status_bytes("VmHWM") - self.start if self.available else float("nan")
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


def natural_breaks_rows(sizes, repeat):
    """(rows, sort s, breaks s, peak bytes beyond the column) per column size."""
    rng = np.random.default_rng(1)
    rows = []
    for n in sizes:
        frame = pd.DataFrame({"x": rng.normal(50.0, 12.0, n)})
        column = frame["x"].to_numpy()
        sort = best_of(repeat, lambda: np.sort(column))
        cut = lambda: GroupMapper.get_numerical_bins(frame, ["x"], bins_count=BIN_CLASSES)  # noqa: E731
        with PeakMemory() as peak:
            cut()
        breaks = best_of(repeat, cut)
        rows.append((n, sort, breaks, peak.extra, column.nbytes))
        del frame, column
    return rows


ADVERSARIAL = {
    "decimal step, -100 + 0.1 i": lambda rng, n: -100.0 + 0.1 * np.arange(n),
    "clusters at 1e-10, 1 and 1e10": lambda rng, n: rng.choice([1e-10, 1.0, 1e10], n) * rng.normal(1.0, 0.1, n),
    "integers 0 .. n-1 (int64)": lambda rng, n: np.arange(n, dtype=np.int64),
    "40 decades, both signs": lambda rng, n: rng.choice([-1.0, 1.0], n) * 10.0 ** rng.uniform(-20, 20, n),
    "wide cluster, then a tight one": lambda rng, n: np.concatenate(
        [rng.uniform(0.0, 1e10, n // 2), 1e15 + 0.125 * np.arange(n - n // 2)]),
}


def adversarial_rows(sizes, repeat):
    """(name, rows, ordinary s, breaks s, sort s, peak bytes, column bytes) per column."""
    rng = np.random.default_rng(2)
    rows = []
    for n in sizes:
        ordinary = pd.DataFrame({"x": rng.normal(50.0, 12.0, n)})
        base = best_of(repeat, lambda: GroupMapper.get_numerical_bins(ordinary, ["x"], bins_count=BIN_CLASSES))
        for name, make in ADVERSARIAL.items():
            frame = pd.DataFrame({"x": make(rng, n)})
            column = frame["x"].to_numpy()
            sort = best_of(repeat, lambda: np.sort(column))
            cut = lambda: GroupMapper.get_numerical_bins(frame, ["x"], bins_count=BIN_CLASSES)  # noqa: E731
            with PeakMemory() as peak:
                cut()
            rows.append((name, n, base, best_of(repeat, cut), sort, peak.extra, column.nbytes))
    return rows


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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000],
                        help="row counts for the entries")
    parser.add_argument("--breaks", type=int, nargs="+",
                        default=[10_000, 100_000, 200_000, 1_000_000, 10_000_000],
                        help="column lengths for the natural breaks of one column")
    parser.add_argument("--adversarial", type=int, nargs="*", default=[1_000_000],
                        help="column lengths for the misleading columns; none to skip")
    parser.add_argument("--repeat", type=int, default=3, help="best of this many runs for the one-column timings")
    parser.add_argument("--jenkspy", type=int, nargs="*", default=[2_000, 4_000, 8_000, 16_000],
                        help="column lengths for jenkspy's growth (when it is installed); none to skip")
    parser.add_argument("--reference", action="store_true", help="also time the plain pandas statements")
    args = parser.parse_args()
    warnings.simplefilter("ignore", ConvergenceWarning)
    mib = 1024.0 ** 2

    print(f"cores: {os.cpu_count()}, load average (1 min) at start: {os.getloadavg()[0]:.1f}\n")
    print("Natural breaks of one float64 column, 10 classes (get_numerical_bins, best of "
          f"{args.repeat}), next to np.sort")
    print(f"{'rows':>12} {'np.sort s':>10} {'breaks s':>9} {'x sort':>7} {'growth':>7} "
          f"{'column MiB':>11} {'peak MiB':>9} {'x column':>9}")
    previous = None
    for n, sort, breaks, extra, nbytes in natural_breaks_rows(args.breaks, args.repeat):
        growth = f"{math.log(breaks / previous[1]) / math.log(n / previous[0]):>7.2f}" if previous else f"{'':>7}"
        print(f"{n:>12,} {sort:>10.4f} {breaks:>9.4f} {breaks / sort:>7.0f} {growth} "
              f"{nbytes / mib:>11.1f} {extra / mib:>9.1f} {extra / nbytes:>9.2f}")
        previous = (n, breaks)
    print("growth: exponent p of t ~ n^p from the previous size (n log n gives about 1.1);"
          "\npeak: the call's peak resident memory above the resident size with the column loaded.\n")

    if args.adversarial:
        print("Columns that mislead a programme in doubles, 10 classes, next to a normal column of the same size")
        print(f"{'column':<32} {'rows':>10} {'breaks s':>9} {'x normal':>9} {'x sort':>7} {'x column':>9}")
        for name, n, base, breaks, sort, extra, nbytes in adversarial_rows(args.adversarial, args.repeat):
            print(f"{name:<32} {n:>10,} {breaks:>9.3f} {breaks / base:>9.2f} {breaks / sort:>7.0f} "
                  f"{extra / nbytes:>9.2f}")
        print("x column: peak resident memory beyond the column, as for the table above.\n")

    growth = jenkspy_growth(args.jenkspy) if args.jenkspy else None
    if growth is not None:
        rows, power, jenks_cost = growth
        print("jenkspy.jenks_breaks, 10 classes, one float column (the tests' reference)")
        print(f"{'rows':>12} {'seconds':>10}")
        for n, t in rows:
            print(f"{n:>12,} {t:>10.3f}")
        print(f"fit: t ~ n^{power:.2f}; extrapolated 2*10^5 rows {jenks_cost(2e5):.0f} s, "
              f"10^6 rows {jenks_cost(1e6) / 3600:.1f} h per column\n")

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
          "\npeak resident memory above the resident size before it; pandas stmt = the same group maps"
          "\nwritten as plain pandas filters on the same bins (natural breaks excluded).")


if __name__ == "__main__":
    main()
