from typing import Any

import pandas as pd

from service.core.constraints.entity import StatRuleSet
from service.core.constraints.learner import _LearningCallback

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
    # payload: {"fields": [...], "values": [[...], ...]}, a "scoring_id" among the fields.
    # Returns the violations by constraint id and the flagged rows of the results frame.
    @staticmethod
    def check_violations(
        constraints_set: StatRuleSet, payload: dict[str, Any]
    ) -> tuple[dict[str, dict[str, Any]], pd.DataFrame]: ...
