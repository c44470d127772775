"""Scoring-time labelling of payload records, and the trained model's trip
through pickle into a fresh interpreter."""
import pickle
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from penguin_clients import FEATURES
from sklearn.ensemble import GradientBoostingClassifier
from sklearn.preprocessing import LabelEncoder

from service.core.entity.accuracy_sentinel import AccuracySentinel

GAP = "Probability Difference Between Top Two Classes"
PROB_COLUMNS = ["Probability of Class 'female'", "Probability of Class 'male'", GAP]


@pytest.fixture(scope="module")
def sex_payload(penguins, sex_client, make_payload):
    return make_payload(penguins.iloc[:40], sex_client).reset_index(drop=True)


def test_payload_is_labelled(trained_sex, sex_payload):
    before = sex_payload.copy()
    out = trained_sex._predict(sex_payload, "probabilities")
    assert list(out.columns) == list(sex_payload.columns) + PROB_COLUMNS + ["prediction", "prediction_confidence"]
    assert list(out.index) == list(range(40))
    pd.testing.assert_frame_equal(out[list(sex_payload.columns)], sex_payload)
    pd.testing.assert_frame_equal(sex_payload, before)

    cells = np.vstack(sex_payload["probabilities"].to_list())
    np.testing.assert_array_equal(out[PROB_COLUMNS[:2]].to_numpy(), cells)
    np.testing.assert_allclose(out[GAP], np.abs(cells[:, 0] - cells[:, 1]))

    # the classifier sees the categories as codes of the stored, sorted values
    x = sex_payload[FEATURES].copy()
    x["island"] = LabelEncoder().fit(trained_sex.categorical_map["island"]).transform(x["island"])
    x = x.join(out[PROB_COLUMNS])
    np.testing.assert_array_equal(out["prediction"], trained_sex.dd_model.predict(x))
    np.testing.assert_allclose(out["prediction_confidence"], trained_sex.dd_model.predict_proba(x).max(axis=1))
    assert out["prediction"].dtype == np.int64 and set(out["prediction"]) <= {0, 1}
    assert (out["prediction_confidence"] >= 0.5).all()


def test_multiclass_payload(trained_species, species_client, penguins, make_payload):
    out = trained_species._predict(make_payload(penguins.iloc[::7], species_client, "p").reset_index(drop=True), "p")
    assert list(out.columns[-6:-2]) == [
        "Probability of Class 'Adelie'", "Probability of Class 'Chinstrap'", "Probability of Class 'Gentoo'", GAP,
    ]


def test_extra_columns_and_existing_prediction_columns(trained_sex, sex_payload):
    payload = sex_payload.assign(prediction="old", scoring_id=[f"id-{i}" for i in range(40)])
    payload.insert(0, "prediction_confidence", -1.0)
    out = trained_sex._predict(payload, "probabilities")
    assert list(out.columns) == list(payload.columns) + PROB_COLUMNS
    assert out["scoring_id"].tolist() == payload["scoring_id"].tolist()
    plain = trained_sex._predict(sex_payload, "probabilities")
    np.testing.assert_array_equal(out["prediction"], plain["prediction"])
    np.testing.assert_array_equal(out["prediction_confidence"], plain["prediction_confidence"])


@pytest.mark.parametrize(
    "index",
    [
        pd.RangeIndex(100, 140),
        pd.Index([f"r{i}" for i in range(40)]),
        pd.Index(np.arange(40)[::-1]),
        pd.Index([7] * 40),
    ],
    ids=["offset", "text", "reversed", "duplicated"],
)
def test_any_index_is_matched_by_position_and_kept(trained_sex, sex_payload, index):
    expected = trained_sex._predict(sex_payload, "probabilities")
    out = trained_sex._predict(sex_payload.set_axis(index), "probabilities")
    assert out.index.equals(index)
    pd.testing.assert_frame_equal(out.reset_index(drop=True), expected)


def test_strided_view_of_a_payload(trained_sex, sex_payload):
    view = sex_payload.iloc[::3]  # every third record, original labels 0, 3, 6, ...
    out = trained_sex._predict(view, "probabilities")
    expected = trained_sex._predict(view.copy().reset_index(drop=True), "probabilities")
    assert list(out.index) == list(range(0, 40, 3))
    pd.testing.assert_frame_equal(out.reset_index(drop=True), expected)


