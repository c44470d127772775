"""Rows selected by equality with a value: exactly those of `column == value`
in pandas, for every column dtype, wherever the modules select that way."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import bias_reference as ref
from bias_helpers import ordered


class Raises:
    """A cell whose == fails."""

    def __init__(self, error):
        self.error = error

    def __eq__(self, other):
        raise self.error("cannot compare")

    __hash__ = object.__hash__


class EqualsAnything:
    """A cell that claims to equal every value."""

    def __eq__(self, other):
        return True

    __hash__ = object.__hash__


# (column contents, dtype, value); dtype None keeps what the contents give.
CASES = [
    pytest.param([np.float32(0.1), np.float32(0.5), 0.1], object, 0.1, id="float32-cells"),
    pytest.param([np.float32(0.1), 0.1, 0.5], object, np.float32(0.1), id="float32-value"),
    pytest.param([np.int64(2**53 + 1), 0.5, 2**53], object, float(2**53), id="int64-cells-next-to-floats"),
    pytest.param([2**53 + 1, 0.5, 2**53], object, float(2**53), id="python-ints-compare-exactly"),
    pytest.param([np.float64(2**53), 0.5, 2**53 + 1], object, 2**53 + 1, id="float64-cells-vs-big-int"),
    pytest.param([2**53 + 1, 0.5, 1], object, np.float64(2**53), id="numpy-float-value"),
    pytest.param([2**53 + 1, 2**64 - 1, 3], np.uint64, float(2**53), id="uint64-vs-float"),
    pytest.param([1.0, Raises(ValueError), "a"], object, 1.0, id="cell-eq-raises"),
    pytest.param([1.0, Raises(TypeError), 1], object, 1, id="cell-eq-type-error-is-unequal"),
    pytest.param(["a", EqualsAnything(), "b"], object, "a", id="cell-equal-to-anything"),
    pytest.param([np.nan, 1.0, None, "a"], object, np.nan, id="nan-value"),
    pytest.param([np.nan, 1.0, None, "a"], object, None, id="none-value"),
    pytest.param([None, pd.NA, pd.NaT, 1, np.nan], object, 1, id="missing-cells"),
    pytest.param([True, 1, 1.0, "1", False, 0], object, 1, id="bool-vs-1-object"),
    pytest.param([True, 1, 1.0, "1", False, 0], object, True, id="true-vs-ones"),
    pytest.param([True, False, True], bool, 1, id="bool-column-vs-1"),
    pytest.param([True, False, True], bool, 2**100, id="bool-column-vs-huge-int"),
    pytest.param(pd.Categorical([1, 2, 1]), None, True, id="int-categories-vs-true"),
    pytest.param(pd.Categorical([1, 2, None]), None, 1.0, id="int-categories-vs-float"),
    pytest.param(["1", 1, 1.0, "a"], object, "1", id="text-vs-number"),
    pytest.param(["1", 1, 1.0, "a"], object, 1.0, id="number-vs-text"),
    pytest.param(["1", "2", None], "str", 1, id="str-dtype-vs-number"),
    pytest.param(["a", "b", None, "a"], "str", np.str_("a"), id="str-dtype-vs-numpy-text"),
    pytest.param([np.str_("a"), "a", "b"], object, "a", id="numpy-text-cells"),
    pytest.param([(1, 2), (1, 2.0), (2, 1), None], object, (1, 2), id="tuple-value"),
    pytest.param([(1, 2), "x", (np.nan,)], object, ("x",), id="tuple-value-no-match"),
    pytest.param(pd.Categorical([(1, 2), (3, 4), (1, 2)]), None, (1, 2), id="tuple-categories"),
    pytest.param([1, 2, 1], np.int32, 1.0, id="int32-vs-float"),
    pytest.param([0.1, 0.5, np.nan], np.float32, 0.1, id="float32-column"),
    pytest.param([2**53 + 1, 1, 2], np.int64, float(2**53), id="int64-column-vs-float"),
]


# Numeric (int64 / float64) columns are selected by range or read by bins in
# the records, not by equality.
CATEGORICAL_CASES = [case for case in CASES if case.values[1] not in (np.int64, np.float64)]


def column(contents, dtype):
    return pd.Series(contents, dtype=dtype)


def pandas_answer(statement):
    """The pandas statement's result, or the exception it raises."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return statement(), None
        except Exception as error:  # noqa: BLE001 - the error is the expected answer
            return None, error


def assert_same(ours, statement):
    expected, error = pandas_answer(statement)
    if error is not None:
        with pytest.raises(type(error), match=re.escape(str(error))):
            ours()
    else:
        assert ordered(ours()) == ordered(expected)


def frame(contents, dtype):
    values = column(contents, dtype)
    n = len(values)
    # One distinct tag per row, so the share maps and records show which rows were taken.
    return pd.DataFrame({"p": values, "g": ["g"] * n, "c": [f"r{i}" for i in range(n)]})


def test_issue_reproducer(mapper):
    df = pd.DataFrame({"p": pd.Series([np.float32(0.1), np.float32(0.5), 0.1], dtype=object), "c": ["x", "y", "z"]})
    assert mapper.get_indirect_majority_minority_for_categorical_attr(df, "p", ["c"], [0.1], []) == (
        {0.1: {"c": {"x": 0.5, "z": 0.5}}}, {})


