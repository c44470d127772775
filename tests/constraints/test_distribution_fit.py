"""get_best_distribution fits and tests plain samples natively and screens out
fits that certainly fail the KS test; every fit, statistic, p-value and record
must stay exactly SciPy's."""
import json
import struct
import warnings

import numpy as np
import pandas as pd
import pytest
import scipy.stats
import scipy.stats._continuous_distns as continuous_distns
import scipy.stats._stats_py as stats_py

from service.core.constraints import util
from service.core.constraints.manager import StatRuleMgr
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


@pytest.fixture
def kstest_calls(monkeypatch):
    """The distribution names scipy.stats.kstest is called with; SciPy's kstest still answers."""
    calls = []
    kstest = scipy.stats.kstest

    def counting(rvs, cdf, args=()):
        calls.append(cdf)
        return kstest(rvs, cdf, args=args)

    monkeypatch.setattr(scipy.stats, "kstest", counting)
    return calls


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
def test_samples_scipy_alone_handles_are_all_tested_by_kstest(kstest_calls, capsys, rng, make):
    sample = make(rng)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = reference_fit(sample)
    capsys.readouterr()
    kstest_calls.clear()  # the reference's own calls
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
    assert len(kstest_calls) == fitted


def test_fits_that_certainly_fail_skip_kstest(kstest_calls, capsys, rng):
    normal = pd.Series(rng.normal(0, 1, 10_000))
    assert util.get_best_distribution(normal)["name"] == "norm"
    assert kstest_calls == ["norm"]
    kstest_calls.clear()
    assert util.get_best_distribution(pd.Series(mixture(rng, 10_000))) is None
    assert kstest_calls == []
    assert capsys.readouterr().out == ""


# ------------------------------------------- each candidate against SciPy


CANDIDATES = ["uniform", "expon", "norm"]


def value_bits(v):
    # struct bits tell NaNs and zeros apart; the type tells float from numpy float64
    return type(v), struct.pack("<d", float(v))


def outcome(run):
    """The fitted values, the statistic and the p-value as bits, or the error."""
    try:
        params, statistic, pvalue = run()
    except Exception as e:
        return "raised", type(e), str(e)
    return tuple(value_bits(v) for v in params), value_bits(statistic), value_bits(pvalue)


def scipy_outcome(sample, name):
    def run():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            params = getattr(scipy.stats, name).fit(sample)
            result = scipy.stats.kstest(sample, name, args=params)
        return params, result[0], result[1]

    return outcome(run)


def native_outcome(sample, name):
    return outcome(lambda: util._fit_and_test(sample, name))


def around(n, loc=0.0):
    return lambda r: loc + r.normal(0.0, 1.0, n)


