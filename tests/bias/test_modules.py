import inspect
import re
import subprocess
import sys

import pytest

PACKAGE = "service.runtime.indirect_bias.utils"
DELIVERABLES = ["proxy_finder", "group_mapper", "fairness_helpers", "proxy_thresholds"]


@pytest.mark.parametrize("module, loads", [
    ("proxy_finder", {"proxy_thresholds"}),
    ("group_mapper", {"fairness_helpers", "proxy_thresholds"}),
    ("fairness_helpers", set()),
    ("proxy_thresholds", set()),
])
def test_load_time_imports(module, loads):
    code = (f"import sys, {PACKAGE}.{module}; "
            f"print(sorted(m for m in {DELIVERABLES!r} if '{PACKAGE}.' + m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert set(eval(out)) == loads | {module}


@pytest.mark.parametrize("cls_fixture, methods", [
    ("finder", ["find_co_related_attributes", "pre_processing_df", "co_related_attributes_identifier",
                "category_finder", "find_correlation_coefficient"]),
    ("mapper", ["get_numerical_bins", "get_bins_mapping", "get_mapping_for_co_related_attributes",
                "get_indirect_majority_minority_for_categorical_attr",
                "get_indirect_majority_minority_for_numerical_attr"]),
    ("helpers", ["get_protected_attributes", "get_feature_details", "is_protected_attr_config_modified",
                 "get_formatted_range", "is_protected_attribute", "co_related_attributes_exist", "skip_perturbation",
                 "compute_correlated_attr_distribution", "get_attr_value_disribution", "get_numerical_range",
                 "get_numeric_value"]),
])
def test_plain_classes_of_class_methods(request, cls_fixture, methods):
    cls = request.getfixturevalue(cls_fixture)
    assert cls.__bases__ == (object,)
    assert cls.__module__.startswith(PACKAGE)
    own = [name for name, value in vars(cls).items() if isinstance(value, classmethod)]
    assert sorted(own) == sorted(methods)
    assert all(inspect.ismethod(getattr(cls, name)) and getattr(cls, name).__self__ is cls for name in methods)


def test_keyword_arguments_and_defaults(helpers, mapper):
    assert helpers.get_numeric_value(value="3") == 3
    assert helpers.get_formatted_range(range=[1, 2]) == "1-2"
    with pytest.raises(TypeError, match=re.escape('get_numeric_value(): incompatible function arguments')):
        helpers.get_numeric_value("1", "2")
    import pandas as pd
    frame = pd.DataFrame({"n": [1, 2, 3]})
    assert mapper.get_bins_mapping(dataset=frame, attribute="n", bins=[[1, 3]]) == {"1-3": 1.0}
