"""Assertions shared by the indirect bias tests."""
import numpy as np
import pandas as pd


def ordered(obj):
    """Maps as lists of pairs, recursively, so comparisons see key order."""
    if isinstance(obj, dict):
        return [(k, ordered(v)) for k, v in obj.items()]
    if isinstance(obj, (list, tuple)):
        return type(obj)(ordered(v) for v in obj)
    return obj


def assert_plain(obj):
    """Results hold Python numbers, never numpy scalars."""
    if isinstance(obj, dict):
        for k, v in obj.items():
            assert_plain(k)
            assert_plain(v)
    elif isinstance(obj, (list, tuple)):
        for v in obj:
            assert_plain(v)
    else:
        assert not isinstance(obj, np.generic), f"numpy scalar {obj!r} in a result"


def mixed_frame(rng, n):
    """A frame with one column of every element type the analysis meets."""
    def gaps(values, share=0.1):
        values = pd.Series(values, dtype=object)
        values[rng.random(n) < share] = None
        return values

    words = np.array(["north", "south", "east", "west", "centre"])
    frame = pd.DataFrame({
        "sex": pd.Series(rng.choice(["female", "male", "other"], n, p=[0.45, 0.45, 0.1])).astype("str"),
        "age": rng.integers(18, 80, n),
        "score": np.where(rng.random(n) < 0.1, np.nan, rng.normal(50, 15, n).round(1)),
        "region": gaps(rng.choice(words, n)).astype("str"),
        "tag": gaps(rng.choice(["x", "y", "z"], n)),
        "grade": pd.Categorical(rng.choice(["c", "a", "b"], n), categories=["c", "b", "a", "d"]),
        "small": rng.integers(0, 6, n).astype("int32"),
        "flag": rng.random(n) < 0.3,
        "ratio": rng.random(n).astype("float32").round(1),
        "label": rng.integers(0, 3, n),
        "outcome": rng.choice(["yes", "no"], n),
    })
    return frame