TABLE = {
    # tiny samples
    "one": lambda r: np.array([1.5]),
    "one-int": lambda r: np.array([3]),
    "two": lambda r: np.array([2.0, 1.0]),
    "two-int": lambda r: np.array([5, -2]),
    "three": lambda r: np.array([0.1, 0.7, 0.2]),
    "three-int": lambda r: np.array([3, 1, 2]),
    # constant samples: no positive scale, or one left over by rounding
    "constant": lambda r: np.full(200, 7.25),
    "constant-tenths": lambda r: np.full(10, 0.1),
    "constant-int": lambda r: np.full(50, 3),
    "constant-negative-zero": lambda r: np.full(30, -0.0),
    # both zeros at an extreme: numpy's min and max may give either
    "zeros-at-min": lambda r: np.array([0.0, -0.0, 1.0]),
    "zeros-at-min-reversed": lambda r: np.array([-0.0, 0.0, 1.0, 2.0]),
    "zeros-at-max": lambda r: np.array([-1.0, 0.0, -0.0]),
    "zeros-only": lambda r: np.array([-0.0, 0.0, -0.0] * 40),
    # float32 and other widths stay SciPy's
    "float32": lambda r: r.normal(0.0, 1.0, 300).astype(np.float32),
    "int32": lambda r: r.integers(0, 100, 300).astype(np.int32),
    # huge and tiny magnitudes: overflowing sums, spans and squares
    "huge-mixed": lambda r: np.array([1e300, -1e300, 0.5]),
    "huge-constant": lambda r: np.full(10, 1e300),
    "huge-pair": lambda r: np.array([-1e300, 1e300]),
    "largest": lambda r: np.array([1.7e308, -1.7e308, 1.0]),
    "huge-normal": lambda r: 1e300 * r.normal(0.0, 1.0, 100),
    "huge-positive": lambda r: np.array([1e308, 1.5e308, 1.7e308]),
    "tiny-normal": lambda r: 1e-300 * r.normal(0.0, 1.0, 100),
    "subnormal": lambda r: 5e-324 * r.integers(-5, 5, 50).astype(float),
    "int-span-overflows": lambda r: np.array([2**62, -(2**62), 5]),
    "int-extremes": lambda r: np.array([2**63 - 1, -(2**63)]),
    "int-beyond-doubles": lambda r: np.array([2**53 + 1, 2**53 + 3, 2**53 + 7]),
    "int-wide": lambda r: r.integers(-(10**18), 10**18, 1_000),
    # heavy ties
    "ties": lambda r: r.integers(0, 4, 500).astype(float),
    "ties-int": lambda r: r.integers(0, 4, 500),
    "two-values": lambda r: np.repeat([0.0, 1.0], 100),
    "ties-int-10k": lambda r: r.integers(0, 1_000, 10_000),
    # negative values
    "negative-exponential": lambda r: -r.exponential(2.0, 300),
    "negative-normal": lambda r: r.normal(-50.0, 3.0, 300),
    "negative-int": lambda r: -r.poisson(3.0, 300),
    # kstwo changes method at 140/141 values and at 100000/100001
    "normal-140": around(140),
    "normal-141": around(141),
    "uniform-140": lambda r: r.uniform(-1.0, 1.0, 140),
    "uniform-141": lambda r: r.uniform(-1.0, 1.0, 141),
    "normal-100000": around(100_000, 5.0),
    "normal-100001": around(100_001, 5.0),
    # pairwise summation block edges (8, 128) and numpy's cast blocks of integers (8192)
    "normal-7": around(7),
    "normal-8": around(8),
    "normal-128": around(128),
    "normal-129": around(129),
    "int-8192": lambda r: r.integers(-1_000, 1_000, 8_192),
    "int-8193": lambda r: r.integers(-1_000, 1_000, 8_193),
    "int-16385": lambda r: r.integers(0, 10**12, 16_385),
    # random samples of several distributions and sizes
    **{
        f"{kind}-{n}": make(n)
        for n in [5, 50, 500, 5_000, 50_000]
        for kind, make in [
            ("normal", lambda n: lambda r: r.normal(3.0, 2.0, n)),
            ("uniform", lambda n: lambda r: r.uniform(-5.0, 5.0, n)),
            ("exponential", lambda n: lambda r: 2.0 + r.exponential(3.0, n)),
            ("lognormal", lambda n: lambda r: r.lognormal(0.0, 1.0, n)),
            ("poisson", lambda n: lambda r: r.poisson(3.0, n)),
        ]
    },
}


@pytest.mark.parametrize("form", [np.asarray, pd.Series], ids=["array", "series"])
@pytest.mark.parametrize("kind", list(TABLE))
def test_each_candidate_is_bitwise_scipys_fit_and_kstest(kind, form):
    sample = form(TABLE[kind](np.random.default_rng(7)))
    for name in CANDIDATES:
        assert native_outcome(sample, name) == scipy_outcome(sample, name), name
    assert_same_record(util.get_best_distribution(sample), reference_fit(sample))


@pytest.fixture
def scipy_calls(monkeypatch):
    """Records the calls of SciPy's own fits and kstest, left in place as
    SciPy's (patched on their classes and home module, not replaced)."""
    calls = []
    kstest = stats_py.kstest

    def counting_kstest(*args, **kwargs):
        calls.append("kstest")
        return kstest(*args, **kwargs)

    monkeypatch.setattr(stats_py, "kstest", counting_kstest)
    monkeypatch.setattr(scipy.stats, "kstest", counting_kstest)
    for name in CANDIDATES:
        cls = getattr(continuous_distns, f"{name}_gen")

        def counting_fit(self, data, *args, _fit=cls.fit, _name=name, **kwargs):
            calls.append(f"{_name}.fit")
            return _fit(self, data, *args, **kwargs)

        monkeypatch.setattr(cls, "fit", counting_fit)
    return calls


