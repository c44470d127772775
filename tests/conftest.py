import numpy as np
import pytest


@pytest.fixture
def rng():
    """The tests' random generator: one fixed seed, a fresh generator per test, so
    each test draws the same data whatever runs before it."""
    return np.random.default_rng(20240611)
