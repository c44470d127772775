"""Balancing the training table by oversampling the smaller target class."""
import re

import numpy as np
import pandas as pd
import pytest

from service.core.entity.accuracy_sentinel import AccuracySentinel, DriftException

OVER = (
    "There are no incorrect predictions from the client model. The client model seems to be over-fitted. "
    "Please retry this configuration after re-training client model."
)
UNDER = (
    "There are no correct predictions from the client model. The client model seems to be under-fitted. "
    "Please retry this configuration after re-training client model."
)


def table(targets):
    train = pd.DataFrame({"row": np.arange(len(targets)), "value": np.arange(len(targets)) * 1.5})
    return train, pd.Series(targets, dtype="int64")


@pytest.mark.parametrize(
    "correct, incorrect, drawn, copies",
    [
        (3, 3, 0, 0),  # equal counts: the correct rows count as the minority, nothing added
        (5, 3, 2, 0),
        (10, 3, 1, 2),
        (9, 3, 0, 2),
        (3, 5, 2, 0),  # correct rows are the minority
        (4, 1, 0, 3),
    ],
)
def test_balanced_counts_and_row_order(fresh_seed, rng, correct, incorrect, drawn, copies):
    targets = [1] * correct + [0] * incorrect
    targets = [targets[i] for i in rng.permutation(len(targets))]
    train, train_y = table(targets)
    minority = 0 if correct > incorrect else 1
    minority_rows = [i for i, t in enumerate(targets) if t == minority]

    new_train, new_train_y = AccuracySentinel("y", [])._balance_data(train, train_y)

    big = max(correct, incorrect)
    assert len(new_train) == len(new_train_y) == 2 * big
    assert list(new_train.index) == list(range(2 * big)) and list(new_train_y.index) == list(range(2 * big))
    assert (new_train_y == 1).sum() == (new_train_y == 0).sum() == big
    assert new_train_y.dtype == np.int64
    rows = new_train["row"].tolist()
    n = len(targets)
    assert rows[:n] == list(range(n)) and new_train_y.tolist()[:n] == targets
    extra = rows[n : n + drawn]
    assert len(set(extra)) == drawn and set(extra) <= set(minority_rows)
    assert rows[n + drawn :] == minority_rows * copies
    assert new_train_y.tolist()[n:] == [minority] * (drawn + len(minority_rows) * copies)
    # rows and targets still belong together
    assert all(targets[r] == t for r, t in zip(rows, new_train_y))
    assert train["row"].tolist() == list(range(n)) and train_y.tolist() == targets


def test_draws_come_from_numpy_global_generator(fresh_seed):
    train, train_y = table([1, 1, 1, 1, 1, 0, 0, 0])
    np.random.seed(7)
    new_train, _ = AccuracySentinel("y", [])._balance_data(train, train_y)
    np.random.seed(7)
    expected = train.iloc[[5, 6, 7]].sample(2)["row"].tolist()
    assert new_train["row"].tolist()[8:] == expected


@pytest.mark.parametrize(
    "targets, message",
    [([1, 1, 1], OVER), ([0, 0], UNDER), ([], OVER)],
)
def test_one_sided_tables_are_refused(targets, message):
    train, train_y = table(targets)
    with pytest.raises(DriftException, match=re.escape(message)):
        AccuracySentinel("y", [])._balance_data(train, train_y)


def test_keywords_accepted(fresh_seed):
    train, train_y = table([1, 0, 0])
    new_train, new_train_y = AccuracySentinel("y", [])._balance_data(train_y=train_y, train=train)
    assert new_train_y.tolist() == [1, 0, 0, 1]
