"""CustomRandomSearch: a RandomizedSearchCV that evaluates its candidates one
at a time, reports each to the callback and stops on a true reply."""
import copy
import inspect
import pickle
import threading
import time

import pytest
from sklearn.base import clone
from sklearn.model_selection import ParameterSampler, RandomizedSearchCV
from sklearn.tree import DecisionTreeClassifier

from service.core.entity.accuracy_sentinel import CustomRandomSearch

DEFAULTS = {
    "progress_bar": True,
    "callback": None,
    "n_iter": 10,
    "scoring": None,
    "n_jobs": None,
    "iid": "deprecated",
    "refit": True,
    "cv": "warn",
    "verbose": 0,
    "pre_dispatch": "2*n_jobs",
    "random_state": None,
    "error_score": "raise-deprecating",
    "return_train_score": False,
    "model_stage": None,
}
GRID = {"max_depth": [1, 2, 3, 4], "min_samples_leaf": [1, 5]}


@pytest.fixture(scope="module")
def xy(penguins):
    x = penguins[["bill_length_mm", "bill_depth_mm", "flipper_length_mm", "body_mass_g"]]
    return x, (penguins["sex"] == "male").astype("int64")


class Callback:
    def __init__(self, stop_at=None, reply=None):
        self.calls, self.stop_at, self.reply = [], stop_at, reply

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs, time.time() * 1000))
        return len(self.calls) == self.stop_at if self.stop_at else self.reply


def search(**kwargs):
    kwargs.setdefault("progress_bar", False)
    kwargs.setdefault("random_state", 3)
    return CustomRandomSearch(DecisionTreeClassifier(random_state=0), GRID, **kwargs)


def test_is_a_randomized_search_with_the_documented_signature():
    assert issubclass(CustomRandomSearch, RandomizedSearchCV)
    assert CustomRandomSearch._required_parameters == ["estimator", "param_distributions"]
    params = inspect.signature(CustomRandomSearch).parameters
    assert list(params) == ["estimator", "param_distributions", *DEFAULTS]
    assert {name: p.default for name, p in params.items() if name in DEFAULTS} == DEFAULTS
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in params.values())


def test_get_params_and_clone_keep_every_parameter():
    estimator = DecisionTreeClassifier()
    searcher = CustomRandomSearch(estimator, GRID)
    params = searcher.get_params(deep=False)
    assert params == {"estimator": estimator, "param_distributions": GRID, **DEFAULTS}
    assert searcher.get_params()["estimator__max_depth"] is None

    callback = Callback()
    custom = CustomRandomSearch(estimator, GRID, False, callback, 3, "f1", 1, False, False, 4, 2, "n_jobs", 7, 0.0, True, "STAGE")
    twin = clone(custom)  # clone itself checks that every parameter is stored as given
    assert type(twin) is CustomRandomSearch and twin is not custom
    expected = custom.get_params(deep=False)
    got = twin.get_params(deep=False)
    assert list(got) == list(expected)
    for name in expected:
        if name not in ("estimator", "callback"):
            assert got[name] == expected[name], name
    assert type(twin.callback) is Callback and twin.model_stage == "STAGE" and twin.iid is False
    assert "callback=" in repr(custom) and "CustomRandomSearch(" in repr(custom)


def test_callback_sees_every_candidate_in_sampler_order(xy):
    callback = Callback()
    searcher = search(callback=callback, n_iter=3, model_stage="CREATE_OPTIMIZED_DRIFT_MODEL").fit(*xy)
    expected = list(ParameterSampler(GRID, 3, random_state=3))
    assert searcher.cv_results_["params"] == expected
    assert [c[0] for c in callback.calls] == [("CREATE_OPTIMIZED_DRIFT_MODEL",)] * 3
    assert [c[1]["progress_step"] for c in callback.calls] == [1, 2, 3]
    assert all(c[1]["progress_total_count"] == 3 and set(c[1]) == {"progress_step", "progress_total_count", "start_time"} for c in callback.calls)
    starts = [c[1]["start_time"] for c in callback.calls]
    assert all(type(s) is float for s in starts)
    assert all(s <= when for s, (_, _, when) in zip(starts, callback.calls))
    assert starts == sorted(starts) and starts[0] > time.time() * 1000 - 60_000


