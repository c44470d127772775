import re

import pandas as pd
import pytest

from morvel_utils.drift.workbench import Workbench

UNSUPPORTED = ("Drift detection is not supported for {}. Supported types for model drift are: "
               "['binary', 'multiclass']. Supported types for data drift are: "
               "['binary', 'multiclass', 'regression']")
FEATURES = "'feature_columns should be a non empty list"
CAT_LIST = "'categorical_columns' should be a list of values"


@pytest.fixture
def frame():
    return pd.DataFrame({"a": [1, 2], "b": ["x", "y"], "c": [0.5, 1.5], "label": [0, 1]})


def config(**kw):
    base = {"problem_type": "binary", "label_column": "label", "feature_columns": ["a", "b", "c"],
            "categorical_columns": ["b"]}
    base.update(kw)
    return {k: v for k, v in base.items() if v is not ...}


@pytest.mark.parametrize(
    "cfg, message",
    [
        (config(problem_type="clustering"), UNSUPPORTED.format("clustering")),
        (config(problem_type="Binary"), UNSUPPORTED.format("Binary")),
        (config(problem_type=...), UNSUPPORTED.format("None")),
        # the problem type is reported before a missing label
        (config(problem_type=..., label_column="nope"), UNSUPPORTED.format("None")),
        (config(label_column=...), "'label_column':None missing in training data"),
        (config(label_column="nope"), "'label_column':nope missing in training data"),
        (config(feature_columns=("a", "b")), FEATURES),
        (config(feature_columns=[]), FEATURES),
        (config(feature_columns=...), FEATURES),
        (config(feature_columns=["a", "zz", "zz"]), "Feature columns missing in training data.Details:['zz']"),
        # missing features are reported before a bad categorical list
        (config(feature_columns=["zz"], categorical_columns=("b",)),
         "Feature columns missing in training data.Details:['zz']"),
        (config(categorical_columns=("b",)), CAT_LIST),
        (config(categorical_columns="b"), CAT_LIST),
        (config(feature_columns=["a", "c"], categorical_columns=["b"]),
         "'categorical_columns' should be subset of feature columns.Details:['b']"),
    ],
)
def test_invalid_configuration(frame, cfg, message):
    with pytest.raises(Exception, match=re.escape(message)) as info:
        Workbench(frame, cfg)
    assert type(info.value) is Exception
    assert info.value.args == (message,)


def test_missing_features_listed_once_each(frame):
    with pytest.raises(Exception, match=re.escape('Feature columns missing in training data.Details:')) as info:
        Workbench(frame, config(feature_columns=["x", "y", "x", "a"]))
    listed = re.search(r"Details:(.*)$", str(info.value)).group(1)
    assert sorted(eval(listed)) == ["x", "y"]


@pytest.mark.parametrize(
    "problem_type, model, data", [("binary", True, True), ("multiclass", True, True), ("regression", False, True)]
)
def test_drift_kinds_by_problem_type(frame, problem_type, model, data):
    wb = Workbench(frame, config(problem_type=problem_type))
    assert (wb._enable_model_drift, wb._enable_data_drift) == (model, data)


def test_attributes_share_the_callers_objects(frame):
    cfg = config(feature_columns=["a", "label", "a"], categorical_columns=None)
    wb = Workbench(training_dataframe=frame, drift_detection_input=cfg)
    assert wb.training_data_frame is frame
    assert wb.feature_columns is cfg["feature_columns"]
    assert wb.label_column == "label"
    assert wb.categorical_columns == [] and wb.accuracy_sentinel is None and wb.constraints is None


@pytest.mark.parametrize("categoricals", [..., None, []])
def test_categoricals_default_to_empty_list(frame, categoricals):
    assert Workbench(frame, config(categorical_columns=categoricals)).categorical_columns == []


def test_categorical_list_is_kept(frame):
    cfg = config()
    assert Workbench(frame, cfg).categorical_columns is cfg["categorical_columns"]
