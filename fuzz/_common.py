"""Shared pieces of the fuzz targets: skipping while a module is a stub, judging
the outcome of a call, and turning fuzzer bytes into Python values.

A target fails (raises out of its test function, which atheris reports with the
input that caused it) when a call raises an exception type that the library does
not promise for that input, or an exception whose text shows a C++ exception that
escaped the binding layer. Native crashes and sanitizer reports end the process by
themselves.
"""
import contextlib
import copy
import io
import math
import os
import re
import sys
import warnings

import atheris

warnings.simplefilter("ignore")

SKIP_MARK = "FUZZ-SKIP"


SHOW = bool(os.environ.get("FUZZ_SHOW"))


def show(label, value):
    """Print a generated input when replaying a finding (FUZZ_SHOW=1)."""
    if SHOW:
        print(f"--- {label}: {value!r}"[:4000], file=sys.stderr)


def skip(reason):
    print(f"{SKIP_MARK}: {reason}", flush=True)
    sys.exit(0)


def require(module_name, *attrs):
    """Import `module_name` and return it, or skip the target while it is a stub."""
    import importlib

    try:
        module = importlib.import_module(module_name)
    except ImportError as exc:
        skip(f"{module_name} does not import ({exc})")
    obj = module
    for attr in attrs:
        for part in attr.split("."):
            if not hasattr(obj, part):
                skip(f"{module_name} has no {attr} yet")
            obj = getattr(obj, part)
        obj = module
    return module


class Finding(Exception):
    """An outcome the library must never produce."""


# Texts of C++ exceptions (and of pybind11's own cast failures) that show an
# error escaped the binding layer instead of being raised as the promised type.
_ESCAPED = re.compile(
    r"_M_range_check|basic_string|std::|vector::|map::at|\bsto(i|l|ll|ul|ull|f|d|ld)\b"
    r"|bad_(alloc|cast|variant|optional|function_call|array_new_length)"
    r"|Unable to cast|pybind11|unordered_map|__n \(which is"
)

# Exceptions that never count as a promised failure.
_NEVER = (RuntimeError, SystemError, MemoryError, AssertionError, ReferenceError)


class Outcomes:
    """Counts calls and the distinct failures seen, printing each new kind once."""

    def __init__(self, name):
        self.name = name
        self.calls = 0
        self.seen = {}

    def note(self, where, exc):
        msg = str(exc)
        key = (where, type(exc).__name__, re.sub(r"\d+", "N", msg)[:60])
        n = self.seen.get(key, 0)
        self.seen[key] = n + 1
        if n == 0 and len(self.seen) <= 200 and os.environ.get("FUZZ_VERBOSE"):
            print(f"[{self.name}] {where}: {type(exc).__name__}: {msg[:160]}", file=sys.stderr)


_LIBRARIES = tuple(f"{os.sep}{name}{os.sep}" for name in ("pandas", "numpy", "scipy", "sklearn"))


def from_library(exc):
    """True when the exception was raised inside pandas/numpy/SciPy/scikit-learn
    Python code: an error of the libraries that passes through unchanged. (An error
    that native code raises itself has no library frame innermost.)"""
    tb = exc.__traceback__
    last = None
    while tb is not None:
        last = tb.tb_frame.f_code.co_filename
        tb = tb.tb_next
    return last is not None and any(part in last for part in _LIBRARIES) and "site-packages" in last


# Faults already shown by a regression test under tests/reliability/ whose fix is
# not on main yet: (operation, exception type, message pattern, test). The fuzzers
# count them as known instead of stopping on them again.
KNOWN = []


def known(where, exc):
    for op, etype, pattern, _test in KNOWN:
        if where == op and isinstance(exc, etype) and re.search(pattern, str(exc)):
            return True
    return False


def judge(exc, allowed, where, outcomes=None):
    """Accept `exc` when it is one of `allowed` (the generic Exception matches only
    exactly) or an error the data libraries raised themselves, otherwise raise Finding."""
    allowed = tuple(allowed)
    ok = False
    if known(where, exc):
        ok = True
    elif from_library(exc) and not isinstance(exc, (SystemError, MemoryError)):
        ok = True
    elif type(exc) is Exception and Exception in allowed:
        ok = True
    elif isinstance(exc, tuple(a for a in allowed if a is not Exception)):
        ok = not isinstance(exc, _NEVER)
    if ok and _ESCAPED.search(str(exc)):
        ok = False
    if not ok:
        raise Finding(f"{where}: {type(exc).__module__}.{type(exc).__name__}: {exc}") from exc
    if outcomes is not None:
        outcomes.note(where, exc)


