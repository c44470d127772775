from collections.abc import Callable
from typing import Any, TypeAlias

import pandas as pd

from service.core.constraints.column import DataColumn
from service.core.constraints.entity import StatRuleSet
from service.core.constraints.stat_rule import StatRule

# Called as callback(name: ConstraintName, start_time: float) after each learned
# constraint and as callback(post_nr_metric=True) at the end of each phase.
_LearningCallback: TypeAlias = Callable[..., object]

class StatRuleLearner:
    # Each field reads as a missing attribute (AttributeError) while it is not set.
    training_data: pd.DataFrame
    feature_columns: list[str]
    categorical_columns: list[str] | None
    progress_bar: bool
    callback: _LearningCallback | None
    constraint_set: StatRuleSet
    def __init__(
        self,
        training_data: pd.DataFrame,
        feature_columns: list[str],
        categorical_columns: list[str] | None,
        progress_bar: bool,
        callback: _LearningCallback | None = None,
    ) -> None: ...
    def learn_constraints(self, enable_two_col_learner: bool) -> StatRuleSet: ...

class ColStatsComputer(StatRuleLearner):
    def __init__(
        self,
        ctrset: StatRuleSet,
        training_data: pd.DataFrame,
        feature_columns: list[str],
        categorical_columns: list[str] | None,
        progress_bar: bool,
    ) -> None: ...
    def compute_stats(self) -> None: ...

class SingleColCtrLearner(StatRuleLearner):
    def __init__(
        self,
        ctrset: StatRuleSet,
        training_data: pd.DataFrame,
        feature_columns: list[str],
        categorical_columns: list[str] | None,
        progress_bar: bool,
        callback: _LearningCallback | None = None,
    ) -> None: ...
    # The phases run into their set and return nothing.
    def learn_constraints(self) -> None: ...  # type: ignore[override]
    def _learn_constraints_helper(self, column: DataColumn, constraint: StatRule, tqdm_bar: Any) -> None: ...

class TwoColCtrLearner(StatRuleLearner):
    def __init__(
        self,
        ctrset: StatRuleSet,
        training_data: pd.DataFrame,
        feature_columns: list[str],
        categorical_columns: list[str] | None,
        progress_bar: bool,
        callback: _LearningCallback | None = None,
    ) -> None: ...
    def learn_constraints(self) -> None: ...  # type: ignore[override]
    def _learn_constraints_helper(self, src_col: str, tgt_col: str, constraint: StatRule, tqdm_bar: Any) -> None: ...
