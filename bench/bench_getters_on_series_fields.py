"""Getter calls on a routine whose row fields were given as Series, against
the same routine given arrays.

The routine keeps no copy of a field's values: a getter reads the array the
constructor stored, as it is at the call, on the row labels it came with.
So the calls on Series fields must cost about what the calls on arrays cost,
and allocate no copy of the fields per call. Each round builds both routines
on 100,000 rows (data on the table's labels, the outputs in a shuffled order)
and times --calls calls of get_accuracy, get_log_loss and get_mse on each, in
rotating order, under tracemalloc; the figures are the median wall time over
the rounds and the largest peak (goal: the Series routine within 1.2 times
the array routine's time and peak).
Figures only, not a pass/fail test.

Run after ./test.sh or ./run.sh:
    .venv/bin/python bench/bench_getters_on_series_fields.py [--rounds 3] [--rows 100000]
"""
import argparse
import gc
import statistics
import time
import tracemalloc

import numpy as np
import pandas as pd

from varquel.validations.routines import ValidationRoutine

GETTERS = ("get_accuracy", "get_log_loss", "get_mse")


def routines(rows):
    rng = np.random.RandomState(3)
    X = pd.DataFrame({"a": rng.normal(size=rows)}, index=rng.permutation(rows) + 10 * rows)
    p = 1 / (1 + np.exp(-X["a"].to_numpy()))
    y = (rng.uniform(size=rows) < p).astype(int)
    predicted = (p > 0.5).astype(int)
    order = rng.permutation(rows)
    on_labels = {name: pd.Series(v, index=X.index).iloc[order]
                 for name, v in dict(predicted=predicted, actual=y,
                                     predicted_probability=p).items()}
    return {
        "arrays": ValidationRoutine(predicted=predicted, actual=y, data=X,
                                    predicted_probability=p),
        "series, shuffled": ValidationRoutine(data=X, **on_labels),
    }


def measure(routine, calls):
    gc.collect()
    tracemalloc.start()
    start = time.perf_counter()
    for _ in range(calls):
        for getter in GETTERS:
            getattr(routine, getter)()
    seconds = time.perf_counter() - start
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--calls", type=int, default=50)
    args = parser.parse_args()

    built = routines(args.rows)
    labels = list(built)
    times = {label: [] for label in labels}
    peaks = {label: [] for label in labels}
    for k in range(args.rounds):
        for label in labels[k % len(labels):] + labels[:k % len(labels)]:
            peak, seconds = measure(built[label], args.calls)
            times[label].append(seconds)
            peaks[label].append(peak)

    print(f"{args.calls} x {len(GETTERS)} getter calls on {args.rows} rows, {args.rounds} rounds "
          f"(time: median, peak: largest)")
    base, base_peak = statistics.median(times["arrays"]), max(peaks["arrays"])
    for label in labels:
        t = statistics.median(times[label])
        peak = max(peaks[label])
        print(f"{label:<18} time {t:>7.3f} s ({t / base:.2f} x)   "
              f"peak {peak / 2**20:>6.2f} MiB ({peak / base_peak:.2f} x)")
    print("goal: the Series routine within 1.2 x the arrays' time and peak")


if __name__ == "__main__":
    main()
