"""The model archive: members, their exact contents, and failures that never
leave a broken archive behind."""
import ctypes
import io
import json
import math
import os
import pickle
import re
import stat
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
    assert isinstance(info.value.__cause__, FileNotFoundError)
    assert info.value.__context__ is info.value.__cause__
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


def deeply_nested():
    value = []
    for _ in range(100_000):
        value = [value]
    return value


class RefusesToPickle:
    def __reduce__(self):
        raise ValueError("not today")


class Interrupts:
    def __reduce__(self):
        raise KeyboardInterrupt


@pytest.mark.parametrize(
    "sentinel, document, error, message, cause",
    [
        (with_model(MODULE_LAMBDA), DOCUMENT, Exception, FAILED, (pickle.PicklingError, TypeError, AttributeError)),
        (with_model(local_function()), DOCUMENT, Exception, FAILED, (pickle.PicklingError, TypeError, AttributeError)),
        (with_model(threading.Lock()), DOCUMENT, Exception, FAILED, (pickle.PicklingError, TypeError, AttributeError)),
        (with_model(deeply_nested()), DOCUMENT, Exception, FAILED, RecursionError),
        (with_model(RefusesToPickle()), DOCUMENT, Exception, FAILED, ValueError),
        (with_model(ctypes.pointer(ctypes.c_int(1))), DOCUMENT, Exception, FAILED, ValueError),
        (with_model(Interrupts()), DOCUMENT, KeyboardInterrupt, None, None),
        (with_model(None), {"bad": {1, 2}}, TypeError, "Object of type set is not JSON serializable", None),
    ],
    ids=["module-lambda", "local-function", "lock", "deep-nesting", "reduce-raises", "ctypes", "interrupt", "json"],
)
def test_failed_write_keeps_the_good_archive(tmp_path, model, sentinel, document, error, message, cause):
    target = tmp_path / "a.tar.gz"
    AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(target))
    good = target.read_bytes()
    with pytest.raises(error, match=None if message is None else re.escape(message)) as info:
        AccuracySentinel.create_model_tar(sentinel(model), document, str(tmp_path), str(target))
    assert info.type is error
    if cause is not None:
        # raised from the serialiser's own error
        assert isinstance(info.value.__cause__, cause)
        assert info.value.__context__ is info.value.__cause__
    assert target.read_bytes() == good
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("length", [234, 245, 255])
def test_longest_file_names(tmp_path, model, length):
    target = tmp_path / ("a" * (length - len(".tar.gz")) + ".tar.gz")
    assert len(target.name.encode()) == length
    AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(target))
    assert [name for name, *_ in members(target)] == ["accuracy_sentinel.pkl", "data_drift_constraints.json"]
    AccuracySentinel.create_model_tar(None, DOCUMENT, str(tmp_path), str(target))
    assert [name for name, *_ in members(target)] == ["data_drift_constraints.json"]
    assert leftovers(tmp_path) == []


@pytest.fixture
def umask():
    def set_umask(mask):
        os.umask(mask)

    old = os.umask(0o022)
    yield set_umask
    os.umask(old)


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o604, 0o664])
def test_rewritten_archive_keeps_its_mode(tmp_path, model, umask, mode):
    target = tmp_path / "a.tar.gz"
    AccuracySentinel.create_model_tar(None, DOCUMENT, str(tmp_path), str(target))
    target.chmod(mode)
    AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(target))
    assert stat.S_IMODE(target.stat().st_mode) == mode
    assert [name for name, *_ in members(target)] == ["accuracy_sentinel.pkl", "data_drift_constraints.json"]


@pytest.mark.parametrize("mask", [0o022, 0o027, 0o077, 0o002])
def test_new_archive_gets_the_mode_open_gives(tmp_path, model, umask, mask):
    umask(mask)
    with open(tmp_path / "plain", "wb"):
        pass
    target = tmp_path / "a.tar.gz"
    AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(target))
    assert stat.S_IMODE(target.stat().st_mode) == stat.S_IMODE((tmp_path / "plain").stat().st_mode) == 0o666 & ~mask


@pytest.mark.parametrize("where", ["same-directory", "other-directory", "relative"])
def test_symlink_target_writes_the_file_it_points_to(tmp_path, model, where):
    real_dir = tmp_path / ("real" if where == "other-directory" else "")
    real_dir.mkdir(exist_ok=True)
    real = real_dir / "model.tar.gz"
    real.write_bytes(b"old")
    real.chmod(0o600)
    link = tmp_path / "link.tar.gz"
    link.symlink_to(real.relative_to(tmp_path) if where == "relative" else real)
    AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(link))
    assert link.is_symlink() and link.resolve() == real.resolve()
    assert [name for name, *_ in members(real)] == ["accuracy_sentinel.pkl", "data_drift_constraints.json"]
    assert stat.S_IMODE(real.stat().st_mode) == 0o600
    assert leftovers(tmp_path) == [] and leftovers(real_dir) == []


def test_dangling_symlink_creates_the_file_it_points_to(tmp_path, model):
    link = tmp_path / "link.tar.gz"
    link.symlink_to(tmp_path / "new.tar.gz")
    AccuracySentinel.create_model_tar(model, None, str(tmp_path), str(link))
    assert link.is_symlink()
    assert [name for name, *_ in members(tmp_path / "new.tar.gz")] == ["accuracy_sentinel.pkl"]


def test_symlink_loop_fails_and_stays(tmp_path, model):
    a, b = tmp_path / "a.tar.gz", tmp_path / "b.tar.gz"
    a.symlink_to(b)
    b.symlink_to(a)
    with pytest.raises(Exception, match=re.escape(FAILED)) as info:
        AccuracySentinel.create_model_tar(model, DOCUMENT, str(tmp_path), str(a))
    assert isinstance(info.value.__cause__, OSError)
    assert a.is_symlink() and b.is_symlink() and leftovers(tmp_path) == []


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
