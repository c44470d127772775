from collections.abc import Mapping
from typing import Any

import pandas as pd

from service.core.constraints.constants import ColumnType as ColumnType
from service.core.constraints.util import get_primitive_value as get_primitive_value
from service.core.constraints.util import remove_outliers as remove_outliers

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
    def to_json(self) -> dict[str, Any]: ...
    def from_json(self, json_obj: Mapping[str, Any]) -> None: ...
