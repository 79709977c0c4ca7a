"""Validate two fitted models on scikit-learn's bundled sample data.

A linear regression on the diabetes data and a logistic regression on the
breast-cancer data are fitted on part of the rows and validated on the rest
with varquel's ValidationRoutine. Each validation report is printed to the
console and written as a Markdown file with its PNG charts under
examples/output/Reports/.

The reports write into ./Reports of the working directory and link their
charts by that relative path, so they run from examples/output/: open the
Markdown files from that folder (a notebook or editor started there shows the
charts).
"""
import contextlib
import pathlib
import warnings

import matplotlib.pyplot as plt
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

from varquel.validations.routines import ValidationRoutine

OUTPUT = pathlib.Path(__file__).resolve().parent / "output"


def linear_routine():
    data = load_diabetes(as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(
        data.data, data.target, test_size=0.33, random_state=1)
    model = LinearRegression().fit(X_train, y_train)
    return ValidationRoutine(
        predicted=model.predict(X_test), actual=y_test.to_numpy(), data=X_test,
        print_report=True, markdown_report=True)


def logistic_routine():
    data = load_breast_cancer(as_frame=True)
    X = data.data[["mean radius", "mean texture", "mean smoothness", "mean symmetry"]]
    X_train, X_test, y_train, y_test = train_test_split(
        X, data.target, test_size=0.33, random_state=42)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    probability = model.predict_proba(X_test)
    return ValidationRoutine(
        predicted=model.predict(X_test), actual=y_test.to_numpy(), data=X_test,
        weight=model.coef_[0], predicted_probability=probability[:, 1],
        two_class_probability=probability, print_report=True, markdown_report=True)


def heading(text):
    print()
    print("=" * len(text))
    print(text)
    print("=" * len(text))


def main():
    OUTPUT.mkdir(exist_ok=True)
    reports = OUTPUT / "Reports"
    before = set(reports.iterdir()) if reports.is_dir() else set()

    with contextlib.chdir(OUTPUT):
        heading("Linear regression on the diabetes data")
        linear_routine().ols_report()
        plt.close("all")  # the console report leaves its charts open

        heading("Logistic regression on the breast-cancer data")
        logistic_routine().logit_report()
        plt.close("all")

    written = sorted(set(reports.iterdir()) - before) if reports.is_dir() else []
    heading("Files written")
    if not written:
        print("none")
    for path in written:
        print(path)
    print(f"\nOpen the .md files from {OUTPUT} so that their chart links resolve.")


if __name__ == "__main__":
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        # the console report calls plt.show(), which a non-interactive backend ignores
        warnings.filterwarnings("ignore", message=".*non-interactive.*")
        main()
