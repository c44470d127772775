"""The module as a unit: load-time seeding, the record's attributes and its
serialised form, the stage enumeration and the exception type."""
import enum
import inspect
import json
import pickle
import re
import subprocess
import sys

import pytest

from service.core.entity import accuracy_sentinel as acc
from service.core.entity.accuracy_sentinel import AccuracySentinel, DriftException, DriftModelStage

ATTRIBUTES = [
    "label_column",
    "feature_columns",
    "categorical_columns",
    "categorical_map",
    "training_labels",
    "predicted_labels",
    "ddm_features",
    "dd_model",
    "base_client_accuracy",
    "base_predicted_accuracy",
]


def run_python(code):
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return result.stdout.strip()


def test_module_defines_its_four_names_in_order():
    public = [name for name in vars(acc) if not name.startswith("_")]
    assert public == ["AccuracySentinel", "CustomRandomSearch", "DriftModelStage", "DriftException"]
    assert AccuracySentinel.RANDOM_STATE == 111 and type(AccuracySentinel.RANDOM_STATE) is int
    assert AccuracySentinel.__bases__ == (object,)


@pytest.fixture(scope="module")
def first_load():
    """What loading the module does, seen in one fresh interpreter: the draws of numpy's
    global generator after the first and after a second import, each compared with a
    draw after seeding 111, and the system's modules loaded then."""
    out = run_python(
        "import importlib, json, sys, numpy as np\n"
        "np.random.seed(5)\n"
        "import service.core.entity.accuracy_sentinel\n"
        "a = np.random.rand()\n"
        "importlib.import_module('service.core.entity.accuracy_sentinel')\n"
        "b = np.random.rand()\n"
        "np.random.seed(111)\n"
        "seeded = [a == np.random.rand(), b == np.random.rand()]\n"
        "loaded = sorted(m for m in sys.modules if m.startswith(('service.', 'morvel_utils')))\n"
        "print(json.dumps({'seeded': seeded, 'loaded': loaded}))\n"
    )
    return json.loads(out)


def test_loading_seeds_numpy_once(first_load):
    assert first_load["seeded"] == [True, True]


def test_loading_imports_no_other_deliverable(first_load):
    assert first_load["loaded"] == ["service.core", "service.core.entity", "service.core.entity.accuracy_sentinel"]


def test_fresh_record_attributes():
    features = ["a", "b"]
    record = AccuracySentinel("y", features)
    assert list(vars(record)) == ATTRIBUTES
    assert record.label_column == "y"
    assert record.feature_columns is features
    assert record.categorical_map == {} and record.training_labels == [] and record.predicted_labels == []
    assert record.ddm_features == [] and record.dd_model is None
    assert type(record.base_client_accuracy) is int and record.base_client_accuracy == 0
    assert type(record.base_predicted_accuracy) is int and record.base_predicted_accuracy == 0
    other = AccuracySentinel("y", features)
    assert record.categorical_map is not other.categorical_map


def test_default_categorical_list_is_shared_and_caller_lists_are_held():
    first, second = AccuracySentinel("y", []), AccuracySentinel(label_column="y", feature_columns=[])
    assert first.categorical_columns is second.categorical_columns == []
    mine = ["island"]
    record = AccuracySentinel("y", ["island"], mine)
    mine.append("sex")
    assert record.categorical_columns == ["island", "sex"]
    assert AccuracySentinel("y", [], categorical_columns=None).categorical_columns is None


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("y",), {}), (("y", [], [], 1), {}), (("y", []), {"colour": 1})],
)
def test_constructor_argument_errors(args, kwargs):
    with pytest.raises(TypeError, match=re.escape("init(): incompatible function arguments")):
        AccuracySentinel(*args, **kwargs)


def test_constructor_signature():
    sig = inspect.signature(AccuracySentinel)
    assert list(sig.parameters) == ["label_column", "feature_columns", "categorical_columns"]
    assert sig.parameters["categorical_columns"].default == []


def test_fresh_record_pickles_by_module_path_with_ten_attributes():
    record = AccuracySentinel("y", ["a"], None)
    data = pickle.dumps(record)
    assert b"service.core.entity.accuracy_sentinel" in data and b"AccuracySentinel" in data
    loaded = pickle.loads(data)
    assert type(loaded) is AccuracySentinel
    assert vars(loaded) == vars(record)


def test_stage_enumeration():
    assert issubclass(DriftModelStage, enum.Enum)
    assert [m.name for m in DriftModelStage] == [
        "READ_TRN_DATA",
        "SCORE_SPLIT_TRN_DATA",
        "SCORE_SPLIT_TEST_DATA",
        "CREATE_DRIFT_MODEL",
        "CREATE_OPTIMIZED_DRIFT_MODEL",
        "STORE_DRIFT_MODEL",
        "DRIFT_MODEL_COMPLETE",
        "DRIFT_MODEL_TRAINING_FAILED",
    ]
    assert all(m.value == m.name and type(m.value) is str for m in DriftModelStage)
    assert pickle.loads(pickle.dumps(DriftModelStage.CREATE_DRIFT_MODEL)) is DriftModelStage.CREATE_DRIFT_MODEL


def test_drift_exception():
    assert DriftException.__bases__ == (Exception,)
    assert DriftException.__module__ == "service.core.entity.accuracy_sentinel"
    err = pickle.loads(pickle.dumps(DriftException("no model")))
    assert type(err) is DriftException and str(err) == "no model"
