"""Training the accuracy drift model through a real scikit-learn client model
on the Palmer penguins."""
import re
import threading
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.metrics import accuracy_score
from sklearn.model_selection import StratifiedKFold, train_test_split

from service.core.entity.accuracy_sentinel import AccuracySentinel, DriftException

from penguin_clients import CATEGORICAL, FEATURES, ClientModel

GAP = "Probability Difference Between Top Two Classes"


def held_out(frame, label):
    _, test_x, _, test_y = train_test_split(frame[FEATURES], frame[label], test_size=0.2, stratify=frame[label], random_state=111)
    return test_x, test_y


class Stages:
    def __init__(self, stop_at=None):
        self.calls, self.stop_at = [], stop_at

    def __call__(self, stage, **kwargs):
        self.calls.append((stage, kwargs))
        return kwargs.get("progress_step") == self.stop_at


def test_plain_training_binary_text_labels(trained_sex, penguins, sex_client):
    model = trained_sex
    assert list(vars(model)) == [
        "label_column", "feature_columns", "categorical_columns", "categorical_map", "training_labels",
        "predicted_labels", "ddm_features", "dd_model", "base_client_accuracy", "base_predicted_accuracy",
    ]
    assert model.training_labels.tolist() == ["female", "male"]
    assert list(model.categorical_map) == ["island"]
    assert model.categorical_map["island"].tolist() == ["Biscoe", "Dream", "Torgersen"]
    assert model.predicted_labels == list(sex_client.model.classes_)
    assert model.ddm_features == FEATURES + ["Probability of Class 'female'", "Probability of Class 'male'", GAP]

    clf = model.dd_model
    assert type(clf) is GradientBoostingClassifier
    params = clf.get_params()
    assert (params["random_state"], params["learning_rate"], params["n_estimators"]) == (111, 0.05, 1500)
    assert (params["n_iter_no_change"], params["min_samples_split"], params["min_samples_leaf"], params["max_leaf_nodes"]) == (5, 0.005, 0.0005, 10)
    assert list(clf.feature_names_in_) == model.ddm_features and list(clf.classes_) == [0, 1]

    test_x, test_y = held_out(penguins, "sex")
    expected = accuracy_score(test_y, sex_client.model.predict(test_x[["body_mass_g"]]))
    assert type(model.base_client_accuracy) is float and model.base_client_accuracy == pytest.approx(expected)
    assert type(model.base_predicted_accuracy) is float and 0 <= model.base_predicted_accuracy <= 1


def test_plain_training_multiclass(trained_species, species_client):
    assert trained_species.predicted_labels == ["Adelie", "Chinstrap", "Gentoo"] == list(species_client.model.classes_)
    assert trained_species.ddm_features[-4:] == [
        "Probability of Class 'Adelie'", "Probability of Class 'Chinstrap'", "Probability of Class 'Gentoo'", GAP,
    ]


def test_integer_labels(penguins, species_code_client):
    model = AccuracySentinel("species_code", FEATURES, CATEGORICAL)
    assert model.generate(species_code_client.score, penguins, False, None, False) is None
    assert model.training_labels.dtype == np.int64 and model.training_labels.tolist() == [0, 1, 2]
    assert model.predicted_labels == [0, 1, 2] and all(type(v) is int for v in model.predicted_labels)
    assert model.ddm_features[-4:-1] == ["Probability of Class '0'", "Probability of Class '1'", "Probability of Class '2'"]
    test_x, test_y = held_out(penguins, "species_code")
    assert model.base_client_accuracy == pytest.approx(accuracy_score(test_y, species_code_client.model.predict(test_x[["bill_depth_mm"]])))


def test_callback_sequence_plain_and_false_callbacks(penguins, sex_client):
    stages = Stages()
    AccuracySentinel("sex", FEATURES, CATEGORICAL).generate(sex_client.score, penguins, optimise=False, callback=stages, progress_bar=False)
    assert stages.calls == [("SCORE_SPLIT_TRN_DATA", {}), ("CREATE_DRIFT_MODEL", {}), ("SCORE_SPLIT_TEST_DATA", {})]
    # a false callback is never called (0 would fail if it were)
    AccuracySentinel("sex", FEATURES, CATEGORICAL).generate(sex_client.score, penguins, optimise=0, callback=0, progress_bar=False)


