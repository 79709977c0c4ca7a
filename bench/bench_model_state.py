"""The fitted state an enactment keeps of a model, against a plain deep copy.

Before it refits, an enactment copies the state of the model and of every
estimator inside it; the walk that finds them must cost next to nothing
beside that copy, however large the lists and dicts the model holds. The
model here is a text pipeline whose vectoriser holds a vocabulary of
`--terms` entries (1,000,000 by default), as a fitted one does; the yardstick
is copy.deepcopy of that vocabulary alone (goal: the whole snapshot at most
twice it). Each round times, in rotating order, the deep copy, the walk alone
and the snapshot, in CPU time; the figures are medians over the rounds.
Figures only, not a pass/fail test.

Run after ./test.sh or ./run.sh:
    .venv/bin/python bench/bench_model_state.py [--rounds 5] [--terms 1000000]
"""
import argparse
import copy
import gc
import statistics
import time

import numpy as np
from sklearn.feature_extraction.text import TfidfVectorizer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline

from varquel import _support_probe as probe


def text_model(terms):
    """A fitted TF-IDF pipeline, its vocabulary widened to `terms` entries."""
    docs = ["red apple", "green apple", "red car", "blue car"] * 5
    labels = [0, 0, 1, 1] * 5
    model = make_pipeline(TfidfVectorizer(), LogisticRegression()).fit(docs, labels)
    vectoriser = model[0]
    vectoriser.vocabulary_ = {f"term{i:07d}": i for i in range(terms)}
    vectoriser._tfidf.idf_ = np.ones(terms)
    return model, vectoriser.vocabulary_


def cpu_seconds(func):
    gc.collect()
    start = time.process_time()
    func()
    return time.process_time() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--terms", type=int, default=1_000_000)
    args = parser.parse_args()

    model, vocabulary = text_model(args.terms)
    runs = {
        "deepcopy of the vocabulary": lambda: copy.deepcopy(vocabulary),
        "walk (estimators_in)": lambda: probe.estimators_in(model),
        "snapshot (Held)": lambda: probe.Held(model),
    }
    times = {label: [] for label in runs}
    labels = list(runs)
    for k in range(args.rounds):
        for label in labels[k % len(labels):] + labels[:k % len(labels)]:
            times[label].append(cpu_seconds(runs[label]))

    print(f"a pipeline whose vectoriser holds {args.terms} terms, CPU time, "
          f"median of {args.rounds} rounds")
    median = {label: statistics.median(t) for label, t in times.items()}
    for label, seconds in median.items():
        print(f"{label:<30} {seconds * 1000:>10.1f} ms")
    ratio = median["snapshot (Held)"] / median["deepcopy of the vocabulary"]
    print(f"{'snapshot / deepcopy':<30} {ratio:>10.2f}   (goal: at most 2)")


if __name__ == "__main__":
    main()
