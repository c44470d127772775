"""Time learning and checking of each constraint kind against a pandas reference.

    PYTHONPATH=build/stage python benchmarks/bench_kinds.py [--rows 1000000] [--payload 100000]

For every case it prints the best-of-N time of the kind's `learn_constraints`
on the training frame and of its `check_violations` on the payload frame, each
beside one pandas reference operation on the same columns and the ratio
kind / reference:

- learning: `Series.describe()` of the column (single-column kinds) or
  `groupby(source)[target].describe()` (pair kinds);
- checking: one `Series.isin` of the payload column.

The column statistics (`DataColumn.compute_stats`) that the learners compute
before a kind learns (value counts, quartiles) are not part of the kind's
learning; their time is shown in the column "stats s" for comparison.

A kind is added by appending a `Case` to CASES.
"""
from __future__ import annotations

import argparse
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))

from datagen import make_frame  # noqa: E402

from service.core.constraints.column import DataColumn  # noqa: E402
from service.core.constraints.constants import ColumnType  # noqa: E402
from service.core.constraints.frequency_profile import FrequencyProfile  # noqa: E402
from service.core.constraints.pair_frequency import PairFrequency  # noqa: E402
from service.core.constraints.segment_bounds import CategoricalValueBounds  # noqa: E402
from service.core.constraints.segment_profile import CategoricalValueProfile  # noqa: E402
from service.core.constraints.value_bounds import ValueBounds  # noqa: E402
from service.core.constraints.value_profile import ValueProfile  # noqa: E402


# datagen's columns under the names the cases use.
COLUMNS = {
    "cont_1": "uniform",     # uniform without far values, so that a distribution fits even at 10^6 rows
    "clus_0": "clustered",   # three clusters, so value bounds learn several ranges
    "cont_4": "wide_ints",   # integers over +-10^6 (Int64, as they have missing values)
    "cat_0": "text",         # 20 to 50 text categories, skewed
    "cat_1": "grade",        # mostly follows "text", so a few pairs are rare
    "disc_0": "discrete",    # a few small integers
}


def make_training(rows: int, seed: int) -> pd.DataFrame:
    """Seeded training frame (datagen), about 1% missing cells in every column."""
    frame = make_frame(rows, categorical=2, discrete=1, continuous=5, clustered=1, far=0.0, missing=0.01,
                       seed=seed, nullable_ints=True)
    return frame[list(COLUMNS)].rename(columns=COLUMNS)


def make_payload(training: pd.DataFrame, rows: int, seed: int) -> pd.DataFrame:
    """Payload rows drawn from the training frame, about 1% of them changed to far values and
    (on other rows) 1% to unseen categories and grades paired at random."""
    rng = np.random.default_rng(seed + 1)
    payload = training.sample(n=rows, replace=True, random_state=seed).reset_index(drop=True)
    far = rng.random(rows) < 0.01
    for name in ("uniform", "clustered"):
        payload[name] = payload[name].where(~far, payload[name] * 50.0 + 1000.0)
    payload["wide_ints"] = payload["wide_ints"].where(~far, 5_000_000)
    unseen = rng.random(rows) < 0.01
    payload["text"] = payload["text"].where(~unseen, "unseen")
    payload["discrete"] = payload["discrete"].where(~unseen, -1)
    shuffled = payload["grade"].sample(frac=1.0, random_state=seed).to_numpy()
    payload["grade"] = payload["grade"].where(rng.random(rows) >= 0.01, shuffled)
    payload["scoring_id"] = np.arange(rows)
    return payload


@dataclass
class Case:
    """One kind on some columns: how to learn it, and the pandas reference operations."""
    label: str
    make_rule: Callable[[], object]
    columns: list[tuple[str, ColumnType]]                  # the DataColumn records it learns from
    learn: Callable[[object, list, pd.DataFrame], None]    # (rule, those records, training frame)
    learn_reference: Callable[[pd.DataFrame], object]
    check_reference: Callable[[pd.DataFrame], object]


def single(label, cls, column, column_type):
    """A single-column kind, learned as the single-column learner does (positional arguments)."""
    return Case(
        label=f"{label} [{column}]",
        make_rule=cls,
        columns=[(column, column_type)],
        learn=lambda rule, records, frame: rule.learn_constraints(records[0], frame),
        learn_reference=lambda frame: frame[column].describe(),
        check_reference=lambda payload: payload[column].isin(payload[column].iloc[:100]),
    )


