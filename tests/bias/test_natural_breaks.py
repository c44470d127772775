"""Natural breaks of numeric columns: the exact optimum of jenkspy's objective,
held against an exact programme and against jenkspy."""
import re
import signal
import subprocess
import sys
from fractions import Fraction

import jenkspy
import numpy as np
import pandas as pd
import pytest

import bias_reference as ref

# Columns on which a programme in doubles is misled by its own rounding: class
# costs that cancel to noise far from where they are summed, near-ties below
# the last bit, values that doubles cannot tell apart.
HOSTILE = {
    "clusters at 1e-10, 1 and 1e10": lambda rng, n: rng.choice([1e-10, 1.0, 1e10], n) * (
        1.0 + rng.integers(0, 8, n) / 8.0),
    "below 1 next to a cluster near 1e15": lambda rng, n: np.where(
        rng.random(n) < 0.5, rng.random(n), 1e15 + rng.integers(0, 9, n)),
    "decimal steps": lambda rng, n: -100.0 + 0.1 * np.arange(n) + 0.1 * int(rng.integers(0, 1000)),
    "one ulp apart": lambda rng, n: 1.0 + rng.integers(0, 12, n) * 2.0**-52,
    "ulps of a large value": lambda rng, n: 2.0**40 * (1.0 + rng.integers(0, 12, n) * 2.0**-52),
    "signed magnitudes over 40 decades": lambda rng, n: rng.choice([-1.0, 1.0], n) * 10.0 ** rng.uniform(-20, 20, n),
    "1e15 plus fractions": lambda rng, n: 1e15 + rng.integers(0, 40, n) * 0.125,
    "scaled by 1e-300": lambda rng, n: rng.normal(size=n).round(2) * 1e-300,
    "scaled by 1e300": lambda rng, n: rng.normal(size=n).round(2) * 1e300,
    "1e-300 next to 1e300": lambda rng, n: rng.choice([1e-300, 1e300], n) * rng.integers(1, 6, n),
    "int64 near 2^60 and 2^62": lambda rng, n: np.where(
        rng.random(n) < 0.5, 2**60 + rng.integers(0, 300, n), 2**62 + rng.integers(0, 40, n)),
    "int64 across the whole range": lambda rng, n: np.concatenate(
        [[-(2**63), 2**63 - 1], rng.integers(-(2**63), 2**63 - 1, n, dtype=np.int64)]),
    "signed zeros": lambda rng, n: rng.choice([-0.0, 0.0, 0.0, 1.0, 2.5, -3.0], n),
    "heavy ties": lambda rng, n: rng.integers(0, 5, n).astype(float),
    "integer steps": lambda rng, n: np.arange(n, dtype=np.int64) * int(rng.integers(1, 4)) - int(
        rng.integers(0, 50)),
    # Sentinels far beyond the other values: each class must still be costed
    # at its own scale.
    "integers and a 1e308 sentinel": lambda rng, n: np.r_[np.arange(max(n - 1, 1), dtype=float), 1e308],
    "normal values and the largest double": lambda rng, n: np.r_[rng.normal(size=max(n - 1, 1)),
                                                                 np.finfo(float).max],
    "prices and a 1e300 sentinel": lambda rng, n: np.r_[rng.lognormal(3.0, 1.0, max(n - 1, 1)).round(2), 1e300],
    "the lowest double, then normal values": lambda rng, n: np.r_[-np.finfo(float).max, rng.normal(size=max(n - 1, 1))],
    # Mirror symmetry at every scale: true ties between partitions far apart.
    "nested mirror symmetry": lambda rng, n: nested_symmetry(n, int(rng.integers(1, 4))),
}


def nested_symmetry(n, copies):
    """Points at +-1 +-1/8 +-1/64 ..., in `copies` translated copies, about n in all."""
    points = np.array([0.0])
    while copies * len(points) * 2 <= n:
        depth = int(np.log2(len(points)))
        points = np.r_[points - 8.0 ** -depth, points + 8.0 ** -depth]
    return np.concatenate([points + 4.0 * j for j in range(copies)])

