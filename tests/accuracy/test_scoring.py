"""Scoring through the score function: batches, the checks of each batch's
output with their exact messages, and the batch size."""
import re

import numpy as np
import pandas as pd
import pytest

from service.core.entity.accuracy_sentinel import AccuracySentinel, DriftException


def record(labels):
    model = AccuracySentinel("y", ["x"])
    model.training_labels = labels if isinstance(labels, list) and not labels else np.asarray(labels)
    return model


class Recorder:
    """Probabilities built from the rows' own values, so the order shows."""

    def __init__(self):
        self.calls = []

    def __call__(self, frame):
        self.calls.append((len(frame), frame.index[0], frame.index[-1]))
        x = frame["x"].to_numpy() / 20000.0
        return np.column_stack([x, 1.0 - x]), (frame["x"].to_numpy() % 2).astype("int64")


@pytest.mark.parametrize(
    "rows, batch_size, calls",
    [
        (12000, 5000, [(5000, 0, 4999), (5000, 5000, 9999), (2000, 10000, 11999)]),
        (5000, 5000, [(5000, 0, 4999)]),
        (7, 5000, [(7, 0, 6)]),
        (5, 2, [(2, 0, 1), (2, 2, 3), (1, 4, 4)]),
    ],
)
def test_batches_cover_the_frame_in_order(rows, batch_size, calls):
    score = Recorder()
    frame = pd.DataFrame({"x": np.arange(rows)})
    probabilities, predictions = record([0, 1])._split_and_score(score, frame, batch_size, False)
    assert score.calls == calls
    assert probabilities.dtype == np.float64 and probabilities.shape == (rows, 2)
    np.testing.assert_array_equal(probabilities[:, 0], np.arange(rows) / 20000.0)
    np.testing.assert_array_equal(predictions, np.arange(rows) % 2)


def test_empty_frame_is_never_scored():
    score = Recorder()
    assert record([0, 1])._split_and_score(score, pd.DataFrame({"x": []}), 10, False) == (None, None)
    assert score.calls == []


def test_progress_bar_on_and_off(capsys):
    frame = pd.DataFrame({"x": np.arange(30)})
    record([0, 1])._split_and_score(Recorder(), frame, 7, True)
    out = capsys.readouterr().out
    assert "Scoring training dataframe..." in out and "30/30" in out
    record([0, 1])._split_and_score(Recorder(), frame, 7, False)
    assert capsys.readouterr().out == ""


def ok_probs(frame):
    return np.full((len(frame), 2), 0.5)


def ok_preds(frame):
    return np.zeros(len(frame), dtype="int64")


@pytest.mark.parametrize(
    "result, error, message",
    [
        (lambda f: (ok_probs(f), ok_preds(f), None), ValueError, "too many values to unpack (expected 2)"),
        (lambda f: (ok_probs(f),), ValueError, "not enough values to unpack (expected 2, got 1)"),
        (lambda f: None, TypeError, "cannot unpack non-iterable NoneType object"),
    ],
)
def test_result_must_unpack_into_two(result, error, message):
    with pytest.raises(error, match=re.escape(message)):
        record([0, 1])._split_and_score(result, pd.DataFrame({"x": range(4)}), 10, False)


def test_result_may_be_any_iterable_of_two():
    score = lambda f: iter([ok_probs(f), ok_preds(f)])  # noqa: E731
    probabilities, _ = record([0, 1])._split_and_score(score, pd.DataFrame({"x": range(4)}), 10, False)
    assert probabilities.shape == (4, 2)


def test_score_function_errors_pass_unchanged():
    def score(frame):
        raise KeyError("client model down")

    with pytest.raises(KeyError, match="client model down"):
        record([0, 1])._split_and_score(score, pd.DataFrame({"x": range(4)}), 10, False)


@pytest.mark.parametrize("batch_size", [0, -1, -(2**70)])
def test_batch_size_below_one_is_refused(batch_size):
    score = Recorder()
    with pytest.raises(ValueError, match=re.escape(f"The batch size must be a positive whole number, got {batch_size}.")):
        record([0, 1])._split_and_score(score, pd.DataFrame({"x": range(4)}), batch_size, False)
    assert score.calls == []


@pytest.mark.parametrize("batch_size, name", [(2.0, "float"), ("5", "str"), (True, "bool"), (None, "NoneType")])
def test_batch_size_must_be_whole(batch_size, name):
    score = Recorder()
    with pytest.raises(TypeError, match=re.escape(f"The batch size must be a whole number, not {name}.")):
        record([0, 1])._split_and_score(score, pd.DataFrame({"x": range(4)}), batch_size, False)
    assert score.calls == []


@pytest.mark.parametrize("batch_size", [np.int64(3), 2**70])
def test_batch_size_integer_kinds(batch_size):
    score = Recorder()
    record([0, 1])._split_and_score(score, pd.DataFrame({"x": range(4)}), batch_size, False)
    assert [c[0] for c in score.calls] == ([3, 1] if batch_size == 3 else [4])


