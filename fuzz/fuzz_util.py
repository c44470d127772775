"""Fuzz the statistics helpers of service.core.constraints.util on arbitrary series
and arguments.

Promised failures: the type errors of the exact-map arguments (with their fixed
message), the attribute errors of get_primitive_value ("item") and of a missing
map ("keys", "get"), index errors of an empty range input or percentile list, key
errors of a record without "loc"/"scale", the generic Exception of an unknown
distribution, and whatever numpy/pandas raise for incomparable values (TypeError,
ValueError, OverflowError beyond 64-bit integers). Where the result is fully fixed
by the plain-number semantics (interval tests, buffers, text-form membership,
range records), it is checked against a direct Python computation.
"""
import math

import atheris

with atheris.instrument_imports():
    import _common as c

c.require("service.core.constraints.util", "get_numeric_ranges", "is_distribution_outlier")
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from service.core.constraints import util  # noqa: E402
from service.core.constraints.constants import RANGE_BUFFER_CONSTANT  # noqa: E402

LIB = (TypeError, ValueError, OverflowError, IndexError, KeyError, AttributeError)
OUT = c.Outcomes("util")

DTYPES = ["int64", "float64", "object", "bool", "int32", "uint64", "float32", "Int64",
          "Float64", "string", "category", "mixed", "datetime"]


def series(gen, max_len=40):
    n = gen.n(0, max_len)
    kind = gen.pick(DTYPES) if gen.left() else "float64"
    if kind in ("int64", "int32", "uint64", "Int64"):
        vals = [gen.int_() if gen.coin(30) else gen.n(-50, 200) for _ in range(n)]
        if kind == "Int64":
            vals = [None if gen.coin(10) else v for v in vals]
    elif kind in ("float64", "float32", "Float64"):
        vals = [gen.float_() if gen.coin(30) else gen.n(-500, 500) / 4 for _ in range(n)]
    elif kind == "bool":
        vals = [gen.coin() for _ in range(n)]
    elif kind in ("object", "string", "category"):
        vals = [gen.str_(["a", "b"]) if gen.coin(70) else gen.scalar() for _ in range(n)]
    elif kind == "datetime":
        return pd.Series(pd.to_datetime([gen.n(0, 10**6) for _ in range(n)], unit="s"))
    else:
        vals = [gen.scalar() for _ in range(n)]
    index = None
    if gen.coin(15):
        index = [gen.n(0, 3) for _ in range(n)]  # repeated labels
    try:
        dtype = None if kind == "mixed" else kind
        if kind == "string":
            vals = [None if v is None else str(v) for v in vals]
        return pd.Series(vals, dtype=dtype, index=index)
    except (TypeError, ValueError, OverflowError):
        return pd.Series(vals, dtype=object, index=index)


def number(gen):
    k = gen.n(0, 5)
    if k == 0:
        return gen.int_()
    if k == 1:
        return gen.float_()
    if k == 2:
        t = gen.pick([np.int64, np.int32, np.uint8, np.float64, np.float32])
        try:
            return t(gen.n(-100, 100))
        except OverflowError:
            return t(0)
    if k == 3:
        return gen.n(-20, 40)
    if k == 4:
        return gen.n(-80, 160) / 8
    return gen.pyobj()


def plain(v):
    """A plain number small enough that numpy's int64 arithmetic matches Python's."""
    return type(v) is float or (type(v) is int and abs(v) < 2**52)


def ref_buffer(lo, hi):
    margin = RANGE_BUFFER_CONSTANT * (hi - lo)
    if isinstance(lo, (int, np.integer)) and isinstance(hi, (int, np.integer)):
        return int(np.ceil(margin))
    return margin


