from collections.abc import Mapping
from typing import Any, TypeAlias

import pandas as pd

from service.core.constraints.constants import ConstraintKind, ConstraintName

# {id: {"name", "code", "parameters", "columns", "message"}}, or {} when nothing violates.
_Violations: TypeAlias = dict[str, dict[str, Any]]

class StatRule:
    name: ConstraintName | None
    id: str
    kind: ConstraintKind | None
    columns: list[str]
    content: dict[str, Any]
    constraint_learned: bool
    def __init__(self, name: ConstraintName | None = None, kind: ConstraintKind | None = None) -> None: ...
    def learn_constraints(self) -> None: ...
    def to_json(self) -> dict[str, Any]: ...
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    def check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    def from_json(self, json_obj: Mapping[str, Any]) -> None: ...
    def get_violation_info(self, code: str, parameters: list[Any]) -> _Violations: ...
