"""Statistics helpers of service.core.constraints.util."""
import json
import math
import re
import warnings
from collections import OrderedDict

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from service.core.constraints import util
from service.core.constraints.constants import RANGE_BUFFER_CONSTANT
from distribution_reference import reference_fit
from str_forms import NOT_TEXT_MESSAGE, STR_SUBCLASS_CASES, NotText, text_marks

TYPE_MSG = "Argument '{}' has incorrect type (expected dict, got {})"


# ---------------------------------------------------------------- module


def test_module_exposes_the_thirteen_functions_and_the_constant():
    names = [
        "get_primitive_value", "remove_outliers", "get_min_max_buffer", "is_min_max_outlier",
        "get_numeric_ranges", "is_categorical_outlier", "get_distribution_params",
        "get_best_distribution", "is_uniform_outlier", "is_norm_outlier", "is_expon_outlier",
        "is_beta_outlier", "is_distribution_outlier",
    ]
    for name in names:
        assert callable(getattr(util, name))
    assert util.RANGE_BUFFER_CONSTANT == RANGE_BUFFER_CONSTANT


# ------------------------------------------------------ get_primitive_value


@pytest.mark.parametrize("num", [7, 2.5, 10**40, -0.0, float("nan")])
def test_get_primitive_value_returns_plain_numbers_unchanged(num):
    assert util.get_primitive_value(num) is num


@pytest.mark.parametrize(
    "num, expected",
    [(np.int8(7), 7), (np.int16(7), 7), (np.int32(7), 7), (np.int64(7), 7), (np.uint8(7), 7),
     (np.uint64(2**64 - 1), 2**64 - 1), (np.float32(0.5), 0.5), (np.float64(0.25), 0.25),
     (np.float16(1.5), 1.5)],
)
def test_get_primitive_value_converts_numpy_scalars(num, expected):
    got = util.get_primitive_value(num)
    assert got == expected
    assert type(got) is type(expected)


def test_get_primitive_value_of_numpy_float_keeps_float32_value():
    got = util.get_primitive_value(np.float32(0.1))
    assert type(got) is float and got == float(np.float32(0.1))


@pytest.mark.parametrize("num, type_name", [("5", "str"), (True, "bool"), (None, "NoneType")])
def test_get_primitive_value_without_item_is_attribute_error(num, type_name):
    with pytest.raises(AttributeError, match=re.escape(f"'{type_name}' object has no attribute 'item'")):
        util.get_primitive_value(num)


# ----------------------------------------------------------- remove_outliers


@pytest.mark.parametrize("dtype", ["float64", "Float64", "object", "Sparse[float64]", "Sparse[float32]"])
def test_remove_outliers_keeps_values_on_the_fences(dtype):
    column = pd.Series([-2.5, -2.0, 0.0, 6.0, 6.5], index=list("abcde"), dtype=dtype, name="x")
    before = column.copy()
    got = util.remove_outliers(column, [1, 2, 3])
    assert got.tolist() == [-2.0, 0.0, 6.0]
    assert got.index.tolist() == ["b", "c", "d"]
    assert got.name == "x" and got.dtype == column.dtype
    pd.testing.assert_series_equal(column, before)
    assert got is not column


def test_remove_outliers_with_coinciding_quartiles_keeps_only_that_value():
    column = pd.Series([4, 5, 5, 6, 5, 1000])
    assert util.remove_outliers(column, [5, 5, 5]).tolist() == [5, 5, 5]


@pytest.mark.parametrize("dtype", ["float64", "Int64"])
def test_remove_outliers_keeps_missing_values(dtype):
    column = pd.Series([1, None, 2, 50], dtype=dtype)
    got = util.remove_outliers(column, [1.0, 1.5, 2.0])
    assert got.index.tolist() == [0, 1, 2]


def test_remove_outliers_uses_first_and_last_percentile():
    column = pd.Series(np.arange(20, dtype=float))
    # fences from 5 and 8: 0.5 and 12.5; the middle entry is ignored
    assert util.remove_outliers(column, [5, 100, 8]).tolist() == [float(v) for v in range(1, 13)]