def test_optimised_training_with_early_stop(penguins, sex_client, capsys, smaller_search):
    stages = Stages(stop_at=2)
    model = AccuracySentinel("sex", FEATURES, CATEGORICAL)
    model.generate(sex_client.score, penguins, callback=stages, progress_bar=False)
    names = [stage for stage, _ in stages.calls]
    assert names == ["SCORE_SPLIT_TRN_DATA", "CREATE_OPTIMIZED_DRIFT_MODEL", "CREATE_OPTIMIZED_DRIFT_MODEL", "SCORE_SPLIT_TEST_DATA"]
    assert [kw.get("progress_step") for _, kw in stages.calls[1:3]] == [1, 2]
    assert {kw["progress_total_count"] for _, kw in stages.calls[1:3]} == {40}
    assert capsys.readouterr().out == ""

    # the search as training builds it
    [search] = smaller_search
    grid = search.pop("param_distributions")
    assert list(grid) == ["loss", "learning_rate", "min_samples_split", "min_samples_leaf", "max_leaf_nodes",
                          "max_features", "subsample", "n_estimators"]
    assert grid["loss"] == ["log_loss"] and grid["learning_rate"] == [0.1, 0.15, 0.2]
    assert grid["min_samples_split"].tolist() == np.linspace(0.005, 0.01, 5).tolist()
    assert grid["min_samples_leaf"].tolist() == np.linspace(0.0005, 0.001, 5).tolist()
    assert grid["max_leaf_nodes"] == [3, 5, 7, 9, 11] and grid["max_features"] == ["log2", "sqrt"]
    assert grid["subsample"].tolist() == np.linspace(0.3, 0.9, 6).tolist()
    assert grid["n_estimators"] == range(100, 401, 50)
    estimator, cv = search.pop("estimator"), search.pop("cv")
    assert type(estimator) is GradientBoostingClassifier
    assert {k: v for k, v in estimator.get_params().items() if k in ("random_state", "verbose")} == {
        "random_state": 111, "verbose": 0}
    assert type(cv) is StratifiedKFold and (cv.n_splits, cv.shuffle, cv.random_state) == (3, True, 111)
    assert search == {"progress_bar": False, "callback": stages, "n_iter": 40, "scoring": "f1", "n_jobs": -1,
                      "iid": "deprecated", "refit": True, "verbose": 0, "pre_dispatch": "2*n_jobs",
                      "random_state": 111, "error_score": "raise-deprecating", "return_train_score": True,
                      "model_stage": "CREATE_OPTIMIZED_DRIFT_MODEL"}

    # its best candidate, refitted, is the model
    params = model.dd_model.get_params()
    assert type(model.dd_model) is GradientBoostingClassifier and params["random_state"] == 111
    assert all(params[name] in values for name, values in grid.items() if name != "n_estimators")
    assert params["n_estimators"] in range(10, 41, 5)
    assert 0 <= model.base_predicted_accuracy <= 1


def test_optimised_training_with_a_callback_that_cannot_be_pickled(penguins, sex_client, smaller_search):
    # the folds run in worker processes, which receive the search: the callback must stay behind
    lock = threading.Lock()
    calls = []

    def callback(stage, **progress):
        with lock:
            calls.append((stage, progress.get("progress_step"), threading.get_ident()))
            return progress.get("progress_step") == 2

    model = AccuracySentinel("sex", FEATURES, CATEGORICAL)
    assert model.generate(sex_client.score, penguins, True, callback, False) is None
    assert [c[:2] for c in calls] == [
        ("SCORE_SPLIT_TRN_DATA", None), ("CREATE_OPTIMIZED_DRIFT_MODEL", 1), ("CREATE_OPTIMIZED_DRIFT_MODEL", 2),
        ("SCORE_SPLIT_TEST_DATA", None),
    ]
    assert {c[2] for c in calls} == {threading.get_ident()}
    assert type(model.dd_model) is GradientBoostingClassifier and 0 <= model.base_predicted_accuracy <= 1


def test_progress_bars_on_and_off(penguins, sex_client, capsys):
    AccuracySentinel("sex", FEATURES, CATEGORICAL).generate(sex_client.score, penguins, optimise=False, batch_size=100)
    out = capsys.readouterr().out
    assert out.count("Scoring training dataframe...") >= 2 and "266/266" in out and "67/67" in out
    AccuracySentinel("sex", FEATURES, CATEGORICAL).generate(sex_client.score, penguins, optimise=False, progress_bar=False)
    assert capsys.readouterr().out == ""


