from collections.abc import Mapping
from typing import Any

import pandas as pd

from service.core.constraints.column import DataColumn
from service.core.constraints.stat_rule import StatRule, _Violations

class CategoricalValueProfile(StatRule):
    source_column: str | None
    target_column: str | None
    def __init__(self) -> None: ...
    def to_json(self) -> dict[str, Any]: ...
    def learn_constraints(  # type: ignore[override]
        self, source_column: DataColumn, target_column: DataColumn, training_data: pd.DataFrame
    ) -> None: ...
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    # `columns` is accepted and ignored.
    def from_json(self, json_obj: Mapping[str, Any], columns: object = ...) -> None: ...
