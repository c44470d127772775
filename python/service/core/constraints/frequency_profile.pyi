from collections.abc import Mapping
from typing import Any

import pandas as pd

from service.core.constraints.column import DataColumn
from service.core.constraints.stat_rule import StatRule, _Violations

class FrequencyProfile(StatRule):
    def __init__(self) -> None: ...
    # `training_data` is accepted and not used.
    def learn_constraints(self, column: DataColumn, training_data: pd.DataFrame) -> None: ...  # type: ignore[override]
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    def to_json(self) -> dict[str, Any]: ...
    def from_json(self, json_obj: Mapping[str, Any]) -> None: ...