def call(outcomes, where, allowed, fn, *args, **kwargs):
    """Run fn; return (True, result) or (False, exception) for a promised failure."""
    outcomes.calls += 1
    try:
        return True, fn(*args, **kwargs)
    except Finding:
        raise
    except Exception as exc:  # noqa: BLE001 - judged below
        judge(exc, allowed, where, outcomes)
        return False, exc


@contextlib.contextmanager
def quiet():
    """Swallow what the library prints (failed distribution fits)."""
    with contextlib.redirect_stdout(io.StringIO()):
        yield


def type_error_text(arg, expected, value):
    """The exact-type message; the given type is named as the interpreter's type
    object names itself (module-qualified for types built in C)."""
    t = type(value)
    names = {t.__name__, t.__qualname__}
    if t.__module__ not in ("builtins", "__main__"):
        names.add(f"{t.__module__}.{t.__name__}")
    return {f"Argument '{arg}' has incorrect type (expected {expected}, got {n})" for n in names}


def check(cond, what):
    if not cond:
        raise Finding(what)


# --------------------------------------------------------------------------
# Values from fuzzer bytes. Every generator returns a plain, well-formed default
# once the bytes are used up, so the empty input is always the base case.

INTS = [0, 1, -1, 2, 3, 7, 10, 100, -5, 2**31 - 1, 2**31, 2**53, 2**53 + 1,
        2**63 - 1, -(2**63), 2**63, 2**64, 10**30, -(10**30), 10**400]
FLOATS = [0.0, -0.0, 0.5, 1.0, 2.5, -3.25, 1e-05, 1e16, 1e-300, 5e-324, 1e308,
          1.7976931348623157e308, math.inf, -math.inf, math.nan, 123456789.125,
          0.1, 9.21, 4503599627370497.0]
STRS = ["", "a", "b", "x", "scoring_id", "nan", "inf", "-inf", "1", "1.0", "-5",
        "3", " 7 ", "1e3", "2.0-3.5", "-10.5--2.0", "1e-05-3", "26-75", "-", "--",
        "e-", "0x10", "1_000", "٣", "None", "True", "\x00", "é", "\ud800", "a" * 300,
        "numeric_continuous", "categorical", "numeric_discrete", "single_column",
        "two_column", "uniform", "norm", "expon", "beta", "loc", "scale"]


class Gen:
    def __init__(self, data):
        self.fdp = atheris.FuzzedDataProvider(data)

    def left(self):
        return self.fdp.remaining_bytes()

    def n(self, lo, hi):
        return self.fdp.ConsumeIntInRange(lo, hi) if self.left() else lo

    def coin(self, pct=50):
        """True with about pct % chance; False once the bytes are used up."""
        return self.left() > 0 and self.n(0, 99) < pct

    def pick(self, seq):
        return seq[self.n(0, len(seq) - 1)] if self.left() else seq[0]

    def int_(self):
        if self.coin(60):
            return self.pick(INTS)
        return self.fdp.ConsumeIntInRange(-(2**63), 2**63 - 1) if self.left() else 0

    def float_(self):
        if self.coin(60):
            return self.pick(FLOATS)
        return self.fdp.ConsumeRegularFloat() if self.left() else 0.0

    def str_(self, extra=()):
        if self.coin(70):
            return self.pick(list(extra) + STRS)
        return self.fdp.ConsumeUnicode(self.n(0, 12)) if self.left() else ""

    def scalar(self, extra_strs=()):
        k = self.n(0, 5)
        if k == 0:
            return self.int_()
        if k == 1:
            return self.float_()
        if k == 2:
            return self.str_(extra_strs)
        if k == 3:
            return self.pick([True, False])
        if k == 4:
            return None
        return self.n(-3, 12)

    def json(self, depth=2, extra_strs=()):
        k = self.n(0, 7)
        if depth > 0 and k == 6:
            return [self.json(depth - 1, extra_strs) for _ in range(self.n(0, 4))]
        if depth > 0 and k == 7:
            return {self.str_(extra_strs): self.json(depth - 1, extra_strs) for _ in range(self.n(0, 4))}
        return self.scalar(extra_strs)

    def pyobj(self, depth=1):
        """Beyond JSON: numpy scalars, tuples, bytes, map and text subtypes, odd objects."""
        import collections
        import decimal
        import fractions

        import numpy as np
        import pandas as pd

        k = self.n(0, 14)
        if k <= 6:
            return self.json(depth)
        if k == 7:
            t = self.pick([np.int8, np.int32, np.int64, np.uint64, np.float32, np.float64, np.bool_])
            try:
                return t(self.scalar())
            except Exception:  # noqa: BLE001 - value not representable in t
                return t(0)
        if k == 8:
            return tuple(self.json(0) for _ in range(self.n(0, 3)))
        if k == 9:
            return self.str_().encode("utf-8", "surrogatepass")
        if k == 10:
            return collections.OrderedDict({"name": "norm", "parameters": {"loc": 0, "scale": 1}})
        if k == 11:
            return self.pick([pd.NA, pd.NaT, np.nan, object(), decimal.Decimal("1.5"),
                              fractions.Fraction(1, 3), complex(1, 2), pd.Timestamp(0)])
        if k == 12:
            return np.array([self.float_() for _ in range(self.n(0, 3))])
        if k == 13:
            return _Text(self.str_())
        return {1, 2}


