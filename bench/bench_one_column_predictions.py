"""The linear report on a prediction held as one column, against the same
prediction as a vector.

A regression fitted on a one-column frame target (`y = df[["price"]]`)
predicts an n x 1 array. The report reads it as its column, so it must cost
what the vector's report costs: against the target column an n x 1 array
would broadcast to an n x n matrix (3 GB at 20,000 rows). Each round runs
`ValidationRoutine(predicted=..., actual=y, data=X).ols_report()` (the
Markdown report and its two charts, written to a temporary folder) once per
form of the prediction, in rotating order, under tracemalloc; the figures
are the largest peak and the median wall time over the rounds (goal: the
n x 1 peak within 1.2 times the vector's). Figures only, not a pass/fail test.

Run after ./test.sh or ./run.sh:
    .venv/bin/python bench/bench_one_column_predictions.py [--rounds 3] [--rows 20000]
"""
import argparse
import contextlib
import gc
import io
import os
import statistics
import tempfile
import time
import tracemalloc

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression

from varquel.validations.routines import ValidationRoutine


def houses(rows):
    """Two features, a one-column frame target and the n x 1 prediction of a
    model fitted on it."""
    rng = np.random.RandomState(5)
    X = pd.DataFrame({"size": rng.normal(size=rows), "rooms": rng.uniform(size=rows)})
    y = (3 * X["size"] - 2 * X["rooms"] + rng.normal(scale=0.5, size=rows)).to_frame("price")
    return X, y, LinearRegression().fit(X, y).predict(X)


def measure(predicted, y, X):
    """Peak traced bytes and wall seconds of one report."""
    gc.collect()
    with tempfile.TemporaryDirectory() as folder, contextlib.redirect_stdout(io.StringIO()):
        here = os.getcwd()
        os.chdir(folder)
        try:
            tracemalloc.start()
            start = time.perf_counter()
            ValidationRoutine(predicted=predicted, actual=y, data=X).ols_report()
            seconds = time.perf_counter() - start
            peak = tracemalloc.get_traced_memory()[1]
            tracemalloc.stop()
        finally:
            os.chdir(here)
            plt.close("all")
    return peak, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rows", type=int, default=20_000)
    args = parser.parse_args()

    X, y, column = houses(args.rows)
    forms = {
        "1-d prediction": column.ravel(),
        "n x 1 prediction": column,
        "one-column frame prediction": pd.DataFrame(column, columns=["price"]),
    }
    peaks = {label: [] for label in forms}
    times = {label: [] for label in forms}
    labels = list(forms)
    for k in range(args.rounds):
        for label in labels[k % len(labels):] + labels[:k % len(labels)]:
            peak, seconds = measure(forms[label], y, X)
            peaks[label].append(peak)
            times[label].append(seconds)

    print(f"ols_report on {args.rows} rows x 2 columns, {args.rounds} rounds "
          f"(peak: largest, time: median)")
    base = max(peaks["1-d prediction"])
    for label in labels:
        peak = max(peaks[label])
        print(f"{label:<30} peak {peak / 2**20:>8.1f} MiB ({peak / base:.2f} x)   "
              f"time {statistics.median(times[label]):>6.2f} s")
    print("goal: each peak within 1.2 x that of the 1-d prediction")


if __name__ == "__main__":
    main()