def test_score_function_sees_raw_features_in_batches(penguins, sex_client):
    seen = []

    def score(frame):
        seen.append((list(frame.columns), list(frame.index), frame["island"].map(type).unique().tolist()))
        return sex_client.score(frame)

    before = penguins.copy()
    AccuracySentinel("sex", FEATURES, CATEGORICAL).generate(score, penguins, optimise=False, progress_bar=False, batch_size=100)
    assert [len(index) for _, index, _ in seen] == [100, 100, 66, 67]
    assert seen[1][1] == list(range(100, 200)) and seen[3][1] == list(range(67))
    assert all(columns == FEATURES and types == [str] for columns, _, types in seen)
    pd.testing.assert_frame_equal(penguins, before)


def test_any_index_on_the_training_frame(penguins, sex_client, trained_sex):
    frame = penguins.set_axis([f"penguin-{i}" for i in range(len(penguins))][::-1])
    model = AccuracySentinel("sex", FEATURES, CATEGORICAL)
    model.generate(sex_client.score, frame, optimise=False, progress_bar=False)
    # the split takes the same rows by position, whatever their labels
    assert model.ddm_features == trained_sex.ddm_features and model.predicted_labels == trained_sex.predicted_labels
    assert model.base_client_accuracy == trained_sex.base_client_accuracy and 0 <= model.base_predicted_accuracy <= 1


def test_text_labels_match_without_regard_to_case(penguins, sex_client, trained_sex):
    def shouting(frame):
        probabilities, predictions = sex_client.score(frame)
        return probabilities, np.char.upper(predictions.astype(str)).astype(object)

    model = AccuracySentinel("sex", FEATURES, CATEGORICAL)
    model.generate(shouting, penguins, optimise=False, progress_bar=False)
    # the first labelled column keeps the client's spelling; elimination fills the other from the labels
    assert [label.lower() for label in model.predicted_labels] == ["female", "male"]
    assert "MALE" in model.predicted_labels or "FEMALE" in model.predicted_labels
    assert model.base_client_accuracy == trained_sex.base_client_accuracy


@pytest.mark.parametrize(
    "make_label",
    [
        lambda f: pd.Series((f["sex"] == "male").tolist(), dtype=object),  # booleans held as objects
        lambda f: f["species_code"].astype(object),  # integers held as objects
        lambda f: f["sex"] == "male",  # plain booleans, compared as they are
    ],
    ids=["object-bool", "object-int", "bool"],
)
def test_labels_that_are_not_text(penguins, make_label):
    frame = penguins.assign(target=make_label(penguins))
    client = ClientModel(frame.assign(target=frame["target"].tolist()), "target", ["body_mass_g", "bill_depth_mm"])
    model = AccuracySentinel("target", FEATURES, CATEGORICAL)
    model.generate(client.score, frame, optimise=False, progress_bar=False)
    test_x, test_y = held_out(frame, "target")
    predicted = client.model.predict(test_x[client.columns])
    expected = np.mean([str(p).lower() == str(t).lower() for p, t in zip(predicted, test_y)])
    assert model.base_client_accuracy == pytest.approx(expected)
    assert model.dd_model is not None and 0 < model.base_client_accuracy < 1


def test_one_sided_client_models_are_refused(penguins):
    frame = penguins.assign(biscoe=np.where(penguins["island"] == "Biscoe", "yes", "no"))

    def perfect(batch):
        yes = (batch["island"] == "Biscoe").to_numpy()
        return np.column_stack([~yes, yes]).astype(float), np.where(yes, "yes", "no").astype(object)

    def hopeless(batch):
        probabilities, predictions = perfect(batch)
        return probabilities[:, ::-1], np.where(predictions == "yes", "no", "yes").astype(object)

    with pytest.raises(DriftException, match="The client model seems to be over-fitted"):
        AccuracySentinel("biscoe", FEATURES, CATEGORICAL).generate(perfect, frame, optimise=False, progress_bar=False)
    model = AccuracySentinel("biscoe", FEATURES, CATEGORICAL)
    with pytest.raises(DriftException, match="The client model seems to be under-fitted"):
        model.generate(hopeless, frame, optimise=False, progress_bar=False)
    assert model.predicted_labels == ["no", "yes"] and len(model.ddm_features) == 8 and model.dd_model is None


