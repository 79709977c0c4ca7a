"""The training side of an enactment pairs its target as the test side does:
the target handed over (or the one the model was last refitted with) pairs
with the table it came with and is carried onto X_train as the caller
reordered or relabelled it since; a target assigned since pairs with X_train
as it is, and one read by position beside X_train holding those rows in
another order is refused when the enactment starts, naming y_train, before
anything is fitted or written."""
import re
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.linear_model import LogisticRegression
from threadpoolctl import threadpool_limits

from varquel.validations import remedy

from enact_tables import enacting_files, split

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir

METRIC = re.compile(r"^``(.+)`` : (.+?) -> (.+?)\s*$", re.M)


def lines(name):
    (path,) = (Path.cwd() / "Enacting_Reports").glob(f"*_{name}.md")
    return {label: (before, after) for label, before, after in METRIC.findall(path.read_text())}


def enact(e, method, name):
    e.dt_string = "_" + name
    with threadpool_limits(1):  # a few hundred rows: threads only wait on each other
        getattr(e, method)()
    return lines(name)


def assert_refused_before_anything(e, call, words):
    """Refused when the enactment starts, naming y_train: nothing fitted,
    drawn or written, the tables as they were."""
    state = (e.X_train, e.X_test, e.model.__dict__.copy())
    files = enacting_files(Path.cwd())
    with pytest.raises(ValueError) as raised:
        call()
    message = str(raised.value)
    assert "y_train" in message and words in message
    assert "threshold" not in message
    assert e.X_train is state[0] and e.X_test is state[1]
    assert e.model.__dict__.keys() == state[2].keys()
    for key, value in state[2].items():
        assert e.model.__dict__[key] is value, key
    assert enacting_files(Path.cwd()) == files and plt.get_fignums() == []
    return message


# ---------------------------------------- the tree family on a sorted table

def with_gaps():
    """The README's split with a 60 % missing column, which the tree-based
    enactment removes."""
    X_train, X_test, y_train, y_test = split(load_breast_cancer)

    def gappy(X, seed):
        gaps = np.random.RandomState(seed).uniform(size=len(X)) < 0.6
        return X.assign(gappy=np.where(gaps, np.nan, 1.0))

    return gappy(X_train, 1), gappy(X_test, 2), y_train, y_test


def boosted():
    return HistGradientBoostingClassifier(max_iter=30, random_state=0)


def assert_refitted_as_by_hand(model, X_train, y_train, X_test):
    """The enactment's refit and one by hand on the kept columns, rows in the
    same order: the same model, up to the last steps of its fit."""
    kept = list(model.feature_names_in_)
    assert "gappy" not in kept and len(kept) == 30
    with threadpool_limits(1):
        by_hand = boosted().fit(X_train[kept], y_train)
    np.testing.assert_allclose(model.predict_proba(X_test[kept]),
                               by_hand.predict_proba(X_test[kept]), atol=1e-6)
    return by_hand


@pytest.mark.parametrize("given, twice", [
    (lambda y: y.to_numpy(), True), (lambda y: y.tolist(), False),
    (lambda y: y.reset_index(drop=True), False),
], ids=["array, enacted twice", "list", "series reset"])
def test_a_training_table_sorted_after_construction_keeps_each_row_with_its_target(given, twice):
    """A target handed over by position pairs with the rows it came with,
    wherever X_train puts them since (the build before refitted on
    mispaired rows: 0.952 -> 0.601)."""
    X_train, X_test, y_train, y_test = with_gaps()
    with threadpool_limits(1):
        model = boosted().fit(X_train, y_train)
    e = remedy.Enact(X_train, given(y_train), X_test, y_test, model)
    e.X_train = X_train.sort_index()
    first = enact(e, "tree_classification_enact", "first")
    by_hand = assert_refitted_as_by_hand(e.model, X_train.sort_index(), y_train.sort_index(),
                                         X_test)
    kept = list(by_hand.feature_names_in_)
    accuracy = by_hand.score(X_test[kept], y_test)
    assert accuracy > 0.9
    assert float(first["Accuracy"][1]) == pytest.approx(accuracy, abs=1e-9)
    if not twice:
        return
    # a second enactment refits on the reduced table, each row still with its target
    e.dt_string = "_second"
    with threadpool_limits(1):
        e.tree_classification_enact()
    assert_refitted_as_by_hand(e.model, X_train.sort_index(), y_train.sort_index(), X_test)


# -------------------------------- the logistic family: said, and the fixes

def logistic(y_train_given=None, **settings):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    mean, std = X_train.mean(), X_train.std()
    X_train, X_test = (X_train - mean) / std, (X_test - mean) / std
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    y = y_train if y_train_given is None else y_train_given(y_train)
    e = remedy.Enact(X_train, y, X_test, y_test, model, 0.9, 500, **settings)
    return e, X_train, y_train


def aligned_after():
    e, _, _ = logistic()
    return enact(e, "logistic_enact", "aligned")


