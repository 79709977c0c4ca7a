"""Enactments whose test table or test target was changed after the model was
scored: the before values are the model's on the rows it was scored on, each
row with its own target, the after values pair the target with the test
table as it is, and a pairing that cannot be known is refused before
anything is fitted or written."""
import os
import re
from pathlib import Path
from unittest import mock

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from threadpoolctl import threadpool_limits

from varquel.validations import remedy
from varquel.validations.routines import ValidationRoutine

from enact_tables import enacting_files, scaled_breast_cancer, split

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir

METRIC = re.compile(r"^``(.+)`` : (.+?) -> (.+?)\s*$", re.M)


breast_cancer = scaled_breast_cancer


def breast_cancer_with_a_sparse_column():
    """Ten columns and one 60 % missing, for the tree-based enactment to remove."""
    def sparse(X, seed):
        gaps = np.random.RandomState(seed).uniform(size=len(X)) < 0.6
        return X.iloc[:, :10].assign(gappy=np.where(gaps, np.nan, 1.0))
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    return sparse(X_train, 1), sparse(X_test, 2), y_train, y_test


# (method, tables, model, thresholds): each family removes columns from its tables
FAMILIES = {
    "logistic": ("logistic_enact", breast_cancer, LogisticRegression,
                 dict(correlation_threshold=0.9, vif_factor=500)),
    "linear": ("linear_enact", lambda: split(load_diabetes), LinearRegression,
               dict(correlation_threshold=0.4, vif_factor=10)),
    "tree": ("tree_classification_enact", breast_cancer_with_a_sparse_column,
             lambda: make_pipeline(SimpleImputer(),
                                   RandomForestClassifier(n_estimators=5, random_state=0)),
             {}),
}


class Run:
    """One enactment's report: its metric lines and the charts it kept."""

    def __init__(self, name):
        folder = Path.cwd() / "Enacting_Reports"
        (path,) = folder.glob(f"*_{name}.md")
        self.text = path.read_text()
        self.lines = METRIC.findall(self.text)
        self.charts = sorted(p.name.replace(f"_{name}", "") for p in folder.glob(f"*_{name}.png"))

    def before(self, label):
        return float(dict((l, b) for l, b, _ in self.lines)[label])


def enact(e, method, name):
    e.dt_string = "_" + name
    with threadpool_limits(1):  # a few hundred rows: threads only wait on each other
        getattr(e, method)()
    return Run(name)


def assert_same_report(run, aligned):
    assert "Not computed" not in run.text and "could not be drawn" not in run.text
    assert [l for l, _, _ in run.lines] == [l for l, _, _ in aligned.lines] and aligned.lines
    for (label, before, after), (_, before_0, after_0) in zip(run.lines, aligned.lines):
        assert float(before) == pytest.approx(float(before_0), rel=1e-6, abs=1e-9), label
        assert float(after) == pytest.approx(float(after_0), rel=1e-6, abs=1e-9), label
    assert run.charts == aligned.charts and aligned.charts


def aligned_run(family):
    """The enactment of the family on its tables as they were handed over."""
    method, tables, make, settings = FAMILIES[family]
    X_train, X_test, y_train, y_test = tables()
    model = make().fit(X_train, y_train)
    return enact(remedy.Enact(X_train, y_train, X_test, y_test, model, **settings), method,
                 "aligned")


def helper(family, y_test=None):
    method, tables, make, settings = FAMILIES[family]
    X_train, X_test, y_train, y_test_0 = tables()
    model = make().fit(X_train, y_train)
    y = y_test_0 if y_test is None else y_test(y_test_0)
    return remedy.Enact(X_train, y_train, X_test, y, model, **settings), X_test, y_test_0


# ------------------------------------- the test table reordered since it was scored

@pytest.mark.parametrize("target", ["series", "array"])
@pytest.mark.parametrize("family", list(FAMILIES))
def test_a_test_table_reordered_since_it_was_scored_enacts_as_the_one_scored(family, target):
    """The target handed over pairs with the rows as it did when the model
    was scored: by label or by position, before and after."""
    aligned = aligned_run(family)
    as_given = (lambda y: y) if target == "series" else (lambda y: y.to_numpy())
    e, X_test, _ = helper(family, as_given)
    e.X_test = X_test.sort_index()
    assert_same_report(enact(e, FAMILIES[family][0], "sorted"), aligned)


