"""Seeded synthetic training frames for benchmarks.

    from datagen import make_frame
    frame = make_frame(rows=100_000, categorical=4, discrete=3, continuous=5, missing=0.02, seed=0)

Columns are named cat_<i>, disc_<i>, cont_<i> (and "label" when asked for):

- cat_<i>: text categories "c<i>_<k>", 20 to 50 per column, with skewed
  (Zipf-like) frequencies so that some categories are rare. From cat_1 on,
  each column mostly follows the previous one (a fixed category map), so
  most category pairs of neighbouring columns are frequent and the few
  random ones are rare pairs.
- disc_<i>: integers with few distinct values (3 to 12), shifted per column.
- cont_<i>: cycles through normal, uniform, exponential, log-normal with a
  few far outliers (a share `far` of the values, 0.1% by default, times 25),
  and a wide-range integer column.
- clus_<i> (only when `clustered` > 0): three well separated normal clusters
  (around 0, 40 and 100, shifted per column), so that value ranges split.
- label (optional): "binary", "multiclass" or "regression" target that
  depends on some of the features.

Missing values: each feature cell is missing with probability `missing`
(NaN in numeric columns, the text dtype's missing value in text columns). Integer columns with missing
values become float64, as pandas stores them by default, unless
`nullable_ints=True` keeps them as Int64.
"""
from __future__ import annotations

import argparse

import numpy as np
import pandas as pd

RARE_PAIR_SHARE = 0.01


def _zipf_probs(rng: np.random.Generator, k: int) -> np.ndarray:
    weights = 1.0 / np.arange(1, k + 1) ** rng.uniform(1.0, 1.6)
    return weights / weights.sum()


def _categorical(rng, rows, count, previous_codes):
    out = []
    for i in range(count):
        k = int(rng.integers(20, 51))
        codes = rng.choice(k, size=rows, p=_zipf_probs(rng, k))
        if previous_codes is not None:
            follow_map = rng.permutation(np.resize(np.arange(k), previous_codes.max() + 1))
            follows = rng.random(rows) >= RARE_PAIR_SHARE
            codes = np.where(follows, follow_map[previous_codes], codes)
        previous_codes = codes
        labels = np.array([f"c{i}_{j}" for j in range(k)], dtype=object)
        out.append((f"cat_{i}", labels[codes], codes))
    return out


def _discrete(rng, rows, count):
    out = []
    for i in range(count):
        k = int(rng.integers(3, 13))
        values = rng.choice(k, size=rows, p=_zipf_probs(rng, k)) + 10 * i
        out.append((f"disc_{i}", values.astype(np.int64)))
    return out


def _continuous(rng, rows, count, far_share):
    out = []
    for i in range(count):
        shape = i % 5
        if shape == 0:
            values = rng.normal(50.0 + i, 10.0, rows)
        elif shape == 1:
            values = rng.uniform(-5.0, 5.0 + i, rows)
        elif shape == 2:
            values = rng.exponential(3.0, rows) + i
        elif shape == 3:
            values = rng.lognormal(1.0, 0.75, rows)
        else:
            values = rng.integers(-1_000_000, 1_000_000, rows, dtype=np.int64)
        if shape != 4:
            far = rng.random(rows) < far_share
            values = np.where(far, values * 25.0, values)
        out.append((f"cont_{i}", values))
    return out


def _clustered(rng, rows, count):
    out = []
    for i in range(count):
        centres = np.array([0.0, 40.0, 100.0]) + 10.0 * i
        values = rng.normal(centres[rng.choice(3, size=rows)], 1.0)
        out.append((f"clus_{i}", values))
    return out


def _label(rng, kind, frame, rows):
    numeric = [c for c in frame.columns if not c.startswith("cat_")]
    score = rng.normal(0.0, 1.0, rows)
    for c in numeric[:3]:
        col = pd.to_numeric(frame[c], errors="coerce").astype(float)
        z = (col - col.mean()) / (col.std() or 1.0)
        score = score + z.fillna(0.0).to_numpy()
    if kind == "regression":
        return score * 10.0 + 100.0
    if kind == "binary":
        return np.where(score > 0, "yes", "no").astype(object)
    if kind == "multiclass":
        return np.array(["low", "mid", "high"], dtype=object)[np.digitize(score, [-0.7, 0.7])]
    raise ValueError(f"unknown label kind {kind!r}")


def make_frame(
    rows: int = 10_000,
    categorical: int = 3,
    discrete: int = 3,
    continuous: int = 3,
    missing: float = 0.0,
    seed: int = 0,
    label: str | None = None,
    nullable_ints: bool = False,
    clustered: int = 0,
    far: float = 0.001,
) -> pd.DataFrame:
    """A reproducible synthetic training frame (see the module docstring)."""
    rng = np.random.default_rng(seed)
    columns: dict[str, object] = {}
    for name, values, _ in _categorical(rng, rows, categorical, None):
        columns[name] = values
    for name, values in _discrete(rng, rows, discrete):
        columns[name] = values
    for name, values in _continuous(rng, rows, continuous, far):
        columns[name] = values
    # Drawn last, so that without them (the default) every frame is as before.
    for name, values in _clustered(rng, rows, clustered):
        columns[name] = values
    frame = pd.DataFrame(columns)
    if missing > 0:
        for name in list(frame.columns):
            holes = rng.random(rows) < missing
            if not holes.any():
                continue
            col = frame[name]
            if not pd.api.types.is_numeric_dtype(col):
                frame[name] = col.mask(holes)
            elif pd.api.types.is_integer_dtype(col) and nullable_ints:
                frame[name] = col.astype("Int64").mask(holes)
            else:
                frame[name] = col.astype(float).mask(holes)
    if label is not None:
        frame["label"] = _label(rng, label, frame, rows)
    return frame


def column_lists(frame: pd.DataFrame) -> tuple[list[str], list[str]]:
    """Feature columns (all but "label") and the categorical ones among them."""
    features = [c for c in frame.columns if c != "label"]
    return features, [c for c in features if c.startswith("cat_")]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--categorical", type=int, default=3)
    parser.add_argument("--discrete", type=int, default=3)
    parser.add_argument("--continuous", type=int, default=3)
    parser.add_argument("--missing", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--label", choices=["binary", "multiclass", "regression"])
    args = parser.parse_args()
    frame = make_frame(args.rows, args.categorical, args.discrete, args.continuous, args.missing, args.seed,
                       args.label)
    print(frame.head())
    print(frame.dtypes.to_string())
    print(f"{len(frame)} rows, {frame.isna().to_numpy().mean():.3%} missing cells")


if __name__ == "__main__":
    main()
