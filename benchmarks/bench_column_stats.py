"""Time DataColumn.compute_stats against Series.describe() on the same column.

    PYTHONPATH=build/stage python benchmarks/bench_column_stats.py [--rows 1000000]

Both run in this process on the same 10^6-row columns (datagen.make_frame:
float columns with 2% missing values, integer columns without); each figure
is the best of --repeat runs. The ratio is describe time / compute_stats
time (above 1: compute_stats is faster). The last row also counts values,
as a NUMERIC_DISCRETE column does.
"""
from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from datagen import make_frame  # noqa: E402

from service.core.constraints.column import DataColumn  # noqa: E402
from service.core.constraints.constants import ColumnType  # noqa: E402


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    frame = make_frame(rows=args.rows, categorical=0, discrete=1, continuous=5, missing=0.02, seed=0)
    ints = make_frame(rows=args.rows, categorical=0, discrete=1, continuous=5, missing=0.0, seed=1)
    frame["int_wide"] = ints["cont_4"]
    frame["int_few"] = ints["disc_0"]
    cases = [
        ("cont_0", "float64, normal", ColumnType.NUMERIC_CONTINUOUS),
        ("cont_3", "float64, log-normal", ColumnType.NUMERIC_CONTINUOUS),
        ("cont_4", "float64, wide integers", ColumnType.NUMERIC_CONTINUOUS),
        ("int_wide", "int64, +-10^6", ColumnType.NUMERIC_CONTINUOUS),
        ("int_few", "int64, few values", ColumnType.NUMERIC_CONTINUOUS),
        ("int_few", "same, + value counts", ColumnType.NUMERIC_DISCRETE),
    ]

    print(f"rows: {args.rows:,}, best of {args.repeat}")
    print(f"{'column':<10} {'values':<24} {'compute_stats':>14} {'describe':>10} {'ratio':>7}")
    for name, what, ctype in cases:
        col = DataColumn(name, ctype)
        t_stats = best_of(args.repeat, lambda: col.compute_stats(frame))
        t_describe = best_of(args.repeat, lambda: frame[name].describe())
        print(f"{name:<10} {what:<24} {t_stats * 1e3:>11.1f} ms {t_describe * 1e3:>7.1f} ms {t_describe / t_stats:>6.2f}x")


if __name__ == "__main__":
    main()
