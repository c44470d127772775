from typing import NotRequired, TypedDict

import pandas as pd

from service.core.constraints.constants import ColumnType as ColumnType
from service.core.constraints.util import get_primitive_value as get_primitive_value
from service.core.constraints.util import remove_outliers as remove_outliers

# One entry of the constraint-set document's "columns". The numeric keys are
# written for the two numeric column types only.
class _ColumnJSON(TypedDict):
    name: str | None
    dtype: str  # a ColumnType value
    count: int
    # None only when a categorical entry read without "sparse" is written again.
    sparse: bool | None
    min: NotRequired[int | float]
    max: NotRequired[int | float]
    mean: NotRequired[float]
    std: NotRequired[float]
    percentiles: NotRequired[list[float]]  # 25th, 50th, 75th after trimming
    count_actual: NotRequired[int]

class DataColumn:
    name: str | None
    dtype: ColumnType
    # None only after reading a column JSON without "sparse" for a categorical column.
    sparse: bool | None
    # The fields below are absent (AttributeError) until computed or read, and the
    # numeric ones exist only for numeric column types.
    count: int
    value_counts: pd.Series
    percentiles: list[float]
    min: int | float
    max: int | float
    mean: float
    std: float
    count_actual: int
    def __init__(self, name: str | None, dtype: ColumnType) -> None: ...
    def compute_stats(self, training_data: pd.DataFrame) -> None: ...
    def set_numeric_stats(self, training_data: pd.DataFrame) -> None: ...
    def to_json(self) -> _ColumnJSON: ...
    # Absent keys leave their fields unset; a numeric entry without "sparse" takes it from "percentiles".
    def from_json(self, json_obj: _ColumnJSON) -> None: ...
