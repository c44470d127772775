import math
import re

import numpy as np
import pytest
from str_forms import Renamed, SelfStr, Shows

RANGES = [
    ([26, 75], "26-75", [26, 75]),
    ([18.5, 25], "18.5-25", [18.5, 25]),
    ([26.0, 75.0], "26.0-75.0", [26, 75]),
    ([-5, 10], "-5-10", [-5, 10]),
    ([-10.5, -2.0], "-10.5--2.0", [-10.5, -2]),
    ([1e-05, 3], "1e-05-3", [1e-05, 3]),
    ([-10, -5], "-10--5", [-10, -5]),
    ([2.5e-07, 1e16], "2.5e-07-1e+16", [2.5e-07, 10**16]),
    ([-1.5e-05, -3e-06], "-1.5e-05--3e-06", [-1.5e-05, -3e-06]),
    ((0.1, 2, 99), "0.1-2", [0.1, 2]),
]


@pytest.mark.parametrize("bounds, key, numbers", RANGES)
def test_key_written_and_read_back(helpers, bounds, key, numbers):
    assert helpers.get_formatted_range(bounds) == key
    back = helpers.get_numerical_range(key)
    assert back == numbers
    assert [type(b) for b in back] == [type(b) for b in numbers]


def test_bound_types_are_part_of_the_key(helpers):
    assert helpers.get_formatted_range([26, 75]) != helpers.get_formatted_range([26.0, 75.0])


def test_other_bound_types_use_their_own_formatting(helpers):
    assert helpers.get_formatted_range([True, np.float64(2.5)]) == "True-2.5"
    assert helpers.get_formatted_range({0: "a", 1: 10**30}) == "a-" + "1" + "0" * 30
    assert helpers.get_formatted_range(["a\udc80", 1]) == "a\udc80-1"


@pytest.mark.parametrize("bounds, key", [
    ([SelfStr("q"), Shows("r")], "q-r"),
    ([Renamed("1", "5"), Shows("2.5")], "5-2.5"),
    ([Renamed("1", SelfStr("-5")), 10], "-5-10"),
])
def test_bounds_whose_str_is_a_str_subclass(helpers, bounds, key):
    assert helpers.get_formatted_range(bounds) == key == "{0}-{1}".format(*bounds)


@pytest.mark.parametrize("key, numbers", [
    (SelfStr("1-2"), [1, 2]),
    (Shows("3-4.5"), [3, 4.5]),
    (Renamed("junk", "5-6"), [5, 6]),
    (Renamed("7-8", SelfStr("-1-1e-05")), [-1, 1e-05]),
])
def test_keys_are_read_through_the_text_str_returns(helpers, key, numbers):
    assert helpers.get_numerical_range(key) == numbers


@pytest.mark.parametrize("key, numbers", [
    ("2.0-3.5", [2, 3.5]),
    (" 26 - 75 ", [26, 75]),
    ("\t5\n-\n10 ", [5, 10]),
    ("-5 -10", [-5, 10]),
    ("1E-05-3E+02", [1e-05, 300]),
    ("1-2-3", [1, 2]),
    ("-inf-inf", [-math.inf, math.inf]),
])
def test_key_reading(helpers, key, numbers):
    assert helpers.get_numerical_range(key) == numbers


def test_non_text_keys_are_read_through_their_text(helpers):
    with pytest.raises(IndexError, match="list index out of range"):
        helpers.get_numerical_range(-7)


@pytest.mark.parametrize("key, error, message", [
    ("26", IndexError, "list index out of range"),
    ("-26", IndexError, "list index out of range"),
    ("", ValueError, "could not convert string to float: ''"),
    ("a-5", ValueError, "could not convert string to float: 'a'"),
    ("5-", ValueError, "could not convert string to float: ''"),
    ("5-x", ValueError, "could not convert string to float: 'x'"),
    ("\udc80-1", ValueError, "could not convert string to float: '\\udc80'"),
])
def test_unreadable_keys(helpers, key, error, message):
    with pytest.raises(error, match=re.escape(message)):
        helpers.get_numerical_range(key)


@pytest.mark.parametrize("bounds, error, message", [
    ([1], IndexError, "list index out of range"),
    (5, TypeError, "'int' object is not subscriptable"),
    (None, TypeError, "'NoneType' object is not subscriptable"),
])
def test_unusable_ranges(helpers, bounds, error, message):
    with pytest.raises(error, match=re.escape(message)):
        helpers.get_formatted_range(bounds)


@pytest.mark.parametrize("value, expected", [
    (" 7 ", 7), ("2.5", 2.5), ("1e3", 1000), (b"4.0", 4), (3.0, 3), (-0.5, -0.5),
    (2**53 + 1, 2**53), (np.int64(9), 9), ("inf", math.inf),
])
def test_numeric_value(helpers, value, expected):
    got = helpers.get_numeric_value(value)
    assert got == expected and type(got) is type(expected)


def test_numeric_value_nan_stays_float(helpers):
    got = helpers.get_numeric_value("nan")
    assert type(got) is float and math.isnan(got)


@pytest.mark.parametrize("value, error, message", [
    ("seven", ValueError, "could not convert string to float: 'seven'"),
    (None, TypeError, "float() argument must be a string or a real number, not 'NoneType'"),
    ([1], TypeError, "float() argument must be a string or a real number, not 'list'"),
    ({}, TypeError, "float() argument must be a string or a real number, not 'dict'"),
])
def test_numeric_value_failures(helpers, value, error, message):
    with pytest.raises(error, match=re.escape(message)):
        helpers.get_numeric_value(value)
