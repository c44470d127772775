from typing import Any, TypeAlias, TypedDict

import pandas as pd

from service.core.constraints.constants import ConstraintKind, ConstraintName

# One entry of the constraint-set document's "constraints": what each kind's
# to_json writes and its from_json reads. "content" holds the kind's own keys.
class _ConstraintJSON(TypedDict):
    name: str  # a ConstraintName value
    id: str
    kind: str  # a ConstraintKind value
    columns: list[str]
    content: dict[str, Any]

class _ViolationRecord(TypedDict):
    name: str  # a ConstraintName value
    code: str  # e.g. "KVRDD9003E"
    parameters: list[Any]
    columns: list[str]
    message: str

# {id: violation record}, or {} when nothing violates.
_Violations: TypeAlias = dict[str, _ViolationRecord]

class StatRule:
    name: ConstraintName | None
    id: str
    kind: ConstraintKind | None
    columns: list[str]
    content: dict[str, Any]
    constraint_learned: bool
    def __init__(self, name: ConstraintName | None = None, kind: ConstraintKind | None = None) -> None: ...
    def learn_constraints(self) -> None: ...
    def to_json(self) -> _ConstraintJSON: ...
    def _check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    def check_violations(self, payload: pd.DataFrame, result_df: pd.DataFrame) -> _Violations: ...
    def from_json(self, json_obj: _ConstraintJSON) -> None: ...
    def get_violation_info(self, code: str, parameters: list[Any]) -> _Violations: ...
