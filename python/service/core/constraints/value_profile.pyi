from typing import Any

import pandas as pd

from service.core.constraints.column import DataColumn
from service.core.constraints.stat_rule import StatRule, _ConstraintJSON, _Violations
from service.core.constraints.util import _Distribution

class ValueProfile(StatRule):
    # {} when new, None when learning found no distribution.
    distribution: _Distribution | dict[str, Any] | None
    def __init__(self) -> None: ...
    def learn_constraints(self, column: DataColumn, training_data: pd.DataFrame) -> None: ...  # type: ignore[override]
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    def to_json(self) -> _ConstraintJSON: ...
    def from_json(self, json_obj: _ConstraintJSON) -> None: ...
