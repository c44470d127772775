"""Shared vocabulary of the constraint library: column types, constraint kinds and names."""
from enum import Enum


class ColumnType(Enum):
    CATEGORICAL = "categorical"
    NUMERIC_DISCRETE = "numeric_discrete"
    NUMERIC_CONTINUOUS = "numeric_continuous"


class ConstraintKind(Enum):
    SINGLE_COLUMN = "single_column"
    TWO_COLUMN = "two_column"


class ConstraintName(Enum):
    VALUE_BOUNDS = "numeric_range_constraint"
    VALUE_PROFILE = "numeric_distribution_constraint"
    FREQUENCY_PROFILE = "categorical_distribution_constraint"
    PAIR_FREQUENCY = "catcat_distribution_constraint"
    SEGMENT_BOUNDS = "catnum_range_constraint"
    SEGMENT_PROFILE = "catnum_distribution_constraint"


# Share of a learned range's span added on each side before values are tested.
RANGE_BUFFER_CONSTANT = 0.05
