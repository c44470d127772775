"""DataColumn: column statistics and the column JSON."""
import json
import math
import re

import numpy as np
import pandas as pd
import pytest

from service.core.constraints.column import DataColumn
from service.core.constraints.constants import ColumnType

CONT = ColumnType.NUMERIC_CONTINUOUS
DISC = ColumnType.NUMERIC_DISCRETE
CAT = ColumnType.CATEGORICAL
NAME_MSG = "Argument 'name' has incorrect type (expected str, got {})"
NUMERIC_KEYS = ["name", "dtype", "count", "sparse", "min", "max", "mean", "std", "percentiles", "count_actual"]


def stats_of(values, dtype=CONT, name="x", **frame_kw):
    frame = pd.DataFrame({name: values}, **frame_kw)
    col = DataColumn(name, dtype)
    col.compute_stats(frame)
    return col


def assert_same(a, b):
    assert type(a) is type(b), (a, b)
    assert a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b)), (a, b)


# ------------------------------------------------------------- construction


class ColumnRecord(DataColumn):
    pass


@pytest.mark.parametrize("cls", [DataColumn, ColumnRecord])
def test_new_record_has_name_dtype_and_sparse_only(cls):
    col = cls("age", CONT)
    assert col.name == "age" and col.dtype is CONT and col.sparse is False
    for attr in ["count", "value_counts", "percentiles", "min", "max", "mean", "std", "count_actual"]:
        assert not hasattr(col, attr)
        # named as Python names the type of an instance without the attribute
        with pytest.raises(AttributeError, match=re.escape(f"'{cls.__name__}' object has no attribute '{attr}'")):
            getattr(col, attr)


def test_constructor_by_keyword_and_with_none_name():
    assert DataColumn(name="a", dtype=CAT).name == "a"
    assert DataColumn(None, CAT).name is None
    assert DataColumn("a", "anything").dtype == "anything"


class Text(str):
    pass


@pytest.mark.parametrize("name, type_name", [(7, "int"), (1.5, "float"), (b"a", "bytes"), (Text("a"), "Text"),
                                             (["a"], "list"), (np.str_("a"), "numpy.str_")])
def test_constructor_refuses_a_name_that_is_not_exactly_str(name, type_name):
    with pytest.raises(TypeError, match=re.escape(NAME_MSG.format(type_name))):
        DataColumn(name, CONT)


def test_record_takes_extra_attributes():
    col = DataColumn("a", CAT)
    col.note = 1
    col.count = 5
    assert col.note == 1 and col.count == 5


# ------------------------------------------------------------ worked examples


def test_first_worked_example_integer_column():
    col = stats_of([1, 2, 3, 4, 100])
    assert col.sparse is False
    assert_same(col.min, 1)
    assert_same(col.max, 4)
    assert_same(col.mean, 2.5)
    assert_same(col.std, math.sqrt(1.25))
    assert_same(col.count_actual, 4)
    assert col.percentiles == [1.75, 2.5, 3.25]
    assert all(type(p) is float for p in col.percentiles)
    assert json.dumps(col.to_json()) == (
        '{"name": "x", "dtype": "numeric_continuous", "count": 5, "sparse": false, "min": 1, "max": 4, '
        '"mean": 2.5, "std": 1.118033988749895, "percentiles": [1.75, 2.5, 3.25], "count_actual": 4}'
    )


def test_second_worked_example_sparse_column():
    col = stats_of([1, 5, 5, 5, 5, 7])
    assert col.sparse is True
    assert_same(col.min, 5)
    assert_same(col.max, 5)
    assert_same(col.mean, 5.0)
    assert_same(col.std, 0.0)
    assert_same(col.count_actual, 4)
    assert col.percentiles == [5.0, 5.0, 5.0]


def test_float_column_gives_float_bounds():
    col = stats_of([1.0, 2.0, 3.0, 4.0, 100.0])
    assert_same(col.min, 1.0)
    assert_same(col.max, 4.0)
    assert json.dumps(col.to_json()["min"]) == "1.0"


# -------------------------------------------------------------- edge cases


