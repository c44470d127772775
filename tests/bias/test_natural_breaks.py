"""Natural breaks of numeric columns against jenkspy, the reference."""
import re
import subprocess
import sys
from fractions import Fraction

import jenkspy
import numpy as np
import pandas as pd
import pytest

import bias_reference as ref

COLUMNS_PER_KIND = 200
LARGEST = 3000

KINDS = {
    "normal": lambda rng, n: rng.normal(size=n),
    "uniform": lambda rng, n: rng.uniform(-3.0, 7.0, n),
    "log-normal, one decimal": lambda rng, n: rng.lognormal(0.0, 1.0, n).round(1),
    "integers, many ties": lambda rng, n: rng.integers(0, max(2, n // 20), n),
    "clustered": lambda rng, n: rng.normal(rng.choice([0.0, 8.0, 30.0], n), 0.6),
    "multiples of 1000": lambda rng, n: rng.integers(0, 60, n) * 1000,
    "constant": lambda rng, n: np.full(n, 7.25),
    "negative": lambda rng, n: -rng.exponential(4.0, n),
    "large offset, small spread": lambda rng, n: 1e6 + rng.uniform(0.0, 100.0, n),
    "float32": lambda rng, n: rng.normal(10.0, 3.0, n).astype(np.float32),
    "int64, wide": lambda rng, n: rng.integers(-10**9, 10**9, n),
}


def table(rng, kind):
    """Columns of one kind: sizes 1 to 3000 (spread evenly on a log scale, so
    that jenkspy's quadratic cost stays small), 2 to 10 classes."""
    sizes = np.exp(rng.uniform(0.0, np.log(LARGEST), COLUMNS_PER_KIND)).astype(int)
    sizes[:2] = [1, LARGEST]
    for n in sizes:
        yield KINDS[kind](rng, int(n)), int(rng.integers(2, 11))


def breaks_of(bins, values):
    """The breaks behind a bin list: the minimum, then each bin's upper bound."""
    return [float(np.min(values))] + [float(hi) for _, hi in bins]


def exact_cost(sorted_values, breaks):
    """Sum of squared deviations from the class means, in exact arithmetic."""
    exact = [Fraction(float(x)) for x in sorted_values]
    total, start = Fraction(0), 0
    for upper in breaks[1:]:
        end = int(np.searchsorted(sorted_values, upper, side="right"))
        part = exact[start:end]
        s = sum(part)
        total += sum(x * x for x in part) - s * s / len(part)
        start = end
    return total


def assert_same_or_rounding_tie(values, ours, theirs):
    """Identical breaks, or two partitions whose costs agree to the last bits of
    the sums jenkspy accumulates (a near-tie its rounding decides)."""
    if ours == theirs:
        return
    ordered = np.sort(values.astype(np.float64))
    scale = float(sum(Fraction(float(x)) ** 2 for x in ordered))
    gap = abs(exact_cost(ordered, ours) - exact_cost(ordered, theirs))
    assert gap <= 4 * np.spacing(scale), (ours, theirs, float(gap))


@pytest.mark.parametrize("kind", list(KINDS))
def test_breaks_are_jenkspys_over_a_table_of_columns(mapper, rng, kind):
    for values, k in table(rng, kind):
        # float32 values come as a numeric (float64) column; jenkspy takes them
        # in their own type.
        frame = pd.DataFrame({"x": values.astype(np.float64) if kind == "float32" else values})
        ours = mapper.get_numerical_bins(frame, ["x"], bins_count=k)["x"]
        expected = ref.cut_bins(pd.Series(values), k)
        if ours != expected:
            assert_same_or_rounding_tie(values, breaks_of(ours, values), breaks_of(expected, values))


@pytest.mark.parametrize("dtype", ["float32", "int32", "float16"])
def test_other_element_types_cut_their_own_bins_when_asked(mapper, rng, dtype):
    # Not numeric attributes: their bins are cut only when a share map is
    # asked for without bins, with the breaks in the column's own type.
    for n, k in [(40, 3), (300, 10), (1000, 6)]:
        frame = pd.DataFrame({"x": (rng.normal(40.0, 12.0, n)).astype(dtype)})
        assert mapper.get_bins_mapping(frame, "x", bins_count=k) == ref.bins_mapping(
            frame, "x", ref.cut_bins(frame["x"], k))


def test_a_rounding_tie_is_shown_by_exact_costs(mapper):
    # 1e6 + uniform(0, 100): jenkspy's sums of squares reach 1.5e15, where a
    # double's last bit is worth 0.25, and it sometimes picks a partition whose
    # exact cost exceeds the optimum by less than that; this column is one.
    rng = np.random.default_rng(10)
    values = 1e6 + rng.uniform(0.0, 100.0, 1500)
    ordered = np.sort(values)
    ours = breaks_of(mapper.get_numerical_bins(pd.DataFrame({"x": values}), ["x"], bins_count=8)["x"], values)
    theirs = [float(b) for b in jenkspy.jenks_breaks(values, n_classes=8)]
    assert ours != theirs
    assert exact_cost(ordered, ours) < exact_cost(ordered, theirs)
    assert_same_or_rounding_tie(values, ours, theirs)


class TestColumnsAtTheEdges:
    @pytest.mark.parametrize("values, k, bins", [
        # Partitions of equal cost: the later classes start as early as they can.
        ([1, 2, 3], 2, [[2, 1], [2, 3]]),
        ([1, 2, 3, 4], 3, [[2, 1], [2, 2], [3, 4]]),
        ([5, 4, 3, 2, 1], 2, [[2, 2], [3, 5]]),
        ([0.0, 0.5, 1.0], 2, [[1.0, 0.0], [1.0, 1.0]]),
        # {0, 1, 1} | {2} against {0} | {1, 1, 2}: 2/3 each, but jenkspy's
        # expression rounds 2 - 4/3 below 6 - 16/3.
        ([0, 1, 1, 2], 2, [[1, 1], [2, 2]]),
        # Breaks 0.0, 0.5 and 1.0: bins that hold no value.
        ([0.0, 0.25, 0.5, 1.0], 2, [[1.0, 0.5], [1.5, 1.0]]),
    ])
    def test_ties_and_small_columns(self, mapper, values, k, bins):
        frame = pd.DataFrame({"x": values})
        assert mapper.get_numerical_bins(frame, ["x"], bins_count=k) == {"x": bins}
        assert mapper.get_bins_mapping(frame, "x", bins_count=k) == mapper.get_bins_mapping(frame, "x", bins=bins)

    @pytest.mark.parametrize("values, classes", [
        # Three clusters; the distinct int64 values of each large one share a double.
        ([2**60 + 5, 2, 2**61 + 1, 2**60, 2**60 + 3, 1, 2**61, 2**60 + 1, 3, 2**61 + 3, 2**60 + 2, 2**60 + 4], (2, 3)),
        ([2**60, 2**60 + 1, 2**60 + 2, 5, 7, 2**60 + 3, -2**62], (2, 3, 4)),
    ], ids=["clusters", "wide"])
    def test_int64_beyond_double_precision_breaks_at_jenkspys_items(self, mapper, values, classes):
        # jenkspy costs the doubles of the values; a break is the last item of a
        # class in int64 order. (Finer splits than these are decided by the
        # rounding of jenkspy's sums of squares near 2^120.)
        frame = pd.DataFrame({"n": np.array(values, dtype=np.int64)})
        for k in classes:
            assert mapper.get_numerical_bins(frame, ["n"], bins_count=k)["n"] == ref.cut_bins(frame["n"], k)

    def test_signed_zeros_keep_the_item_jenkspy_returns(self, mapper):
        frame = pd.DataFrame({"f": [0.0, -0.0, 0.0, -0.0, 1.0, 2.0, -0.0, 5.0]})
        for k in (2, 3, 4):
            ours = mapper.get_numerical_bins(frame, ["f"], bins_count=k)["f"]
            expected = ref.cut_bins(frame["f"], k)
            assert [[str(b) for b in pair] for pair in ours] == [[str(b) for b in pair] for pair in expected]

    @pytest.mark.parametrize("power", [600, -600], ids=["huge", "tiny"])
    def test_scaling_by_a_power_of_two_scales_the_breaks(self, mapper, power):
        # Squares of these overflow or vanish in doubles (jenkspy reads
        # uninitialised memory for the huge ones and ties everything for the
        # tiny ones); the breaks are those of the unscaled column.
        values = np.array([-1.0, 1.0, 2.0, 3.0, 5.0, 5.0, 11.0, 12.0, 30.0])
        scaled = values * 2.0**power
        for k in (2, 3, 4, 6):
            plain = ref.cut_bins(pd.Series(values), k)
            bins = mapper.get_numerical_bins(pd.DataFrame({"x": scaled}), ["x"], bins_count=k)["x"]
            assert breaks_of(bins, scaled) == [b * 2.0**power for b in breaks_of(plain, values)]

    @pytest.mark.parametrize("bins_count", [2.0, True, 10**30, 1e19, np.float64(3.0)])
    def test_accepted_class_counts(self, mapper, rng, bins_count):
        frame = pd.DataFrame({"f": rng.normal(size=50).round(2)})
        assert mapper.get_numerical_bins(frame, ["f"], bins_count=bins_count)["f"] == ref.cut_bins(
            frame["f"], bins_count)

    def test_jenkspy_is_not_loaded_at_run_time(self):
        code = ("import sys, pandas as pd; "
                "from service.runtime.indirect_bias.utils.group_mapper import GroupMapper; "
                "GroupMapper.get_numerical_bins(pd.DataFrame({'x': [1.0, 2.0, 5.0]}), ['x']); "
                "print('jenkspy' in sys.modules)")
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
        assert out.strip() == "False"


COUNT_MESSAGE = "Number of class have to be a positive integer: expected an instance of 'int' but found {}"
RANGE_MESSAGE = ("Number of class have to be an integer greater than or equal to 1 and smaller than or equal to "
                 "the number of unique values to use")


class TestFailuresOfTheNaturalBreaksCall:
    @pytest.mark.parametrize("bins_count, error, message", [
        (0, ValueError, RANGE_MESSAGE),
        (-3, ValueError, RANGE_MESSAGE),
        (-3.0, ValueError, RANGE_MESSAGE),
        (-10**30, ValueError, RANGE_MESSAGE),
        (False, ValueError, RANGE_MESSAGE),
        ("10", TypeError, COUNT_MESSAGE.format("<class 'str'>")),
        (None, TypeError, COUNT_MESSAGE.format("<class 'NoneType'>")),
        (2.5, TypeError, COUNT_MESSAGE.format("<class 'float'>")),
        (np.int64(3), TypeError, COUNT_MESSAGE.format("<class 'numpy.int64'>")),
        (float("nan"), ValueError, "cannot convert float NaN to integer"),
        (float("inf"), OverflowError, "cannot convert float infinity to integer"),
    ])
    def test_class_counts(self, mapper, bins_count, error, message):
        frame = pd.DataFrame({"f": [1.0, 2.0, 3.0, 4.0]})
        with pytest.raises(error, match=re.escape(message)):
            mapper.get_numerical_bins(frame, ["f"], bins_count=bins_count)

    @pytest.mark.parametrize("values", [[1.0, np.inf, 3.0], [-np.inf, 2.0]])
    def test_infinite_values(self, mapper, values):
        with pytest.raises(ValueError, match=re.escape("All values have to be finite")):
            mapper.get_numerical_bins(pd.DataFrame({"f": values}), ["f"])

    def test_the_class_count_is_checked_before_the_values(self, mapper):
        frame = pd.DataFrame({"f": [1.0, np.inf, 3.0]})
        with pytest.raises(TypeError, match=re.escape(COUNT_MESSAGE.format("<class 'str'>"))):
            mapper.get_numerical_bins(frame, ["f"], bins_count="10")

    def test_values_without_a_float_form(self, mapper):
        frame = pd.DataFrame({"c": ["a", "b", "c"]})
        with pytest.raises(TypeError, match=re.escape(
                "The sequence of values contains values that will overflow C double capacities - %s")):
            mapper.get_bins_mapping(frame, "c")

    def test_values_without_an_order_fail_in_counting_the_distinct_values(self, mapper):
        frame = pd.DataFrame({"c": pd.Series([1.0, "x", 3.0], dtype=object)})
        with pytest.raises(TypeError, match=re.escape("'<' not supported between instances of 'str' and 'float'")):
            mapper.get_bins_mapping(frame, "c")
