"""Timings of the indirect bias analysis on seeded synthetic data.

For 10^4, 10^5 and 10^6 rows it times ProxyFinder.find_co_related_attributes,
both GroupMapper entries and FairnessHelpers.compute_correlated_attr_distribution,
and splits each time into scikit-learn, jenkspy and the rest (our code with the
pandas calls it makes). It also times the natural-breaks call alone on growing
columns, since its cost grows with the square of the rows.

jenkspy needs about an hour and a half per column at 10^6 rows, so above
--jenks-rows (default 10^4) the entries run with a stand-in that returns
quantile breaks of the same form; the jenkspy column then shows the time
extrapolated from the growth measurement (marked "~").

    PYTHONPATH=build/stage python benchmarks/bench_bias.py
    PYTHONPATH=build/stage python benchmarks/bench_bias.py --sizes 10000 100000 --jenks-rows 100000
    PYTHONPATH=build/stage python benchmarks/bench_bias.py --reference   # also time the plain pandas statement
"""
import argparse
import contextlib
import math
import sys
import time
import warnings
from pathlib import Path

import jenkspy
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
        self.spent = {"sklearn": 0.0, "jenkspy": 0.0, "jenkspy_estimate": 0.0}

    def wrap(self, category, fn):
        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.spent[category] += time.perf_counter() - start
        return timed


def stand_in_breaks(values, n_classes):
    """Quantile breaks in the form jenkspy returns (sorted values, n_classes + 1)."""
    ordered = np.sort(np.asarray(values))
    positions = np.linspace(0, len(ordered) - 1, n_classes + 1).round().astype(int)
    return [ordered[p] for p in positions]


@contextlib.contextmanager
def instrumented(clock, real_jenks, jenks_cost):
    """Times the library calls that the modules look up when they run."""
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

    if real_jenks:
        patch(jenkspy, "jenks_breaks", clock.wrap("jenkspy", jenkspy.jenks_breaks))
    else:
        def estimated(values, n_classes):
            clock.spent["jenkspy_estimate"] += jenks_cost(len(values))
            return stand_in_breaks(values, n_classes)
        patch(jenkspy, "jenks_breaks", clock.wrap("jenkspy", estimated))
    try:
        yield
    finally:
        for owner, name, value in reversed(saved):
            setattr(owner, name, value)


def natural_breaks_growth(sizes):
    rng = np.random.default_rng(1)
    rows = []
    for n in sizes:
        values = rng.normal(size=n)
        start = time.perf_counter()
        jenkspy.jenks_breaks(values, n_classes=BIN_CLASSES)
        rows.append((n, time.perf_counter() - start))
    # Fit t = c * n^p on the larger half, where the quadratic term dominates.
    tail = rows[len(rows) // 2:]
    xs = np.log([n for n, _ in tail])
    ys = np.log([t for _, t in tail])
    power, log_c = np.polyfit(xs, ys, 1)
    return rows, power, (lambda n: math.exp(log_c) * n ** power)


def run_entries(frame, clock):
    """The four operations of the road, each with its own time and split."""
    timings = {}

    def measure(name, fn):
        before = dict(clock.spent)
        start = time.perf_counter()
        result = fn()
        total = time.perf_counter() - start
        split = {k: clock.spent[k] - before[k] for k in clock.spent}
        timings[name] = (total, split)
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
    configuration = {"parameters": {"features": [
        {"feature": "sex", "correlated_majority": majority, "correlated_minority": minority}]}}
    inputs = {"class_label": "label", "favourable_class": [1], "unfavourable_class": [0]}
    measure("compute_correlated_attr_distribution",
            lambda: FairnessHelpers.compute_correlated_attr_distribution(
                frame, configuration, inputs, "sex", "male", True))
    return timings, configuration, inputs


def reference_timings(frame, configuration, inputs, clock):
    """The same group maps and records as plain pandas statements (same bins)."""
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "bias"))
    import bias_reference as ref

    out = {}
    start = time.perf_counter()
    before = clock.spent["jenkspy"]
    ref.group_maps(frame, "sex", CORRELATED, ["male"], ["female"], False)
    out["get_indirect_majority_minority_for_categorical_attr"] = (
        time.perf_counter() - start - (clock.spent["jenkspy"] - before))
    start = time.perf_counter()
    ref.distribution(frame, configuration, inputs, "sex", "male", True)
    out["compute_correlated_attr_distribution"] = time.perf_counter() - start
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[10_000, 100_000, 1_000_000])
    parser.add_argument("--jenks-rows", type=int, default=10_000,
                        help="largest row count for which the entries call the real jenkspy")
    parser.add_argument("--growth", type=int, nargs="+", default=[2_000, 4_000, 8_000, 16_000, 32_000],
                        help="column lengths for the natural-breaks growth measurement")
    parser.add_argument("--reference", action="store_true", help="also time the plain pandas statements")
    args = parser.parse_args()
    warnings.simplefilter("ignore", ConvergenceWarning)

    growth, power, jenks_cost = natural_breaks_growth(args.growth)
    print("Natural breaks (jenkspy, 10 classes, one float column)")
    print(f"{'rows':>10} {'seconds':>10}")
    for n, t in growth:
        print(f"{n:>10,} {t:>10.3f}")
    print(f"fit: t ~ n^{power:.2f}; extrapolated 10^5 rows {jenks_cost(1e5):.0f} s, "
          f"10^6 rows {jenks_cost(1e6) / 3600:.1f} h per column\n")

    header = f"{'operation':<52} {'rows':>10} {'total s':>9} {'ours s':>8} {'sklearn s':>9} {'jenkspy s':>10}"
    if args.reference:
        header += f" {'pandas stmt s':>13}"
    print(header)
    for n in args.sizes:
        frame = make_frame(n)
        clock = Clock()
        real = n <= args.jenks_rows
        with instrumented(clock, real, jenks_cost):
            timings, configuration, inputs = run_entries(frame, clock)
            reference = reference_timings(frame, configuration, inputs, clock) if args.reference else {}
        for name, (total, split) in timings.items():
            ours = total - split["sklearn"] - split["jenkspy"]
            if real:
                jenks = f"{split['jenkspy']:>10.3f}"
            else:
                jenks = f"{'~' + format(split['jenkspy_estimate'], ',.0f'):>10}"
                total = ours + split["sklearn"]
            line = f"{name:<52} {n:>10,} {total:>9.3f} {ours:>8.3f} {split['sklearn']:>9.3f} {jenks}"
            if args.reference:
                line += f" {reference[name]:>13.3f}" if name in reference else f" {'':>13}"
            print(line)
    print("\nours = our code and the pandas calls it makes; with a \"~\" jenkspy was replaced by a stand-in and the"
          "\ntotal leaves it out; pandas stmt = the same result written as plain pandas filters (natural breaks"
          "\nexcluded).")


if __name__ == "__main__":
    main()
