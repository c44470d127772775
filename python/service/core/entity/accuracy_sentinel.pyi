import abc
import enum
from collections.abc import Callable, Iterable, Mapping
from typing import Any, ClassVar, Self, TypeAlias

import numpy as np
import pandas as pd
from numpy.typing import NDArray
from sklearn.model_selection import RandomizedSearchCV

# Called with a frame of feature rows; returns (probabilities rows x classes,
# predicted labels), in that order.
_ScoreFunction: TypeAlias = Callable[[pd.DataFrame], Iterable[NDArray[Any]]]
# Called with a DriftModelStage value; during the search also with the keywords
# progress_step, progress_total_count and start_time, where a true reply stops it.
_TrainingCallback: TypeAlias = Callable[..., object]

class AccuracySentinel:
    RANDOM_STATE: ClassVar[int]
    label_column: str
    feature_columns: list[str]
    categorical_columns: list[str]
    # Feature name -> its distinct training values, ascending; a value's code is its position.
    categorical_map: dict[str, NDArray[Any]]
    # [] until trained, then the distinct training labels, ascending.
    training_labels: NDArray[Any] | list[Any]
    predicted_labels: list[Any]
    ddm_features: list[str]
    # The fitted GradientBoostingClassifier, or None until training.
    dd_model: Any
    base_client_accuracy: float
    base_predicted_accuracy: float
    def __init__(self, label_column: str, feature_columns: list[str], categorical_columns: list[str] = ...) -> None: ...
    def _validate_score_probabilities(self, probabilities: NDArray[Any], expected_rows: int) -> NDArray[np.float64]: ...
    def _validate_score_predictions(self, predictions: NDArray[Any], expected_rows: int) -> NDArray[Any]: ...
    def _get_probability_dataframe(self, probabilities: NDArray[Any]) -> pd.DataFrame: ...
    def _get_predicted_labels(self, probabilities: NDArray[Any], predictions: NDArray[Any]) -> list[Any]: ...
    def _balance_data(self, train: pd.DataFrame, train_y: pd.Series) -> tuple[pd.DataFrame, pd.Series]: ...
    def _predict(self, input_df: pd.DataFrame, probability_column_name: str) -> pd.DataFrame: ...
    def _split_and_score(
        self, score: _ScoreFunction, input_df: pd.DataFrame, batch_size: int, progress_bar: bool
    ) -> tuple[NDArray[np.float64], NDArray[Any]]: ...
    def generate(
        self,
        score: _ScoreFunction,
        input_df: pd.DataFrame,
        optimise: bool = True,
        callback: _TrainingCallback | None = None,
        progress_bar: bool = True,
        batch_size: int = 5000,
    ) -> None: ...
    # `constraints` is the constraint-set document (StatRuleSet.to_json()).
    @staticmethod
    def create_model_tar(
        accuracy_sentinel: AccuracySentinel | None,
        constraints: Mapping[str, Any] | None = None,
        path_prefix: str = ".",
        file_name: str = "accuracy_sentinel.tar.gz",
    ) -> None: ...

class CustomRandomSearch(RandomizedSearchCV, metaclass=abc.ABCMeta):
    _required_parameters: ClassVar[list[str]]
    param_distributions: Mapping[str, Any] | list[Mapping[str, Any]]
    n_iter: int
    random_state: int | np.random.RandomState | None
    progress_bar: bool
    callback: _TrainingCallback | None
    model_stage: str | None
    # scikit-learn's parameters keep their former defaults; they are read as theirs.
    def __init__(
        self,
        estimator: Any,
        param_distributions: Mapping[str, Any] | list[Mapping[str, Any]],
        progress_bar: bool = True,
        callback: _TrainingCallback | None = None,
        n_iter: int = 10,
        scoring: Any = None,
        n_jobs: int | None = None,
        iid: bool | str = "deprecated",
        refit: Any = True,
        cv: Any = "warn",
        verbose: int = 0,
        pre_dispatch: int | str = "2*n_jobs",
        random_state: int | np.random.RandomState | None = None,
        error_score: Any = "raise-deprecating",
        return_train_score: bool = False,
        model_stage: str | None = None,
    ) -> None: ...
    def fit(self, X: Any, y: Any = None, **params: Any) -> Self: ...
    def _run_search(self, evaluate_candidates: Callable[[list[dict[str, Any]]], Any]) -> None: ...

class DriftModelStage(enum.Enum):
    READ_TRN_DATA = "READ_TRN_DATA"
    SCORE_SPLIT_TRN_DATA = "SCORE_SPLIT_TRN_DATA"
    SCORE_SPLIT_TEST_DATA = "SCORE_SPLIT_TEST_DATA"
    CREATE_DRIFT_MODEL = "CREATE_DRIFT_MODEL"
    CREATE_OPTIMIZED_DRIFT_MODEL = "CREATE_OPTIMIZED_DRIFT_MODEL"
    STORE_DRIFT_MODEL = "STORE_DRIFT_MODEL"
    DRIFT_MODEL_COMPLETE = "DRIFT_MODEL_COMPLETE"
    DRIFT_MODEL_TRAINING_FAILED = "DRIFT_MODEL_TRAINING_FAILED"

class DriftException(Exception): ...