def test_remove_outliers_of_empty_series_is_empty():
    got = util.remove_outliers(pd.Series([], dtype=float), [1, 2, 3])
    assert isinstance(got, pd.Series) and len(got) == 0


def test_remove_outliers_on_repeated_labels_keeps_values_inside_the_fences():
    column = pd.Series([1.0, 2.0, 100.0], index=[0, 1, 1])
    got = util.remove_outliers(column, [1.0, 2.0, 3.0])
    assert got.tolist() == [1.0, 2.0] and got.index.tolist() == [0, 1]


def test_remove_outliers_int_column_compared_as_numpy_does():
    column = pd.Series([2**53, 2**53 + 1], dtype="int64")
    # 2**53 + 1 compares as 2**53 against a float fence
    assert util.remove_outliers(column, [float(2**53)] * 3).tolist() == [2**53, 2**53 + 1]


def test_remove_outliers_with_empty_percentiles_is_index_error():
    with pytest.raises(IndexError, match="list index out of range"):
        util.remove_outliers(pd.Series([1.0]), [])


def test_remove_outliers_of_text_column_raises_comparison_error():
    with pytest.raises(TypeError, match=re.escape("'>' not supported between instances of 'str' and 'float'")):
        util.remove_outliers(pd.Series(["a", "b"]), [1, 2, 3])


# -------------------------------------------------- get_min_max_buffer / test


@pytest.mark.parametrize(
    "lo, hi, expected",
    [(4, 4, 0), (0, 10, math.ceil(RANGE_BUFFER_CONSTANT * 10)), (3, 1000, math.ceil(RANGE_BUFFER_CONSTANT * 997)),
     (np.int8(0), np.uint64(1000), math.ceil(RANGE_BUFFER_CONSTANT * 1000)), (-7, np.int32(13), 1)],
)
def test_get_min_max_buffer_of_integers_is_a_rounded_up_numpy_integer(lo, hi, expected):
    got = util.get_min_max_buffer(lo, hi)
    assert isinstance(got, np.integer) and got.dtype == np.dtype(int)
    assert got == expected


@pytest.mark.parametrize("lo, hi", [(0.0, 10.0), (0, 10.0), (0.0, 10), (np.float32(0), 10), (True, 10)])
def test_get_min_max_buffer_with_a_non_integer_bound_takes_no_ceiling(lo, hi):
    got = util.get_min_max_buffer(lo, hi)
    assert not isinstance(got, np.integer)
    assert got == RANGE_BUFFER_CONSTANT * (hi - lo)


def test_get_min_max_buffer_keeps_huge_integer_margins_exact():
    got = util.get_min_max_buffer(0, 10**30)
    assert got == math.ceil(RANGE_BUFFER_CONSTANT * 10**30)


def test_get_min_max_buffer_accepts_keywords():
    assert util.get_min_max_buffer(col_min=0.0, col_max=1.0) == RANGE_BUFFER_CONSTANT


@pytest.mark.parametrize(
    "value, lo, hi, outlier",
    [
        (0 - 5, 0, 100, False),   # margin 5: closed at both ends
        (100 + 5, 0, 100, False),
        (-6, 0, 100, True),
        (106, 0, 100, True),
        (-5.000001, 0, 100, True),
        (105.5, 0, 100, True),
        (50, 0, 100, False),
        (-5.0, 0.0, 100.0, False),
        (np.nextafter(-5.0, -10), 0.0, 100.0, True),
        (np.nextafter(105.0, 200), 0.0, 100.0, True),
        (float("nan"), 0, 100, False),
        (2**63 + 10**17, 0, 2**63 - 1, False),  # wide integer bounds stay exact
        # numpy uint8 bounds widen by the int64 margin 13 to [-8, 263], without wrapping around
        (0, np.uint8(5), np.uint8(250), False),
        (255, np.uint8(5), np.uint8(250), False),
        (-9, np.uint8(5), np.uint8(250), True),
    ],
)
def test_is_min_max_outlier(value, lo, hi, outlier):
    assert util.is_min_max_outlier(value, col_min=lo, col_max=hi) is outlier


