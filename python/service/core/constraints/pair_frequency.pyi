from typing import Any, TypedDict

import pandas as pd

from service.core.constraints.column import DataColumn
from service.core.constraints.stat_rule import StatRule, _ConstraintJSON, _Violations

CATEGORY_PROPORTION_THRESHOLD: float

# A source category and the target categories that rarely occur with it.
class _RareCombination(TypedDict):
    source_value: Any
    target_values: list[Any]

class PairFrequency(StatRule):
    src_col_name: str | None
    trgt_col_name: str | None
    # None after reading a document without them.
    rare_combinations: list[_RareCombination] | None
    def __init__(self) -> None: ...
    def learn_constraints(  # type: ignore[override]
        self, source_column: DataColumn, target_column: DataColumn, training_data: pd.DataFrame
    ) -> None: ...
    def to_json(self) -> _ConstraintJSON: ...
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    # Exactly a dict: other mappings are refused with TypeError.
    def from_json(self, json_obj: _ConstraintJSON) -> None: ...
