"""Stand-ins for what a model search imports, so that a search runs in
milliseconds with the per-candidate scores a test chooses.

A search imports its model class, RandomizedSearchCV and (regression)
r2_score from their libraries when it runs, so patching those library
attributes reaches the module's functions and a notebook cell's text alike.
The classification score, gini_index, is a global of the search; the caller
puts `score` where the search reads it.
"""
import importlib

import sklearn.metrics
import sklearn.model_selection

MODEL_CLASS = {
    "search_xgb_classification": "xgboost.XGBClassifier",
    "search_random_forest_classification": "sklearn.ensemble.RandomForestClassifier",
    "search_logistic_regression_classification": "sklearn.linear_model.LogisticRegression",
    "search_xgb_regression": "xgboost.XGBRegressor",
    "search_random_forest_regression": "sklearn.ensemble.RandomForestRegressor",
    "search_linear_regression": "sklearn.linear_model.LinearRegression",
}

WORD = {
    "search_xgb_classification": "xgboost",
    "search_random_forest_classification": "random forest",
    "search_logistic_regression_classification": "logistic regression",
    "search_xgb_regression": "xgb",
    "search_random_forest_regression": "random forest",
    "search_linear_regression": "linear regression",
}


def verdict_line(name, bars, success):
    if success:
        return "Search script was able to find {} models above {} train and {} test/oot_threshold".format(
            WORD[name], *bars)
    return "No {} models were found that surpasses the given threshold".format(WORD[name])


def patch_search_library(monkeypatch, name, rows):
    """Makes the search `name` sample one candidate per (train score, test
    score) pair of `rows`, in order; returns the score function."""

    class Search:
        def __init__(self, **kwargs):
            pass

        def fit(self, *args, **kwargs):
            self.cv_results_ = {"params": [{"candidate": k} for k in range(len(rows))],
                                "mean_test_score": [0.0] * len(rows)}
            self.best_estimator_ = "by script"
            return self

    class Model:
        def __init__(self, candidate=None, **fixed):
            self.candidate = candidate

        def fit(self, *args, **kwargs):
            return self

        def predict(self, X):
            return X, self.candidate  # called with the table names "train" and "test"

    def score(actual, predicted):
        table, candidate = predicted
        return rows[candidate][0 if table == "train" else 1]

    module, cls = MODEL_CLASS[name].rsplit(".", 1)
    monkeypatch.setattr(importlib.import_module(module), cls, Model)
    monkeypatch.setattr(sklearn.model_selection, "RandomizedSearchCV", Search)
    monkeypatch.setattr(sklearn.metrics, "r2_score", score)
    return score


NAN = float("nan")

# (rows of (train score, test score), bars, success?)
VERDICT_CASES = [
    # the bars passed by two different candidates only
    ([(0.998, -23.5), (-24.0, 0.963)], (0.7, 0.7), False),
    ([(0.998, -23.5), (-24.0, 0.963), (0.71, 0.72)], (0.7, 0.7), True),
    ([(0.9, 0.8)], (0.7, 0.7), True),
    # each bar is passed strictly, by the same row
    ([(0.7, 0.9), (0.9, 0.7)], (0.7, 0.7), False),
    ([(0.6, 0.2), (0.4, 0.3)], (0.5, 0.25), False),
    ([(0.6, 0.2), (0.51, 0.26)], (0.5, 0.25), True),
    ([(NAN, 0.9), (0.9, NAN)], (0.7, 0.7), False),
]


def patch_table_recorder(monkeypatch, name):
    """Makes the search `name` sample one candidate and records every table
    it hands on: to the search's fit, to each model's fit and predict, and as
    the test table of an eval_set. Returns the list of (use, table) pairs;
    every score is 0.0 (the classification caller puts `zero_score` where the
    search reads gini_index)."""
    seen = []

    def record(use, X, kwargs=None):
        seen.append((use, X))
        for pair in (kwargs or {}).get("eval_set", []):
            seen.append(("eval_set", pair[0]))

    class Search:
        def __init__(self, **kwargs):
            pass

        def fit(self, X, y, **kwargs):
            record("search fit", X, kwargs)
            self.cv_results_ = {"params": [{}], "mean_test_score": [0.0]}
            self.best_estimator_ = "by script"
            return self

    class Model:
        def __init__(self, **setting):
            pass

        def fit(self, X, y, **kwargs):
            record("fit", X, kwargs)
            return self

        def predict(self, X):
            record("predict", X)
            return [0.0] * len(X)

    module, cls = MODEL_CLASS[name].rsplit(".", 1)
    monkeypatch.setattr(importlib.import_module(module), cls, Model)
    monkeypatch.setattr(sklearn.model_selection, "RandomizedSearchCV", Search)
    monkeypatch.setattr(sklearn.metrics, "r2_score", zero_score)
    return seen


def zero_score(actual, predicted):
    return 0.0
