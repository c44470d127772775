from collections.abc import Mapping
from typing import Any

import pandas as pd
from typing_extensions import deprecated

from service.core.constraints.entity import StatRuleSet
from service.core.constraints.manager import StatRuleMgr as StatRuleMgr
from service.core.entity.accuracy_sentinel import AccuracySentinel as AccuracySentinel
from service.core.entity.accuracy_sentinel import _ScoreFunction, _TrainingCallback

class Workbench:
    _enable_model_drift: bool
    _enable_data_drift: bool
    training_data_frame: pd.DataFrame
    label_column: str
    feature_columns: list[str]
    categorical_columns: list[str]
    accuracy_sentinel: AccuracySentinel | None
    constraints: StatRuleSet | None
    # drift_detection_input: {"problem_type", "label_column", "feature_columns", "categorical_columns"}.
    def __init__(self, training_dataframe: pd.DataFrame, drift_detection_input: Mapping[str, Any]) -> None: ...
    def _validate_drift_input(self, training_data_frame: pd.DataFrame, drift_detection_input: Mapping[str, Any]) -> None: ...
    def generate_accuracy_sentinel(
        self,
        score: _ScoreFunction,
        optimise: bool = True,
        callback: _TrainingCallback | None = None,
        progress_bar: bool = True,
        batch_size: int = 5000,
    ) -> None: ...
    def learn_constraints(self, progress_bar: bool = True) -> None: ...
    def create_archive(self, path_prefix: str = ".", file_name: str = "accuracy_sentinel.tar.gz") -> None: ...
    # Takes the StatRuleSet itself, not its document.
    @staticmethod
    @deprecated("Call to deprecated method. This method will be removed in the next release.")
    def create_model_tar(
        accuracy_sentinel: AccuracySentinel | None,
        constraints: StatRuleSet | None = None,
        path_prefix: str = ".",
        file_name: str = "accuracy_sentinel.tar.gz",
    ) -> None: ...