def test_is_min_max_outlier_lower_comparison_short_circuits():
    class Below:
        def __lt__(self, other):
            return True

        def __gt__(self, other):
            raise AssertionError("upper bound compared")

    assert util.is_min_max_outlier(Below(), 0, 10) is True


# --------------------------------------------------------- get_numeric_ranges


@pytest.mark.parametrize(
    "values, expected",
    [
        ([7], [{"min": 7, "max": 7, "count": 1}]),
        ([2.5], [{"min": 2.5, "max": 2.5, "count": 1}]),
        ([4, 4, 4, 4], [{"min": 4, "max": 4, "count": 4}]),
        (list(range(1, 11)) + list(range(100, 111)),
         [{"min": 1, "max": 10, "count": 10}, {"min": 100, "max": 110, "count": 11}]),
        ([0.0, 1.0, 2.0, 10.0], [{"min": 0.0, "max": 2.0, "count": 3}, {"min": 10.0, "max": 10.0, "count": 1}]),
        ([10.0, None, 0.0, 2.0, None, 1.0],
         [{"min": 0.0, "max": 2.0, "count": 3}, {"min": 10.0, "max": 10.0, "count": 1}]),
        # integral values held as floats take no ceiling: threshold 0.9, the gap 1 splits
        ([0.0, 1.0, 2.0, 9.0], [{"min": 0.0, "max": 0.0, "count": 1}, {"min": 1.0, "max": 1.0, "count": 1},
                                {"min": 2.0, "max": 2.0, "count": 1}, {"min": 9.0, "max": 9.0, "count": 1}]),
        # the same as integers: threshold ceil(0.9) = 1, the gaps of 1 do not split
        ([0, 1, 2, 9], [{"min": 0, "max": 2, "count": 3}, {"min": 9, "max": 9, "count": 1}]),
    ],
)
def test_get_numeric_ranges(values, expected):
    got = util.get_numeric_ranges(pd.Series(values))
    assert got == expected
    for rec, exp in zip(got, expected):
        assert list(rec) == ["min", "max", "count"]
        assert all(type(rec[k]) is type(exp[k]) for k in rec)


def test_get_numeric_ranges_drops_small_ranges_against_all_present_values():
    values = list(np.linspace(0.0, 1.0, 299)) + [1000.0, None, None]
    assert util.get_numeric_ranges(pd.Series(values)) == [{"min": 0.0, "max": 1.0, "count": 299}]


@pytest.mark.parametrize("n, kept", [(199, True), (200, False), (201, False)])
def test_get_numeric_ranges_minimum_group_size(n, kept):
    values = [0] * (n - 1) + [10**6]
    ranges = util.get_numeric_ranges(pd.Series(values))
    assert ({"min": 10**6, "max": 10**6, "count": 1} in ranges) is kept


def test_get_numeric_ranges_buffer_by_position_and_name():
    data = pd.Series([0.0, 1.0, 2.0, 10.0])
    assert util.get_numeric_ranges(data, 0.8) == [{"min": 0.0, "max": 10.0, "count": 4}]
    assert util.get_numeric_ranges(data=data, buffer=0.05) == util.get_numeric_ranges(data, 0.05)
    assert len(util.get_numeric_ranges(data, buffer=0.05)) == 4


def test_get_numeric_ranges_does_not_change_the_series():
    data = pd.Series([3.0, None, 1.0])
    before = data.copy()
    util.get_numeric_ranges(data)
    pd.testing.assert_series_equal(data, before)


@pytest.mark.parametrize("dtype", ["int8", "uint16", "Int64", "int64", "uint64"])
def test_get_numeric_ranges_every_integer_width_gives_plain_ints(dtype):
    got = util.get_numeric_ranges(pd.Series([1, 100, 3], dtype=dtype))
    assert got == [{"min": 1, "max": 3, "count": 2}, {"min": 100, "max": 100, "count": 1}]
    assert all(type(r["min"]) is int and type(r["max"]) is int for r in got)