ORDINARY = {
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


def class_ends(mapper, values, k):
    """Positions in the sorted column of the last item of each class of our bins."""
    # float32 values come as a numeric (float64) column.
    column = values.astype(np.float64) if values.dtype == np.float32 else values
    bins = mapper.get_numerical_bins(pd.DataFrame({"x": column}), ["x"], bins_count=k)["x"]
    return ref.class_ends_of(column, [np.min(column)] + [hi for _, hi in bins])


def exact_cost(values, ends):
    """Sum of squared deviations from the class means of the classes ending at
    `ends`, in exact arithmetic (on the scale of ref.exact_integers)."""
    _, integers = ref.exact_integers(values)
    total, start = Fraction(0), 0
    for end in ends:
        part = integers[start:end + 1]
        s = sum(part)
        total += Fraction(len(part) * sum(x * x for x in part) - s * s, len(part))
        start = end + 1
    return total


class TestTheExactOptimum:
    COLUMNS_PER_KIND = 150

    @staticmethod
    def columns(rng, make, count):
        """Sizes 2 to 100 spread on a log scale and one of 300 (the reference is
        quadratic), 2 to 15 classes."""
        sizes = np.exp(rng.uniform(np.log(2), np.log(100), count)).astype(int)
        sizes[0] = 300
        for n in sizes:
            values = np.asarray(make(rng, int(n)))
            yield values, min(int(rng.integers(2, 16)), len(np.unique(values)))

    @pytest.mark.parametrize("kind", list(HOSTILE) + list(ORDINARY))
    def test_breaks_are_the_exact_optimum_with_jenkspys_choice_among_ties(self, mapper, rng, kind):
        make = HOSTILE.get(kind) or ORDINARY[kind]
        for values, k in self.columns(rng, make, self.COLUMNS_PER_KIND):
            expected, _ = ref.exact_natural_breaks(values, k)
            assert class_ends(mapper, values, k) == expected, (kind, list(values), k)

    @pytest.mark.parametrize("kind", ["decimal steps", "heavy ties", "integer steps", "signed zeros"])
    def test_ties_go_as_jenkspys_loop_goes_in_exact_arithmetic(self, mapper, rng, kind):
        # jenkspy's own loop, item by item, with exact sums: later classes start
        # as early as possible.
        for values, k in self.columns(rng, HOSTILE[kind], 30):
            values = values[:24]
            k = min(k, len(np.unique(values)))
            assert class_ends(mapper, values, k) == ref.jenks_loop_exactly(values, k), (list(values), k)

    @pytest.mark.parametrize("kind", ["normal", "decimal steps", "integer steps", "clusters at 1e-10, 1 and 1e10",
                                      "one ulp apart", "1e15 plus fractions", "int64 near 2^60 and 2^62"])
    def test_many_classes(self, mapper, rng, kind):
        # A quarter to a half as many classes as values: the best partitions
        # of neighbouring cells differ over many classes, and their totals
        # over many class costs.
        make = HOSTILE.get(kind) or ORDINARY[kind]
        for n in rng.integers(40, 90, 8):
            values = np.asarray(make(rng, int(n)))
            distinct = len(np.unique(values))
            k = int(rng.integers(max(2, distinct // 4), max(3, distinct // 2 + 1)))
            expected, _ = ref.exact_natural_breaks(values, k)
            assert class_ends(mapper, values, k) == expected, (kind, list(values), k)


class TestAgainstJenkspy:
    COLUMNS_PER_KIND = 200
    LARGEST = 3000

    @pytest.mark.parametrize("kind", list(ORDINARY) + ["decimal steps", "heavy ties"])
    def test_jenkspys_breaks_unless_its_rounding_misses_the_optimum(self, mapper, rng, kind):
        # Where jenkspy's partition is the exact optimum the breaks are
        # jenkspy's; where its rounding misses the optimum ours cost less. The
        # one exception is a tie of exact costs that jenkspy's rounding breaks
        # the other way: then ours is the exact programme's choice.
        make = ORDINARY.get(kind) or HOSTILE[kind]
        sizes = np.exp(rng.uniform(0.0, np.log(self.LARGEST), self.COLUMNS_PER_KIND)).astype(int)
        sizes[:2] = [1, self.LARGEST]
        for n in sizes:
            values = make(rng, int(n))
            k = int(rng.integers(2, 11))
            ours = class_ends(mapper, values, k)
            expected = ref.cut_bins(pd.Series(values), k)
            theirs = ref.class_ends_of(values, [np.min(values)] + [hi for _, hi in expected])
            if ours == theirs:
                continue
            ours_cost, theirs_cost = exact_cost(values, ours), exact_cost(values, theirs)
            assert ours_cost <= theirs_cost, (kind, n, k)
            if ours_cost == theirs_cost:
                k = min(k, len(np.unique(values)))
                assert ours == ref.exact_natural_breaks(values, k)[0], (kind, n, k)

    def test_a_rounding_tie_is_decided_by_exact_costs(self, mapper):
        # 1e6 + uniform(0, 100): jenkspy's sums of squares reach 1.5e15, where a
        # double's last bit is worth 0.25, and its partition costs more than the
        # optimum by less than that.
        rng = np.random.default_rng(10)
        values = 1e6 + rng.uniform(0.0, 100.0, 1500)
        ours = class_ends(mapper, values, 8)
        theirs = ref.class_ends_of(values, jenkspy.jenks_breaks(values, n_classes=8))
        assert ours != theirs
        assert exact_cost(values, ours) < exact_cost(values, theirs)


class TestColumnsThatMisledDoubles:
    def test_classes_at_1e_10_1_and_1e10_are_kept_apart(self, mapper):
        values = [1e-10] * 3 + [2e-10, 3e-10, 4e-10, 6e-10, 6e-10] + [5.0] * 3 + [10.0] + [1e10] * 7 + [2e10] * 7
        bins = mapper.get_numerical_bins(pd.DataFrame({"x": values}), ["x"], bins_count=8)["x"]
        # 5.0 and 10.0 in one class would cost 18.75; the optimum costs 5e-21.
        assert [hi for _, hi in bins] == [1e-10, 3e-10, 4e-10, 6e-10, 5.0, 10.0, 1e10, 2e10]

    def test_a_cluster_near_1e15_is_split_before_values_below_1(self, mapper):
        values = [0.08239711376560632, 0.10759697598268403, 0.13345915516231266, 0.594500106708189,
                  0.922338461542954, 1e15, 1e15 + 1, 1e15 + 1, 1e15 + 5, 1e15 + 7]
        bins = mapper.get_numerical_bins(pd.DataFrame({"x": values}), ["x"], bins_count=4)["x"]
        assert [hi for _, hi in bins] == [0.922338461542954, 1e15 + 1, 1e15 + 5, 1e15 + 7]
        # Cost 1.23, below jenkspy's 2.72.
        ends = ref.class_ends_of(values, [values[0]] + [hi for _, hi in bins])
        jenks_ends = ref.class_ends_of(values, jenkspy.jenks_breaks(values, n_classes=4))
        assert exact_cost(np.array(values), ends) < exact_cost(np.array(values), jenks_ends)

    def test_int64_beyond_2_53_is_split_as_integers(self, mapper):
        values = np.array([2**60 + i for i in range(0, 200, 3)] + [2**61 + i for i in range(50)], dtype=np.int64)
        bins = mapper.get_numerical_bins(pd.DataFrame({"n": values}), ["n"], bins_count=3)["n"]
        # The wider cluster near 2^60 is split, not the tight one near 2^61.
        assert [hi for _, hi in bins] == [2**60 + 96, 2**60 + 198, 2**61 + 49]
        assert all(type(b) is int for pair in bins for b in pair)

    def test_uint64_beyond_2_63_is_split_as_integers(self, mapper):
        # Not a numeric attribute: bins are cut when a share map is asked for
        # without bins. As doubles the values near 2^63 are a few points; the
        # optimum on the integers splits the wider cluster.
        values = np.array([2**63 + 6 * i for i in range(60)] + [2**63 + 2**62 + i for i in range(40)], dtype=np.uint64)
        frame = pd.DataFrame({"u": values})
        ends, _ = ref.exact_natural_breaks(values, 3)
        ordered = np.sort(values)
        limits = [int(ordered[0])] + [int(ordered[e]) for e in ends]
        bins = [[limits[i] + 1, limits[i + 1]] for i in range(3)]
        assert limits[1] < 2**63 + 6 * 59  # the cluster near 2^63 is split
        assert mapper.get_bins_mapping(frame, "u", bins_count=3) == ref.bins_mapping(frame, "u", bins)


class TestColumnsAtTheEdges:
    @pytest.mark.parametrize("values, k, bins", [
        # Partitions of equal cost: the later classes start as early as they can.
        ([1, 2, 3], 2, [[2, 1], [2, 3]]),
        ([1, 2, 3, 4], 3, [[2, 1], [2, 2], [3, 4]]),
        ([5, 4, 3, 2, 1], 2, [[2, 2], [3, 5]]),
        ([0.0, 0.5, 1.0], 2, [[1.0, 0.0], [1.0, 1.0]]),
        # {0} | {1, 1, 2} against {0, 1, 1} | {2}: 2/3 each. (jenkspy's
        # expression rounds 2 - 4/3 below 6 - 16/3 and keeps the other.)
        ([0, 1, 1, 2], 2, [[1, 0], [1, 2]]),
        # Breaks 0.0, 0.5 and 1.0: bins that hold no value.
        ([0.0, 0.25, 0.5, 1.0], 2, [[1.0, 0.5], [1.5, 1.0]]),
    ])
    def test_ties_and_small_columns(self, mapper, values, k, bins):
        frame = pd.DataFrame({"x": values})
        assert mapper.get_numerical_bins(frame, ["x"], bins_count=k) == {"x": bins}
        assert mapper.get_bins_mapping(frame, "x", bins_count=k) == mapper.get_bins_mapping(frame, "x", bins=bins)

    @pytest.mark.parametrize("values", [
        # Three clusters; the distinct int64 values of each large one share a double.
        [2**60 + 5, 2, 2**61 + 1, 2**60, 2**60 + 3, 1, 2**61, 2**60 + 1, 3, 2**61 + 3, 2**60 + 2, 2**60 + 4],
        [2**60, 2**60 + 1, 2**60 + 2, 5, 7, 2**60 + 3, -2**62],
        [-(2**63), 2**63 - 1, 0, 1, 2**63 - 2, -(2**63) + 3],
    ], ids=["clusters", "wide", "extremes"])
    def test_int64_beyond_double_precision_breaks_at_the_exact_optimum(self, mapper, values):
        frame = pd.DataFrame({"n": np.array(values, dtype=np.int64)})
        for k in range(2, len(set(values)) + 1):
            ends, _ = ref.exact_natural_breaks(frame["n"].to_numpy(), k)
            ordered = sorted(values)
            bins = mapper.get_numerical_bins(frame, ["n"], bins_count=k)["n"]
            assert [hi for _, hi in bins] == [ordered[e] for e in ends]

    def test_signed_zeros_keep_the_item_jenkspy_returns(self, mapper):
        frame = pd.DataFrame({"f": [0.0, -0.0, 0.0, -0.0, 1.0, 2.0, -0.0, 5.0]})
        for k in (2, 3, 4):
            ours = mapper.get_numerical_bins(frame, ["f"], bins_count=k)["f"]
            expected = ref.cut_bins(frame["f"], k)
            assert [[str(b) for b in pair] for pair in ours] == [[str(b) for b in pair] for pair in expected]

    @pytest.mark.parametrize("power", [600, -600, 1000, -1060], ids=["huge", "tiny", "near the largest", "subnormal"])
    def test_scaling_by_a_power_of_two_scales_the_breaks(self, mapper, power):
        # Squares of these overflow or vanish in doubles (jenkspy reads
        # uninitialised memory for the huge ones and ties everything for the
        # tiny ones); the breaks are those of the unscaled column.
        values = np.array([-1.0, 1.0, 2.0, 3.0, 5.0, 5.0, 11.0, 12.0, 30.0])
        scaled = values * 2.0**power
        for k in (2, 3, 4, 6):
            plain = ref.cut_bins(pd.Series(values), k)
            bins = mapper.get_numerical_bins(pd.DataFrame({"x": scaled}), ["x"], bins_count=k)["x"]
            assert [hi for _, hi in bins] == [hi * 2.0**power for _, hi in plain]

    def test_values_spanning_the_whole_range_of_doubles(self, mapper):
        values = np.array([-1.7976931348623157e308, -1e300, -5e-324, 0.0, 5e-324, 1e-300, 1.0, 1e300,
                           1.7976931348623157e308])
        for k in range(2, len(values) + 1):
            ends, _ = ref.exact_natural_breaks(values, k)
            bins = mapper.get_numerical_bins(pd.DataFrame({"x": values}), ["x"], bins_count=k)["x"]
            assert [hi for _, hi in bins] == [values[e] for e in ends]

    @pytest.mark.parametrize("bins_count", [2.0, True, 10**30, 1e19, np.float64(3.0)])
    def test_accepted_class_counts(self, mapper, rng, bins_count):
        frame = pd.DataFrame({"f": rng.normal(size=50).round(2)})
        assert mapper.get_numerical_bins(frame, ["f"], bins_count=bins_count)["f"] == ref.cut_bins(
            frame["f"], bins_count)

    @pytest.mark.parametrize("dtype", ["float32", "int32", "float16"])
    def test_other_element_types_cut_their_own_bins_when_asked(self, mapper, rng, dtype):
        # Not numeric attributes: their bins are cut only when a share map is
        # asked for without bins, with the breaks in the column's own type.
        for n, k in [(40, 3), (300, 10), (1000, 6)]:
            frame = pd.DataFrame({"x": (rng.normal(40.0, 12.0, n)).astype(dtype)})
            assert mapper.get_bins_mapping(frame, "x", bins_count=k) == ref.bins_mapping(
                frame, "x", ref.cut_bins(frame["x"], k))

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


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer here")
class TestInterruption:
    def test_a_signal_during_the_call_stops_it_with_the_handlers_exception(self, mapper):
        # The kernel runs without the interpreter's lock and takes it back now
        # and then for the signal handlers (Ctrl-C raises KeyboardInterrupt
        # the same way); the call is left whole for the next one.
        class Stop(Exception):
            pass

        def stop(signum, frame):
            raise Stop()

        frame = pd.DataFrame({"x": np.random.default_rng(0).normal(size=400_000)})
        previous = signal.signal(signal.SIGALRM, stop)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.02)
            with pytest.raises(Stop):
                mapper.get_numerical_bins(frame, ["x"], 60)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        small = pd.DataFrame({"x": [1.0, 2.0, 3.0, 10.0, 11.0, 12.0]})
        assert mapper.get_numerical_bins(small, ["x"], 2) == {"x": [[2.0, 3.0], [4.0, 12.0]]}
