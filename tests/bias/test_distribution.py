import re

import numpy as np
import pandas as pd
import pytest

import bias_reference as ref
from bias_helpers import assert_plain, mixed_frame, ordered

INPUTS = {"class_label": "y", "favourable_class": [1], "unfavourable_class": [0]}


def config(protected, majority=None, minority=None):
    entry = {"feature": protected}
    if majority is not None:
        entry["correlated_majority"] = majority
    if minority is not None:
        entry["correlated_minority"] = minority
    return {"parameters": {"features": [{"feature": "other"}, entry]}}


@pytest.fixture
def loans():
    return pd.DataFrame({
        "sex": ["m", "m", "m", "f", "f", "m", "f", "m"],
        "age": [25, 31, 47, 52, 38, 29, 61, 44],
        "job": ["a", "b", "a", "a", "b", "c", "a", "a"],
        "pay": [1.0, 2.5, 3.0, 4.5, 2.0, 6.0, 7.0, 2.2],
        "y": [1, 0, 1, 1, 0, 0, 1, 0],
    })


class TestRecords:
    def test_records_per_value_then_label(self, helpers, loans):
        cfg = config("sex", majority={"m": {"job": {"a": 0.6, "b": 0.2, "z": 0.1}, "pay": {"2-3.0": 0.6}}})
        result = helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "sex", "m", is_majority=True)
        assert ordered(result) == ordered({
            "job": [
                {"correlated_feature_value": "a", "count": 2, "label": 1, "total_rows_percent": 60.0,
                 "is_favourable": True},
                {"correlated_feature_value": "a", "count": 1, "label": 0, "total_rows_percent": 60.0,
                 "is_favourable": False},
                {"correlated_feature_value": "b", "count": 1, "label": 0, "total_rows_percent": 20.0,
                 "is_favourable": False},
            ],
            "pay": [
                {"correlated_feature_value": [2, 3], "count": 1, "label": 1, "total_rows_percent": 60.0,
                 "is_favourable": True},
                {"correlated_feature_value": [2, 3], "count": 2, "label": 0, "total_rows_percent": 60.0,
                 "is_favourable": False},
            ],
        })
        bin_records = result["pay"]
        assert bin_records[0]["correlated_feature_value"] is bin_records[1]["correlated_feature_value"]
        assert type(bin_records[0]["total_rows_percent"]) is float

    def test_labels_are_the_inputs_objects_and_only_lists_are_ranges(self, helpers, loans):
        label = [0, 1]
        inputs = {"class_label": "y", "favourable_class": [label], "unfavourable_class": [(0, 1), 0]}
        cfg = config("sex", minority={"f": {"job": {"a": 0.6}}})
        records = helpers.compute_correlated_attr_distribution(loans, cfg, inputs, "sex", "f")["job"]
        assert [r["count"] for r in records] == [2]
        assert records[0]["label"] is label

    def test_range_labels_are_inclusive(self, helpers):
        data = pd.DataFrame({"p": ["g"] * 5, "c": ["v"] * 5, "score": [0, 50, 51, 100, 25]})
        inputs = {"class_label": "score", "favourable_class": [[0, 50]], "unfavourable_class": [[51, 100], 7]}
        cfg = config("p", minority={"g": {"c": {"v": 1.0}}})
        records = helpers.compute_correlated_attr_distribution(data, cfg, inputs, "p", "g")["c"]
        assert [(r["label"], r["count"]) for r in records] == [([0, 50], 3), ([51, 100], 2)]

    def test_range_labels_compare_only_the_values_rows(self, helpers):
        # A text label outside the group does not take part in the comparison.
        data = pd.DataFrame({"p": ["g", "g", "h"], "c": ["v", "v", "v"],
                             "score": pd.Series([10, 60, "n/a"], dtype=object)})
        inputs = {"class_label": "score", "favourable_class": [[0, 50]], "unfavourable_class": [[51, 100]]}
        cfg = config("p", minority={"g": {"c": {"v": 1.0}}})
        records = helpers.compute_correlated_attr_distribution(data, cfg, inputs, "p", "g")["c"]
        assert [(r["label"], r["count"]) for r in records] == [([0, 50], 1), ([51, 100], 1)]
        assert records == ref.distribution(data, cfg, inputs, "p", "g")["c"]

    @pytest.mark.parametrize("rows, group, percent", [
        (1, 3, 33.0), (1, 8, 12.0), (3, 8, 38.0), (4, 4, 100.0), (7, 100, 100 * 0.07), (29, 100, 100 * 0.29),
        (1, 201, 0.0), (1, 200, 1.0), (5, 8, 62.0),
    ])
    def test_total_rows_percent(self, helpers, rows, group, percent):
        data = pd.DataFrame({"p": ["g"] * group, "c": ["v"] * rows + ["w"] * (group - rows), "y": [1] * group})
        cfg = config("p", minority={"g": {"c": {"v": 0.5}}})
        record = helpers.compute_correlated_attr_distribution(data, cfg, INPUTS, "p", "g")["c"][0]
        assert record["total_rows_percent"] == percent
        assert type(record["total_rows_percent"]) is float

    def test_values_without_rows_or_labels_make_no_record(self, helpers, loans):
        cfg = config("sex", minority={"f": {"job": {"c": 0.5}, "pay": {"100-200": 0.5}}})
        inputs = {"class_label": "y", "favourable_class": [5], "unfavourable_class": []}
        assert helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "sex", "f") == {"job": [], "pay": []}
        cfg = config("sex", minority={"f": {"job": {"a": 0.5}}})
        assert helpers.compute_correlated_attr_distribution(loans, cfg, inputs, "sex", "f") == {"job": []}

    def test_numeric_protected_attribute_uses_the_range_key(self, helpers, loans):
        cfg = config("age", majority={"40-61": {"job": {"a": 1.0}}}, minority={"40.0-61": {"job": {"a": 1.0}}})
        result = helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "age", [40, 61], True)
        assert [(r["count"], r["total_rows_percent"]) for r in result["job"]] == [(3, 100.0), (1, 100.0)]
        assert helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "age", [40, 61]) == {}
        assert helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "age", [40.0, 61]) != {}

    def test_int32_protected_attribute_is_categorical(self, helpers):
        data = pd.DataFrame({"p": np.array([1, 2, 1], dtype="int32"), "c": ["a", "a", "b"], "y": [1, 1, 0]})
        cfg = config("p", minority={1: {"c": {"a": 0.5, "b": 0.5}}})
        result = helpers.compute_correlated_attr_distribution(data, cfg, INPUTS, "p", 1)
        assert [(r["correlated_feature_value"], r["total_rows_percent"]) for r in result["c"]] == [
            ("a", 50.0), ("b", 50.0)]

    def test_matches_the_pandas_statement(self, helpers, mapper, rng):
        frame = mixed_frame(rng, 700)
        names = ["age", "score", "region", "grade", "flag", "ratio", "small"]
        majority, minority = mapper.get_indirect_majority_minority_for_categorical_attr(
            frame, "sex", names, ["male"], ["female", "other"])
        cfg = config("sex", majority=majority, minority=minority)
        inputs = {"class_label": "label", "favourable_class": [2, [0, 0]], "unfavourable_class": [1]}
        for group, side in (("male", True), ("female", False), ("other", False)):
            ours = helpers.compute_correlated_attr_distribution(frame, cfg, inputs, "sex", group, side)
            assert ordered(ours) == ordered(ref.distribution(frame, cfg, inputs, "sex", group, side))
            assert_plain(ours)
        inputs = {"class_label": "outcome", "favourable_class": ["yes"], "unfavourable_class": ["no", "maybe"]}
        ours = helpers.compute_correlated_attr_distribution(frame, cfg, inputs, "sex", "male", True)
        assert ordered(ours) == ordered(ref.distribution(frame, cfg, inputs, "sex", "male", True))

    def test_subclass_record_builder_gets_the_value_rows(self, helpers, loans):
        calls = []

        class Recording(helpers):
            @classmethod
            def get_attr_value_disribution(cls, df, attr_value, label, label_column, is_favourable,
                                           total_rows_percent):
                calls.append((attr_value, list(df.index), label))
                return super().get_attr_value_disribution(df, attr_value, label, label_column, is_favourable,
                                                          total_rows_percent)

        cfg = config("sex", minority={"f": {"job": {"b": 0.3}}})
        result = Recording.compute_correlated_attr_distribution(loans, cfg, INPUTS, "sex", "f")
        assert calls == [("b", [4], 1), ("b", [4], 0)]
        assert result == helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "sex", "f")