def test_count_includes_missing_rows():
    col = stats_of([1.0, None, 2.0, 3.0, None, 4.0, 5.0, None, 6.0, 7.0])
    assert col.count == 10 and col.count_actual <= 7 and col.count_actual == 7


@pytest.mark.parametrize("v", [3, -2.5, 0.0, 10**15])
def test_single_value(v):
    col = stats_of([v, None, None])
    assert col.sparse is True
    assert_same(col.min, v if isinstance(v, float) else float(v))  # the None makes the column float
    assert col.mean == v and col.std == 0.0 and col.count_actual == 1
    assert col.percentiles == [float(v)] * 3


def test_single_integer_value_keeps_int_type():
    col = stats_of(pd.array([4], dtype="int64"))
    assert_same(col.min, 4)
    assert_same(col.max, 4)
    assert_same(col.mean, 4.0)
    assert_same(col.std, 0.0)
    assert col.percentiles == [4.0, 4.0, 4.0] and col.sparse is True


@pytest.mark.parametrize("values", [[None, None], [np.nan, np.nan, np.nan], pd.array([None, None], dtype="Int64")])
def test_all_missing_column(values):
    col = stats_of(values)
    assert col.sparse is False
    for attr in ["min", "max", "mean", "std"]:
        assert_same(getattr(col, attr), float("nan"))
    assert all(math.isnan(p) for p in col.percentiles) and len(col.percentiles) == 3
    assert col.count_actual == 0 and col.count == len(values)


def test_nullable_integer_column_keeps_ints():
    col = stats_of(pd.array([1, 2, None, 3, 4, 100], dtype="Int64"))
    assert_same(col.min, 1)
    assert_same(col.max, 4)
    assert col.count == 6 and col.count_actual == 4
    assert col.percentiles == [1.75, 2.5, 3.25]


def test_sparse_flag_uses_untrimmed_quartiles():
    # untrimmed quartiles 1, 1, 2 are not equal; trimmed ones may be
    col = stats_of([1, 1, 1, 1, 2, 2, 2, 30])
    assert col.sparse is False


EXTENSION_FLOATS = {"Float64": "float64", "Sparse[float64]": "float64", "Sparse[float32]": "float32"}


@pytest.mark.parametrize("dtype", ["int64", "float64", "int8", "uint32", *EXTENSION_FLOATS])
def test_statistics_match_numpy(rng, dtype):
    raw = np.round(rng.lognormal(3.0, 1.0, 5000)).astype(EXTENSION_FLOATS.get(dtype, dtype))
    col = stats_of(pd.array(raw, dtype=dtype) if dtype in EXTENSION_FLOATS else raw)
    values = np.asarray(raw, dtype=raw.dtype)
    q = np.percentile(values, [25, 50, 75])
    lower, upper = q[0] - (q[2] - q[0]) * 1.5, q[2] + (q[2] - q[0]) * 1.5
    kept = np.sort(values[(values >= lower) & (values <= upper)])
    assert col.min == kept.min() and col.max == kept.max()
    assert col.mean == np.mean(kept) and col.std == np.std(kept)
    assert col.percentiles == list(np.percentile(kept, [25, 50, 75]))
    assert col.count_actual == len(kept)
    expected_type = int if np.issubdtype(values.dtype, np.integer) else float
    assert type(col.min) is expected_type and type(col.mean) is float


def signed_zeros(seed, dtype):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=181)
    x[:36] = 0.0
    x[:16] = -0.0
    rng.shuffle(x)
    return x.astype(dtype)


@pytest.mark.parametrize("dtype, seeds", [("float64", range(200)), ("float32", range(0, 200, 7))])
def test_a_zero_percentile_is_stored_as_positive_zero(dtype, seeds):
    """Ranks inside a run of zeros of both signs: the interpolation gives 0.0,
    never -0.0, and otherwise numpy's values."""
    for seed in seeds:
        values = signed_zeros(seed, dtype)
        col = stats_of(values)
        q = np.percentile(values, [25, 50, 75])
        lower, upper = q[0] - (q[2] - q[0]) * 1.5, q[2] + (q[2] - q[0]) * 1.5
        assert col.percentiles == list(np.percentile(values[(values >= lower) & (values <= upper)], [25, 50, 75]))
        assert [math.copysign(1.0, p) for p in col.percentiles if p == 0] == [1.0] * col.percentiles.count(0.0)