def test_get_numeric_ranges_int8_gap_does_not_wrap():
    # -100 .. 100 is a gap of 200, beyond int8
    got = util.get_numeric_ranges(pd.Series([-100, -99, 100], dtype="int8"), 0.5)
    assert got == [{"min": -100, "max": -99, "count": 2}, {"min": 100, "max": 100, "count": 1}]


def test_get_numeric_ranges_huge_int64_span_does_not_wrap():
    lo, hi = -(2**63), 2**63 - 1
    got = util.get_numeric_ranges(pd.Series([lo, lo + 1, hi], dtype="int64"))
    assert got == [{"min": lo, "max": lo + 1, "count": 2}, {"min": hi, "max": hi, "count": 1}]


def test_get_numeric_ranges_matches_numpy_float32_arithmetic():
    data = pd.Series([0.0, 0.1, 0.2, 1.0], dtype="float32")
    got = util.get_numeric_ranges(data)
    assert [r["count"] for r in got] == [3, 1]
    assert got[0]["min"] == 0.0 and got[0]["max"] == float(np.float32(0.2))
    assert type(got[0]["max"]) is float


@pytest.mark.parametrize("dtype", ["Sparse[float64]", "Sparse[float32]", "Float32"])
def test_get_numeric_ranges_of_extension_float_types(dtype):
    got = util.get_numeric_ranges(pd.Series([0.5, None, 1.5, 100.0], dtype=dtype))
    assert got == [{"min": 0.5, "max": 1.5, "count": 2}, {"min": 100.0, "max": 100.0, "count": 1}]
    assert all(type(r["min"]) is float and type(r["max"]) is float for r in got)


def test_get_numeric_ranges_object_series_of_numbers():
    got = util.get_numeric_ranges(pd.Series([1, None, 3, 200], dtype=object))
    assert got == [{"min": 1, "max": 3, "count": 2}, {"min": 200, "max": 200, "count": 1}]


@pytest.mark.parametrize("data", [pd.Series([], dtype=float), pd.Series([None, np.nan]), pd.Series([], dtype="int64"),
                                  pd.Series([None], dtype=object)])
def test_get_numeric_ranges_without_values_is_index_error(data):
    with pytest.raises(IndexError, match=re.escape("index -1 is out of bounds for axis 0 with size 0")):
        util.get_numeric_ranges(data)


def test_get_numeric_ranges_random_against_reference(rng):
    for dtype in ["int64", "float64"]:
        data = pd.Series(rng.integers(0, 50, 400) * rng.integers(1, 4, 400)).astype(dtype)
        values = np.sort(data.to_numpy())
        threshold = 0.1 * (values[-1] - values[0])
        if np.issubdtype(values.dtype, np.integer):
            threshold = np.ceil(threshold)
        groups = np.split(values, np.flatnonzero(np.diff(values) > threshold) + 1)
        expected = [{"min": g[0].item(), "max": g[-1].item(), "count": len(g)}
                    for g in groups if len(g) > len(values) * 0.005]
        assert util.get_numeric_ranges(data) == expected


def test_numeric_range_records_round_trip_json_with_their_types():
    ranges = util.get_numeric_ranges(pd.Series([1, 2, 3])) + util.get_numeric_ranges(pd.Series([3.0, 4.0, 3.5]), 1.0)
    text = json.dumps(ranges)
    assert text == '[{"min": 1, "max": 3, "count": 3}, {"min": 3.0, "max": 4.0, "count": 3}]'
    assert json.loads(text) == ranges


# ---------------------------------------------------- is_categorical_outlier


@pytest.mark.parametrize(
    "value, keys, outlier",
    [
        (5, ["5"], False),
        ("5", [5], False),
        (5, [5], False),
        (5.0, [5], True),
        (5, [5.0], True),
        (True, ["True"], False),
        (None, ["None"], False),
        ("b", ["a", "b"], False),
        ("c", ["a", "b"], True),
        (1, [], True),
    ],
)
def test_is_categorical_outlier_compares_text_forms(value, keys, outlier):
    freq = {k: 1 for k in keys}
    assert util.is_categorical_outlier(value, freq) is outlier
    assert util.is_categorical_outlier(value=value, frequency_distribution=freq) is outlier