class TestEmptyResults:
    def test_group_without_rows_reads_no_configuration(self, helpers, loans):
        assert helpers.compute_correlated_attr_distribution(loans, {}, INPUTS, "sex", "nobody") == {}

    @pytest.mark.parametrize("cfg", [
        config("sex", majority={"m": {"job": {"a": 1.0}}}),
        config("sex", minority={"x": {"job": {"a": 1.0}}}),
        config("age", minority={"f": {"job": {"a": 1.0}}}),
    ], ids=["only-majority-stored", "group-key-missing", "no-feature-entry"])
    def test_nothing_stored(self, helpers, loans, cfg):
        assert helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "sex", "f") == {}


class TestFailures:
    @pytest.mark.parametrize("key", ["class_label", "favourable_class", "unfavourable_class"])
    def test_missing_input_key_comes_first(self, helpers, loans, key):
        inputs = {k: v for k, v in INPUTS.items() if k != key}
        with pytest.raises(KeyError, match=key):
            helpers.compute_correlated_attr_distribution(loans, {}, inputs, "no-such-column", "f")

    def test_missing_columns(self, helpers, loans):
        with pytest.raises(KeyError, match=re.escape("'nope'")):
            helpers.compute_correlated_attr_distribution(loans, {}, INPUTS, "nope", "f")
        cfg = config("sex", minority={"f": {"nope": {"a": 1.0}}})
        with pytest.raises(KeyError, match=re.escape("'nope'")):
            helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "sex", "f")
        cfg = config("sex", minority={"f": {"job": {"a": 1.0}}})
        with pytest.raises(KeyError, match=re.escape("'nope'")):
            helpers.compute_correlated_attr_distribution(loans, cfg, {**INPUTS, "class_label": "nope"}, "sex", "f")

    def test_missing_parameters_only_matter_when_the_group_has_rows(self, helpers, loans):
        with pytest.raises(KeyError, match="parameters"):
            helpers.compute_correlated_attr_distribution(loans, {}, INPUTS, "sex", "f")
        with pytest.raises(KeyError, match="features"):
            helpers.compute_correlated_attr_distribution(loans, {"parameters": {}}, INPUTS, "sex", "f")

    def test_short_ranges_are_index_errors(self, helpers, loans):
        with pytest.raises(IndexError, match=re.escape('list index out of range')):
            helpers.compute_correlated_attr_distribution(loans, {}, INPUTS, "age", [40])
        cfg = config("sex", minority={"f": {"job": {"a": 1.0}}})
        inputs = {**INPUTS, "favourable_class": [[1]]}
        with pytest.raises(IndexError, match=re.escape('list index out of range')):
            helpers.compute_correlated_attr_distribution(loans, cfg, inputs, "sex", "f")

    def test_column_shrunk_by_a_subclass_hook_is_refused(self, helpers):
        # Columns held in a plain map are the caller's own series: one cut short
        # while the records are built must not be read past its end.
        n = 1000
        data = {"p": pd.Series(["g"] * n), "pay": pd.Series(np.arange(n)), "y": pd.Series([1] * n)}

        class Shrinking(helpers):
            @classmethod
            def get_numerical_range(cls, range_str):
                for label in range(10, n):  # the same series object, cut short
                    del data["pay"][label]
                return super().get_numerical_range(range_str)

        cfg = config("p", minority={"g": {"pay": {f"0-{n}": 1.0}}})
        with pytest.raises(ValueError, match="columns of the frame differ in length"):
            Shrinking.compute_correlated_attr_distribution(data, cfg, INPUTS, "p", "g")

    def test_unreadable_bin_key(self, helpers, loans):
        cfg = config("sex", minority={"f": {"pay": {"low": 1.0}}})
        with pytest.raises(ValueError, match=re.escape("could not convert string to float: 'low'")):
            helpers.compute_correlated_attr_distribution(loans, cfg, INPUTS, "sex", "f")


class TestSingleRecord:
    def test_record_or_nothing(self, helpers, loans):
        record = helpers.get_attr_value_disribution(loans, "a", 1, "y", True, 12.5)
        assert ordered(record) == [("correlated_feature_value", "a"), ("count", 4), ("label", 1),
                                   ("total_rows_percent", 12.5), ("is_favourable", True)]
        assert helpers.get_attr_value_disribution(loans, "a", 9, "y", True, 12.5) is None
        assert helpers.get_attr_value_disribution(loans, "a", [0, 0], "y", False, 1.0)["count"] == 4
