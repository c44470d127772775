import re

import numpy as np
import pandas as pd
import pytest

import bias_reference as ref
from bias_helpers import assert_plain, mixed_frame, ordered


class TestNaturalBreaksBins:
    def test_bins_run_from_break_plus_one_to_next_break(self, mapper):
        frame = pd.DataFrame({"n": [10, 10, 12, 20, 20, 29, 30, 30]})
        bins = mapper.get_numerical_bins(frame, ["n"], bins_count=2)
        assert bins == {"n": [[11, 20], [21, 30]]}
        assert all(type(b) is int for pair in bins["n"] for b in pair)

    def test_float_column_gives_float_bounds_and_skips_other_columns(self, mapper):
        frame = pd.DataFrame({"f": [0.0, 0.1, 0.5, 0.9, 1.0], "s": list("abcde"), "i32": np.arange(5, dtype="int32")})
        bins = mapper.get_numerical_bins(frame, ["s", "f", "i32"], bins_count=2)
        assert list(bins) == ["f"]
        assert all(type(b) is float for pair in bins["f"] for b in pair)

    def test_missing_values_are_left_out_of_the_breaks(self, mapper):
        with_gaps = pd.DataFrame({"f": [1.0, np.nan, 2.0, 8.0, np.nan, 9.0, 15.0]})
        without = pd.DataFrame({"f": [1.0, 2.0, 8.0, 9.0, 15.0]})
        assert mapper.get_numerical_bins(with_gaps, ["f"], bins_count=3) == mapper.get_numerical_bins(
            without, ["f"], bins_count=3)

    def test_fewer_distinct_values_than_classes_gives_one_class_per_value(self, mapper):
        frame = pd.DataFrame({"n": [1, 1, 2, 2, 2, 5]})
        bins = mapper.get_numerical_bins(frame, ["n"])  # 10 classes asked, 3 values
        assert bins == {"n": [[2, 1], [2, 2], [3, 5]]}

    def test_single_value_column_gets_one_bin_holding_nothing(self, mapper):
        frame = pd.DataFrame({"n": [4, 4, 4]})
        assert mapper.get_numerical_bins(frame, ["n"]) == {"n": [[5, 4]]}
        assert mapper.get_bins_mapping(frame, "n") == {}

    @pytest.mark.parametrize("values", [[np.nan, np.nan], []], ids=["all-missing", "no-rows"])
    def test_column_without_values_gets_no_bins(self, mapper, values):
        frame = pd.DataFrame({"f": pd.Series(values, dtype="float64")})
        assert mapper.get_numerical_bins(frame, ["f"]) == {"f": []}

    def test_breaks_match_jenkspy_with_the_current_keyword(self, mapper, rng):
        frame = pd.DataFrame({"f": rng.normal(size=300), "n": rng.integers(0, 1000, 300)})
        for name in ("f", "n"):
            assert mapper.get_numerical_bins(frame, [name], bins_count=6)[name] == ref.cut_bins(frame[name], 6)

    @pytest.mark.parametrize("bins_count, error, message", [
        (0, ValueError, "Number of class have to be an integer greater than or equal to 1"),
        ("10", TypeError, "positive integer: expected an instance of 'int' but found <class 'str'>"),
        (2.5, TypeError, "positive integer: expected an instance of 'int' but found <class 'float'>"),
    ])
    def test_invalid_class_counts_fail_in_the_natural_breaks_call(self, mapper, bins_count, error, message):
        frame = pd.DataFrame({"f": [1.0, 2.0, 3.0, 4.0]})
        with pytest.raises(error, match=re.escape(message)):
            mapper.get_numerical_bins(frame, ["f"], bins_count=bins_count)

    def test_infinite_values_fail_in_the_natural_breaks_call(self, mapper):
        frame = pd.DataFrame({"f": [1.0, np.inf, 3.0]})
        with pytest.raises(ValueError, match="finite"):
            mapper.get_numerical_bins(frame, ["f"])

    def test_missing_column_is_a_key_error(self, mapper):
        with pytest.raises(KeyError, match="'b'"):
            mapper.get_numerical_bins(pd.DataFrame({"a": [1]}), ["b"])