@pytest.mark.parametrize(
    "cell",
    [tuple, np.array, lambda row: np.array(row)[::-1][::-1], lambda row: [round(v * 1000) / 1000 for v in row]],
    ids=["tuple", "array", "strided-array", "list"],
)
def test_probability_cells_may_be_any_sequence(trained_sex, sex_payload, cell):
    payload = sex_payload.assign(probabilities=[cell(row) for row in sex_payload["probabilities"]])
    out = trained_sex._predict(payload, "probabilities")
    expected = np.vstack([np.asarray(c) for c in payload["probabilities"]])
    np.testing.assert_array_equal(out[PROB_COLUMNS[:2]].to_numpy(), expected)


def test_integer_cells_keep_numpy_stacking(trained_sex, sex_payload):
    payload = sex_payload.assign(probabilities=[[1, 0]] * 20 + [[0, 1]] * 20)
    out = trained_sex._predict(payload, "probabilities")
    assert out[GAP].tolist() == [1] * 40


@pytest.mark.parametrize(
    "change, error, match",
    [
        (lambda p: p.assign(island=["Atlantis"] + p["island"].tolist()[1:]), ValueError, "previously unseen labels"),
        (lambda p: p.drop(columns="probabilities"), KeyError, "probabilities"),
        (lambda p: p.drop(columns="bill_depth_mm"), KeyError, "bill_depth_mm"),
        (lambda p: p.assign(probabilities=[[0.5, 0.5]] * 39 + [[0.2, 0.3, 0.5]]), ValueError, "dimensions"),
        (lambda p: p.assign(probabilities=[[0.2, 0.3, 0.5]] * 40), ValueError, "Shape of passed values"),
        (lambda p: p.iloc[:0], ValueError, "need at least one array"),
    ],
    ids=["unseen-category", "no-probabilities", "missing-feature", "ragged-cells", "wrong-length", "no-rows"],
)
def test_bad_payloads_fail_whole(trained_sex, sex_payload, change, error, match):
    payload = change(sex_payload)
    before = payload.copy()
    with pytest.raises(error, match=match):
        trained_sex._predict(payload, "probabilities")
    pd.testing.assert_frame_equal(payload, before)


def test_untrained_model_fails(sex_payload):
    with pytest.raises(KeyError, match=re.escape("'island'")):
        AccuracySentinel("sex", FEATURES, ["island"])._predict(sex_payload, "probabilities")
    with pytest.raises(Exception, match=re.escape('Shape of passed values is (40, 2), indices imply (40, 0)')):
        AccuracySentinel("sex", FEATURES)._predict(sex_payload, "probabilities")


def test_two_class_example_from_a_hand_built_model(rng):
    columns = ["x", "Probability of Class '0'", "Probability of Class '1'", GAP]
    train = pd.DataFrame(rng.random((60, 4)), columns=columns)
    model = AccuracySentinel("y", ["x"])
    model.predicted_labels = [0, 1]
    model.ddm_features = columns
    model.dd_model = GradientBoostingClassifier(n_estimators=5, random_state=0).fit(train, np.arange(60) % 2)
    out = model._predict(pd.DataFrame({"x": [0.5], "p": [[0.3, 0.7]]}), "p")
    assert list(out.columns) == ["x", "p", *columns[1:], "prediction", "prediction_confidence"]
    assert out.loc[0, "Probability of Class '0'"] == 0.3 and out.loc[0, "Probability of Class '1'"] == 0.7
    assert out.loc[0, GAP] == pytest.approx(0.4)


def test_pickled_model_labels_the_same_in_a_fresh_interpreter(trained_sex, sex_payload, tmp_path):
    (tmp_path / "model.pkl").write_bytes(pickle.dumps(trained_sex))
    sex_payload.to_pickle(tmp_path / "payload.pkl")
    code = (
        "import pickle, sys, pandas as pd\n"
        "d = sys.argv[1]\n"
        "model = pickle.load(open(d + '/model.pkl', 'rb'))\n"
        "assert list(vars(model)) == ['label_column', 'feature_columns', 'categorical_columns', 'categorical_map',"
        " 'training_labels', 'predicted_labels', 'ddm_features', 'dd_model', 'base_client_accuracy',"
        " 'base_predicted_accuracy']\n"
        "model._predict(pd.read_pickle(d + '/payload.pkl'), 'probabilities').to_pickle(d + '/out.pkl')\n"
    )
    subprocess.run([sys.executable, "-c", code, str(tmp_path)], check=True)
    pd.testing.assert_frame_equal(pd.read_pickle(tmp_path / "out.pkl"), trained_sex._predict(sex_payload, "probabilities"))