@pytest.mark.parametrize("stop_at", [1, 2])
def test_true_reply_stops_the_search(xy, stop_at):
    callback = Callback(stop_at=stop_at)
    searcher = search(callback=callback, n_iter=6).fit(*xy)
    evaluated = searcher.cv_results_["params"]
    assert len(evaluated) == stop_at == len(callback.calls)
    assert searcher.best_params_ in evaluated
    assert searcher.best_estimator_.get_params()["max_depth"] == searcher.best_params_["max_depth"]


@pytest.mark.parametrize("reply", [None, False, 0, ""])
def test_false_replies_let_the_search_run(xy, reply):
    callback = Callback(reply=reply)
    searcher = search(callback=callback, n_iter=4).fit(*xy)
    assert len(searcher.cv_results_["params"]) == 4 == len(callback.calls)


def test_total_count_is_the_sampled_list_length(xy):
    callback = Callback()
    with pytest.warns(UserWarning, match="smaller than n_iter"):
        search(callback=callback, n_iter=50).fit(*xy)
    assert len(callback.calls) == 8 and {c[1]["progress_total_count"] for c in callback.calls} == {8}


def test_no_callback_and_stage_none(xy):
    assert len(search(n_iter=3).fit(*xy).cv_results_["params"]) == 3
    callback = Callback()
    search(callback=callback, n_iter=1).fit(*xy)
    assert callback.calls[0][0] == (None,)


def test_progress_bar_on_and_off(xy, capsys):
    search(n_iter=2, progress_bar=True).fit(*xy)
    out = capsys.readouterr().out
    assert "Optimising Accuracy Sentinel..." in out and "2/2" in out and "models" in out
    search(n_iter=2, progress_bar=False).fit(*xy)
    assert capsys.readouterr().out == ""


def test_former_defaults_fit_as_their_current_equivalents(xy):
    searcher = search(n_iter=2).fit(*xy)
    assert searcher.n_splits_ == 3  # cv="warn" stood for three folds
    assert searcher.cv == "warn" and searcher.error_score == "raise-deprecating"
    failing = CustomRandomSearch(DecisionTreeClassifier(), {"max_depth": [-1]}, progress_bar=False, n_iter=1)
    with pytest.raises(ValueError, match="max_depth"):
        failing.fit(*xy)  # error_score="raise-deprecating" raises, as "raise" does
    assert failing.cv == "warn" and failing.error_score == "raise-deprecating"
    assert not hasattr(failing, "best_estimator_")


def test_explicit_cv_is_used(xy):
    assert search(n_iter=2, cv=4).fit(*xy).n_splits_ == 4


def test_fitted_search_pickles_by_module_path(xy):
    searcher = search(n_iter=2).fit(*xy)
    data = pickle.dumps(searcher)
    assert b"service.core.entity.accuracy_sentinel" in data and b"CustomRandomSearch" in data
    loaded = pickle.loads(data)
    assert type(loaded) is CustomRandomSearch and loaded.best_params_ == searcher.best_params_
    assert loaded.get_params(deep=False).keys() == searcher.get_params(deep=False).keys()


def test_callback_errors_end_the_search(xy):
    def callback(*args, **kwargs):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        search(callback=callback, n_iter=3).fit(*xy)


class NotForWorkers(Callback):
    """A callback that fails the fit wherever it is pickled."""

    def __reduce__(self):
        raise AssertionError("the callback was pickled")