class _Text(str):
    pass


# --------------------------------------------------------------------------
# Structured mutation of a JSON-like document: a few edits at fuzzer-chosen places.

def _slots(node, out):
    if isinstance(node, dict):
        for key in list(node):
            out.append((node, key))
            _slots(node[key], out)
    elif isinstance(node, list):
        for i in range(len(node)):
            out.append((node, i))
            _slots(node[i], out)
    return out


def mutate(gen, doc, max_edits=4, extra_strs=()):
    doc = copy.deepcopy(doc)
    for _ in range(gen.n(0, max_edits)):
        slots = _slots(doc, [])
        if not slots:
            break
        parent, key = gen.pick(slots)
        op = gen.n(0, 6)
        if op == 0:
            parent[key] = gen.json(2, extra_strs)
        elif op == 1:
            del parent[key]
        elif op == 2:
            parent[key] = gen.pick([None, [], {}, "x", 0, 1.5, True, -1, math.nan])
        elif op == 3 and isinstance(parent, list):
            parent.insert(key, copy.deepcopy(parent[key]))
        elif op == 3:
            parent[gen.str_(extra_strs)] = copy.deepcopy(parent[key])
        elif op == 4:
            v = parent[key]
            if isinstance(v, bool) or not isinstance(v, (int, float)):
                parent[key] = gen.scalar(extra_strs)
            elif isinstance(v, int):
                parent[key] = gen.int_()
            else:
                parent[key] = gen.float_()
        elif op == 5:
            other_parent, other_key = gen.pick(slots)
            parent[key] = copy.deepcopy(other_parent[other_key])
        else:
            parent[key] = gen.str_(extra_strs)
    return doc


def setup_and_fuzz(test_one_input):
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


# --------------------------------------------------------------------------
# A constraint-set document that exercises all six kinds and every column type.

