"""What the enactment tests share: the README's split of a scikit-learn
data set, a small table with a sparse column, the files an enactment left, and an
enactment run with the metric lines of its report."""
import os
import re
from pathlib import Path

import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split
from threadpoolctl import threadpool_limits

# a report's metric line: ``label`` : before -> after
METRIC = re.compile(r"^``(.+)`` : (.+?) -> (.+?)\s*$", re.M)


def split(loader):
    X, y = loader(return_X_y=True, as_frame=True)
    return train_test_split(X, y, test_size=0.33, random_state=42)


def scaled_breast_cancer():
    """The README's split, scaled by the training rows."""
    from sklearn.datasets import load_breast_cancer

    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    mean, std = X_train.mean(), X_train.std()
    return (X_train - mean) / std, (X_test - mean) / std, y_train, y_test


def enacting_files(workdir):
    folder = workdir / "Enacting_Reports"
    return sorted(os.listdir(folder)) if folder.exists() else []


def four_columns(order=("a", "sparse", "grade", "count")):
    """300 rows: `a` a normal value, `sparse` 60 % missing, `grade` four
    categories, `count` integers below 250 (so that the trees take it as a
    category too), the target related to all three kept; 200 rows to train."""
    rng = np.random.default_rng(0)
    n = 300
    a = rng.normal(size=n)
    sparse = rng.normal(size=n)
    sparse[rng.random(n) < 0.6] = np.nan
    grade = rng.integers(0, 4, size=n)
    count = rng.integers(0, 250, size=n).astype(float)
    score = a + grade + count / 70 + 0.3 * rng.normal(size=n)
    X = pd.DataFrame({"a": a, "sparse": sparse, "grade": grade, "count": count})[list(order)]
    y = pd.Series((score > 3.3).astype(int))
    return X.iloc[:200], y.iloc[:200], X.iloc[200:], y.iloc[200:], score


def enact_report(e, name, method):
    """Runs `method` of the helper `e` on one BLAS thread, its files stamped
    `name`; gives the report's text and its metric lines."""
    e.dt_string = "_" + name
    with threadpool_limits(1):
        getattr(e, method)()
    text = next((Path.cwd() / "Enacting_Reports").glob(f"*_{name}.md")).read_text()
    return text, METRIC.findall(text)
