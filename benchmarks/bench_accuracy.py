"""Time the accuracy drift model's plain training and the share that is ours.

    PYTHONPATH=build/stage python benchmarks/bench_accuracy.py [--rows 100000] [--repeat 1]

`AccuracySentinel.generate` (optimise=False) runs on a seeded synthetic frame
with a fast, vectorised score function. The wall time of `generate` is split
into the score function's calls, scikit-learn's gradient-boosting `fit`,
`predict` and `predict_proba`, and the rest: what this package does itself
(batching, output checks, label inference, the probability frame, category
codes, the split, the target, balancing). The figure of merit is the rest's
share of the whole (target: at most 5%), with its absolute time beside it.
"""
from __future__ import annotations

import argparse
import functools
import time

import numpy as np
import pandas as pd
from sklearn.ensemble import GradientBoostingClassifier

from service.core.entity.accuracy_sentinel import AccuracySentinel

NUMERIC = ["age", "income", "balance", "tenure"]
CATEGORICAL = ["region", "product"]


def make_frame(rows: int, seed: int) -> pd.DataFrame:
    """Seeded frame: four numeric features, two text categories, a yes/no label."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "age": rng.integers(18, 90, rows).astype(np.int64),
        "income": rng.lognormal(10.0, 0.6, rows),
        "balance": rng.normal(5_000.0, 2_000.0, rows),
        "tenure": rng.uniform(0.0, 30.0, rows),
        "region": np.array([f"region_{k}" for k in range(8)], dtype=object)[rng.integers(0, 8, rows)],
        "product": np.array([f"product_{k}" for k in range(25)], dtype=object)[rng.integers(0, 25, rows)],
    })
    signal = 0.04 * (frame["age"] - 50) + (frame["balance"] - 5_000.0) / 1_500.0 + rng.normal(0.0, 1.0, rows)
    frame["label"] = np.where(signal > 0, "yes", "no").astype(object)
    return frame


class Timed:
    """Accumulates the wall time spent inside the wrapped callables."""

    def __init__(self):
        self.seconds = 0.0
        self.calls = 0

    def wrap(self, fn):
        @functools.wraps(fn)
        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.seconds += time.perf_counter() - start
                self.calls += 1

        return timed


def fast_score(frame: pd.DataFrame):
    """A client model in closed form: logistic in two features, vectorised."""
    z = 0.04 * (frame["age"].to_numpy() - 50) + (frame["balance"].to_numpy() - 5_000.0) / 2_500.0
    p_yes = 1.0 / (1.0 + np.exp(-z))
    probabilities = np.column_stack([1.0 - p_yes, p_yes])
    return probabilities, np.where(p_yes > 0.5, "yes", "no").astype(object)


def run(rows: int, seed: int, batch_size: int) -> dict:
    frame = make_frame(rows, seed)
    score_time, fit_time, predict_time = Timed(), Timed(), Timed()
    originals = {name: getattr(GradientBoostingClassifier, name) for name in ("fit", "predict", "predict_proba")}
    GradientBoostingClassifier.fit = fit_time.wrap(originals["fit"])
    GradientBoostingClassifier.predict = predict_time.wrap(originals["predict"])
    GradientBoostingClassifier.predict_proba = predict_time.wrap(originals["predict_proba"])
    try:
        model = AccuracySentinel("label", NUMERIC + CATEGORICAL, list(CATEGORICAL))
        start = time.perf_counter()
        model.generate(score_time.wrap(fast_score), frame, optimise=False, progress_bar=False, batch_size=batch_size)
        total = time.perf_counter() - start
    finally:
        for name, fn in originals.items():
            setattr(GradientBoostingClassifier, name, fn)
    ours = total - score_time.seconds - fit_time.seconds - predict_time.seconds
    return {
        "rows": rows,
        "total s": total,
        "score s": score_time.seconds,
        "score calls": score_time.calls,
        "fit s": fit_time.seconds,
        "predict s": predict_time.seconds,
        "ours s": ours,
        "ours %": 100.0 * ours / total,
        "trees": model.dd_model.n_estimators_,
        "client acc": model.base_client_accuracy,
    }


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--batch-size", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()

    results = pd.DataFrame([run(args.rows, args.seed + i, args.batch_size) for i in range(args.repeat)])
    with pd.option_context("display.float_format", "{:.3f}".format, "display.width", 160):
        print(results.to_string(index=False))
    print(f"\nshare of generate outside the score function and scikit-learn fit/predict: "
          f"{results['ours %'].median():.2f}% (median of {len(results)}; target <= 5%)")


if __name__ == "__main__":
    main()