def test_callback_never_reaches_a_worker(xy):
    # scikit-learn sends the object it fits to its worker processes with every fold fit
    callback = NotForWorkers()
    searcher = search(callback=callback, n_iter=3, n_jobs=2)
    searcher.fit(*xy)
    assert len(callback.calls) == 3 == len(searcher.cv_results_["params"])
    assert searcher.callback is callback and searcher.get_params()["callback"] is callback


def test_callback_that_cannot_be_pickled_is_called_on_the_callers_thread(xy):
    lock = threading.Lock()
    threads = []

    def callback(stage, **progress):
        with lock:
            threads.append(threading.get_ident())

    searcher = search(callback=callback, n_iter=3, n_jobs=2)
    searcher.fit(*xy)
    assert threads == [threading.get_ident()] * 3
    assert searcher.callback is callback and searcher.get_params()["callback"] is callback
    assert len(searcher.cv_results_["params"]) == 3


class Inspector(Callback):
    """A picklable callback that looks at its own search from inside the fit."""

    search = None

    def __call__(self, *args, **kwargs):
        s = self.search
        self.calls.append((s.callback is self, s.get_params()["callback"] is self, type(clone(s).callback),
                           type(pickle.loads(pickle.dumps(s)).callback), type(copy.deepcopy(s).callback),
                           s.cv, s.error_score))


def test_during_a_fit_the_search_reads_as_the_caller_set_it(xy):
    callback = Inspector()
    searcher = search(callback=callback, n_iter=2)
    callback.search = searcher
    searcher.fit(*xy)
    assert callback.calls == [(True, True, Inspector, Inspector, Inspector, "warn", "raise-deprecating")] * 2


def test_overlapping_fits_on_two_threads(xy):
    both_running = threading.Barrier(2, timeout=60)
    lock = threading.Lock()
    threads = []

    def callback(stage, progress_step, **progress):
        with lock:
            threads.append(threading.get_ident())
        if progress_step == 1:
            both_running.wait()  # each fit waits here until the other is running too

    searcher = search(callback=callback, n_iter=3)
    errors = []

    def fit():
        try:
            searcher.fit(*xy)
        except Exception as error:
            errors.append(error)

    workers = [threading.Thread(target=fit) for _ in range(2)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert errors == []
    assert sorted(threads.count(t.ident) for t in workers) == [3, 3]
    assert vars(searcher)["callback"] is callback and searcher.get_params()["callback"] is callback
    assert (searcher.cv, searcher.error_score) == ("warn", "raise-deprecating")
    assert len(searcher.cv_results_["params"]) == 3
    later = searcher.callback = Callback()
    searcher.fit(*xy)  # and later fits run as before
    assert len(later.calls) == 3 and searcher.callback is later


def test_callback_that_fits_its_own_search_again(xy):
    steps = []

    def callback(stage, progress_step, **progress):
        steps.append(progress_step)
        if len(steps) == 1:
            inner = searcher.fit(*xy)
            assert inner is searcher and len(inner.cv_results_["params"]) == 3

    searcher = search(callback=callback, n_iter=3)
    assert searcher.fit(*xy) is searcher
    assert steps == [1, 1, 2, 3, 2, 3]
    assert vars(searcher)["callback"] is callback and searcher.cv == "warn"
    assert len(searcher.cv_results_["params"]) == 3


def test_callback_set_during_a_fit_is_the_one_kept(xy):
    later = Callback()

    def callback(stage, **progress):
        searcher.callback = later

    searcher = search(callback=callback, n_iter=3)
    searcher.fit(*xy)
    assert searcher.callback is later and len(later.calls) == 2


def test_callback_is_given_back_after_a_failed_fit(xy):
    lock = threading.Lock()

    def callback(*args, **kwargs):
        with lock:
            raise RuntimeError("stop here")

    searcher = search(callback=callback, n_iter=3, n_jobs=2)
    with pytest.raises(RuntimeError, match="stop here"):
        searcher.fit(*xy)
    assert searcher.callback is callback