@pytest.mark.parametrize("known, values, marks", STR_SUBCLASS_CASES.values(), ids=STR_SUBCLASS_CASES.keys())
def test_is_categorical_outlier_reads_the_text_that_str_returns(known, values, marks):
    assert text_marks(known, values) == marks
    freq = {k: 1 for k in known}
    assert [int(util.is_categorical_outlier(v, freq)) for v in values] == marks


@pytest.mark.parametrize("value, keys", [(NotText(), ["a"]), ("a", [NotText()])])
def test_is_categorical_outlier_refuses_a_str_that_returns_no_text(value, keys):
    with pytest.raises(TypeError, match=re.escape(NOT_TEXT_MESSAGE)):
        util.is_categorical_outlier(value, {k: 1 for k in keys})


@pytest.mark.parametrize("bad, type_name", [(OrderedDict(a=1), "collections.OrderedDict"), ([("a", 1)], "list"),
                                            ("a", "str")])
def test_is_categorical_outlier_refuses_non_dict(bad, type_name):
    with pytest.raises(TypeError, match=re.escape(TYPE_MSG.format("frequency_distribution", type_name))):
        util.is_categorical_outlier("a", bad)


def test_is_categorical_outlier_with_none_map_is_attribute_error():
    with pytest.raises(AttributeError, match=re.escape("'NoneType' object has no attribute 'keys'")):
        util.is_categorical_outlier("a", None)


# ------------------------------------------------- get_distribution_params


@pytest.mark.parametrize(
    "dist, expected",
    [(scipy.stats.uniform, ["loc", "scale"]), (scipy.stats.expon, ["loc", "scale"]),
     (scipy.stats.norm, ["loc", "scale"]), (scipy.stats.beta, ["a", "b", "loc", "scale"]),
     (scipy.stats.binom, ["n", "p", "loc"]), (scipy.stats.poisson, ["mu", "loc"])],
)
def test_get_distribution_params(dist, expected):
    assert util.get_distribution_params(dist) == expected


def test_get_distribution_params_of_unknown_name_gives_shapes_only():
    class Fake:
        shapes = " k ,  m"
        name = "not_a_scipy_distribution"

    assert util.get_distribution_params(Fake()) == ["k", "m"]


@pytest.mark.parametrize("attrs, missing", [({"name": "norm"}, "shapes"), ({"shapes": None}, "name")])
def test_get_distribution_params_without_attribute(attrs, missing):
    fake = type("Fake", (), attrs)()
    with pytest.raises(AttributeError, match=missing):
        util.get_distribution_params(fake)


# --------------------------------------------------- get_best_distribution


@pytest.mark.parametrize(
    "make, expected_name",
    [
        (lambda r: r.normal(10.0, 3.0, 400), "norm"),
        (lambda r: r.uniform(-2.0, 5.0, 400), "uniform"),
        (lambda r: r.exponential(4.0, 400) + 1.0, "expon"),
        (lambda r: r.integers(0, 100, 300), "uniform"),
        (lambda r: r.normal(0, 1, 20000), "norm"),
    ],
)
def test_get_best_distribution_is_scipys_choice(rng, make, expected_name):
    column = pd.Series(make(rng))
    got = util.get_best_distribution(column)
    assert got == reference_fit(column)
    assert got["name"] == expected_name
    assert list(got) == ["name", "parameters", "p-value"]
    assert list(got["parameters"]) == ["loc", "scale"]
    assert got["p-value"] > 0.05


def test_get_best_distribution_normal_sample_parameters(rng):
    column = pd.Series(rng.normal(5.0, 2.0, 500))
    got = util.get_best_distribution(column)
    assert got["name"] == "norm"
    assert got["parameters"]["loc"] == np.mean(column.to_numpy())
    assert got["parameters"]["scale"] == np.std(column.to_numpy())


