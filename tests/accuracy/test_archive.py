"""The model archive: members, their exact contents, and failures that never
leave a broken archive behind."""
import io
import json
import math
import os
import pickle
import re
import tarfile
import threading

import pytest

from service.core.entity.accuracy_sentinel import AccuracySentinel

FAILED = "There was a problem creating tar file for accuracy sentinel."

DOCUMENT = {
    "version": "0.03",
    "columns": [{"name": "café", "count": 3, "mean": math.nan, "max": math.inf, "min": -math.inf}],
    "constraints": [],
    "extra": {},
    "z_first": {"b": 1, "a": [True, None, 2.5]},
}

EXPECTED_JSON = """{
    "version": "0.03",
    "columns": [
        {
            "name": "caf\\u00e9",
            "count": 3,
            "mean": NaN,
            "max": Infinity,
            "min": -Infinity
        }
    ],
    "constraints": [],
    "extra": {},
    "z_first": {
        "b": 1,
        "a": [
            true,
            null,
            2.5
        ]
    }
}"""


def members(path):
    with tarfile.open(path, "r:gz") as tar:
        return [(m.name, m.size, m.isfile(), tar.extractfile(m).read()) for m in tar.getmembers()]


def leftovers(directory):
    return sorted(name for name in os.listdir(directory) if name.endswith(".tmp"))


@pytest.fixture
def model():
    record = AccuracySentinel("sex", ["island", "body_mass_g"], ["island"])
    record.predicted_labels = ["female", "male"]
    return record


def test_model_and_document(tmp_path, model):
    target = tmp_path / "out.tar.gz"
    assert AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(target)) is None
    found = members(target)
    assert [(name, size, isfile) for name, size, isfile, _ in found] == [
        ("accuracy_sentinel.pkl", len(found[0][3]), True),
        ("data_drift_constraints.json", len(EXPECTED_JSON), True),
    ]
    assert found[0][3] == pickle.dumps(model)
    assert vars(pickle.loads(found[0][3])) == vars(model)
    assert found[1][3].decode("ascii") == EXPECTED_JSON
    assert max(found[1][3]) < 128
    assert list(json.loads(found[1][3])) == list(DOCUMENT)
    # the gzip header names the archive itself (as tarfile.open(target, "w:gz") does), never the temporary file
    data = target.read_bytes()
    assert data[3] & 0x08 and data[10 : data.index(b"\0", 10)] == b"out.tar"


@pytest.mark.parametrize(
    "sentinel, document, names",
    [
        (None, DOCUMENT, ["data_drift_constraints.json"]),
        ("model", None, ["accuracy_sentinel.pkl"]),
        ("model", {}, ["accuracy_sentinel.pkl"]),
        (None, None, []),
    ],
)
def test_absent_members_are_left_out(tmp_path, model, sentinel, document, names):
    target = tmp_path / "a.tar.gz"
    AccuracySentinel.create_model_tar(model if sentinel else None, document, path_prefix=str(tmp_path / "p"), file_name=str(target))
    assert [name for name, *_ in members(target)] == names
    assert (tmp_path / "p").is_dir()


def test_defaults_write_into_the_working_directory(tmp_path, monkeypatch, model):
    monkeypatch.chdir(tmp_path)
    AccuracySentinel.create_model_tar(model, path_prefix="models/new")
    assert (tmp_path / "models" / "new").is_dir()
    assert [name for name, *_ in members(tmp_path / "accuracy_sentinel.tar.gz")] == ["accuracy_sentinel.pkl"]
    assert not (tmp_path / "models" / "new" / "accuracy_sentinel.tar.gz").exists()
    AccuracySentinel.create_model_tar(None, DOCUMENT)
    assert [name for name, *_ in members(tmp_path / "accuracy_sentinel.tar.gz")] == ["data_drift_constraints.json"]
    assert leftovers(tmp_path) == []


def test_existing_archive_is_replaced(tmp_path, model):
    target = tmp_path / "a.tar.gz"
    target.write_bytes(b"old")
    AccuracySentinel.create_model_tar(model, None, str(tmp_path), str(target))
    assert [name for name, *_ in members(target)] == ["accuracy_sentinel.pkl"]


def test_missing_directory_in_file_name(tmp_path, model):
    with pytest.raises(Exception, match=re.escape(FAILED)) as info:
        AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path / "made"), str(tmp_path / "nowhere" / "a.tar.gz"))
    assert info.type is Exception
    assert isinstance(info.value.__context__, FileNotFoundError)
    assert info.value.__cause__ is None
    assert (tmp_path / "made").is_dir()


def test_prefix_that_is_a_file(tmp_path, model):
    blocker = tmp_path / "blocker"
    blocker.write_text("x")
    target = tmp_path / "a.tar.gz"
    with pytest.raises(Exception, match=re.escape(FAILED)) as info:
        AccuracySentinel.create_model_tar(model, DOCUMENT, str(blocker), str(target))
    assert isinstance(info.value.__context__, OSError)
    assert not target.exists()


def test_file_name_that_is_a_directory(tmp_path, model):
    (tmp_path / "adir").mkdir()
    with pytest.raises(Exception, match=re.escape(FAILED)):
        AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(tmp_path / "adir"))
    assert leftovers(tmp_path) == [] and (tmp_path / "adir").is_dir()


MODULE_LAMBDA = lambda rows: rows  # noqa: E731  (found by name "<lambda>": cannot be pickled)


def local_function():
    def rows_back(rows):
        return rows

    return rows_back


def with_model(value):
    def change(record):
        record.dd_model = value
        return record

    return change


@pytest.mark.parametrize(
    "sentinel, document, error, message",
    [
        (with_model(MODULE_LAMBDA), DOCUMENT, Exception, FAILED),
        (with_model(local_function()), DOCUMENT, Exception, FAILED),
        (with_model(threading.Lock()), DOCUMENT, Exception, FAILED),
        (with_model(None), {"bad": {1, 2}}, TypeError, "Object of type set is not JSON serializable"),
    ],
    ids=["module-lambda", "local-function", "lock", "json"],
)
def test_failed_write_keeps_the_good_archive(tmp_path, model, sentinel, document, error, message):
    target = tmp_path / "a.tar.gz"
    AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(target))
    good = target.read_bytes()
    with pytest.raises(error, match=re.escape(message)) as info:
        AccuracySentinel.create_model_tar(sentinel(model), document, str(tmp_path), str(target))
    assert info.type is error
    if error is Exception:
        assert isinstance(info.value.__context__, (pickle.PicklingError, TypeError, AttributeError))
    assert target.read_bytes() == good
    assert leftovers(tmp_path) == []


def test_signature():
    import inspect

    params = inspect.signature(AccuracySentinel.create_model_tar).parameters
    assert {name: p.default for name, p in params.items()} == {
        "accuracy_sentinel": inspect.Parameter.empty,
        "constraints": None,
        "path_prefix": ".",
        "file_name": "accuracy_sentinel.tar.gz",
    }


def test_archive_opens_with_a_standard_reader(tmp_path, model):
    target = tmp_path / "a.tar.gz"
    AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(target))
    with tarfile.open(fileobj=io.BytesIO(target.read_bytes()), mode="r:*") as tar:
        assert tar.getnames() == ["accuracy_sentinel.pkl", "data_drift_constraints.json"]
        assert json.load(tar.extractfile("data_drift_constraints.json"))["version"] == "0.03"