@pytest.mark.parametrize(
    "sample, expected",
    [
        (np.random.default_rng(8).normal(0.0, 1.0, 1_000), []),
        (pd.Series(np.random.default_rng(8).normal(0.0, 1.0, 1_000)), []),
        (pd.Series(np.random.default_rng(8).integers(0, 9, 1_000)), []),
        (np.array([1.5]), []),
        (np.full(50, 3), []),
        (np.array([0.0, -0.0, 1.0]), ["uniform.fit", "expon.fit"]),
        (np.array([-1.0, 0.0, -0.0]), ["uniform.fit"]),
        (np.array([2**62, -(2**62), 5]), ["uniform.fit"]),
        (np.full(10, 1e300), ["kstest"]),
        (np.array([1.7e308, -1.7e308, 1.0]), ["kstest", "kstest"]),
        (np.array([1.0, np.nan, 2.0]), ["uniform.fit", "expon.fit", "norm.fit"]),
        (
            np.random.default_rng(8).normal(0.0, 1.0, 50).astype(np.float32),
            ["uniform.fit", "kstest", "expon.fit", "kstest", "norm.fit", "kstest"],
        ),
    ],
    ids=["array", "series", "int-series", "one", "constant-int", "zeros-at-min", "zeros-at-max",
         "int-span-overflows", "infinite-scale", "infinite-span", "nan", "float32"],
)
def test_plain_samples_are_fitted_and_tested_without_scipy(scipy_calls, capsys, sample, expected):
    util.get_best_distribution(sample)
    assert scipy_calls == expected


def test_the_screen_spares_kstwo_for_fits_that_certainly_fail(monkeypatch):
    r = np.random.default_rng(6)
    calls = []
    kstwo = scipy.stats.distributions.kstwo
    sf = kstwo.sf

    def counting(d, n):
        calls.append(n)
        return sf(d, n)

    normal = pd.Series(r.normal(0, 1, 10_000))
    expected = reference_fit(normal)
    monkeypatch.setattr(kstwo, "sf", counting)
    assert_same_record(util.get_best_distribution(normal), expected)
    assert calls == [10_000]
    calls.clear()
    assert util.get_best_distribution(pd.Series(mixture(r, 10_000))) is None
    assert calls == []


def test_the_screen_spares_kstwo_its_smirnov_branch(monkeypatch):
    """Above 140 values a statistic with n d^2 >= 2.2 takes kstwo's Smirnov branch:
    a p-value below 0.025, at a cost linear in n. The normal fit here is past it,
    though not far enough for the Dvoretzky-Kiefer-Wolfowitz bound alone."""
    r = np.random.default_rng(7)
    sample = pd.Series(np.concatenate([r.normal(0.0, 1.0, 1_940), r.normal(2.5, 0.3, 60)]))
    statistic = scipy.stats.kstest(sample, "norm", args=scipy.stats.norm.fit(sample)).statistic
    assert 2.2 <= len(sample) * statistic**2 <= 0.5 * np.log(2 / 0.01)
    expected = reference_fit(sample)
    calls = []
    kstwo = scipy.stats.distributions.kstwo
    sf = kstwo.sf
    monkeypatch.setattr(kstwo, "sf", lambda d, n: calls.append(n) or sf(d, n))
    assert_same_record(util.get_best_distribution(sample), expected)
    assert calls == []


NEAR_THRESHOLD = {
    "uniform": lambda r, n: r.uniform(-3.0, 7.0, n),
    "expon": lambda r, n: 1.0 + r.exponential(2.0, n),
    "norm": lambda r, n: r.normal(5.0, 2.0, n),
}