def same_number(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return a == b


def ref_interval(lower, upper, v):
    return v < lower or v > upper


INTERVALS = {
    "is_uniform_outlier": lambda loc, scale: (loc, loc + scale),
    "is_beta_outlier": lambda loc, scale: (loc, loc + scale),
    "is_norm_outlier": lambda loc, scale: (loc - 6 * scale, loc + 6 * scale),
    "is_expon_outlier": lambda loc, scale: (loc - 0.1 * scale, loc + 9.21 * scale),
}


def fuzz_primitive(gen):
    v = number(gen) if gen.coin(80) else gen.pyobj()
    ok, r = c.call(OUT, "get_primitive_value", (AttributeError, TypeError, ValueError, OverflowError),
                   util.get_primitive_value, v)
    if type(v) in (int, float):
        c.check(ok and r is v, "a plain number did not come back unchanged")
    elif isinstance(v, (np.integer, np.floating)):
        c.check(ok and type(r) in (int, float) and same_number(r, v.item()),
                f"get_primitive_value({v!r}) gave {r!r}")
    elif isinstance(v, (str, bool)) or v is None:
        c.check(not ok and type(r) is AttributeError, f"get_primitive_value({v!r}) gave {r!r}")


def fuzz_buffer(gen):
    lo, hi = number(gen), number(gen)
    ok, r = c.call(OUT, "get_min_max_buffer", LIB, util.get_min_max_buffer, col_min=lo, col_max=hi)
    if plain(lo) and plain(hi):
        try:
            want = ref_buffer(lo, hi)
        except (OverflowError, ValueError):
            return
        c.check(ok, f"get_min_max_buffer({lo!r}, {hi!r}) raised {r!r}")
        c.check(same_number(float(r), float(want)) and isinstance(r, (int, np.integer)) == isinstance(want, int),
                f"get_min_max_buffer({lo!r}, {hi!r}) = {r!r}, expected {want!r}")
    v = number(gen)
    ok, r = c.call(OUT, "is_min_max_outlier", LIB, util.is_min_max_outlier, v, col_min=lo, col_max=hi)
    if ok and all(plain(x) for x in (v, lo, hi)):
        try:
            m = ref_buffer(lo, hi)
            want = v < lo - m or v > hi + m
        except (OverflowError, ValueError):
            return
        c.check(bool(r) == want, f"is_min_max_outlier({v!r}, {lo!r}, {hi!r}) = {r!r}")


def fuzz_intervals(gen):
    name = gen.pick(list(INTERVALS))
    v, loc, scale = number(gen), number(gen), number(gen)
    ok, r = c.call(OUT, name, LIB, getattr(util, name), v, loc=loc, scale=scale)
    if ok and all(type(x) is float for x in (v, loc, scale)):
        lower, upper = INTERVALS[name](loc, scale)
        c.check(bool(r) == ref_interval(lower, upper, v), f"{name}({v!r}, {loc!r}, {scale!r}) = {r!r}")


def fuzz_distribution(gen):
    rec = c.mutate(gen, {"name": gen.pick(["norm", "expon", "uniform", "beta", "gamma"]),
                         "parameters": {"loc": number(gen), "scale": number(gen)}, "p-value": 0.3},
                   3, ["name", "parameters", "loc", "scale", "norm", "expon", "uniform", "beta"])
    if gen.coin(10):
        rec = gen.pyobj()
    v = number(gen)
    ok, r = c.call(OUT, "is_distribution_outlier", LIB + (Exception,), util.is_distribution_outlier, v, rec)
    if rec is not None and type(rec) is not dict:
        c.check(not ok and type(r) is TypeError and str(r) in c.type_error_text("distribution", "dict", rec),
                f"is_distribution_outlier with a {type(rec).__name__}: {r!r}")
    if not ok and type(r) is Exception:
        name = rec.get("name") if type(rec) is dict else None
        c.check(str(r) == f"Unknown distribution {name} encountered", f"message {str(r)!r}")


def fuzz_categorical(gen):
    keys = [gen.scalar(["a", "5"]) for _ in range(gen.n(0, 5))]
    mapping = {}
    for k in keys:
        mapping[k] = 1
    shape = gen.n(0, 12)
    if shape == 1:
        import collections

        mapping = collections.OrderedDict(mapping)
    elif shape == 2:
        mapping = None
    elif shape == 3:
        mapping = gen.pyobj()
    v = number(gen) if gen.coin() else gen.scalar(["a", "5"])
    ok, r = c.call(OUT, "is_categorical_outlier", LIB, util.is_categorical_outlier, v, mapping)
    if type(mapping) is dict:
        want = all(str(k) != str(v) for k in mapping)
        c.check(ok and bool(r) == want and type(r) is bool, f"is_categorical_outlier({v!r}, {mapping!r}) = {r!r}")
    elif mapping is None:
        c.check(not ok and type(r) is AttributeError, f"is_categorical_outlier(.., None) gave {r!r}")
    else:
        c.check(not ok and type(r) is TypeError and
                str(r) in c.type_error_text("frequency_distribution", "dict", mapping),
                f"is_categorical_outlier(.., {type(mapping).__name__}) gave {r!r}")


def ref_ranges(s, buffer):
    vals = np.sort(s.dropna().to_numpy())
    n = len(vals)
    threshold = buffer * (vals[-1] - vals[0])
    if np.issubdtype(vals.dtype, np.integer):
        threshold = np.ceil(threshold)
    out, start = [], 0
    for i in range(1, n + 1):
        if i == n or vals[i] - vals[i - 1] > threshold:
            group = vals[start:i]
            if float(len(group)) > n * 0.005:
                out.append({"min": group[0].item(), "max": group[-1].item(), "count": len(group)})
            start = i
    return out


def fuzz_ranges(gen):
    s = series(gen, 300)
    buffer = 0.1 if gen.coin(60) else number(gen)
    args = (s,) if buffer == 0.1 and gen.coin() else (s, buffer)
    with np.errstate(all="ignore"):
        ok, r = c.call(OUT, "get_numeric_ranges", LIB, util.get_numeric_ranges, *args)
    if (s.dtype in (np.int64, np.int32, np.uint64, np.float64) and type(buffer) is float
            and math.isfinite(buffer) and 0 <= buffer):
        vals = s.dropna()
        if len(vals) == 0:
            c.check(not ok and type(r) is IndexError, f"get_numeric_ranges of no value gave {r!r}")
            return
        if s.dtype.kind in "iu" and (vals.max() > 2**52 or vals.min() < -(2**52)):
            return  # the span itself wraps in int64; numpy's result is not a sane oracle
        c.check(ok, f"get_numeric_ranges raised {r!r} on {s.dtype} values")
        with np.errstate(all="ignore"):
            want = ref_ranges(s, buffer)
        c.check(r == want and all(type(x["min"]) is type(w["min"]) for x, w in zip(r, want)),
                f"get_numeric_ranges({list(s)[:8]}..., {buffer}) = {r[:3]}, expected {want[:3]}")


def unchanged(s, before):
    try:
        return s.equals(before) and s.index.equals(before.index)
    except Exception:  # noqa: BLE001 - pandas cannot hash some categories (lone surrogates)
        return repr(list(s.items())) == repr(list(before.items())) and s.dtype == before.dtype


def fuzz_remove_outliers(gen):
    s = series(gen)
    before = s.copy()
    percentiles = [number(gen) for _ in range(gen.n(0, 4))]
    if gen.coin(20):
        percentiles = gen.pyobj()
    with np.errstate(all="ignore"):
        ok, r = c.call(OUT, "remove_outliers", LIB, util.remove_outliers, s, percentiles)
    c.check(unchanged(s, before), "remove_outliers changed its argument")
    if (ok and s.dtype.kind in "if" and s.index.is_unique and type(percentiles) is list
            and all(type(p) is float for p in percentiles)):
        lo, hi = percentiles[0], percentiles[-1]
        iqr = hi - lo
        bad = ((s < lo - iqr * 1.5) | (s > hi + iqr * 1.5)).fillna(False).astype(bool)
        keep = ~bad  # missing values compare false both ways and stay
        c.check(list(r.index) == list(s[keep].index),
                f"remove_outliers({list(s)}, {percentiles}) kept {list(r)}, expected {list(s[keep])}")


def fuzz_best_distribution(gen):
    s = series(gen, 60)
    with c.quiet():
        ok, r = c.call(OUT, "get_best_distribution", LIB, util.get_best_distribution, s)
    if ok and r is not None:
        c.check(type(r) is dict and list(r) == ["name", "parameters", "p-value"], f"record {r!r}")
        c.check(r["name"] in ("uniform", "expon", "norm") and r["p-value"] > 0.05, f"record {r!r}")
    c.call(OUT, "get_distribution_params", LIB, util.get_distribution_params, gen.pyobj())


TARGETS = [fuzz_primitive, fuzz_buffer, fuzz_intervals, fuzz_distribution, fuzz_categorical,
           fuzz_ranges, fuzz_remove_outliers, fuzz_best_distribution]


@atheris.instrument_func
def test_one_input(data):
    gen = c.Gen(data)
    gen.pick(TARGETS)(gen)


if __name__ == "__main__":
    c.setup_and_fuzz(test_one_input)
