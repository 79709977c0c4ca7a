"""An enactment's change lines and chart lines say why a value or a chart is
missing: in place of None, "Not computed" and the cause the getter left, as
the validation report's cells write it; after a chart that could not be
drawn, its cause."""
import os
import re

os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.tree import DecisionTreeClassifier

from varquel.validations import remedy

from enact_tables import split
from readme_cells import readme_says

pytestmark = pytest.mark.filterwarnings("ignore")

REPORT_MODULES = (remedy,)  # see conftest's workdir
NOT_DRAWN = ("The {} chart could not be drawn: its inputs are missing or unusable (see the "
             "messages printed, if any).")
ONE_LABEL = ("ValueError: y_true contains only one label (1). Please provide the true labels "
             "explicitly through the labels argument.")
ONE_CLASS = ("ValueError: Only one class present in y_true. ROC AUC score is not defined in "
             "that case.")


@pytest.fixture(autouse=True)
def quiet(workdir, monkeypatch):
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)


def report_lines(workdir):
    (path,) = (workdir / "Enacting_Reports").glob("*.md")
    return [line.rstrip() for line in path.read_text().splitlines()]


def change(lines, label):
    """The before and after of one change line."""
    (line,) = [line for line in lines if line.startswith(f"``{label}`` : ")]
    return line.removeprefix(f"``{label}`` : ").split(" -> ")


def not_computed(cause):
    return f"Not computed: `` {cause} ``"


def with_cause(side, cause):
    return NOT_DRAWN.format(side) + f" Cause: `` {cause} ``"


def assert_charts_say_why(lines, charts):
    """Every chart line that says it was not drawn names a cause."""
    said = [line for line in lines if "chart could not be drawn" in line]
    assert len(said) == 2 * charts
    for line in said:
        assert re.fullmatch(r"The (before|after) chart .* Cause: `` \w+Error: .+ ``", line)


def breast_cancer_one_class_test_target():
    """The README's split, scaled by the training rows, with a test target of
    the single class 1 and of the right length."""
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    mean, std = X_train.mean(), X_train.std()
    return (X_train - mean) / std, y_train, (X_test - mean) / std, pd.Series(1, index=y_test.index)


def test_a_logistic_enactment_on_a_test_target_of_one_class(workdir):
    assert readme_says('writes a before or after value it could not compute as "Not computed" '
                       "with its cause in the change line, and gives the cause of a chart it "
                       "could not draw")
    X_train, y_train, X_test, y_test = breast_cancer_one_class_test_target()
    model = LogisticRegression().fit(X_train, y_train)
    remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                 vif_factor=500).logistic_enact()
    lines = report_lines(workdir)
    assert change(lines, "Log loss") == [not_computed(ONE_LABEL)] * 2
    assert not [line for line in lines if "None" in line]
    assert_charts_say_why(lines, 3)  # the K-S chart, the ROC and the AUC curves
    auc = [line for line in lines if ONE_CLASS in line]
    assert auc == [with_cause("before", ONE_CLASS), with_cause("after", ONE_CLASS)]


def test_a_tree_enactment_on_a_test_target_of_one_class(workdir):
    X_train, y_train, X_test, y_test = breast_cancer_one_class_test_target()
    rng = np.random.RandomState(7)
    # a sparse column, for the enactment to have something to remove
    X_train = X_train.assign(gappy=np.where(rng.uniform(size=len(X_train)) < 0.6, np.nan, 1.0))
    X_test = X_test.assign(gappy=np.where(rng.uniform(size=len(X_test)) < 0.6, np.nan, 1.0))
    model = make_pipeline(SimpleImputer(), DecisionTreeClassifier(max_depth=3, random_state=0))
    model.fit(X_train, y_train)
    remedy.Enact(X_train, y_train, X_test, y_test, model).tree_classification_enact()
    lines = report_lines(workdir)
    assert change(lines, "Log loss") == [not_computed(ONE_LABEL)] * 2
    assert not [line for line in lines if "None" in line]
    assert_charts_say_why(lines, 3)
    assert with_cause("after", ONE_CLASS) in lines


def test_a_linear_enactment_on_a_test_target_with_a_gap(workdir):
    X_train, X_test, y_train, y_test = split(load_diabetes)
    y_test = y_test.copy()
    y_test.iloc[0] = np.nan
    model = LinearRegression().fit(X_train, y_train)
    remedy.Enact(X_train, y_train, X_test, y_test, model,
                 correlation_threshold=0.38).linear_enact()
    lines = report_lines(workdir)
    for label in ("R square", "R square adjusted", "Mean squared error", "Mean absolute error",
                  "Root mena squared error"):
        before, after = change(lines, label)
        assert before == after
        assert re.fullmatch(r"Not computed: `` ValueError: Input contains NaN.* ``", before)
    assert not [line for line in lines if "None" in line]
