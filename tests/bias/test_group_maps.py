import re

import numpy as np
import pandas as pd
import pytest

import bias_reference as ref
from bias_helpers import assert_plain, mixed_frame, ordered


@pytest.fixture
def people():
    return pd.DataFrame({
        "sex": ["m", "f", "m", "f", "m", "m", "f", "x"],
        "age": [21, 35, 47, 52, 23, 60, 18, 40],
        "job": ["a", "b", "a", "a", "c", "b", "b", "c"],
        "pay": [1.5, 2.5, np.nan, 4.0, 5.5, 6.0, 7.25, 3.0],
    })


class TestCategoricalEntry:
    def test_group_maps_of_value_and_bin_shares(self, mapper, people):
        majority, minority = mapper.get_indirect_majority_minority_for_categorical_attr(
            people, "sex", ["job", "pay"], ["m"], ["f", "x"])
        bins = mapper.get_numerical_bins(people, ["pay"])["pay"]
        assert ordered(majority) == ordered({
            "m": {"job": {"a": 0.5, "c": 0.25, "b": 0.25},
                  "pay": mapper.get_bins_mapping(people[people.sex == "m"], "pay", bins=bins)}})
        assert list(minority) == ["f", "x"]
        # 3.0 is a break, and a bin starts at its break plus 1: the value lies in no bin.
        assert minority["x"] == {"job": {"c": 1.0}, "pay": {}}

    def test_matches_the_pandas_statement(self, mapper, rng):
        frame = mixed_frame(rng, 800)
        names = ["age", "score", "region", "grade", "flag"]
        ours = mapper.get_indirect_majority_minority_for_categorical_attr(
            frame, "sex", names, ["male", "female"], ["other"])
        assert ordered(ours) == ordered(ref.group_maps(frame, "sex", names, ["male", "female"], ["other"], False))
        assert_plain(ours)

    def test_value_in_both_lists_is_a_key_of_both_maps(self, mapper, people):
        majority, minority = mapper.get_indirect_majority_minority_for_categorical_attr(
            people, "sex", ["job"], ["m"], ["m"])
        assert majority == minority

    def test_group_without_rows(self, mapper, people):
        majority, _ = mapper.get_indirect_majority_minority_for_categorical_attr(people, "sex", ["job"], ["q"], [])
        assert majority == {"q": {"job": {}}}
        with pytest.raises(ZeroDivisionError, match=re.escape('division by zero')):
            mapper.get_indirect_majority_minority_for_categorical_attr(people, "sex", ["job", "age"], ["q"], [])

    def test_empty_lists_and_no_attributes(self, mapper, people):
        assert mapper.get_indirect_majority_minority_for_categorical_attr(people, "sex", ["job"], [], []) == ({}, {})
        assert mapper.get_indirect_majority_minority_for_categorical_attr(people, "sex", [], ["m"], ["f"]) == (
            {"m": {}}, {"f": {}})

    def test_bins_are_cut_even_without_groups(self, mapper):
        frame = pd.DataFrame({"p": ["a", "b"], "f": [1.0, np.inf]})
        with pytest.raises(ValueError, match="finite"):
            mapper.get_indirect_majority_minority_for_categorical_attr(frame, "p", ["f"], [], [])

    def test_int32_protected_attribute_is_compared_by_value(self, mapper):
        frame = pd.DataFrame({"p": np.array([1, 2, 1], dtype="int32"), "c": ["a", "b", "c"]})
        majority, _ = mapper.get_indirect_majority_minority_for_categorical_attr(frame, "p", ["c"], [1], [])
        assert majority == {1: {"c": {"a": 0.5, "c": 0.5}}}

    def test_value_keys_are_the_groups_own_first_occurrence(self, mapper):
        # 1, 1.0 and True are one value; each group names it as its value counts do.
        frame = pd.DataFrame({"p": ["a", "b", "b", "a"], "c": pd.Series([1, True, 1.0, 1], dtype=object)})
        majority, minority = mapper.get_indirect_majority_minority_for_categorical_attr(
            frame, "p", ["c"], ["b"], ["a"])
        assert ordered((majority, minority)) == ordered(ref.group_maps(frame, "p", ["c"], ["b"], ["a"], False))
        assert [type(k) for k in majority["b"]["c"]] == [bool]
        assert [type(k) for k in minority["a"]["c"]] == [int]

    def test_container_items_are_one_value(self, mapper):
        frame = pd.DataFrame({"p": pd.Series([(1, 2), (3, 4), (1, 2)], dtype=object), "q": ["x", "y", "z"],
                              "c": ["a", "b", "c"]})
        majority, minority = mapper.get_indirect_majority_minority_for_categorical_attr(
            frame, "p", ["c"], [(1, 2)], [(5, 6)])
        assert majority == {(1, 2): {"c": {"a": 0.5, "c": 0.5}}}
        assert minority == {(5, 6): {"c": {}}}
        # Not matched position by position against the rows.
        majority, _ = mapper.get_indirect_majority_minority_for_categorical_attr(
            frame, "q", ["c"], [("x", "y", "z")], [])
        assert majority == {("x", "y", "z"): {"c": {}}}

    def test_caller_frame_and_lists_are_not_changed(self, mapper, people):
        before = people.copy()
        names, majority = ["job", "pay"], ["m"]
        mapper.get_indirect_majority_minority_for_categorical_attr(people, "sex", names, majority, ["f"])
        pd.testing.assert_frame_equal(people, before)
        assert names == ["job", "pay"] and majority == ["m"]