# --- probability check -------------------------------------------------------

NOT_ARRAY = "The probabilities output of score function is not of type numpy.ndarray."
RANGE = "The probabilities output of score function does not lie between 0 and 1."


@pytest.mark.parametrize(
    "probabilities, message",
    [
        ([[0.5, 0.5]] * 100, NOT_ARRAY),
        (pd.DataFrame(np.full((100, 2), 0.5)), NOT_ARRAY),
        (np.full(100, 0.5), "The shape of probabilities output of score function is (100,) but should be (100, 2)"),
        (np.full((100, 3), 0.5), "The shape of probabilities output of score function is (100, 3) but should be (100, 2)"),
        (np.full((100, 2), "high"), "The probabilities output of score function is of type `str128` which can not be cast to float."),
        (np.where(np.eye(100, 2) > 0, 1.2, 0.5), RANGE),
        (np.where(np.eye(100, 2) > 0, -0.1, 0.5), RANGE),
        (np.where(np.eye(100, 2) > 0, np.nan, 0.5), RANGE),
        (np.asfortranarray(np.where(np.eye(100, 2) > 0, 2, 0)), RANGE),
    ],
)
def test_probability_check_failures(probabilities, message):
    with pytest.raises(Exception, match=re.escape(message)) as info:
        record([0, 1])._validate_score_probabilities(probabilities, 100)
    assert info.type is Exception


def test_probability_cast_keeps_the_value_error_as_context():
    with pytest.raises(Exception, match=re.escape('The probabilities output of score function is of type `str32` which can not be cast to float.')) as info:
        record([0, 1])._validate_score_probabilities(np.full((2, 2), "x"), 2)
    assert isinstance(info.value.__context__, ValueError)


def test_probability_check_other_cast_errors_pass_unchanged():
    with pytest.raises(TypeError, match=re.escape("float() argument must be a string or a real number, not 'object'")):
        record([0, 1])._validate_score_probabilities(np.full((2, 2), object(), dtype=object), 2)


@pytest.mark.parametrize(
    "probabilities",
    [np.array([[0, 1], [1, 0]]), np.array([[0.0, 1.0], [0.25, 0.75]], dtype=np.float32), np.array([[0.0, 1.0], [1.0, 0.0]]).T],
)
def test_probabilities_come_back_as_float64(probabilities):
    out = record([0, 1])._validate_score_probabilities(probabilities, 2)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, probabilities.astype(float))


# --- prediction check --------------------------------------------------------


@pytest.mark.parametrize(
    "labels, predictions, message",
    [
        ([0, 1], pd.Series(np.zeros(100, dtype=int)), "The predictions output of score function is not of type numpy.ndarray."),
        ([0, 1], [0] * 100, "The predictions output of score function is not of type numpy.ndarray."),
        ([0, 1], np.zeros((100, 1), dtype=int), "The shape of predictions output of score function is (100, 1) but should be (100,)"),
        ([0, 1], np.full(100, "yes"), "The predictions output of score function is of type 'str96' and can not be cast to training labels' type 'int64'."),
    ],
)
def test_prediction_check_failures(labels, predictions, message):
    with pytest.raises(Exception, match=re.escape(message)) as info:
        record(labels)._validate_score_predictions(predictions, 100)
    assert info.type is Exception


def test_unknown_predicted_class_raises_drift_exception():
    message = "The model predictions [0 1 2] are different from class names [0, 1] in the training data"
    with pytest.raises(DriftException, match=re.escape(message)):
        record([0, 1])._validate_score_predictions(np.array([0, 1, 2, 1]), 4)


def test_unknown_text_class_message_shows_unfolded_values():
    message = "The model predictions ['No' 'maybe'] are different from class names ['No', 'Yes'] in the training data"
    with pytest.raises(DriftException, match=re.escape(message)):
        record(np.array(["No", "Yes"], dtype=object))._validate_score_predictions(np.array(["maybe", "No"], dtype=object), 2)


@pytest.mark.parametrize(
    "labels, predictions, expected",
    [
        ([0, 1], np.array([0.0, 1.0, 1.0]), np.array([0, 1, 1])),
        (np.array(["No", "Yes"], dtype=object), np.array(["YES", "no", "Yes"]), np.array(["YES", "no", "Yes"], dtype=object)),
        (np.array([False, True]), np.array([1, 0, 1]), np.array([True, False, True])),
        ([], np.array([7, 8, 9]), np.array([7.0, 8.0, 9.0])),
    ],
)
def test_predictions_are_cast_and_accepted(labels, predictions, expected):
    out = record(labels)._validate_score_predictions(predictions, 3)
    assert out.dtype == expected.dtype
    np.testing.assert_array_equal(out, expected)
