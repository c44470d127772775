from collections.abc import Sequence
from typing import Any, TypedDict

import pandas as pd

from service.core.constraints.entity import StatRuleSet
from service.core.constraints.learner import _LearningCallback
from service.core.constraints.stat_rule import _Violations

# A scoring payload: one row of values per record, in the order of "fields",
# which name a "scoring_id" among the features.
class _Payload(TypedDict):
    fields: Sequence[Any]
    values: Sequence[Sequence[Any]]

class StatRuleMgr:
    def __init__(self) -> None: ...
    @staticmethod
    def learn_constraints(
        training_data: pd.DataFrame,
        feature_columns: list[str],
        categorical_columns: list[str] | None,
        progress_bar: bool = False,
        callback: _LearningCallback | None = None,
        enable_two_col_learner: bool = True,
    ) -> StatRuleSet: ...
    # Returns the violations by constraint id and the flagged rows of the results frame.
    # The payload must be exactly a dict: other mappings are refused with TypeError.
    @staticmethod
    def check_violations(constraints_set: StatRuleSet, payload: _Payload) -> tuple[_Violations, pd.DataFrame]: ...
