"""dunn_index against the distance matrix it is built on, and its two paths.

dunn_index's own cost is the pair sweeps over the n x n distance matrix; the
library's euclidean_distances on the same points is the yardstick (goal: at
most 1.5 times it). Each round times euclidean_distances, dunn_index and
dunn_index with the per-call path forced (one of the module's helpers rebound
to an equivalent wrapper), in rotating order so that machine drift falls on
all three; the figures are medians over the rounds of the per-round ratios.
Figures only, not a pass/fail test.

Run after ./test.sh or ./run.sh:
    .venv/bin/python bench/bench_dunn.py [--rounds 11] [--sizes 1000,2000,5000,10000]
"""
import argparse
import functools
import statistics
import time
import warnings
from contextlib import contextmanager

import numpy as np
from sklearn.metrics.pairwise import euclidean_distances

from varquel.validations.stats import stats as S


def clustering(n, seed=0):
    """n points in 5 blobs of 4 features; the predicted labels differ on about 10 %."""
    rng = np.random.default_rng(seed)
    centres = rng.normal(scale=10, size=(5, 4))
    target = rng.integers(0, 5, n)
    points = centres[target] + rng.normal(size=(n, 4))
    predicted = target.copy()
    moved = rng.random(n) < 0.1
    predicted[moved] = rng.integers(0, 5, int(moved.sum()))
    return points, predicted, target


@contextmanager
def per_call_path():
    """dunn_index takes the path of eight _dunn calls while _dunn is not the module's own."""
    own = S._dunn
    S._dunn = functools.partial(own)
    try:
        yield
    finally:
        S._dunn = own


def per_call_dunn(points, predicted, target):
    with per_call_path():
        return S.dunn_index(points, predicted, target)


def timed(func, *args):
    start = time.perf_counter()
    func(*args)
    return time.perf_counter() - start


def measure(n, rounds):
    points, predicted, target = clustering(n)
    assert S.dunn_index(points, predicted, target) == per_call_dunn(points, predicted, target)
    runs = {"distances": (euclidean_distances, (points,)),
            "fused": (S.dunn_index, (points, predicted, target)),
            "per_call": (per_call_dunn, (points, predicted, target))}
    order = list(runs)
    times = {name: [] for name in order}
    for r in range(rounds):
        for name in order[r % 3:] + order[:r % 3]:
            func, args = runs[name]
            times[name].append(timed(func, *args))
    med = {name: statistics.median(t) for name, t in times.items()}

    def ratio(a, b):
        return statistics.median(x / y for x, y in zip(times[a], times[b]))

    return (med["distances"], med["fused"], med["per_call"], ratio("fused", "distances"),
            ratio("per_call", "distances"), ratio("fused", "per_call"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--sizes", default="1000,2000,5000,10000")
    options = parser.parse_args()
    warnings.simplefilter("ignore")
    print(f"median over {options.rounds} rounds; 5 clusters, 4 features")
    print(f"{'points':>7} {'distances':>10} {'dunn':>9} {'per-call':>9} "
          f"{'dunn/dist':>10} {'per-call/dist':>14} {'dunn/per-call':>14}")
    for n in (int(s) for s in options.sizes.split(",")):
        timed(S.dunn_index, *clustering(min(n, 500)))  # first-call costs out of the way
        dist, fused, per_call, r_fused, r_per_call, r_paths = measure(n, options.rounds)
        print(f"{n:>7} {dist * 1000:>8.1f}ms {fused * 1000:>7.1f}ms {per_call * 1000:>7.1f}ms "
              f"{r_fused:>10.2f} {r_per_call:>14.2f} {r_paths:>14.2f}")
    print("goal: dunn/dist at most 1.5 at every size")


if __name__ == "__main__":
    main()
