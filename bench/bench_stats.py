"""Time and peak memory of the measures (figures, not a pass/fail test).

Run after ./test.sh or ./run.sh:  .venv/bin/python bench/bench_stats.py [--quick]
"""
import sys
import time
import tracemalloc
import warnings

import numpy as np
import pandas as pd
from sklearn.metrics.pairwise import euclidean_distances

from varquel.validations.stats import stats as S

ROWS = 10_000 if "--quick" in sys.argv else 100_000
POINTS = 5_000


def measure(label, func, *args, repeat=1):
    best = float("inf")
    peak = 0
    for _ in range(repeat):
        tracemalloc.start()
        start = time.perf_counter()
        func(*args)
        elapsed = time.perf_counter() - start
        peak = max(peak, tracemalloc.get_traced_memory()[1])
        tracemalloc.stop()
        best = min(best, elapsed)
    print(f"{label:<40} {best * 1000:>10.1f} ms {peak / 2**20:>10.1f} MiB")
    return best


def table(rng):
    numeric = pd.DataFrame(rng.normal(size=(ROWS, 18)), columns=[f"x{i}" for i in range(18)])
    for col in ("x3", "x7", "x11"):
        numeric.loc[rng.random(ROWS) < 0.3, col] = np.nan
    text = pd.DataFrame({"t0": rng.choice(list("abcd"), ROWS), "t1": rng.choice(list("xyz"), ROWS)})
    return numeric, pd.concat([numeric, text], axis=1)


def main():
    warnings.simplefilter("ignore")
    rng = np.random.default_rng(0)
    numeric, full = table(rng)
    complete = numeric.fillna(0.0)
    actual = (rng.random(ROWS) < 0.4).astype(int)
    predicted = (rng.random(ROWS) < 0.4).astype(int)
    prob = rng.random(ROWS)
    values = rng.normal(size=ROWS)
    w = rng.normal(size=(18, 1)) * 0.1

    print(f"stats on {ROWS} rows x 20 columns")
    for name in ("accuracy", "precision", "recall", "f1_score", "log_loss"):
        measure(name, getattr(S, name), predicted, actual)
    for name in ("r_square", "mse", "mae", "rmse"):
        measure(name, getattr(S, name), values + prob, values)
    measure("r_square_adjusted", S.r_square_adjusted, values + prob, values, 18)
    measure("r_square_cox_snell", S.r_square_cox_snell, w, complete, actual)
    measure("r_square_mcfadden", S.r_square_mcfadden, w, complete, actual)
    measure("f_test", S.f_test, values, prob)
    measure("check_sparsity", S.check_sparsity, full)
    measure("skew_check", S.skew_check, numeric)
    measure("kurtosis_check", S.kurtosis_check, numeric)
    measure("check_correlation", S.check_correlation, numeric, values)
    measure("chi_square", S.chi_square, full, ["t0", "t1"])
    measure("hl_test", S.hl_test, full, actual, prob)
    np.random.seed(0)
    measure("mutual_information_classification", S.mutual_information_classification,
            complete, actual)
    measure("mutual_information_regression", S.mutual_information_regression, complete, values)
    measure("rating_metrics", S.rating_metrics)
    measure("ranking_metrics", S.ranking_metrics, "all", 10)

    print(f"\nclustering on {POINTS} points in 5 clusters")
    centres = rng.normal(scale=10, size=(5, 4))
    labels = rng.integers(0, 5, POINTS)
    points = centres[labels] + rng.normal(size=(POINTS, 4))
    dist = euclidean_distances(points)
    base = measure("euclidean_distances (library)", euclidean_distances, points, repeat=3)
    measure("_inter_cluster_distances nearest", S._inter_cluster_distances, labels, dist, repeat=3)
    measure("_inter_cluster_distances farthest", S._inter_cluster_distances, labels, dist,
            "farthest", repeat=3)
    measure("_cluster_distances_by_points", S._cluster_distances_by_points, labels, dist, repeat=3)
    measure("_diameter farthest", S._diameter, labels, dist, repeat=3)
    measure("_diameter mean_cluster", S._diameter, labels, dist, "mean_cluster", repeat=3)
    dunn = measure("dunn_index", S.dunn_index, points, labels, labels, repeat=3)
    measure("silhoutte_score", S.silhoutte_score, points, labels)
    print(f"\ndunn_index / euclidean_distances = {dunn / base:.2f} "
          "(goal: at most 1.5; bench/bench_dunn.py gives medians of interleaved rounds)")


if __name__ == "__main__":
    main()
