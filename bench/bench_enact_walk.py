"""What the check of settings by position adds to an enactment: CPU time and
fits of the steps in front of the model.

Before it refits, an enactment checks the settings that name columns by
position. Where the names the steps in front of such a setting give after
the removal cannot be worked out from the columns kept (an iterative imputer,
a feature selector), it fits a copy of those steps on the training table left.
Goal: where no setting by position sits behind them the steps in front are
fitted once (by the refit); where one does, at most twice.

The model is an iterative imputer and a feature selector in front of
gradient-boosted trees, on `--rows` rows (20,000 by default) of `--columns`
columns (30) with missing values, one column sparse enough for the tree
enactment to remove; the trees take their first column as a category or take
none. Each round times the whole tree enactment (the before and after
figures, the removal, the check, the refit and the report) in CPU time; the
figures are medians over the rounds, beside the number of fits of each step
in front made by one enactment. Figures only, not a pass/fail test.

Run after ./test.sh or ./run.sh:
    .venv/bin/python bench/bench_enact_walk.py [--rounds 5] [--rows 20000] [--columns 30]
"""
import argparse
import builtins
import gc
import os
import statistics
import tempfile
import time
import warnings
from collections import Counter
from unittest import mock

import numpy as np
import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.feature_selection import SelectKBest
from sklearn.impute import IterativeImputer
from sklearn.pipeline import make_pipeline
from threadpoolctl import threadpool_limits

from varquel.validations import remedy

FITS = Counter()


class CountedImputer(IterativeImputer):
    def fit_transform(self, X, y=None):  # its fit goes through here too
        FITS["IterativeImputer"] += 1
        return super().fit_transform(X, y)


class CountedSelect(SelectKBest):
    def fit(self, X, y=None):  # its fit_transform goes through here too
        FITS["SelectKBest"] += 1
        return super().fit(X, y)


def tables(rows, columns):
    """`grade` (five categories, first and the strongest), `sparse` (70 %
    missing), and numeric columns with 5 % missing; a quarter to test."""
    rng = np.random.default_rng(0)
    grade = rng.integers(0, 5, size=rows)
    numbers = rng.normal(size=(rows, columns - 2))
    score = grade + numbers[:, :5].sum(axis=1) + rng.normal(size=rows)
    numbers[rng.random(numbers.shape) < 0.05] = np.nan
    sparse = rng.normal(size=rows)
    sparse[rng.random(rows) < 0.7] = np.nan
    X = pd.DataFrame(numbers, columns=[f"x{i}" for i in range(columns - 2)])
    X.insert(0, "sparse", sparse)
    X.insert(0, "grade", grade.astype(float))
    y = pd.Series((score > np.median(score)).astype(int))
    cut = rows * 3 // 4
    return X.iloc[:cut], y.iloc[:cut], X.iloc[cut:], y.iloc[cut:]


def model(categorical_features, columns):
    return make_pipeline(
        CountedImputer(max_iter=5, random_state=0),
        CountedSelect(k=columns // 2),
        HistGradientBoostingClassifier(categorical_features=categorical_features,
                                       max_iter=20, random_state=0))


def one_enactment(categorical_features, data, columns):
    """CPU seconds of one tree enactment, and the fits it made."""
    X_train, y_train, X_test, y_test = data
    fitted = model(categorical_features, columns).fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, fitted)
    FITS.clear()
    gc.collect()
    start = time.process_time()
    enact.tree_classification_enact()
    seconds = time.process_time() - start
    assert "sparse" not in enact.X_train.columns
    return seconds, dict(FITS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rows", type=int, default=20_000)
    parser.add_argument("--columns", type=int, default=30)
    args = parser.parse_args()

    data = tables(args.rows, args.columns)
    cases = {"no setting by position": None, "categorical_features=[0]": [0]}
    warnings.simplefilter("ignore")
    # one thread: the trees' threads only wait on each other on a busy machine
    with tempfile.TemporaryDirectory() as folder, threadpool_limits(1), \
            mock.patch.object(remedy, "display"), mock.patch.object(builtins, "print"):
        home = os.getcwd()
        os.chdir(folder)
        try:
            results = {label: [one_enactment(cats, data, args.columns)
                               for _ in range(args.rounds)]
                       for label, cats in cases.items()}
        finally:
            os.chdir(home)

    print(f"tree enactment of an iterative imputer and a selector in front of boosted trees, "
          f"{args.rows} rows x {args.columns} columns, CPU time, median of {args.rounds} runs")
    for label, runs in results.items():
        median = statistics.median(seconds for seconds, _ in runs)
        fits = runs[-1][1]
        print(f"{label:<26} {median:>8.2f} s   fits in front: "
              f"IterativeImputer {fits.get('IterativeImputer', 0)}, "
              f"SelectKBest {fits.get('SelectKBest', 0)}")


if __name__ == "__main__":
    main()