def test_a_second_enactment_measures_the_refitted_model_with_the_target_handed_over():
    """After a refit on the reordered table, an array target still pairs
    with the rows it was handed over with."""
    method, tables, make, _ = FAMILIES["linear"]
    X_train, X_test, y_train, y_test = tables()
    model = make().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test.to_numpy(), model, 0.4, 10)
    e.X_test = X_test.sort_index()
    first = enact(e, method, "first")
    with mock.patch.object(remedy, "ValidationRoutine", wraps=ValidationRoutine) as made:
        e.dt_string = "_second"
        getattr(e, method)()
    before = ValidationRoutine(**made.call_args_list[0].kwargs)
    assert before.get_r_square() == pytest.approx(float(first.lines[0][2]), rel=1e-9)
    kept = list(e.X_test.columns)
    expected = ValidationRoutine(predicted=model.predict(X_test[kept]), actual=y_test,
                                 data=X_test[kept])
    assert before.get_r_square() == pytest.approx(expected.get_r_square(), rel=1e-9)


# --------------------------------------------------- targets assigned since

POSITIONAL = ("The logistic regression enactment: y_test, assigned since the model was scored, "
              "is read by position, and X_test holds the rows the model was scored on in another "
              "order, so which of the two orders y_test follows cannot be known. If it follows "
              "X_test's current order, give it X_test's labels, pd.Series(np.ravel(y_test), "
              "index=X_test.index); if it follows the order the model was scored in, assign "
              "X_test back in that order.")


def give_table_labels(e, X_test):
    e.y_test = pd.Series(np.ravel(e.y_test), index=e.X_test.index)


def table_back(e, X_test):
    e.X_test = X_test


# beside the test table sorted since it was scored: (the target assigned, the
# fix its refusal names, followed as written; None when none is refused)
ASSIGNED = {
    "series in the table's order": (lambda y: y.sort_index(), None),
    "series in the scored order": (lambda y: y.copy(), None),
    "array in the table's order": (lambda y: y.sort_index().to_numpy(), give_table_labels),
    "list in the table's order": (lambda y: y.sort_index().tolist(), give_table_labels),
    "array in the scored order": (lambda y: y.to_numpy(), table_back),
    "series reset, in the scored order": (lambda y: y.reset_index(drop=True), table_back),
}


@pytest.mark.parametrize("case", list(ASSIGNED))
def test_a_target_assigned_since_pairs_by_its_labels_or_is_refused(case):
    aligned = aligned_run("logistic")
    assigned, fix = ASSIGNED[case]
    files = enacting_files(Path.cwd())
    e, X_test, y_test = helper("logistic")
    coef = e.model.coef_.copy()
    e.X_test = X_test.sort_index()
    e.y_test = assigned(y_test)
    if fix is not None:
        with pytest.raises(ValueError) as raised:
            e.logistic_enact()
        assert str(raised.value) == POSITIONAL
        # refused before anything was fitted, drawn or written
        np.testing.assert_array_equal(e.model.coef_, coef)
        assert enacting_files(Path.cwd()) == files and plt.get_fignums() == []
        fix(e, X_test)
    assert_same_report(enact(e, "logistic_enact", "assigned"), aligned)


# ------------------------------------------ a test table of other rows

def test_other_rows_are_measured_with_the_model_asked_again():
    e, X_test, y_test = helper("logistic")
    model = e.model
    rows, target = X_test.iloc[:100], y_test.iloc[:100]
    expected = ValidationRoutine(
        predicted=model.predict(rows), actual=target, data=rows,
        predicted_probability=model.predict_proba(rows)[:, 1],
        two_class_probability=model.predict_proba(rows), weight=model.coef_.T)
    e.X_test, e.y_test = rows, target
    run = enact(e, "logistic_enact", "other")
    assert "Not computed" not in run.text and len(run.charts) == 8
    for label, getter in [("Accuracy", "get_accuracy"), ("Log loss", "get_log_loss"),
                          ("R square mcfadden", "get_r_square_mcfadden")]:
        assert run.before(label) == pytest.approx(getattr(expected, getter)(), rel=1e-9), label


