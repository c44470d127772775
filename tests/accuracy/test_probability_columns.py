"""Which label each probability column stands for, and the probability
feature frame named from those labels."""
import re

import numpy as np
import pytest

from service.core.entity.accuracy_sentinel import AccuracySentinel

GAP = "Probability Difference Between Top Two Classes"


def record(training_labels, predicted_labels=()):
    model = AccuracySentinel("y", ["x"])
    model.training_labels = np.asarray(training_labels)
    model.predicted_labels = list(predicted_labels)
    return model


def column(label):
    return f"Probability of Class '{label}'"


@pytest.mark.parametrize(
    "labels, rows, predictions, expected",
    [
        ([0, 1], [[0.2, 0.8]], [1], [0, 1]),
        ([0, 1], [[0.5, 0.5], [0.9, 0.1]], [0, 0], [0, 1]),
        (["a", "b", "c"], [[0.7, 0.2, 0.1]] * 4, ["a"] * 4, ["a", 1, 2]),
        (["a", "b", "c"], [[0.7, 0.2, 0.1], [0.6, 0.3, 0.1], [0.1, 0.8, 0.1]], ["a", "b", "c"], ["b", "c", "a"]),
        (["a", "b", "c"], [[0.7, 0.2, 0.1], [0.1, 0.8, 0.1]], ["a", "a"], ["a", 1, 2]),
        (["a"], [[1.0], [1.0]], ["a", "a"], ["a"]),
        # a missing prediction says nothing about its column
        (["a", "b", "c"], [[0.1, 0.8, 0.1], [0.1, 0.1, 0.8]], [None, "c"], [0, 1, "c"]),
        # the walk stops as soon as one column is left: later rows are never read
        ([0, 1, 2], [[0.8, 0.1, 0.1], [0.1, 0.8, 0.1], [0.8, 0.1, 0.1]], [2, 0, 1], [2, 0, 1]),
        # a slot takes the placing row's own value, even when a skipped row held an equal one
        ([0, 1], [[0.5, 0.5], [0.1, 0.9]], np.array([True, 1], dtype=object), [0, 1]),
    ],
)
def test_label_inference(labels, rows, predictions, expected):
    model = record(labels)
    if not isinstance(predictions, np.ndarray):
        predictions = np.array(predictions, dtype=object if None in predictions else None)
    result = model._get_predicted_labels(np.array(rows), predictions)
    assert result == expected
    assert [type(v) for v in result] == [type(v) for v in expected]
    assert model.predicted_labels == []


def test_inferred_labels_are_plain_python_values():
    result = record([0, 1])._get_predicted_labels(np.array([[0.2, 0.8]]), np.array([1], dtype=np.int64))
    assert [type(v) for v in result] == [int, int]


def test_client_model_columns_are_recovered(penguins, species_client):
    probabilities, predictions = species_client.score(penguins)
    model = record(np.unique(penguins["species"]))
    assert model._get_predicted_labels(probabilities, predictions) == list(species_client.model.classes_)


def test_probability_frame_columns_and_gap():
    model = record([0, 1, 2], ["a", 1, 2.0])
    probabilities = np.array([[0.1, 0.6, 0.3], [0.4, 0.4, 0.2], [0.0, 0.0, 1.0]])
    frame = model._get_probability_dataframe(probabilities)
    assert list(frame.columns) == [column("a"), column(1), column(2.0), GAP]
    assert column(2.0) == "Probability of Class '2.0'"
    assert list(frame.index) == [0, 1, 2]
    np.testing.assert_array_equal(frame.iloc[:, :3].to_numpy(), probabilities)
    np.testing.assert_allclose(frame[GAP], [0.3, 0.0, 1.0])
    assert frame[GAP].dtype == np.float64
    assert probabilities.tolist() == [[0.1, 0.6, 0.3], [0.4, 0.4, 0.2], [0.0, 0.0, 1.0]]


def test_probability_frame_keeps_integer_element_type():
    frame = record([0, 1], [0, 1])._get_probability_dataframe(np.array([[0, 1], [1, 0]]))
    assert frame[GAP].tolist() == [1, 1] and frame[GAP].dtype == np.int64


def test_probability_frame_gap_with_nan_is_nan():
    frame = record([0, 1], [0, 1])._get_probability_dataframe(np.array([[np.nan, 0.5], [0.25, 0.75]]))
    assert np.isnan(frame[GAP][0]) and frame[GAP][1] == 0.5


@pytest.mark.parametrize("shape", [(2, 3), (2, 1)])
def test_probability_frame_wrong_column_count_fails(shape):
    with pytest.raises(ValueError, match=re.escape(f"Shape of passed values is {shape}, indices imply (2, 2)")):
        record([0, 1], [0, 1])._get_probability_dataframe(np.full(shape, 0.5))


def test_probability_frame_single_column_fails():
    with pytest.raises(IndexError, match=re.escape("index -2 is out of bounds for axis 1 with size 1")):
        record(["a"], ["a"])._get_probability_dataframe(np.ones((3, 1)))
