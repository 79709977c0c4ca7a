"""A logistic table in the textbook set-up, shared by the pseudo R square tests."""
import numpy as np
import pandas as pd


def textbook_setup(seed):
    """A ones column first, then three features: the intercept is a weight."""
    rng = np.random.RandomState(seed)
    n = 400
    X = pd.DataFrame({"const": np.ones(n), "x1": rng.normal(size=n), "x2": rng.normal(size=n),
                      "x3": rng.uniform(-1, 1, size=n)})
    z = -0.5 + 1.5 * X.x1 - X.x2 + 0.3 * X.x3
    y = pd.Series((rng.uniform(size=n) < 1 / (1 + np.exp(-z))).astype(int))
    return X, y