def test_get_best_distribution_with_no_acceptable_fit_gives_none_silently(rng, capsys):
    column = pd.Series(np.concatenate([rng.normal(0, 1, 500), rng.normal(50, 1, 500)]))
    assert util.get_best_distribution(column) is None
    assert capsys.readouterr().out == ""


@pytest.fixture
def fake_kstest(monkeypatch):
    """kstest answering a fixed p-value per distribution name."""
    pvalues = {}

    def kstest(rvs, cdf, args=()):
        return 0.1, pvalues[cdf]

    monkeypatch.setattr(scipy.stats, "kstest", kstest)
    return pvalues


@pytest.mark.parametrize(
    "pvalues, expected",
    [
        ({"uniform": 0.5, "expon": 0.2, "norm": 0.5}, "uniform"),
        ({"uniform": 0.2, "expon": 0.5, "norm": 0.5}, "expon"),
        ({"uniform": 0.05, "expon": 0.05, "norm": 0.050001}, "norm"),
        ({"uniform": float("nan"), "expon": 0.3, "norm": float("nan")}, "expon"),
        ({"uniform": 0.05, "expon": 0.05, "norm": 0.05}, None),
        ({"uniform": float("nan"), "expon": float("nan"), "norm": float("nan")}, None),
    ],
)
def test_get_best_distribution_tie_breaks_and_threshold(fake_kstest, pvalues, expected):
    fake_kstest.update(pvalues)
    got = util.get_best_distribution(pd.Series([1.0, 2.0, 3.0, 4.0]))
    if expected is None:
        assert got is None
    else:
        assert got["name"] == expected and got["p-value"] == pvalues[expected]


def test_get_best_distribution_prints_each_failed_candidate_in_order(monkeypatch, capsys):
    def failing(name):
        def fit(data):
            raise ValueError(f"cannot fit {name}")
        return fit

    for name in ["uniform", "expon", "norm"]:
        monkeypatch.setattr(getattr(scipy.stats, name), "fit", failing(name))
    assert util.get_best_distribution(pd.Series([1.0, 2.0])) is None
    assert capsys.readouterr().out == "cannot fit uniform\ncannot fit expon\ncannot fit norm\n"


def test_get_best_distribution_skips_a_failed_candidate_and_keeps_the_best(monkeypatch, capsys, fake_kstest):
    fake_kstest.update({"uniform": 0.4, "expon": 0.9, "norm": 0.3})

    def fit(data):
        raise RuntimeError("no exponential today")

    monkeypatch.setattr(scipy.stats.expon, "fit", fit)
    assert util.get_best_distribution(pd.Series([1.0, 2.0, 3.0]))["name"] == "uniform"
    assert capsys.readouterr().out == "no exponential today\n"


def test_get_best_distribution_on_text_prints_scipys_errors(capsys):
    assert util.get_best_distribution(pd.Series(["a", "b", "c"])) is None
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 3 and all("isfinite" in line for line in lines)


def test_get_best_distribution_lets_non_ordinary_exceptions_through(monkeypatch):
    def fit(data):
        raise KeyboardInterrupt

    monkeypatch.setattr(scipy.stats.uniform, "fit", fit)
    before = list(warnings.filters)
    with pytest.raises(KeyboardInterrupt):
        util.get_best_distribution(pd.Series([1.0, 2.0]))
    assert warnings.filters == before


def test_get_best_distribution_hides_warnings_and_restores_filters(monkeypatch, fake_kstest):
    fake_kstest.update({"uniform": 0.5, "expon": 0.2, "norm": 0.1})
    original_fit = scipy.stats.norm.fit

    def noisy_fit(data):
        warnings.warn("noisy fit", UserWarning)
        raise ValueError("after a warning")

    monkeypatch.setattr(scipy.stats.norm, "fit", noisy_fit)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a shown warning would raise here
        warnings.filterwarnings("always", message="marker")
        before = list(warnings.filters)
        got = util.get_best_distribution(pd.Series([1.0, 2.0, 3.0]))
        assert warnings.filters == before
    assert got["name"] == "uniform"
    assert scipy.stats.norm.fit is not original_fit


