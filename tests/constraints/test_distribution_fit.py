"""get_best_distribution screens out fits that certainly fail the KS test
before calling kstest; its record must stay exactly SciPy's."""
import struct
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from service.core.constraints import util
from distribution_reference import reference_fit


def bits(x):
    # Narrow numpy floats (from a float32 sample) are recorded as plain floats.
    return (type(x) if isinstance(x, float) else float), struct.pack("<d", float(x))


def assert_same_record(got, expected):
    if expected is None:
        assert got is None
        return
    assert got["name"] == expected["name"]
    assert list(got["parameters"]) == list(expected["parameters"])
    for key, value in expected["parameters"].items():
        assert bits(got["parameters"][key]) == bits(value), key
    assert bits(got["p-value"]) == bits(expected["p-value"])


def mixture(r, n):
    return np.concatenate([r.normal(0, 1, n // 2), r.normal(4, 1, n - n // 2)])


SAMPLES = {
    "normal-10k": lambda r: r.normal(3.0, 2.0, 10_000),
    "normal-offset": lambda r: 1e9 + r.normal(0.0, 1e-3, 2_000),
    "uniform-10k": lambda r: r.uniform(-5.0, 5.0, 10_000),
    "exponential-10k": lambda r: 2.0 + r.exponential(3.0, 10_000),
    "lognormal-10k": lambda r: r.lognormal(0.0, 1.0, 10_000),
    "lognormal-300": lambda r: r.lognormal(0.0, 0.3, 300),
    "mixture-10k": lambda r: mixture(r, 10_000),
    "mixture-60": lambda r: mixture(r, 60),
    "normal-2": lambda r: r.normal(0, 1, 2),
    "normal-5": lambda r: r.normal(0, 1, 5),
    "exponential-12": lambda r: r.exponential(1.0, 12),
    "lognormal-30": lambda r: r.lognormal(0.0, 2.0, 30),
    "single": lambda r: np.array([1.5]),
    "ties-float": lambda r: r.integers(0, 4, 500).astype(float),
    "ties-int": lambda r: r.integers(0, 4, 500),
    "ties-int-10k": lambda r: r.integers(0, 1_000, 10_000),
    "skewed-int": lambda r: r.poisson(2.0, 3_000),
    "constant-float": lambda r: np.full(200, 7.25),
    "constant-int": lambda r: np.full(50, 3, dtype=np.int64),
    "two-values": lambda r: np.repeat([0.0, 1.0], 100),
    "outlier": lambda r: np.append(r.normal(0, 1, 1_000), 1e6),
}


# Each seed is a case of its own: three samples of every kind.
@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("kind", list(SAMPLES))
def test_record_is_bitwise_scipys(kind, seed):
    sample = SAMPLES[kind](np.random.default_rng(seed))
    column = pd.Series(sample)
    assert_same_record(util.get_best_distribution(column), reference_fit(column))
    assert_same_record(util.get_best_distribution(sample), reference_fit(sample))


@pytest.mark.parametrize(
    "make",
    [
        lambda r: pd.Series([], dtype=float),
        lambda r: pd.Series([1.0, np.nan, 2.0, 3.0]),
        lambda r: pd.Series([1.0, np.inf, 2.0]),
        lambda r: pd.Series(r.normal(0, 1, 200).astype(np.float32)),
        lambda r: pd.Series(r.normal(0, 1, 200).astype(np.float16)),
        lambda r: pd.Series([1, 2, 3, 4, 5], dtype="Int64"),
        lambda r: pd.Series([1.5, 2.5, 3.0], dtype=object),
        lambda r: r.lognormal(0, 1, (40, 2)),
        lambda r: list(r.lognormal(0, 1, 300)),
    ],
    ids=["empty", "nan", "inf", "float32", "float16", "nullable-int", "object", "2-d", "list"],
)
def test_samples_scipy_alone_handles_are_all_tested_by_kstest(monkeypatch, capsys, rng, make):
    sample = make(rng)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = reference_fit(sample)
    capsys.readouterr()
    calls = []
    kstest = scipy.stats.kstest

    def counting(rvs, cdf, args=()):
        calls.append(cdf)
        return kstest(rvs, cdf, args=args)

    monkeypatch.setattr(scipy.stats, "kstest", counting)
    got = util.get_best_distribution(sample)
    assert_same_record(got, expected)
    fitted = 0
    for name in ["uniform", "expon", "norm"]:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                getattr(scipy.stats, name).fit(sample)
            fitted += 1
        except Exception:
            pass
    assert len(calls) == fitted


def test_fits_that_certainly_fail_skip_kstest(monkeypatch, capsys, rng):
    calls = []
    kstest = scipy.stats.kstest

    def counting(rvs, cdf, args=()):
        calls.append(cdf)
        return kstest(rvs, cdf, args=args)

    monkeypatch.setattr(scipy.stats, "kstest", counting)
    normal = pd.Series(rng.normal(0, 1, 10_000))
    assert util.get_best_distribution(normal)["name"] == "norm"
    assert calls == ["norm"]
    calls.clear()
    assert util.get_best_distribution(pd.Series(mixture(rng, 10_000))) is None
    assert calls == []
    assert capsys.readouterr().out == ""