@pytest.mark.parametrize("contents, dtype, value", CASES)
class TestGroupMaps:
    def test_categorical_entry(self, mapper, contents, dtype, value):
        df = frame(contents, dtype)
        assert_same(lambda: mapper.get_indirect_majority_minority_for_categorical_attr(df, "p", ["c"], [value], []),
                    lambda: ref.group_maps(df, "p", ["c"], [value], [], False))

    def test_numerical_entry(self, mapper, contents, dtype, value):
        # A range with equal bounds: the two comparisons of the statement.
        df = frame(contents, dtype)
        assert_same(lambda: mapper.get_indirect_majority_minority_for_numerical_attr(df, "p", ["c"], [],
                                                                                      [[value, value]]),
                    lambda: ref.group_maps(df, "p", ["c"], [], [[value, value]], True))


class TestDistributionRecords:
    LABELS = {"class_label": "c", "favourable_class": ["r0", "r1"], "unfavourable_class": ["r2", "r3", "r4", "r5"]}

    @pytest.mark.parametrize("contents, dtype, value", CATEGORICAL_CASES)
    def test_group_value(self, helpers, contents, dtype, value):
        df = frame(contents, dtype)
        shares = {"c": {f"r{i}": 0.1 for i in range(len(df))}}
        cfg = {"parameters": {"features": [{"feature": "p", "correlated_minority": {value: shares}}]}}
        assert_same(lambda: helpers.compute_correlated_attr_distribution(df, cfg, self.LABELS, "p", value),
                    lambda: ref.distribution(df, cfg, self.LABELS, "p", value))

    @pytest.mark.parametrize("contents, dtype, value", CATEGORICAL_CASES)
    def test_attribute_value(self, helpers, contents, dtype, value):
        df = frame(contents, dtype)
        cfg = {"parameters": {"features": [{"feature": "g", "correlated_majority": {"g": {"p": {value: 1.0}}}}]}}
        assert_same(lambda: helpers.compute_correlated_attr_distribution(df, cfg, self.LABELS, "g", "g", True),
                    lambda: ref.distribution(df, cfg, self.LABELS, "g", "g", True))

    @pytest.mark.parametrize("contents, dtype, value", CASES)
    def test_label(self, helpers, contents, dtype, value):
        df = frame(contents, dtype)
        inputs = {"class_label": "p", "favourable_class": [value], "unfavourable_class": []}
        cfg = {"parameters": {"features": [{"feature": "g", "correlated_minority": {"g": {"g": {"g": 1.0}}}}]}}
        assert_same(lambda: helpers.compute_correlated_attr_distribution(df, cfg, inputs, "g", "g"),
                    lambda: ref.distribution(df, cfg, inputs, "g", "g"))

    @pytest.mark.parametrize("contents, dtype, value", CASES)
    def test_single_record(self, helpers, contents, dtype, value):
        df = frame(contents, dtype)

        def statement():
            hits = df[df["p"] == value]
            if len(hits) == 0:
                return None
            return {"correlated_feature_value": "v", "count": len(hits), "label": value, "total_rows_percent": 50.0,
                    "is_favourable": True}

        assert_same(lambda: helpers.get_attr_value_disribution(df, "v", value, "p", True, 50.0), statement)


def test_container_on_text_column_is_one_value(mapper, helpers):
    # pandas would compare a tuple with the rows position by position; here it is one value.
    df = pd.DataFrame({"p": ["x", "y"], "c": ["a", "b"]})
    assert mapper.get_indirect_majority_minority_for_categorical_attr(df, "p", ["c"], [("x", "y")], []) == (
        {("x", "y"): {"c": {}}}, {})
    assert helpers.get_attr_value_disribution(df, "v", ("x", "y"), "p", True, 50.0) is None


class TestListGroupValue:
    """A list is one value too; it reaches the selection as a group value of the records."""

    @pytest.fixture
    def df(self):
        return pd.DataFrame({"p": pd.Series([[1, 2], (1, 2), None, Raises(TypeError)], dtype=object),
                             "c": ["a", "b", "c", "d"]})

    def test_no_row_holds_it(self, helpers, df):
        # No group rows: the configuration, which lacks "parameters", is never read.
        assert helpers.compute_correlated_attr_distribution(df, {}, TestDistributionRecords.LABELS, "p", [3]) == {}

    def test_a_row_holds_it(self, helpers, df):
        with pytest.raises(KeyError, match=re.escape("'parameters'")):
            helpers.compute_correlated_attr_distribution(df, {}, TestDistributionRecords.LABELS, "p", [1, 2])

    def test_a_failing_cell(self, helpers):
        df = pd.DataFrame({"p": pd.Series([[1, 2], Raises(ValueError)], dtype=object), "c": ["a", "b"]})
        with pytest.raises(ValueError, match=re.escape("cannot compare")):
            helpers.compute_correlated_attr_distribution(df, {}, TestDistributionRecords.LABELS, "p", [3])