@pytest.mark.parametrize("dtype", ["float64", "float32", "Float32", "float16"])
def test_get_best_distribution_record_is_json_ready(rng, dtype):
    record = util.get_best_distribution(pd.Series(rng.normal(0, 1, 300)).astype(dtype))
    assert json.loads(json.dumps(record)) == record
    assert all(isinstance(v, float) for v in [*record["parameters"].values(), record["p-value"]])


# ------------------------------------------------ single-distribution tests


@pytest.mark.parametrize(
    "func, loc, scale, inside, outside",
    [
        (util.is_norm_outlier, 0, 1, [6, -6, 0, 5.999], [6.5, -6.5, 6.0000001]),
        (util.is_expon_outlier, 0, 10, [-1, 92.1, 0], [-1.01, 92.2]),
        (util.is_uniform_outlier, 2, 3, [2, 5, 3.5], [1.9, 5.1]),
        (util.is_beta_outlier, 2, 3, [2, 5, 3.5], [1.9, 5.1]),
    ],
)
def test_single_distribution_tests(func, loc, scale, inside, outside):
    for v in inside:
        assert func(v, loc, scale) is False
        assert func(value=v, loc=loc, scale=scale) is False
    for v in outside:
        assert func(v, loc, scale) is True
    assert func(float("nan"), loc, scale) is False


def test_single_distribution_tests_with_numpy_values_give_plain_bools():
    assert util.is_norm_outlier(np.float64(7.0), np.float64(0.0), np.float64(1.0)) is True
    assert util.is_norm_outlier(np.int64(1), 0, 1) is False


def test_single_distribution_test_of_incomparable_value_raises():
    with pytest.raises(TypeError, match=re.escape("'<' not supported between instances of 'str' and 'int'")):
        util.is_uniform_outlier("x", 0, 1)


# ------------------------------------------------- is_distribution_outlier


@pytest.mark.parametrize(
    "record, value, outlier",
    [
        ({"name": "norm", "parameters": {"loc": 0, "scale": 1}}, 6.5, True),
        ({"name": "norm", "parameters": {"loc": 0, "scale": 1}}, -6, False),
        ({"name": "expon", "parameters": {"loc": 0, "scale": 10}}, 92.2, True),
        ({"name": "expon", "parameters": {"loc": 0, "scale": 10}}, -1, False),
        ({"name": "uniform", "parameters": {"loc": 2, "scale": 3}}, 5.1, True),
        ({"name": "uniform", "parameters": {"scale": 3, "loc": 2}}, 5, False),
        ({"name": "beta"}, 10**9, False),
        ({"name": "beta", "parameters": {"loc": 0, "scale": 1}}, 5, False),
    ],
)
def test_is_distribution_outlier(record, value, outlier):
    assert util.is_distribution_outlier(value, record) is outlier
    assert util.is_distribution_outlier(value=value, distribution=record) is outlier


@pytest.mark.parametrize(
    "record, exc, message",
    [
        ({"name": "gamma", "parameters": {"loc": 0, "scale": 1}}, Exception, "Unknown distribution gamma encountered"),
        ({"parameters": {"loc": 0, "scale": 1}}, Exception, "Unknown distribution None encountered"),
        ({}, Exception, "Unknown distribution None encountered"),
        ({"name": 3}, Exception, "Unknown distribution 3 encountered"),
        ({"name": "norm", "parameters": {"loc": 0}}, KeyError, "'scale'"),
        ({"name": "expon", "parameters": {"scale": 1}}, KeyError, "'loc'"),
        ({"name": "uniform"}, KeyError, "'loc'"),
        (None, AttributeError, "'NoneType' object has no attribute 'get'"),
        (OrderedDict(name="norm"), TypeError, TYPE_MSG.format("distribution", "collections.OrderedDict")),
        ([("name", "norm")], TypeError, TYPE_MSG.format("distribution", "list")),
    ],
)
def test_is_distribution_outlier_failures(record, exc, message):
    with pytest.raises(exc, match=re.escape(message)) as info:
        util.is_distribution_outlier(1.0, record)
    assert type(info.value) is exc


