import numpy as np
import pytest


@pytest.fixture
def rng():
    """The tests' random generator: one fixed seed, a fresh generator per test, so
    each test draws the same data whatever runs before it."""
    return np.random.default_rng(20240611)


@pytest.fixture
def smaller_search(monkeypatch):
    """Training's randomised search made cheaper: each search records its parameters as
    training set them, then fits with 10 to 40 trees per candidate (instead of 100 to 400)
    and two worker processes. The sampling, the callback, the early stop and the refit
    are the search's own. Returns the list of recorded parameters, one per fit."""
    from service.core.entity.accuracy_sentinel import CustomRandomSearch

    searches = []
    fit = CustomRandomSearch.fit

    def smaller_fit(self, X, y=None, **params):
        searches.append(self.get_params(deep=False))
        self.param_distributions = dict(self.param_distributions, n_estimators=range(10, 41, 5))
        self.n_jobs = 2
        return fit(self, X, y, **params)

    monkeypatch.setattr(CustomRandomSearch, "fit", smaller_fit)
    return searches
