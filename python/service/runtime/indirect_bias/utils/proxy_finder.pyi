from typing import Literal

import pandas as pd

class ProxyFinder:
    # Correlated-attributes map: at most five column names -> weight, largest first.
    @classmethod
    def find_co_related_attributes(cls, dataset: pd.DataFrame, protected_attribute: str, target: str) -> dict[str, float]: ...
    # (model table, header list without `target`, names of the text columns).
    @classmethod
    def pre_processing_df(
        cls, dataset: pd.DataFrame, protected_attribute: str, target: str
    ) -> tuple[pd.DataFrame, list[str], list[str]]: ...
    # Removes `protected_attribute` from `headers` in place once the model is good enough.
    @classmethod
    def co_related_attributes_identifier(
        cls, final_dataset: pd.DataFrame, headers: list[str], obj_df_headers: list[str], protected_attribute: str, target: str
    ) -> dict[str, float]: ...
    @classmethod
    def category_finder(cls, protected_attribute: str, obj_df_headers: list[str]) -> Literal["categorical", "continuous"]: ...
    # (absolute coefficients per feature column, accuracy or normalised RMSE); None for another `pa_type`.
    @classmethod
    def find_correlation_coefficient(
        cls, dataset: pd.DataFrame, protected_attribute: str, target: str, pa_type: str
    ) -> tuple[list[float], float] | None: ...
