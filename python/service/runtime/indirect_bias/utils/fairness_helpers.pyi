from collections.abc import Iterable, Mapping, MutableMapping, Sequence
from typing import Any

import pandas as pd

class FairnessHelpers:
    # `fairness_config` is the parameters map; names of the meta-field features.
    @classmethod
    def get_protected_attributes(cls, fairness_config: Mapping[str, Any], subscription: Mapping[str, Any]) -> list[str]: ...
    # The first entry whose "feature" is `attribute` (the entry itself), or None.
    @classmethod
    def get_feature_details(cls, attribute: str, features: Iterable[dict[str, Any]]) -> dict[str, Any] | None: ...
    # An empty or missing new list removes "protected_attributes" from `existing_config`.
    @classmethod
    def is_protected_attr_config_modified(
        cls, existing_config: MutableMapping[str, Any], new_config: Mapping[str, Any], protected_attributes: list[str] | None
    ) -> bool: ...
    @classmethod
    def get_formatted_range(cls, range: Sequence[float]) -> str: ...
    @classmethod
    def is_protected_attribute(cls, fairness_configuration: Mapping[str, Any], fairness_attribute: str) -> bool: ...
    @classmethod
    def co_related_attributes_exist(cls, fairness_configuration: Mapping[str, Any], fairness_attribute: str) -> bool: ...
    @classmethod
    def skip_perturbation(cls, fairness_configuration: Mapping[str, Any], fairness_attribute: str) -> bool: ...
    # A record {"correlated_feature_value", "count", "label", "total_rows_percent", "is_favourable"}, or None.
    @classmethod
    def get_attr_value_disribution(
        cls,
        df: pd.DataFrame,
        attr_value: Any,
        label: Any,
        label_column: str,
        is_favourable: bool,
        total_rows_percent: float,
    ) -> dict[str, Any] | None: ...
    # Correlated attribute name -> its distribution records within the group `maj_min`.
    @classmethod
    def compute_correlated_attr_distribution(
        cls,
        data: pd.DataFrame,
        fairness_configuration: Mapping[str, Any],
        inputs: Mapping[str, Any],
        fairness_attribute: str,
        maj_min: Any,
        is_majority: bool = False,
    ) -> dict[str, list[dict[str, Any]]]: ...
    @classmethod
    def get_numerical_range(cls, range_str: object) -> list[int | float]: ...
    @classmethod
    def get_numeric_value(cls, value: float | str) -> int | float: ...