def test_unknown_predicted_classes_stop_training(penguins, sex_client):
    def score(frame):
        probabilities, predictions = sex_client.score(frame)
        return probabilities, np.where(predictions == "male", "unknown", predictions).astype(object)

    model = AccuracySentinel("sex", FEATURES, CATEGORICAL)
    message = "The model predictions ['female' 'unknown'] are different from class names ['female', 'male'] in the training data"
    with pytest.raises(DriftException, match=re.escape(message)):
        model.generate(score, penguins, optimise=False, progress_bar=False)
    assert model.training_labels.tolist() == ["female", "male"] and "island" in model.categorical_map
    assert model.predicted_labels == [] and model.dd_model is None


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"score": None}, Exception, "The score function is invalid. Please send a valid function in input."),
        ({"score": 0}, Exception, "The score function is invalid. Please send a valid function in input."),
        ({"batch_size": 0}, ValueError, "The batch size must be a positive whole number, got 0."),
        ({"batch_size": 100.0}, TypeError, "The batch size must be a whole number, not float."),
    ],
)
def test_refused_before_anything_changes(penguins, sex_client, kwargs, error, message):
    model = AccuracySentinel("sex", FEATURES, CATEGORICAL)
    before = dict(vars(model))
    with pytest.raises(error, match=re.escape(message)) as info:
        model.generate(**{"score": sex_client.score, "input_df": penguins, "optimise": False, "progress_bar": False, **kwargs})
    assert info.type is error
    assert vars(model) == before


@pytest.mark.parametrize(
    "label, features, categorical, error, message",
    [
        ("colour", FEATURES, CATEGORICAL, KeyError, "'colour'"),
        ("sex", FEATURES + ["colour"], CATEGORICAL, KeyError, "['colour'] not in index"),
        ("sex", FEATURES, None, TypeError, "'NoneType' object is not iterable"),
    ],
)
def test_bad_configuration(penguins, sex_client, label, features, categorical, error, message):
    with pytest.raises(error, match=re.escape(message)):
        AccuracySentinel(label, features, categorical).generate(sex_client.score, penguins, optimise=False, progress_bar=False)


def test_single_occurrence_label_fails_in_the_split(penguins, sex_client):
    frame = penguins.copy()
    frame.loc[0, "sex"] = "unknown"
    with pytest.raises(ValueError, match="least populated class"):
        AccuracySentinel("sex", FEATURES, CATEGORICAL).generate(sex_client.score, frame, optimise=False, progress_bar=False)


def test_retraining_overwrites_and_keeps_stale_categories(penguins, sex_client):
    frame = penguins.copy()
    frame.loc[5, "island"] = "Rare"  # a category that may land in either part
    model = AccuracySentinel("sex", FEATURES, ["island"])
    model.generate(sex_client.score, frame, optimise=False, progress_bar=False)
    assert "Rare" in model.categorical_map["island"].tolist()
    model.categorical_columns = []
    model.feature_columns = FEATURES[1:]
    model.generate(sex_client.score, frame, optimise=False, progress_bar=False)
    assert list(model.categorical_map) == ["island"] and model.ddm_features[0] == "bill_length_mm"


@pytest.mark.parametrize(
    "table, rate",
    [
        (lambda: pd.DataFrame(np.zeros((250_000, 4))), 0.1),  # 1 000 000 cells
        (lambda: pd.DataFrame(np.zeros((249_998, 4))), 0.05),
        (lambda: SimpleNamespace(shape=(2.5, 4.0)), 0.05),  # a shape of floats is still counted, not a C++ cast error
    ],
)
def test_plain_learning_rate_threshold(penguins, sex_client, monkeypatch, table, rate):
    seen = []

    class Stop(Exception):
        pass

    def fake_fit(self, x, y):
        seen.append((self.learning_rate, x.shape))
        raise Stop

    balanced = table()
    model = AccuracySentinel("sex", ["body_mass_g"])
    model._balance_data = lambda train, train_y: (balanced, pd.Series(np.arange(4) % 2))
    monkeypatch.setattr(GradientBoostingClassifier, "fit", fake_fit)
    with pytest.raises(Stop):
        model.generate(sex_client.score, penguins, optimise=False, progress_bar=False)
    assert seen == [(rate, balanced.shape)]
    assert type(model.dd_model) is GradientBoostingClassifier  # stored before the fit


def test_verdicts_that_are_not_numbers_fail_as_python_errors(penguins, sex_client, monkeypatch):
    monkeypatch.setattr(GradientBoostingClassifier, "predict", lambda self, x: np.full(len(x), "right", dtype=object))
    with pytest.raises(TypeError, match="unsupported operand"):
        AccuracySentinel("sex", FEATURES, CATEGORICAL).generate(sex_client.score, penguins, optimise=False, progress_bar=False)