class TestBinShares:
    def test_integer_keys_and_the_first_break_in_no_bin(self, mapper):
        frame = pd.DataFrame({"n": [10, 15, 20, 21, 25, 30, 30, 10]})
        shares = mapper.get_bins_mapping(frame, "n", bins=[[11, 20], [21, 30]])
        assert ordered(shares) == [("21-30", 0.5), ("11-20", 0.25)]

    def test_float_bins_below_break_plus_one_hold_nothing(self, mapper):
        frame = pd.DataFrame({"f": [0.0, 0.2, 0.5, 0.7, 1.0]})
        assert mapper.get_bins_mapping(frame, "f", bins=[[1.0, 0.5], [1.5, 1.0]]) == {}

    def test_float_keys_are_rounded_to_two_places(self, mapper):
        frame = pd.DataFrame({"f": [5.0, 12.3456, 12.35]})
        shares = mapper.get_bins_mapping(frame, "f", bins=[[4.999, 12.3456], [12.35, 13]])
        assert ordered(shares) == [("5.0-12.35", 0.6667), ("12.35-13.0", 0.3333)]

    def test_a_later_bin_with_the_same_key_replaces_the_share_in_place(self, mapper):
        frame = pd.DataFrame({"f": [1.0, 1.001, 2.0, 3.0, 3.0, 3.0]})
        shares = mapper.get_bins_mapping(frame, "f", bins=[[0.999, 1.001], [3.0, 3.0], [1.0, 1.0]])
        assert ordered(shares) == [("3.0-3.0", 0.5), ("1.0-1.0", 0.1667)]

    def test_negative_bounds_write_their_sign(self, mapper):
        frame = pd.DataFrame({"n": [-5, 0, 10, 11]})
        assert mapper.get_bins_mapping(frame, "n", bins=[[-5, 10]]) == {"-5-10": 0.75}

    def test_missing_values_count_in_the_divisor_only(self, mapper):
        frame = pd.DataFrame({"f": [1.0, 2.0, np.nan, np.nan]})
        assert mapper.get_bins_mapping(frame, "f", bins=[[1, 2]]) == {"1.0-2.0": 0.5}

    def test_more_than_ten_bins_keep_the_ten_largest(self, mapper):
        frame = pd.DataFrame({"n": np.repeat(np.arange(12), np.arange(1, 13))})
        bins = [[k, k] for k in range(12)]
        shares = mapper.get_bins_mapping(frame, "n", bins=bins)
        assert list(shares) == [f"{k}-{k}" for k in range(11, 1, -1)]

    def test_bins_count_above_ten_still_reports_ten(self, mapper, rng):
        frame = pd.DataFrame({"n": rng.integers(0, 500, 400)})
        assert len(mapper.get_bins_mapping(frame, "n", bins_count=14)) == 10

    def test_shares_too_small_to_show_are_dropped(self, mapper):
        frame = pd.DataFrame({"n": [1] + [2] * 99999})
        assert mapper.get_bins_mapping(frame, "n", bins=[[1, 1], [2, 2]]) == {"2-2": 1.0}

    def test_empty_bin_list_gives_an_empty_map(self, mapper):
        assert mapper.get_bins_mapping(pd.DataFrame({"n": [1, 2]}), "n", bins=[]) == {}

    def test_set_without_rows_fails_with_division_by_zero(self, mapper):
        with pytest.raises(ZeroDivisionError, match="division by zero"):
            mapper.get_bins_mapping(pd.DataFrame({"n": pd.Series([], dtype="int64")}), "n", bins=[[1, 2]])

    def test_bin_with_fewer_than_two_items_is_an_index_error(self, mapper):
        with pytest.raises(IndexError, match=re.escape('list index out of range')):
            mapper.get_bins_mapping(pd.DataFrame({"n": [1, 2]}), "n", bins=[[1]])

    def test_given_bins_are_not_changed(self, mapper):
        bins = [[1, 2], [3, 4]]
        mapper.get_bins_mapping(pd.DataFrame({"n": [1, 3]}), "n", bins=bins, bins_count=99)
        assert bins == [[1, 2], [3, 4]]