def test_other_rows_the_held_model_cannot_read_are_said_and_the_rest_enacted():
    e, X_test, y_test = helper("logistic")
    e.X_train = e.X_train.drop(columns=["mean radius"])
    e.X_test = X_test.iloc[:100].drop(columns=["mean radius"])
    e.y_test = y_test.iloc[:100]
    run = enact(e, "logistic_enact", "unread")
    cause = ("X_test holds other rows than the model was scored on, and the model as it is held "
             "could not be asked on them: it was fitted on the column mean radius, which X_test "
             "does not hold")
    assert len(run.lines) == 7
    for label, before, after in run.lines:
        assert before.startswith("Not computed: `` " + cause), label
        float(after)
    assert run.text.count("The before chart could not be drawn") == 4
    assert [c for c in run.charts if "before" in c] == []
    assert list(e.model.feature_names_in_) == list(e.X_train.columns)


# ---------------------------------------- refused when the enactment starts

@pytest.mark.parametrize("target, table", [("y_test", "X_test"), ("y_train", "X_train")])
def test_a_target_of_another_length_assigned_since_is_refused_before_anything(target, table):
    e, _, _ = helper("linear")
    coef = e.model.coef_.copy()
    setattr(e, target, getattr(e, target).iloc[:-5])
    rows, table_rows = len(getattr(e, target)), len(getattr(e, table))
    with pytest.raises(ValueError, match=f"^The linear regression enactment: the helper's "
                                         f"{target} has {rows} rows, but the helper's {table} "
                                         f"has {table_rows}: a target must hold one value"):
        e.linear_enact()
    np.testing.assert_array_equal(e.model.coef_, coef)
    assert os.listdir() == [] and plt.get_fignums() == []


def test_a_test_table_reset_or_reordered_beyond_knowing_is_refused_until_put_back():
    """Scored on the labels 0 ... n-1 in order, then shuffled: the values
    tell a reorder (paired by label) from a reset (row for row); where they
    fit both, as beside two equal rows swapped, the pairing is refused."""
    X_train, X_test, y_train, y_test = split(load_diabetes)
    X_test, y_test = X_test.reset_index(drop=True), y_test.reset_index(drop=True)
    X_test.iloc[1] = X_test.iloc[0]
    model = LinearRegression().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, 0.4, 10)
    e.X_test = X_test.sample(frac=1, random_state=0)
    aligned_linear = enact(e, "linear_enact", "shuffled")
    e = remedy.Enact(X_train, y_train, X_test, y_test, LinearRegression().fit(X_train, y_train),
                     0.4, 10)
    assert_same_report(enact(e, "linear_enact", "aligned"), aligned_linear)
    model = LinearRegression().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, 0.4, 10)
    e.X_test = X_test.iloc[[1, 0] + list(range(2, len(X_test)))]
    files = sorted(os.listdir("Enacting_Reports"))
    with pytest.raises(ValueError) as raised:
        e.linear_enact()
    assert str(raised.value) == (
        "The linear regression enactment: the row labels of X_test and of the test table the "
        "model was scored on are 0 to n-1, in order on one side only: X_test was reordered or "
        "reset since, and how its rows pair with those scored cannot be known. Assign X_test "
        "back as it was scored.")
    assert sorted(os.listdir("Enacting_Reports")) == files
    assert model.n_features_in_ == X_train.shape[1]
    e.X_test = X_test  # the fix, as written
    run = enact(e, "linear_enact", "put_back")
    expected = ValidationRoutine(predicted=e.model.predict(e.X_test), actual=y_test,
                                 data=e.X_test)
    assert float(run.lines[0][2]) == pytest.approx(expected.get_r_square(), rel=1e-9)


# ---------------------------------------------- a failed enactment puts back

def test_a_failed_enactment_puts_back_how_the_rows_pair():
    aligned = aligned_run("logistic")
    e, X_test, y_test = helper("logistic", lambda y: y.to_numpy())
    sorted_table = X_test.sort_index()
    e.X_test = sorted_table
    coef = e.model.coef_.copy()
    with mock.patch.object(remedy, "MdUtils", side_effect=OSError("disk full")):
        with pytest.raises(OSError):
            e.logistic_enact()
    assert e.X_test is sorted_table
    np.testing.assert_array_equal(e.model.coef_, coef)
    assert_same_report(enact(e, "logistic_enact", "again"), aligned)


# ----------------------------------------------- labels held more than once

def doubled(values):
    """Rows put together from two parts, each labelled 0 ... n-1."""
    half = len(values) // 2
    return pd.concat([values.iloc[:half].reset_index(drop=True),
                      values.iloc[half:].reset_index(drop=True)])


REORDERS = {"sorted": lambda v: v.sort_index(kind="stable"), "reversed": lambda v: v.iloc[::-1]}


