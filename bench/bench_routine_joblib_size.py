"""The size of a routine saved with joblib, against its fields saved alone.

A routine's saved state is its fields and, beside them, what it knows of
their rows (the labels each row field came with, whether it is read by
position): labels and flags, never a second copy of a field's values. joblib
writes every numpy array on its own, outside the pickle memo, so an array
held twice in the state would be written twice. Each routine here holds
--rows rows (the routines of bench_getters_on_series_fields: row values as
arrays, and as Series on the table's labels in a shuffled order; and the
first with the n x 2 class probabilities as an array, held as given); the
figures are the file sizes of joblib.dump, plain and with compress=3, of the
routine and of its fields alone (vars(routine)), and the difference (goal: a
few kilobytes, whatever the number of rows).
Figures only, not a pass/fail test.

Run after ./test.sh or ./run.sh:
    .venv/bin/python bench/bench_routine_joblib_size.py [--rows 100000]
"""
import argparse
import os
import tempfile

import joblib
import numpy as np

from varquel.validations.routines import ValidationRoutine

from bench_getters_on_series_fields import routines


def size(obj, folder, compress):
    path = os.path.join(folder, "saved.joblib")
    joblib.dump(obj, path, compress=compress)
    return os.path.getsize(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    args = parser.parse_args()

    print(f"joblib files of a routine on {args.rows} rows (MB = 10**6 bytes, kB = 10**3)")
    with tempfile.TemporaryDirectory() as folder:
        built = routines(args.rows)
        r = built["arrays"]
        built["arrays, 2 columns"] = ValidationRoutine(
            predicted=r.predicted, actual=r.actual, data=r.data,
            predicted_probability=r.predicted_probability,
            two_class_probability=np.c_[1 - r.predicted_probability, r.predicted_probability])
        for label, routine in built.items():
            for compress in (0, 3):
                whole = size(routine, folder, compress)
                fields = size(dict(vars(routine)), folder, compress)
                print(f"{label:<18} compress={compress}  routine {whole / 1e6:>7.3f} MB   "
                      f"fields alone {fields / 1e6:>7.3f} MB   "
                      f"beside them {(whole - fields) / 1e3:>8.1f} kB")
    print("goal: beside the fields, a few kilobytes whatever the number of rows")


if __name__ == "__main__":
    main()