class TestValueShares:
    def test_single_value_has_share_one(self, mapper):
        frame = pd.DataFrame({"c": ["v"] * 4})
        assert mapper.get_mapping_for_co_related_attributes(frame, ["c"]) == {"c": {"v": 1.0}}

    def test_more_than_ten_values_keep_the_ten_largest(self, mapper):
        frame = pd.DataFrame({"c": [f"v{k}" for k in range(12) for _ in range(k + 1)]})
        shares = mapper.get_mapping_for_co_related_attributes(frame, ["c"])["c"]
        assert list(shares) == [f"v{k}" for k in range(11, 1, -1)]

    def test_equal_counts_keep_the_value_counts_order(self, mapper):
        frame = pd.DataFrame({"c": ["b", "a", "c", "a", "b", "c", "d"],
                              "k": pd.Categorical(list("zyxzyxw"), categories=list("wxyz"))})
        shares = mapper.get_mapping_for_co_related_attributes(frame, ["c", "k"])
        assert list(shares["c"]) == list(frame["c"].value_counts().index)[:4]
        assert list(shares["k"]) == ["x", "y", "z", "w"]

    def test_set_without_rows_gives_an_empty_map(self, mapper):
        frame = pd.DataFrame({"c": pd.Series([], dtype="str")})
        assert mapper.get_mapping_for_co_related_attributes(frame, ["c"]) == {"c": {}}

    def test_keys_are_plain_python_values(self, mapper):
        frame = pd.DataFrame({"i": np.array([1, 2, 2], dtype="int32"), "b": [True, False, True]})
        shares = mapper.get_mapping_for_co_related_attributes(frame, ["i", "b"])
        assert ordered(shares) == [("i", [(2, 0.6667), (1, 0.3333)]), ("b", [(True, 0.6667), (False, 0.3333)])]
        assert type(next(iter(shares["i"]))) is int

    def test_bins_map_is_used_where_it_has_the_attribute(self, mapper):
        frame = pd.DataFrame({"n": [1, 2, 3, 4], "m": [1, 2, 3, 4]})
        shares = mapper.get_mapping_for_co_related_attributes(frame, ["n", "m"], numerical_bins_map={"n": [[1, 2]]})
        assert shares["n"] == {"1-2": 0.5}
        assert shares["m"] == mapper.get_bins_mapping(frame, "m")

    def test_matches_the_pandas_statement_on_mixed_columns(self, mapper, rng):
        frame = mixed_frame(rng, 600)
        names = ["age", "score", "region", "tag", "grade", "small", "flag", "ratio"]
        bins_map = {"age": ref.cut_bins(frame["age"], 4)}
        ours = mapper.get_mapping_for_co_related_attributes(frame, names, numerical_bins_map=bins_map)
        assert ordered(ours) == ordered(ref.attribute_shares(frame, names, bins_map))
        assert_plain(ours)

    def test_tuple_of_names_is_accepted(self, mapper):
        frame = pd.DataFrame({"c": ["a"]})
        assert mapper.get_mapping_for_co_related_attributes(frame, ("c",)) == {"c": {"a": 1.0}}

    def test_missing_column_is_a_key_error(self, mapper):
        with pytest.raises(KeyError, match=re.escape("'nope'")):
            mapper.get_mapping_for_co_related_attributes(pd.DataFrame({"c": ["a"]}), ["c", "nope"])