def doubled_helper():
    method, tables, make, settings = FAMILIES["logistic"]
    X_train, X_test, y_train, y_test = tables()
    Xd, yd, Xd_train, yd_train = doubled(X_test), doubled(y_test), doubled(X_train), \
        doubled(y_train)
    e = remedy.Enact(Xd_train, yd_train, Xd, yd, make().fit(Xd_train, yd_train), **settings)
    return e, Xd, yd, Xd_train, yd_train


def refused(e, words):
    """Refused when the enactment starts: nothing fitted, drawn or written."""
    coef = e.model.coef_.copy()
    files = enacting_files(Path.cwd())
    with pytest.raises(ValueError) as raised:
        e.logistic_enact()
    assert words in str(raised.value)
    np.testing.assert_array_equal(e.model.coef_, coef)
    assert enacting_files(Path.cwd()) == files and plt.get_fignums() == []
    return str(raised.value)


@pytest.mark.parametrize("reorder", list(REORDERS))
def test_labels_held_twice_in_another_order_carry_no_row(reorder):
    """A label held twice does not say which of its rows is which: the held
    targets are not carried by it (the build before read 0.5532 before),
    and the fixes the refusals name are followed as written."""
    order = REORDERS[reorder]
    follow = reorder == "sorted"  # the fixes, followed once
    # the test side
    e, Xd, yd, _, _ = doubled_helper()
    e.X_test = order(Xd)
    message = refused(e, "X_test holds the row labels of the test table the model was scored "
                         "on in another order, some of them more than once")
    assert "Assign X_test back in the order it was scored" in message
    assert "assign y_test again as a series on X_test's labels in X_test's order" in message
    e, _, _, Xd_train, yd_train = doubled_helper()
    e.X_train = order(Xd_train)
    message = refused(e, "X_train holds the row labels of T, the training table y_train was "
                         "last paired with")
    assert "Assign T back as the helper's X_train, or assign the helper's y_train again as a " \
           "series on X_train's labels in X_train's order, the targets of its rows." in message
    assert "T is the X_train the helper was built with" in message
    if not follow:
        return
    aligned = aligned_run("logistic")
    e, Xd, yd, _, _ = doubled_helper()
    e.X_test = Xd
    assert_same_report(enact(e, "logistic_enact", "back"), aligned)
    e, Xd, yd, _, _ = doubled_helper()
    e.X_test = order(Xd)
    e.y_test = order(yd)  # asked again on the same rows
    assert_same_report(enact(e, "logistic_enact", "again"), aligned)
    e, _, _, Xd_train, yd_train = doubled_helper()
    e.X_train = order(Xd_train)
    e.y_train = order(yd_train)
    assert_same_report(enact(e, "logistic_enact", "train"), aligned)
    # in the order they came in: row for row
    e, Xd, _, Xd_train, _ = doubled_helper()
    e.X_test, e.X_train = Xd.copy(), Xd_train.copy()
    assert_same_report(enact(e, "logistic_enact", "copied"), aligned)


# ------------------------------------------- some of the rows, in some order

def keep_labels_of_table(e, X_test):
    e.y_test = pd.Series(np.ravel(e.y_test), index=e.X_test.index)


def rows_in_scored_order(e, X_test):
    e.X_test = X_test.loc[X_test.index.isin(e.X_test.index)]


def bootstrap(X):
    return X.sample(frac=1, replace=True, random_state=3)


# (the rows, the target assigned beside them (None: the held one), the fix
# the refusal names that fits, None where nothing is refused)
SUBSETS = {
    "sorted subset, array in the scored order": (
        lambda X: X.iloc[:100].sort_index(), lambda y, rows: y.iloc[:100].to_numpy(),
        rows_in_scored_order),
    "sample, array in its order": (
        lambda X: X.sample(100, random_state=0), lambda y, rows: y.loc[rows].to_numpy(),
        keep_labels_of_table),
    "bootstrap, list in its order": (
        bootstrap, lambda y, rows: y.loc[rows].tolist(), keep_labels_of_table),
    "subset in the scored order, array": (
        lambda X: X.iloc[:100], lambda y, rows: y.iloc[:100].to_numpy(), None),
    "bootstrap with its own target": (bootstrap, lambda y, rows: y.loc[rows], None),
}


