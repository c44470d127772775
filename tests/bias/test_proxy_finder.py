import math
import re
import statistics

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from service.runtime.indirect_bias.utils import proxy_thresholds


def select(finder, coefficients, quality=0.9, kind="categorical"):
    """Runs the selection on fixed coefficients of features a, b, c, ..."""
    class Fixed(finder):
        @classmethod
        def find_correlation_coefficient(cls, dataset, protected_attribute, target, pa_type):
            assert pa_type == kind
            return list(coefficients), quality

    headers = ["pa"] + [chr(ord("a") + k) for k in range(len(coefficients))]
    text_columns = ["pa"] if kind == "categorical" else []
    return Fixed.co_related_attributes_identifier(None, headers, text_columns, "pa", "y"), headers


class TestSelection:
    @pytest.mark.parametrize("weights, expected", [
        ([0.5, 0.3, 0.1, 0.1], {"a": 0.5, "b": 0.3}),
        ([0.22, 0.21, 0.2, 0.19, 0.18, 0.0], {"a": 0.22, "b": 0.21, "c": 0.2, "d": 0.19}),
        ([0.15, 0.15, 0.14, 0.14, 0.14, 0.14, 0.14], {}),
        ([0.9, 0.1], {}),
        ([0.25, 0.25, 0.25, 0.25], {}),
        ([0.24996, 0.5, 0.12502, 0.12502], {"b": 0.5, "a": 0.25}),
        ([0.1, 0.4, 0.1, 0.4], {"b": 0.4, "d": 0.4}),
        ([10, 9, 8, 7, 6, 5, 4, 3, 0, 0, 0, 0], {k: round(w / 52, 4) for k, w in zip("abcde", (10, 9, 8, 7, 6))}),
        ([0.0, 0.0, 0.0], {}),
    ], ids=["direct", "cumulative", "cumulative-short", "tau-above", "all-equal", "rounds-up-to-threshold",
            "ties-in-header-order", "eight-candidates", "all-zero"])
    def test_examples(self, finder, weights, expected):
        result, _ = select(finder, weights)
        assert list(result.items()) == list(expected.items())
        assert all(type(w) is float for w in result.values())

    @pytest.mark.parametrize("quality, kind, passed", [
        (0.75, "categorical", True), (0.7499, "categorical", False),
        (1.0, "continuous", True), (1.0001, "continuous", False), (math.nan, "continuous", True),
    ])
    def test_quality_gate(self, finder, quality, kind, passed):
        result, headers = select(finder, [0.5, 0.3, 0.1, 0.1], quality, kind)
        assert (result == {"a": 0.5, "b": 0.3}) is passed
        assert ("pa" not in headers) is passed

    def test_thresholds_are_read_when_used(self, finder, monkeypatch):
        monkeypatch.setattr(proxy_thresholds, "CO_RELATED_ATTR_COEFF_THRESHOLD", 0.4)
        assert select(finder, [0.5, 0.3, 0.1, 0.1])[0] == {"a": 0.5}
        monkeypatch.setattr(proxy_thresholds, "MODEL_ACCURACY_THRESHOLD", 0.95)
        assert select(finder, [0.5, 0.3, 0.1, 0.1])[0] == {}
        monkeypatch.setattr(proxy_thresholds, "MODEL_ACCURACY_THRESHOLD", 0.5)
        monkeypatch.setattr(proxy_thresholds, "CO_RELATED_ATTR_COEFF_THRESHOLD", 0.6)
        monkeypatch.setattr(proxy_thresholds, "CUMULATIVE_CO_RELATION_COEFF_THRESHOLD", 0.8)
        assert select(finder, [0.5, 0.3, 0.1, 0.1])[0] == {"a": 0.5, "b": 0.3}

    def test_module_constants(self):
        assert (proxy_thresholds.MODEL_ACCURACY_THRESHOLD, proxy_thresholds.CO_RELATED_ATTR_COEFF_THRESHOLD,
                proxy_thresholds.CUMULATIVE_CO_RELATION_COEFF_THRESHOLD) == (0.75, 0.25, 0.75)

    def test_one_feature_cannot_give_a_deviation(self, finder):
        with pytest.raises(statistics.StatisticsError, match=re.escape('stdev requires at least two data points')):
            select(finder, [1.0])


@pytest.fixture
def table(rng):
    n = 40
    sex = rng.choice(["f", "m"], n)
    return pd.DataFrame({
        "sex": pd.Series(sex, dtype=object),
        "height": np.where(sex == "m", 180.0, 165.0) + rng.normal(0, 3, n),
        "age": rng.integers(20, 60, n),
        "city": rng.choice(["x", "y", "z"], n),
        "member": rng.random(n) < 0.5,
        "since": pd.date_range("2020-01-01", periods=n),
        "level": rng.integers(0, 3, n).astype("int32"),
        "y": rng.integers(0, 2, n),
    })


class TestPreprocessing:
    def test_model_table(self, finder, table):
        before = table.copy()
        final, headers, text = finder.pre_processing_df(table, "sex", "y")
        assert list(final.columns) == ["age", "y", "height", "sex", "city"]
        assert headers == ["age", "height", "sex", "city"]
        assert text == ["sex", "city"]
        assert final["city"].tolist() == table["city"].map({"x": 0, "y": 1, "z": 2}).tolist()
        pd.testing.assert_frame_equal(table, before)

    def test_missing_text_gets_code_minus_one(self, finder):
        frame = pd.DataFrame({"t": pd.Series(["b", None, "a"], dtype=object), "u": ["q", None, "p"], "y": [1, 2, 3]})
        final, _, text = finder.pre_processing_df(frame, "t", "y")
        assert final["t"].tolist() == [1, -1, 0] and final["u"].tolist() == [1, -1, 0]
        assert text == ["t", "u"]

    @pytest.mark.parametrize("target", ["nope", "member"])
    def test_target_outside_the_table(self, finder, table, target):
        with pytest.raises(ValueError, match=re.escape("list.remove(x): x not in list")):
            finder.pre_processing_df(table, "sex", target)