def test_a_zero_percentile_reads_0_0_in_the_document():
    stored = stats_of(signed_zeros(2, "float64")).to_json()["percentiles"]
    assert json.dumps(stored) == "[-0.536391636023221, 0.0, 0.40496529096514744]"


def test_statistics_with_infinities_do_not_crash():
    col = stats_of([1.0, np.inf, -np.inf, 2.0, 3.0])
    assert col.count_actual == 5
    assert col.min == -np.inf and col.max == np.inf


def test_float32_column_gives_plain_floats():
    col = stats_of(np.array([1.0, 2.0, 3.0, 4.0, 100.0], dtype="float32"))
    assert_same(col.min, 1.0)
    assert_same(col.max, 4.0)
    assert col.percentiles == [1.75, 2.5, 3.25]
    assert all(type(v) is float for v in [col.mean, col.std] + col.percentiles)


def test_object_column_of_numbers():
    col = stats_of(pd.Series([1, 2, None, 3, 4, 100], dtype=object))
    assert col.min == 1 and col.max == 4 and col.count_actual == 4
    assert col.percentiles == [1.75, 2.5, 3.25]
    assert all(type(p) is float for p in col.percentiles)


# ------------------------------------------------------------- value counts


def test_categorical_record():
    col = stats_of(["a", "b", "a", None], dtype=CAT)
    assert col.count == 4
    assert dict(col.value_counts.items()) == {"a": 2, "b": 1}
    assert list(col.value_counts.index) == ["a", "b"]
    assert not hasattr(col, "percentiles") and not hasattr(col, "min")
    assert col.to_json() == {"name": "x", "dtype": CAT.value, "count": 4, "sparse": False}
    assert list(col.to_json()) == ["name", "dtype", "count", "sparse"]


def test_value_counts_highest_first():
    col = stats_of(list("abbcccdddd") + [None] * 5, dtype=CAT)
    assert list(col.value_counts.items()) == [("d", 4), ("c", 3), ("b", 2), ("a", 1)]


def test_value_counts_leave_out_unused_categories():
    values = pd.Categorical(["b", None, "a", "b"], categories=["z", "a", "b"])
    col = stats_of(values, dtype=CAT)
    assert list(col.value_counts.items()) == [("b", 2), ("a", 1)]


def test_discrete_record_has_both_summary_and_value_counts():
    col = stats_of([1, 2, 2, 3, 3, 3, None], dtype=DISC)
    assert list(col.to_json()) == NUMERIC_KEYS
    assert list(col.value_counts.items()) == [(3.0, 3), (2.0, 2), (1.0, 1)]


def test_continuous_record_has_no_value_counts():
    col = stats_of([1.0, 2.0], dtype=CONT)
    assert not hasattr(col, "value_counts")


def test_record_of_unknown_type_gets_only_count():
    col = stats_of([1, 2, 3], dtype="other")
    assert col.count == 3
    assert not hasattr(col, "percentiles") and not hasattr(col, "value_counts")
    assert col.sparse is False


# -------------------------------------------------------- compute failures


def test_missing_column_is_key_error_after_count():
    col = DataColumn("nope", CONT)
    with pytest.raises(KeyError, match="nope"):
        col.compute_stats(pd.DataFrame({"a": [1, 2]}))
    assert col.count == 2
    assert not hasattr(col, "percentiles")


@pytest.mark.parametrize(
    "values, message",
    [(["a", "b", "c"], "unsupported operand type(s) for -: 'str' and 'str'"),
     ([True, False, True], "numpy boolean subtract")],
)
def test_non_numbers_in_numeric_column_raise_the_percentile_error(values, message):
    col = DataColumn("x", DISC)
    with pytest.raises(TypeError, match=re.escape(message)):
        col.compute_stats(pd.DataFrame({"x": values}))
    assert col.count == 3


