from collections.abc import Iterable, Mapping, Sequence
from typing import Any, TypeAlias

import pandas as pd

# A bin [lo, hi], both bounds inclusive.
_Bin: TypeAlias = list[int | float]
# Value, or bin key "lo-hi" of a numeric attribute -> share of the rows, largest first.
_ShareMap: TypeAlias = dict[Any, float]
# Attribute name -> its share map.
_AttributeShares: TypeAlias = dict[str, _ShareMap]

class GroupMapper:
    @classmethod
    def get_numerical_bins(
        cls, dataset: pd.DataFrame, co_related_attributes: Iterable[str], bins_count: int = 10
    ) -> dict[str, list[_Bin]]: ...
    @classmethod
    def get_bins_mapping(
        cls, dataset: pd.DataFrame, attribute: str, bins: Sequence[Sequence[float]] | None = None, bins_count: int = 10
    ) -> dict[str, float]: ...
    @classmethod
    def get_mapping_for_co_related_attributes(
        cls,
        dataset: pd.DataFrame,
        co_related_attributes: Iterable[str],
        numerical_bins_map: Mapping[str, Sequence[Sequence[float]]] | None = None,
    ) -> _AttributeShares: ...
    # (majority map, minority map): group value -> attribute shares of its rows.
    @classmethod
    def get_indirect_majority_minority_for_categorical_attr(
        cls,
        dataset: pd.DataFrame,
        protected_attribute: str,
        co_related_attributes: list[str],
        majority: Iterable[Any],
        minority: Iterable[Any],
    ) -> tuple[dict[Any, _AttributeShares], dict[Any, _AttributeShares]]: ...
    # (majority map, minority map): range key "lo-hi" -> attribute shares of the rows in [lo, hi].
    @classmethod
    def get_indirect_majority_minority_for_numerical_attr(
        cls,
        dataset: pd.DataFrame,
        protected_attribute: str,
        co_related_attributes: list[str],
        majority: Iterable[Sequence[float]],
        minority: Iterable[Sequence[float]],
    ) -> tuple[dict[str, _AttributeShares], dict[str, _AttributeShares]]: ...
