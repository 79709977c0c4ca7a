"""The cost of one save of the recommender trainer: a small model and a small
user table saved over and over to one prefix, in a folder of its own (and, with
--deep, under a prefix twenty folders deep, every one of which the save walks).

The save walks its names from descriptors, writes its temporary files through
the descriptors that made them and walks its names again under the lock; this
measures what that costs against a build from before (point --old at a folder
that holds an older `varquel` package, and it runs there too, in a process of
its own). The model is written by a stand-in dump that writes a few bytes, so
the figure is the save's own work, not pickling. Figures only, not a pass/fail
test; the figure is the mean over `--saves` saves, the median of `--rounds`.

Run after ./test.sh or ./run.sh:
    .venv/bin/python bench/bench_save_cost.py [--saves 200] [--rounds 5] [--deep]
        [--old /path/holding/an/older/varquel]
"""
import argparse
import os
import subprocess
import sys
import tempfile

RUN = r"""
import os, statistics, sys, tempfile, time
from unittest import mock
import pandas as pd
from varquel.training.recommsys import affinity

saves, rounds, deep = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "1"


def dump(value, file, *args, **kwargs):
    # a file object from the save, or a path from a build that hands one
    if isinstance(file, (str, bytes, os.PathLike)):
        with open(file, "wb") as f:
            f.write(b"model")
    else:
        file.write(b"model")


affinity.joblib.dump = dump
t = affinity.TrainAffinityModel({"model": 1}, pd.DataFrame(
    {"user": [1, 2, 3], "item": [1, 2, 3], "rating": [1.0, 2.0, 3.0]}), "user")
means = []
with tempfile.TemporaryDirectory() as folder, mock.patch("builtins.print"):
    if deep:
        folder = os.path.join(folder, *["d%02d" % n for n in range(20)])
        os.makedirs(folder)
    prefix = os.path.join(folder, "m")
    t.save_model(prefix)
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(saves):
            t.save_model(prefix)
        means.append((time.perf_counter() - start) / saves)
print(statistics.median(means) * 1e6)
"""


def mean_save_us(pythonpath, saves, rounds, deep):
    env = dict(os.environ)
    if pythonpath:
        env["PYTHONPATH"] = pythonpath
    done = subprocess.run([sys.executable, "-c", RUN, str(saves), str(rounds), str(int(deep))],
                          env=env, capture_output=True, text=True, check=True)
    return float(done.stdout.split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--saves", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--deep", action="store_true")
    parser.add_argument("--old", help="a folder holding an older varquel package (or a link to "
                                      "one named varquel)")
    args = parser.parse_args()
    builds = [("this build", None)]
    if args.old:
        old = os.path.abspath(args.old)
        if os.path.basename(old) != "varquel":
            holder = tempfile.mkdtemp(prefix="varquel-old-")
            os.symlink(old, os.path.join(holder, "varquel"))
            old = os.path.join(holder, "varquel")
        builds.append(("the build before", os.path.dirname(old)))
    for deep in sorted({False, args.deep}):
        where = "20 folders deep" if deep else "a folder of its own"
        for name, path in builds:
            us = mean_save_us(path, args.saves, args.rounds, deep)
            print(f"{name:16s} {where:20s} mean of {args.saves} saves: {us:8.1f} us")


if __name__ == "__main__":
    main()
