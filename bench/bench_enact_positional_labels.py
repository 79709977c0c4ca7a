"""What telling rows by their values costs an enactment.

Where a table assigned since carries the recorded row labels in their order
and they were made from positions (0 to n-1), the enactment compares the
table's values with the recorded table's once when it starts, column by
column over the model's columns.

1. The three families' enactments, CPU time (median over the rounds): on a
   split's tables as handed over, and on tables labelled 0 to n-1 with
   X_test and X_train assigned again as copies (so both sides compare).
   With --old DIR (a directory holding an earlier build's varquel package),
   the same figures for that build, run in a child process.
2. The compare alone at --rows rows (1,000,000 by default) of 10 columns: an
   enactment of a model without fit stops right after it has paired its
   rows, so timing it with copies assigned and with the tables as handed
   over gives the compare's time (both sides); with the peak of traced
   memory during the call, for float64 copies (read without a copy) and
   float32 copies (each column read as float64, one at a time).
Figures only, not a pass/fail test.

Run after ./test.sh or ./run.sh:
    .venv/bin/python bench/bench_enact_positional_labels.py [--rounds 5] [--rows 1000000]
        [--old /dir/holding/an/earlier/varquel]
"""
import argparse
import builtins
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import tracemalloc
import warnings
from unittest import mock

import numpy as np

warnings.filterwarnings("ignore")


def families():
    from sklearn.datasets import load_breast_cancer, load_diabetes
    from sklearn.ensemble import HistGradientBoostingClassifier
    from sklearn.linear_model import LinearRegression, LogisticRegression
    from sklearn.model_selection import train_test_split

    def split(loader, gaps=False):
        X, y = loader(return_X_y=True, as_frame=True)
        X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33,
                                                            random_state=42)
        mean, std = X_train.mean(), X_train.std()
        X_train, X_test = (X_train - mean) / std, (X_test - mean) / std
        if gaps:
            for X, seed in ((X_train, 1), (X_test, 2)):
                empty = np.random.RandomState(seed).uniform(size=len(X)) < 0.6
                X["gappy"] = np.where(empty, np.nan, 1.0)
        return X_train, X_test, y_train, y_test

    return {
        "logistic": ("logistic_enact", lambda: split(load_breast_cancer),
                     lambda: LogisticRegression(max_iter=5000),
                     dict(correlation_threshold=0.9, vif_factor=500)),
        "linear": ("linear_enact", lambda: split(load_diabetes), LinearRegression,
                   dict(correlation_threshold=0.4, vif_factor=10)),
        "tree": ("tree_classification_enact", lambda: split(load_breast_cancer, True),
                 lambda: HistGradientBoostingClassifier(max_iter=50, random_state=0), {}),
    }


def time_families(rounds):
    from varquel.validations import remedy

    out = {}
    os.chdir(tempfile.mkdtemp())
    for name, (method, tables, make, settings) in families().items():
        for labels in ("split", "0..n-1 copies"):
            times = []
            for r in range(rounds):
                X_train, X_test, y_train, y_test = tables()
                if labels != "split":
                    X_train, X_test, y_train, y_test = (
                        v.reset_index(drop=True) for v in (X_train, X_test, y_train, y_test))
                model = make().fit(X_train, y_train)
                e = remedy.Enact(X_train, y_train, X_test, y_test, model, **settings)
                if labels != "split":
                    e.X_train, e.X_test = X_train.copy(), X_test.copy()
                e.dt_string = f"_{name}_{labels[0]}_{r}"
                with mock.patch.object(builtins, "print", lambda *a, **k: None), \
                        mock.patch.object(remedy, "display", lambda *a: None):
                    start = time.process_time()
                    getattr(e, method)()
                    times.append(time.process_time() - start)
            out[f"{name}, {labels}"] = statistics.median(times)
    return out


class NoFit:
    """Answers like a fitted model on named columns, but has no fit: an
    enactment stops right after pairing its rows."""

    def __init__(self, columns):
        self.feature_names_in_ = np.asarray(columns, dtype=object)

    def predict(self, X):
        return np.zeros(len(X))


def time_compare(rows, rounds):
    import pandas as pd
    from varquel.validations import remedy

    rng = np.random.default_rng(0)
    columns = [f"c{i}" for i in range(10)]
    X_train = pd.DataFrame(rng.normal(size=(rows, 10)), columns=columns)
    X_test = pd.DataFrame(rng.normal(size=(rows, 10)), columns=columns)
    y_train = pd.Series(rng.normal(size=rows))
    y_test = pd.Series(rng.normal(size=rows))
    e = remedy.Enact(X_train, y_train, X_test, y_test, NoFit(columns), 0.4, 10)
    cases = {
        "tables as handed over": (X_train, X_test),
        "float64 copies": (X_train.copy(), X_test.copy()),
        "float32 copies": (X_train.astype("float32"), X_test.astype("float32")),
    }

    def stopped():
        try:
            e.linear_enact()
        except AttributeError:
            pass

    out = {}
    for name, (train, test) in cases.items():
        e.X_train, e.X_test = train, test
        times = []
        for _ in range(rounds):
            start = time.process_time()
            stopped()
            times.append(time.process_time() - start)
        tracemalloc.start()
        stopped()
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        out[name] = (statistics.median(times), peak / 2**20)
    return out


def child(args):
    result = {"families": time_families(args.rounds)}
    if not args.skip_compare:
        result["compare"] = time_compare(args.rows, args.rounds)
    print(json.dumps(result))


def run_build(args, path):
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MPLBACKEND="Agg")
    if path:
        env["PYTHONPATH"] = path
    command = [sys.executable, os.path.abspath(__file__), "--child", "--rounds",
               str(args.rounds), "--rows", str(args.rows)]
    if path:
        command.append("--skip-compare")  # an earlier build does not compare
    done = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--old", default=None)
    parser.add_argument("--child", action="store_true")
    parser.add_argument("--skip-compare", action="store_true")
    args = parser.parse_args()
    if args.child:
        child(args)
        return
    builds = {"this build": run_build(args, None)}
    if args.old:
        builds["--old build"] = run_build(args, args.old)
    print("Enactment CPU time, median of", args.rounds, "rounds (s)")
    print(f"{'':28}" + "".join(f"{b:>14}" for b in builds))
    for n in builds["this build"]["families"]:
        print(f"{n:28}" + "".join(f"{builds[b]['families'][n]:14.3f}" for b in builds))
    print(f"\nThe compare at {args.rows:,} rows x 10 columns, both sides "
          "(an enactment stopped after pairing)")
    for name, (seconds, peak) in builds["this build"]["compare"].items():
        print(f"{name:24} CPU {seconds:7.3f} s   traced peak {peak:7.1f} MiB")


if __name__ == "__main__":
    main()