class TestNumericEntry:
    def test_range_keys_keep_the_callers_bounds(self, mapper, people):
        majority, minority = mapper.get_indirect_majority_minority_for_numerical_attr(
            people, "age", ["job"], [[18, 25], [18.0, 25]], [[40, 60]])
        assert list(majority) == ["18-25", "18.0-25"]
        assert majority["18-25"] == {"job": {"a": 0.3333, "c": 0.3333, "b": 0.3333}}
        assert minority == {"40-60": {"job": {"a": 0.5, "b": 0.25, "c": 0.25}}}

    def test_ranges_are_inclusive_and_may_overlap(self, mapper, people):
        majority, _ = mapper.get_indirect_majority_minority_for_numerical_attr(
            people, "age", ["job"], [[47, 47], [40, 52], [60, 18]], [])
        assert majority["47-47"] == {"job": {"a": 1.0}}
        assert majority["40-52"] == {"job": {"a": 0.6667, "c": 0.3333}}
        assert majority["60-18"] == {"job": {}}

    def test_same_bins_serve_every_group(self, mapper, people):
        majority, minority = mapper.get_indirect_majority_minority_for_numerical_attr(
            people, "age", ["pay"], [[18, 35]], [[36, 60]])
        whole = mapper.get_bins_mapping(people, "pay")
        assert set(majority["18-35"]["pay"]) | set(minority["36-60"]["pay"]) == set(whole)

    def test_matches_the_pandas_statement(self, mapper, rng):
        frame = mixed_frame(rng, 800)
        names = ["score", "age", "tag", "small", "ratio"]
        majority, minority = [[18, 40], [40.5, 79]], [[30, 50.0]]
        ours = mapper.get_indirect_majority_minority_for_numerical_attr(frame, "label", names, [[0, 1]], [[2, 2]])
        assert ordered(ours) == ordered(ref.group_maps(frame, "label", names, [[0, 1]], [[2, 2]], True))
        ours = mapper.get_indirect_majority_minority_for_numerical_attr(frame, "score", names[1:], majority, minority)
        assert ordered(ours) == ordered(ref.group_maps(frame, "score", names[1:], majority, minority, True))

    def test_missing_protected_values_belong_to_no_group(self, mapper):
        frame = pd.DataFrame({"p": [1.0, np.nan, 2.0], "c": ["a", "b", "c"]})
        majority, _ = mapper.get_indirect_majority_minority_for_numerical_attr(
            frame, "p", ["c"], [[-np.inf, np.inf]], [])
        assert majority == {"-inf-inf": {"c": {"a": 0.5, "c": 0.5}}}

    def test_short_range_is_an_index_error(self, mapper, people):
        with pytest.raises(IndexError, match=re.escape('list index out of range')):
            mapper.get_indirect_majority_minority_for_numerical_attr(people, "age", ["job"], [[18]], [])

    def test_incomparable_bounds_fail_as_the_comparison_does(self, mapper, people):
        with pytest.raises(TypeError, match=re.escape('Invalid comparison between dtype=int64 and str')):
            mapper.get_indirect_majority_minority_for_numerical_attr(people, "age", ["job"], [["a", "b"]], [])


class TestEntryFailures:
    @pytest.mark.parametrize("entry", ["get_indirect_majority_minority_for_categorical_attr",
                                       "get_indirect_majority_minority_for_numerical_attr"])
    def test_names_must_be_a_list(self, mapper, people, entry):
        with pytest.raises(TypeError, match=re.escape('can only concatenate list (not "tuple") to list')):
            getattr(mapper, entry)(people, "age", ("job",), [], [])

    @pytest.mark.parametrize("protected, names", [("nope", ["job"]), ("sex", ["job", "nope"])])
    def test_missing_columns_are_key_errors(self, mapper, people, protected, names):
        with pytest.raises(KeyError, match=re.escape("['nope'] not in index")):
            mapper.get_indirect_majority_minority_for_categorical_attr(people, protected, names, ["m"], [])


class TestOverrides:
    def test_subclass_share_computation_receives_each_group(self, mapper, people):
        seen = []

        class Recording(mapper):
            @classmethod
            def get_mapping_for_co_related_attributes(cls, dataset, co_related_attributes, numerical_bins_map=None):
                seen.append((list(dataset["sex"]), sorted(numerical_bins_map)))
                return super().get_mapping_for_co_related_attributes(dataset, co_related_attributes,
                                                                     numerical_bins_map)

        ours = Recording.get_indirect_majority_minority_for_categorical_attr(people, "sex", ["job", "age"], ["f"], [])
        assert seen == [(["f", "f", "f"], ["age"])]
        assert ours == mapper.get_indirect_majority_minority_for_categorical_attr(people, "sex", ["job", "age"], ["f"], [])
