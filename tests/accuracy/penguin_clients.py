"""The Palmer penguins client models the accuracy drift model tests score through."""
from sklearn.linear_model import LogisticRegression

FEATURES = ["island", "bill_length_mm", "bill_depth_mm", "flipper_length_mm", "body_mass_g"]
CATEGORICAL = ["island"]


class ClientModel:
    """A scikit-learn classifier on a few columns, reached through `score`."""

    def __init__(self, frame, label, columns):
        self.columns = columns
        self.model = LogisticRegression(max_iter=1000).fit(frame[columns], frame[label])

    def score(self, frame):
        x = frame[self.columns]
        return self.model.predict_proba(x), self.model.predict(x)

    def probabilities(self, frame):
        return self.model.predict_proba(frame[self.columns])
