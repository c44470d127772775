"""Fuzz scoring-time labelling: AccuracySentinel._predict of a model trained on a
small seeded frame, on mutated payload frames (unseen categories, odd values,
probability cells of the wrong length or type, missing and extra columns, another
index, no rows).

Promised failures: the label encoder's ValueError for unseen categories, the
frame library's KeyError for a missing column, the errors of stacking the
probability cells and of building the probability frame (ValueError, TypeError,
IndexError), and the classifier's input checks (ValueError, TypeError). A result
must keep the caller's rows and columns and add the probability columns,
"prediction" (0 or 1) and "prediction_confidence" (between 0.5 and 1).
"""

import atheris

with atheris.instrument_imports():
    import _common as c

c.require("service.core.entity.accuracy_sentinel", "AccuracySentinel._predict", "AccuracySentinel.generate")
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from service.core.entity.accuracy_sentinel import AccuracySentinel  # noqa: E402

ALLOWED = (KeyError, TypeError, IndexError, AttributeError, ValueError, OverflowError)
OUT = c.Outcomes("predict")
FEATURES = ["x1", "x2", "color"]
COLORS = ["blue", "green", "red"]
PROB = "probability"


def score(frame):
    # A fixed client model: logistic in x1, shifted by colour; deliberately wrong
    # on a band so the drift model has both outcomes to learn.
    z = frame["x1"].to_numpy(dtype=float) + (frame["color"] == "red").to_numpy() * 0.8
    p1 = 1.0 / (1.0 + np.exp(-2.0 * z))
    probs = np.column_stack([1.0 - p1, p1])
    return probs, (p1 > 0.5).astype(np.int64)


def trained():
    rng = np.random.default_rng(11)
    n = 400
    frame = pd.DataFrame({
        "x1": rng.normal(size=n),
        "x2": rng.integers(0, 10, n),
        "color": rng.choice(COLORS, n),
    })
    frame["label"] = ((frame["x1"] + rng.normal(0, 0.7, n)) > 0).astype(np.int64)
    model = AccuracySentinel("label", list(FEATURES), ["color"])
    with c.quiet():
        model.generate(score, frame, optimise=False, progress_bar=False)
    return model


try:
    MODEL = trained()
except Exception as exc:  # noqa: BLE001 - training is not what this target fuzzes
    c.skip(f"training the model failed: {type(exc).__name__}: {exc}")
N_CLASSES = len(MODEL.predicted_labels)


def prob_cell(gen):
    k = gen.n(0, 12)
    if k <= 6:
        p = gen.n(0, 100) / 100
        return [1 - p, p]
    if k == 7:
        return np.array([gen.float_(), gen.float_()])
    if k == 8:
        return tuple(gen.float_() for _ in range(gen.n(0, 3)))
    if k == 9:
        return [gen.float_() for _ in range(gen.n(0, 4))]
    if k == 10:
        return gen.pyobj()
    if k == 11:
        return [gen.scalar(), gen.scalar()]
    return gen.float_()


def frame_for(gen):
    n = gen.n(0, 8) if gen.coin(95) else 0
    cols = {
        "x1": [gen.n(-300, 300) / 100 if gen.coin(85) else gen.float_() for _ in range(n)],
        "x2": [gen.n(0, 9) if gen.coin(85) else gen.scalar() for _ in range(n)],
        "color": [gen.pick(COLORS) if gen.coin(90) else gen.scalar(["purple", "Blue"]) for _ in range(n)],
        PROB: [prob_cell(gen) for _ in range(n)],
    }
    if gen.coin(20):
        cols[gen.pick(["id", "prediction", "prediction_confidence", "ts"])] = [gen.scalar() for _ in range(n)]
    if gen.coin(10):
        del cols[gen.pick(list(cols))]
    names = list(cols)
    if gen.coin(20):
        names = names[::-1]
    frame = pd.DataFrame({k: pd.Series(cols[k], dtype=object if k == PROB else None) for k in names})
    if gen.coin(10):
        frame.index = [gen.n(0, 20) for _ in range(n)]
    return frame


@atheris.instrument_func
def test_one_input(data):
    gen = c.Gen(data)
    frame = frame_for(gen)
    before = frame.copy(deep=True)
    column = PROB if gen.coin(95) else gen.str_()
    ok, out = c.call(OUT, "_predict", ALLOWED, MODEL._predict, frame, column)
    c.check(frame.columns.equals(before.columns) and frame.index.equals(before.index)
            and all(frame[k].equals(before[k]) for k in frame.columns if frame[k].dtype != object),
            "_predict changed the caller's frame")
    if not ok:
        return
    c.check(isinstance(out, pd.DataFrame) and out is not frame, "_predict did not return a new frame")
    c.check(len(out) == len(frame), "row count changed")
    c.check(list(out.columns[: len(frame.columns)]) == list(frame.columns)
            or {"prediction", "prediction_confidence"} & set(frame.columns), "caller's columns moved")
    c.check(list(out.columns[-2:]) == ["prediction", "prediction_confidence"]
            or {"prediction", "prediction_confidence"} & set(frame.columns), "verdict columns missing")
    if len(out):
        pred = out["prediction"].to_numpy()
        conf = out["prediction_confidence"].to_numpy(dtype=float)
        c.check(set(np.unique(pred).tolist()) <= {0, 1}, f"prediction values {np.unique(pred)[:5]}")
        c.check(((conf >= 0.5 - 1e-12) & (conf <= 1 + 1e-12)).all(), f"confidence {conf[:5]}")


if __name__ == "__main__":
    c.setup_and_fuzz(test_one_input)
