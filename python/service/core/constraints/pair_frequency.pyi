from typing import Any

import pandas as pd

from service.core.constraints.column import DataColumn
from service.core.constraints.stat_rule import StatRule, _Violations

CATEGORY_PROPORTION_THRESHOLD: float

class PairFrequency(StatRule):
    src_col_name: str | None
    trgt_col_name: str | None
    # [{"source_value", "target_values"}, ...]; None after reading a document without them.
    rare_combinations: list[dict[str, Any]] | None
    def __init__(self) -> None: ...
    def learn_constraints(  # type: ignore[override]
        self, source_column: DataColumn, target_column: DataColumn, training_data: pd.DataFrame
    ) -> None: ...
    def to_json(self) -> dict[str, Any]: ...
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    # Exactly a dict: other mappings are refused with TypeError.
    def from_json(self, json_obj: dict[str, Any]) -> None: ...  # type: ignore[override]