def assert_same_lines(got, expected):
    assert got.keys() == expected.keys() and expected
    for label, (before, after) in expected.items():
        assert float(got[label][0]) == pytest.approx(float(before), rel=1e-6, abs=1e-9), label
        assert float(got[label][1]) == pytest.approx(float(after), rel=1e-6, abs=1e-9), label


def give_labels_of_x_train(e, T):
    e.y_train = pd.Series(np.ravel(e.y_train), index=e.X_train.index)


def give_labels_of_T(e, T):
    e.y_train = pd.Series(np.ravel(e.y_train), index=T.index)


def put_x_train_in_T_order(e, T):
    e.X_train = e.X_train.loc[T.index]


POSITIONAL = "is read by position, and the helper's X_train holds the rows of T"

# y_train assigned since, by position, beside X_train sorted: (the target, a
# fix the message names that fits it, whether an enactment removed columns
# before)
SLIPS = {
    "array in X_train's order": (lambda y: y.sort_index().to_numpy(), give_labels_of_x_train,
                                 False),
    "list in X_train's order, after a removal": (lambda y: y.sort_index().tolist(),
                                                 give_labels_of_x_train, True),
    "array in T's order, labelled": (lambda y: y.to_numpy(), give_labels_of_T, False),
    "array in T's order, table put back, after a removal": (lambda y: y.to_numpy(),
                                                            put_x_train_in_T_order, True),
    "series reset in T's order, table put back": (lambda y: y.reset_index(drop=True),
                                                  put_x_train_in_T_order, False),
    "series reset in T's order, labelled, after a removal": (
        lambda y: y.reset_index(drop=True), give_labels_of_T, True),
}


@pytest.mark.parametrize("slip", list(SLIPS))
def test_a_target_by_position_assigned_beside_a_reordered_training_table_is_said(slip):
    assign, fix, after_an_enactment = SLIPS[slip]
    e, X_train, y_train = logistic()
    if after_an_enactment:  # removes columns: the fixes work on what is left
        enact(e, "logistic_enact", "first")
        assert e.X_train.shape[1] < X_train.shape[1]
    columns = list(e.X_train.columns)
    e.X_train = e.X_train.sort_index()
    e.y_train = assign(y_train)
    message = assert_refused_before_anything(e, e.logistic_enact, POSITIONAL)
    assert "pd.Series(np.ravel(y_train), index=X_train.index)" in message
    assert "index=T.index" in message and "X_train = X_train.loc[T.index]" in message
    fix(e, X_train)  # as written, T the table y_train was last paired with
    e.dt_string = "_fixed"
    with threadpool_limits(1):
        e.logistic_enact()
    # refitted on each row with its own target
    kept = list(e.model.feature_names_in_)
    assert set(kept) <= set(columns)
    by_hand = LogisticRegression(max_iter=5000).fit(X_train[kept], y_train)
    np.testing.assert_allclose(e.model.predict_proba(X_train[kept]),
                               by_hand.predict_proba(X_train[kept]), atol=1e-4)


def test_the_training_target_is_read_on_the_table_it_came_with_through_a_reset():
    """Handed over on the training labels in another order, then the table
    reset in its order: each row keeps its target (refused before with the
    threshold advice); a reset table beside the target in its order as well."""
    expected = aligned_after()
    e, X_train, _ = logistic(lambda y: y.sort_index())
    e.X_train = X_train.reset_index(drop=True)
    assert_same_lines(enact(e, "logistic_enact", "sorted_then_reset"), expected)
    e, X_train, _ = logistic()
    e.X_train = X_train.reset_index(drop=True)
    assert_same_lines(enact(e, "logistic_enact", "only_reset"), expected)


@pytest.mark.parametrize("case", ["rounded", "shuffled"])
def test_the_training_target_beside_other_values_under_other_labels_is_said(case):
    """A copy relabelled 0 ... n-1 whose values are not the rows y_train was
    paired with, row for row: its pairing cannot be known."""
    e, X_train, y_train = logistic()
    rows = X_train.index if case == "rounded" else X_train.sample(frac=1, random_state=1).index
    new_table = X_train.loc[rows].reset_index(drop=True)
    if case == "rounded":
        new_table = new_table.round(2)
    e.X_train = new_table
    message = assert_refused_before_anything(e, e.logistic_enact,
                                             "while y_train is still that target")
    assert "Assign y_train again, the targets of X_train's rows in X_train's order" in message
    e.y_train = y_train.loc[rows].reset_index(drop=True)  # the fix, as written
    e.dt_string = "_fixed"
    with threadpool_limits(1):
        e.logistic_enact()
    kept = list(e.model.feature_names_in_)
    by_hand = LogisticRegression(max_iter=5000).fit(new_table[kept], e.y_train)
    np.testing.assert_allclose(e.model.predict_proba(new_table[kept]),
                               by_hand.predict_proba(new_table[kept]), atol=1e-4)