@pytest.mark.parametrize("case", list(SUBSETS))
def test_some_of_the_scored_rows_in_another_order_beside_a_target_by_position_are_said(case):
    rows_of, target_of, fix = SUBSETS[case]
    e, X_test, y_test = helper("logistic")
    model = e.model
    rows = rows_of(X_test)
    target = y_test.loc[rows.index]
    e.X_test, e.y_test = rows, target_of(y_test, rows.index)
    if fix is not None:
        message = refused(e, "X_test holds some of the rows the model was scored on in another "
                             "order than they had there")
        assert "pd.Series(np.ravel(y_test), index=X_test.index)" in message
        fix(e, X_test)
        rows, target = e.X_test, y_test.loc[e.X_test.index]
    expected = ValidationRoutine(predicted=model.predict(rows), actual=target.to_numpy(),
                                 predicted_probability=model.predict_proba(rows)[:, 1])
    run = enact(e, "logistic_enact", "subset")
    for label, getter in [("Accuracy", "get_accuracy"), ("Log loss", "get_log_loss")]:
        assert run.before(label) == pytest.approx(getattr(expected, getter)(), rel=1e-9), label
    assert expected.get_accuracy() > 0.9


def test_some_training_rows_in_another_order_beside_a_target_by_position_are_said():
    e, _, _ = helper("logistic")
    X_train, y_train = e.X_train, e.y_train
    e.X_train = X_train.iloc[:250].sort_index()
    e.y_train = y_train.iloc[:250].to_numpy()
    message = refused(e, "X_train holds some of the rows of T")
    assert "pd.Series(np.ravel(y_train), index=X_train.index)" in message
    e.X_train = X_train.iloc[:250]  # its rows in T's order, as the message says
    enact(e, "logistic_enact", "train_subset")
    kept = list(e.model.feature_names_in_)
    by_hand = LogisticRegression().fit(X_train.iloc[:250][kept], y_train.iloc[:250])
    np.testing.assert_allclose(e.model.predict_proba(X_train[kept]),
                               by_hand.predict_proba(X_train[kept]), atol=1e-4)


# ---------------------------------------- the scored rows under other labels

def test_the_held_target_beside_other_rows_under_other_labels_is_said():
    """The scored rows shuffled, then relabelled 0 ... n-1: the held target
    is not read by position beside them (the build before: 0.5106 before)."""
    aligned = aligned_run("logistic")
    e, X_test, y_test = helper("logistic")
    order = X_test.sample(frac=1, random_state=1).index
    e.X_test = X_test.loc[order].reset_index(drop=True)
    message = refused(e, "X_test holds other rows than the model was scored on, or those rows "
                         "under other labels with other values, while y_test is still the target")
    assert "Assign y_test again, the targets of X_test's rows in X_test's order" in message
    e.y_test = y_test.loc[order].reset_index(drop=True)
    assert_same_report(enact(e, "logistic_enact", "again"), aligned)


# the scored rows relabelled in their order: (family, the test table, the
# target handed over)
RELABELLED = {
    "reset": ("logistic", lambda X: X.reset_index(drop=True), None),
    "target on the scored labels in another order, table reset": (
        "logistic", lambda X: X.reset_index(drop=True), lambda y: y.sort_index()),
    "a column removed by hand, reset": (
        "logistic", lambda X: X.drop(columns=["mean radius"]).reset_index(drop=True), None),
    "tree, gaps and all, reset": ("tree", lambda X: X.reset_index(drop=True), None),
    "tree, reset, columns reversed": ("tree", lambda X: X.reset_index(drop=True)[X.columns[::-1]],
                                      None),
}


@pytest.mark.parametrize("case", list(RELABELLED))
def test_the_scored_rows_relabelled_in_their_order_keep_their_targets(case):
    family, table, target = RELABELLED[case]
    aligned = aligned_run(family)
    e, X_test, _ = helper(family, target)
    e.X_test = table(X_test)
    if "by hand" in case:
        e.X_train = e.X_train.drop(columns=["mean radius"])
    run = enact(e, FAMILIES[family][0], "relabelled")
    if "by hand" in case:  # the before values are those scored, the after ones without it
        assert "had been removed before this enactment" in run.text
        assert [l for l, _, _ in run.lines] == [l for l, _, _ in aligned.lines]
        for (label, before, _), (_, before_0, _) in zip(run.lines, aligned.lines):
            assert float(before) == pytest.approx(float(before_0), rel=1e-6), label
        assert float(run.lines[0][2]) > 0.9
        return
    assert_same_report(run, aligned)