def pair(label, cls, source, source_type, target, target_type):
    """A column-pair kind, learned as the two-column learner does (arguments by keyword)."""
    return Case(
        label=f"{label} [{source}, {target}]",
        make_rule=cls,
        columns=[(source, source_type), (target, target_type)],
        learn=lambda rule, records, frame: rule.learn_constraints(
            source_column=records[0], target_column=records[1], training_data=frame),
        learn_reference=lambda frame: frame.groupby(source)[target].describe(),
        check_reference=lambda payload: payload[source].isin(payload[source].iloc[:100]),
    )


CAT, DISCRETE, CONT = ColumnType.CATEGORICAL, ColumnType.NUMERIC_DISCRETE, ColumnType.NUMERIC_CONTINUOUS

CASES = [
    single("ValueBounds", ValueBounds, "clustered", ColumnType.NUMERIC_CONTINUOUS),
    single("ValueBounds", ValueBounds, "wide_ints", ColumnType.NUMERIC_CONTINUOUS),
    single("ValueProfile", ValueProfile, "uniform", ColumnType.NUMERIC_CONTINUOUS),
    single("FrequencyProfile", FrequencyProfile, "text", ColumnType.CATEGORICAL),
    single("FrequencyProfile", FrequencyProfile, "discrete", ColumnType.NUMERIC_DISCRETE),
    pair("PairFrequency", PairFrequency, "text", CAT, "grade", CAT),
    pair("PairFrequency", PairFrequency, "discrete", DISCRETE, "text", CAT),
    pair("CategoricalValueBounds", CategoricalValueBounds, "text", CAT, "clustered", CONT),
    pair("CategoricalValueBounds", CategoricalValueBounds, "discrete", DISCRETE, "wide_ints", CONT),
    pair("CategoricalValueProfile", CategoricalValueProfile, "text", CAT, "uniform", CONT),
    pair("CategoricalValueProfile", CategoricalValueProfile, "discrete", DISCRETE, "uniform", CONT),
]


def best_time(fn: Callable[[], object], repeat: int, setup: Callable[[], object] = lambda: None) -> float:
    best = float("inf")
    for _ in range(repeat):
        arg = setup()
        start = time.perf_counter()
        fn() if arg is None else fn(arg)
        best = min(best, time.perf_counter() - start)
    return best


def column_records(frame: pd.DataFrame, repeat: int) -> tuple[dict, dict]:
    """The DataColumn record of every (column, type) that a case learns from, and its best stats time."""
    records, seconds = {}, {}
    for case in CASES:
        for key in case.columns:
            if key not in records:
                records[key] = DataColumn(*key)
                seconds[key] = best_time(lambda col: col.compute_stats(frame), repeat,
                                         setup=lambda: DataColumn(*key))
                records[key].compute_stats(frame)
    return records, seconds


def results_frame(rule, payload: pd.DataFrame) -> pd.DataFrame:
    results = pd.DataFrame(np.zeros((len(payload), 1), dtype=np.int64), columns=[rule.id])
    results["scoring_id"] = payload["scoring_id"]
    return results


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000, help="training rows")
    parser.add_argument("--payload", type=int, default=100_000, help="payload rows")
    parser.add_argument("--repeat", type=int, default=3, help="best of this many runs")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    training = make_training(args.rows, args.seed)
    payload = make_payload(training, args.payload, args.seed)
    all_records, stats_seconds = column_records(training, args.repeat)

    print(f"training rows {args.rows:,}, payload rows {args.payload:,}, best of {args.repeat}")
    width = max(len(case.label) for case in CASES)
    header = f"{'case':{width}} {'stats s':>8} {'learn s':>9} {'describe s':>10} {'ratio':>7}   {'check s':>9} {'isin s':>9} {'ratio':>7}  flagged"
    print(header)
    print("-" * len(header))
    for case in CASES:
        records = [all_records[key] for key in case.columns]
        rule = case.make_rule()
        learn = best_time(lambda r: case.learn(r, records, training), args.repeat, setup=case.make_rule)
        case.learn(rule, records, training)
        learn_ref = best_time(lambda: case.learn_reference(training), args.repeat)
        check = best_time(lambda res: rule.check_violations(payload, res), args.repeat,
                          setup=lambda: results_frame(rule, payload))
        results = results_frame(rule, payload)
        rule.check_violations(payload, results)
        check_ref = best_time(lambda: case.check_reference(payload), args.repeat)
        stats = sum(stats_seconds[key] for key in case.columns)
        print(f"{case.label:{width}} {stats:8.4f} {learn:9.4f} {learn_ref:10.4f} {learn / learn_ref:7.2f}   "
              f"{check:9.4f} {check_ref:9.4f} {check / check_ref:7.2f}  {int(results[rule.id].sum()):,}")


if __name__ == "__main__":
    main()