@pytest.mark.parametrize(
    "name, n, seed",
    [("uniform", 300, 0), ("uniform", 3_000, 15), ("uniform", 20_000, 0), ("uniform", 100_000, 57),
     ("expon", 300, 304), ("expon", 3_000, 24), ("expon", 20_000, 207), ("expon", 100_000, 29),
     ("norm", 300, 318), ("norm", 20_000, 159)],
)
def test_fits_just_above_the_threshold_pass_the_screen(name, n, seed):
    """The screen bounds the statistic from a few of the values first: the bound
    must never reject a fit whose p-value is above 0.05, however close."""
    sample = pd.Series(NEAR_THRESHOLD[name](np.random.default_rng(seed), n))
    record = util.get_best_distribution(sample)
    assert_same_record(record, reference_fit(sample))
    assert record["name"] == name and 0.05 < record["p-value"] < 0.1


@pytest.mark.parametrize("n", [141, 500, 5_000])
@pytest.mark.parametrize("n_d_squared", [2.2, 2.5, 3.0, 20.0, 369.9, 370.0])
def test_kstwo_smirnov_branch_stays_below_the_threshold(n, n_d_squared):
    """What the screen takes from SciPy: where n d^2 (as kstwo computes it) reaches
    2.2 above 140 values, kstwo's p-value is below 2 exp(-4.4) < 0.025."""
    d = np.sqrt(n_d_squared / n)
    while (n * d) * d < n_d_squared:
        d = np.nextafter(d, 1.0)
    assert scipy.stats.distributions.kstwo.sf(d, n) < 2 * np.exp(-4.4)


@pytest.mark.parametrize(
    "sample",
    [np.array([1e308, 1.5e308, -1e308]), np.full(10, 1e300), np.array([1e-300, 2e-300, 5e-300])],
    ids=["overflowing-span", "overflowing-squares", "underflowing"],
)
def test_numpy_errors_set_to_raise_are_scipys_failures(capsys, sample):
    with np.errstate(all="raise"):
        expected = [scipy_outcome(sample, name) for name in CANDIDATES]
        record = reference_fit(sample)
        capsys.readouterr()
        got = util.get_best_distribution(sample)
    failures = [text for tag, kind, text in expected if tag == "raised"]
    assert failures and all(kind is FloatingPointError for tag, kind, _ in expected if tag == "raised")
    assert capsys.readouterr().out == "".join(f"{text}\n" for text in failures)
    assert_same_record(got, record)


# ------------------------------------------ learned documents against SciPy


def learning_frame(rows=4_000, seed=11):
    """Text, discrete and continuous columns of several distributions, 1% missing."""
    r = np.random.default_rng(seed)
    codes = r.choice(6, rows, p=[0.4, 0.25, 0.15, 0.1, 0.07, 0.03])
    frame = pd.DataFrame({
        "cat": np.array([f"c{k}" for k in range(6)], dtype=object)[codes],
        "disc": (codes + r.integers(0, 2, rows)) % 4,
        "normal": r.normal(10.0 + codes, 2.0, rows),
        "uniform": r.uniform(-1.0, 1.0 + codes, rows),
        "exponential": 1.0 + r.exponential(1.0 + codes, rows),
        "lognormal": r.lognormal(0.0, 0.5, rows),
        "ints": r.integers(-10**6, 10**6, rows),
    })
    for name in ["normal", "uniform", "exponential", "lognormal"]:
        frame.loc[r.random(rows) < 0.01, name] = np.nan
    return frame


def learned_document(frame):
    document = StatRuleMgr.learn_constraints(frame, list(frame.columns), ["cat"]).to_json()
    for position, constraint in enumerate(document["constraints"]):
        constraint["id"] = position
    return json.dumps(document)


def test_learned_document_is_the_one_scipy_alone_gives(monkeypatch):
    frame = learning_frame()
    native = learned_document(frame)
    assert '"p-value"' in native
    # SciPy's fit and kstest, passed through wrappers, are no longer SciPy's
    # own: every candidate is then fitted and tested by SciPy itself.
    kstest = scipy.stats.kstest
    monkeypatch.setattr(scipy.stats, "kstest", lambda *args, **kwargs: kstest(*args, **kwargs))
    for name in CANDIDATES:
        fit = getattr(scipy.stats, name).fit
        monkeypatch.setattr(getattr(scipy.stats, name), "fit", lambda data, _fit=fit: _fit(data))
    assert learned_document(frame) == native