def test_fitted_record_drives_the_outlier_test(rng):
    record = util.get_best_distribution(pd.Series(rng.normal(100.0, 5.0, 1000)))
    loc, scale = record["parameters"]["loc"], record["parameters"]["scale"]
    assert util.is_distribution_outlier(loc + 6 * scale, record) is False
    assert util.is_distribution_outlier(loc + 6.01 * scale, record) is True


def test_import_fails_without_the_range_buffer_constant():
    import subprocess
    import sys

    code = (
        "import sys, types\n"
        "import service.core.constraints\n"
        "sys.modules['service.core.constraints.constants'] = types.ModuleType('service.core.constraints.constants')\n"
        "try:\n"
        "    import service.core.constraints.util\n"
        "except ImportError as e:\n"
        "    print('ImportError', e.__cause__ or e)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.startswith("ImportError cannot import name 'RANGE_BUFFER_CONSTANT'")


def reference_min_max(value, lo, hi):
    margin = RANGE_BUFFER_CONSTANT * (hi - lo)
    if type(lo) is int and type(hi) is int:
        margin = math.ceil(margin)
    return value < lo - margin or value > hi + margin


def test_min_max_outlier_agrees_with_python_arithmetic(rng):
    big = 2**62
    bounds = [(0, 100), (-7, 13), (3, 3), (-big, big), (0.5, 99.5), (0, 100.0), (-1e300, 1e300), (1e-9, 2e-9),
              (2**53 - 10, 2**53 + 10)]
    for lo, hi in bounds:
        margin = RANGE_BUFFER_CONSTANT * (hi - lo)
        edges = [lo - margin, hi + margin, lo, hi]
        values = []
        for e in edges:
            values += [e, math.nextafter(e, -math.inf), math.nextafter(e, math.inf)]
            if type(lo) is int and type(hi) is int:
                m = math.ceil(margin)
                values += [lo - m, lo - m - 1, hi + m, hi + m + 1]
        values += list(rng.uniform(float(lo) - abs(margin) * 2, float(hi) + abs(margin) * 2, 20))
        for v in values:
            expected = bool(reference_min_max(v, lo, hi))
            assert util.is_min_max_outlier(v, lo, hi) is expected, (v, lo, hi)
            # the numpy-scalar route goes through Python arithmetic
            if type(v) is int and abs(v) < 2**63:
                assert util.is_min_max_outlier(np.int64(v), lo, hi) is expected, (v, lo, hi)


@pytest.mark.parametrize(
    "func, lower, upper",
    [
        (util.is_norm_outlier, lambda l, s: l - 6 * s, lambda l, s: l + 6 * s),
        (util.is_expon_outlier, lambda l, s: l - 0.1 * s, lambda l, s: l + 9.21 * s),
        (util.is_uniform_outlier, lambda l, s: l, lambda l, s: l + s),
        (util.is_beta_outlier, lambda l, s: l, lambda l, s: l + s),
    ],
)
def test_distribution_tests_agree_with_python_arithmetic(rng, func, lower, upper):
    for loc, scale in [(0.0, 1.0), (3.7, 0.01), (-1e6, 2.5e5), (np.float64(2.0), np.float64(3.0))]:
        lo, hi = lower(loc, scale), upper(loc, scale)
        values = [lo, hi, math.nextafter(lo, -math.inf), math.nextafter(hi, math.inf), int(math.floor(lo)),
                  int(math.ceil(hi)), int(math.floor(lo)) + 1, 2**62]
        values += list(rng.uniform(float(lo) - 1, float(hi) + 1, 20))
        for v in values:
            assert func(v, loc, scale) is bool(v < lo or v > hi), (v, loc, scale)
            assert func(np.float32(v) if type(v) is float else v, loc, scale) is bool(
                np.float32(v) < lo or np.float32(v) > hi if type(v) is float else v < lo or v > hi)