def base_document():
    from service.core.constraints.constants import ColumnType, ConstraintKind, ConstraintName

    def numeric(name, dtype, lo, hi, sparse=False):
        return {"name": name, "dtype": dtype.value, "count": 60, "sparse": sparse,
                "min": lo, "max": hi, "mean": (lo + hi) / 2, "std": 1.5,
                "percentiles": [lo + 1.0, (lo + hi) / 2, hi - 1.0], "count_actual": 58}

    def ctr(i, name, kind, cols, content):
        return {"name": name.value, "id": f"00000000-0000-4000-8000-{i:012d}",
                "kind": kind.value, "columns": cols, "content": content}

    single, two = ConstraintKind.SINGLE_COLUMN, ConstraintKind.TWO_COLUMN
    dist = {"name": "norm", "parameters": {"loc": 5.0, "scale": 2.0}, "p-value": 0.4}
    return {
        "version": "0.03",
        "columns": [
            numeric("num", ColumnType.NUMERIC_CONTINUOUS, 0.0, 30.0),
            numeric("disc", ColumnType.NUMERIC_DISCRETE, 1, 5),
            {"name": "cat", "dtype": ColumnType.CATEGORICAL.value, "count": 60, "sparse": False},
            {"name": "cat2", "dtype": ColumnType.CATEGORICAL.value, "count": 60, "sparse": False},
        ],
        "constraints": [
            ctr(1, ConstraintName.VALUE_PROFILE, single, ["num"], {"distribution": dist}),
            ctr(2, ConstraintName.VALUE_BOUNDS, single, ["num"], {"ranges": [
                {"min": 0.0, "max": 10.0, "count": 50}, {"min": 20.5, "max": 30.0, "count": 10}]}),
            ctr(3, ConstraintName.VALUE_BOUNDS, single, ["disc"], {"ranges": [{"min": 1, "max": 5, "count": 60}]}),
            ctr(4, ConstraintName.FREQUENCY_PROFILE, single, ["cat"], {"frequency_distribution": {"a": 30, "b": 30}}),
            ctr(5, ConstraintName.FREQUENCY_PROFILE, single, ["disc"], {"frequency_distribution": {"1": 20, "2": 40}}),
            ctr(6, ConstraintName.PAIR_FREQUENCY, two, ["cat", "cat2"], {
                "source_column": "cat", "target_column": "cat2",
                "rare_combinations": [{"source_value": "a", "target_values": ["y"]}]}),
            ctr(7, ConstraintName.SEGMENT_BOUNDS, two, ["cat", "num"], {
                "source_column": "cat", "target_column": "num",
                "ranges": {"a": [{"min": 0.0, "max": 5.0, "count": 20}], "b": [{"min": 10, "max": 20, "count": 20}]}}),
            ctr(8, ConstraintName.SEGMENT_PROFILE, two, ["disc", "num"], {
                "source_column": "disc", "target_column": "num",
                "distribution": {"1": {"name": "uniform", "parameters": {"loc": 0.0, "scale": 10.0}, "p-value": 0.3},
                                 "2": {"name": "expon", "parameters": {"loc": 1.0, "scale": 3.0}, "p-value": 0.2}}}),
        ],
    }


DOC_STRS = ["num", "disc", "cat", "cat2", "a", "b", "y", "ranges", "min", "max", "count",
            "distribution", "frequency_distribution", "rare_combinations", "source_value",
            "target_values", "source_column", "target_column", "parameters", "name", "id",
            "kind", "columns", "content", "dtype", "sparse", "percentiles", "version",
            "numeric_range_constraint", "numeric_distribution_constraint",
            "categorical_distribution_constraint", "catcat_distribution_constraint",
            "catnum_range_constraint", "catnum_distribution_constraint"]


def payload_column(gen, kind=None):
    """One payload column's values for `rows` rows, of a fuzzer-chosen flavour."""
    kind = gen.n(0, 6) if kind is None else kind
    if kind == 0:
        return lambda: gen.pick([0.5, 3.0, 7.25, 12.0, 25.0, 31.0, -4.0]) if gen.coin(70) else gen.float_()
    if kind == 1:
        return lambda: gen.pick([1, 2, 3, 5, 9]) if gen.coin(70) else gen.int_()
    if kind == 2:
        return lambda: gen.pick(["a", "b", "c", "y", "z"]) if gen.coin(70) else gen.str_()
    if kind == 3:
        return lambda: gen.pick([True, False])
    if kind == 4:
        return lambda: None if gen.coin(50) else gen.scalar(["a", "b", "y"])
    if kind == 5:
        return lambda: gen.scalar(["a", "b", "y"])
    return lambda: gen.json(1, ["a", "b"])


def payload_for(gen, columns, max_rows=6):
    """A scoring payload over `columns` plus "scoring_id", rows of fuzzer values."""
    fields = [c for c in columns if c != "scoring_id"]
    if gen.coin(20):
        extra = gen.str_(["extra"])
        if extra != "scoring_id":
            fields.append(extra)
    pos = gen.n(0, len(fields))
    fields.insert(pos, "scoring_id")
    makers = {}
    for f in fields:
        if f == "scoring_id":
            sid = gen.n(0, 3)
            makers[f] = [lambda: gen.n(0, 3), lambda: gen.pick(["t1", "t2", "t3"]),
                         lambda: gen.scalar(), lambda: gen.pick([1.0, 2.0, None])][sid]
        else:
            makers[f] = payload_column(gen)
    rows = [[makers[f]() for f in fields] for _ in range(gen.n(1, max_rows))]
    return {"fields": fields, "values": rows}