def test_compute_stats_leaves_the_frame_unchanged():
    frame = pd.DataFrame({"x": [5.0, None, 1.0, 100.0], "y": list("abca")})
    before = frame.copy()
    for name, t in [("x", DISC), ("y", CAT)]:
        DataColumn(name, t).compute_stats(frame)
    pd.testing.assert_frame_equal(frame, before)


def test_set_numeric_stats_alone_fills_the_summary_but_not_count():
    col = DataColumn("x", CAT)
    col.set_numeric_stats(pd.DataFrame({"x": [1, 2, 3]}))
    assert col.percentiles == [1.5, 2.0, 2.5] and col.count_actual == 3
    assert not hasattr(col, "count")


# ------------------------------------------------------------------- JSON


@pytest.mark.parametrize("cls", [DataColumn, ColumnRecord])
def test_to_json_without_statistics_fails_on_count(cls):
    with pytest.raises(AttributeError, match=re.escape(f"'{cls.__name__}' object has no attribute 'count'")):
        cls("a", CONT).to_json()


def test_to_json_builds_a_new_map_each_time():
    col = stats_of([1, 2, 3])
    first = col.to_json()
    first["name"] = "changed"
    assert col.to_json()["name"] == "x"


@pytest.mark.parametrize(
    "entry, sparse",
    [
        ({"count": 3, "percentiles": [2.0, 2.0, 2.0]}, True),
        ({"count": 3, "percentiles": [1.0, 2.0, 3.0]}, False),
        ({"count": 3, "percentiles": []}, True),
        ({"count": 3, "sparse": None, "percentiles": [1.0, 1.0, 1.0]}, True),
        ({"count": 3, "sparse": False, "percentiles": [2.0, 2.0, 2.0]}, False),
        ({"count": 3, "sparse": True, "percentiles": [1.0, 2.0, 3.0]}, True),
    ],
)
def test_from_json_of_numeric_entry_derives_sparse_only_when_absent(entry, sparse):
    col = DataColumn("x", CONT)
    col.from_json(entry)
    assert col.sparse is sparse


@pytest.mark.parametrize("entry", [{"count": 3}, {"count": 3, "percentiles": None}])
def test_from_json_of_numeric_entry_without_sparse_or_percentiles_is_type_error(entry):
    with pytest.raises(TypeError, match="NoneType"):
        DataColumn("x", DISC).from_json(entry)


def test_from_json_of_categorical_entry_keeps_missing_sparse():
    col = DataColumn("c", CAT)
    col.from_json({"name": "ignored", "dtype": "ignored", "count": 4})
    assert col.sparse is None
    assert col.to_json() == {"name": "c", "dtype": CAT.value, "count": 4, "sparse": None}
    assert json.dumps(col.to_json()).endswith('"sparse": null}')


def test_from_json_reads_absent_keys_as_none_and_never_value_counts():
    col = DataColumn("x", CONT)
    col.from_json({"sparse": True})
    assert col.count is None and col.min is None and col.percentiles is None
    assert not hasattr(col, "value_counts")


@pytest.mark.parametrize(
    "values, dtype",
    [([1, 2, 3, 4, 100], CONT), ([1.5, None, 2.5, 7.0], DISC), ([1, 5, 5, 5, 5, 7], DISC), (["a", "b"], CAT),
     ([None, None], CONT)],
)
def test_json_round_trip(values, dtype):
    col = stats_of(values, dtype=dtype)
    text = json.dumps(col.to_json())
    back = DataColumn(col.name, dtype)
    back.from_json(json.loads(text))
    assert json.dumps(back.to_json()) == text
    assert not hasattr(back, "value_counts")


def test_from_json_takes_values_unchecked():
    col = DataColumn("x", CONT)
    entry = {"count": "many", "sparse": "yes", "min": "low", "max": [1], "mean": None, "std": 1,
             "percentiles": "abc", "count_actual": -3}
    col.from_json(entry)
    out = col.to_json()
    for key in entry:
        assert out[key] is entry[key]