class TestCoefficients:
    def test_kind(self, finder):
        assert finder.category_finder("sex", ["city", "sex"]) == "categorical"
        assert finder.category_finder("age", ["city", "sex"]) == "continuous"

    def test_categorical_model_is_fitted_on_all_rows(self, finder, table):
        final, _, _ = finder.pre_processing_df(table, "sex", "y")
        coef, accuracy = finder.find_correlation_coefficient(final, "sex", "y", "categorical")
        features = ["age", "height", "city"]
        model = LogisticRegression().fit(final[features], final["sex"])
        assert coef == pytest.approx(np.abs(model.coef_[0]).tolist(), rel=1e-12)
        assert accuracy == (model.predict(final[features].iloc[32:]) == final["sex"].iloc[32:]).mean()
        assert type(accuracy) is float and all(type(c) is float for c in coef)

    @pytest.mark.parametrize("n, test_rows", [(10, 2), (11, 3)])
    def test_continuous_model_uses_the_leading_rows(self, finder, rng, n, test_rows):
        frame = pd.DataFrame({"p": rng.permutation(n), "a": rng.normal(size=n), "b": rng.normal(size=n),
                              "y": rng.normal(size=n)})
        coef, nrmse = finder.find_correlation_coefficient(frame, "p", "y", "continuous")
        train = n - test_rows
        model = LinearRegression().fit(frame[["a", "b"]].iloc[:train], frame["p"].iloc[:train])
        predicted = model.predict(frame[["a", "b"]].iloc[train:])
        truth = frame["p"].iloc[train:].tolist()
        rmse = math.sqrt(np.mean((np.array(truth) - predicted) ** 2))
        assert coef == pytest.approx(np.abs(model.coef_).tolist(), rel=1e-12)
        assert nrmse == pytest.approx(rmse / statistics.stdev(truth), rel=1e-12)

    def test_equal_test_labels_divide_as_floats(self, finder):
        frame = pd.DataFrame({"p": [1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9], "a": np.arange(11.0), "y": 0})
        _, nrmse = finder.find_correlation_coefficient(frame, "p", "y", "continuous")
        assert math.isinf(nrmse) or math.isnan(nrmse)

    def test_three_classes_with_gaps_use_the_row_of_minus_one(self, finder, rng):
        frame = pd.DataFrame({"t": pd.Series(rng.choice(["a", "b", None], 60), dtype=object),
                              "x": rng.normal(size=60), "z": rng.normal(size=60), "y": 0})
        final, _, _ = finder.pre_processing_df(frame, "t", "y")
        coef, _ = finder.find_correlation_coefficient(final, "t", "y", "categorical")
        model = LogisticRegression().fit(final[["x", "z"]], final["t"])
        assert list(model.classes_) == [-1, 0, 1]
        assert coef == pytest.approx(np.abs(model.coef_[0]).tolist(), rel=1e-12)

    def test_other_kinds_give_none(self, finder, table):
        final, _, _ = finder.pre_processing_df(table, "sex", "y")
        assert finder.find_correlation_coefficient(final, "sex", "y", "Categorical") is None

    @pytest.mark.parametrize("protected, target", [("sex", "sex"), ("member", "y"), ("sex", "nope")])
    def test_columns_outside_the_table(self, finder, table, protected, target):
        final, _, _ = finder.pre_processing_df(table, "sex", "y")
        with pytest.raises(ValueError, match=re.escape("list.remove(x): x not in list")):
            finder.find_correlation_coefficient(final, protected, target, "categorical")


class TestEntry:
    def test_finds_the_proxy_and_never_a_boolean_or_date(self, finder, table):
        table = table.assign(member=table["sex"] == "m", since=pd.to_datetime(np.where(table["sex"] == "m",
                                                                                         "2020-01-01", "1990-01-01")))
        result = finder.find_co_related_attributes(table, "sex", "y")
        assert next(iter(result)) == "height"
        assert not {"member", "since", "level"} & set(result)

    def test_entry_leaves_its_arguments(self, finder, table):
        before = table.copy()
        finder.find_co_related_attributes(table, "sex", "y")
        pd.testing.assert_frame_equal(table, before)

    @pytest.mark.parametrize("prepared, exc, message", [
        (5, TypeError, "cannot unpack non-iterable int object"),
        (("a", "b"), ValueError, "not enough values to unpack (expected 3, got 2)"),
        (("a", "b", "c", "d"), ValueError, "too many values to unpack (expected 3)"),
    ])
    def test_a_preparation_of_another_shape_fails_as_unpacking_it_does(self, finder, table, prepared, exc, message):
        class Finder(finder):
            @classmethod
            def pre_processing_df(cls, dataset, protected_attribute, target):
                return prepared

        with pytest.raises(exc, match=re.escape(message)):
            Finder.find_co_related_attributes(table, "sex", "y")
        with pytest.raises(exc, match=re.escape(message)):
            final, encoders, kinds = prepared  # the interpreter's own message
