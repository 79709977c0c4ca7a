"""A target of another number of rows than its table, found when an
enactment starts (a table or a target assigned after construction): refused
on the helper's fields before anything is fitted, drawn or written, naming
`enact.y_test = enact.y_test.loc[enact.X_test.index]` (or its training
twin) only where taking the recorded target at the table's labels gives the
targets of its rows, and otherwise asking for the targets of its rows."""
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from varquel.validations import remedy

from enact_tables import enacting_files, scaled_breast_cancer
from test_enact_scored_rows import FAMILIES, enact

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir

LEAD = "The logistic regression enactment: the helper's {y} has {n} rows, but the helper's {X} has {m}: "
TAKE = "enact.{y} = enact.{y}.loc[enact.{X}.index]"
ASSIGN = "assign the targets of {X}'s rows, in {X}'s order"
RECORDED = "{y} is still the target"


def tables(labels):
    X_train, X_test, y_train, y_test = scaled_breast_cancer()
    if labels == "reset":
        return [v.reset_index(drop=True) for v in (X_train, X_test, y_train, y_test)]
    if labels == "shuffled reset":  # the test table's labels a permutation of 0 to 187
        X_test, y_test = X_test.reset_index(drop=True), y_test.reset_index(drop=True)
        order = np.random.RandomState(0).permutation(len(X_test))
        return X_train, X_test.iloc[order], y_train, y_test.iloc[order]
    return [X_train, X_test, y_train, y_test]


def made(labels, y_test=lambda y: y):
    X_train, X_test, y_train, y_test_0 = tables(labels)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test(y_test_0), model, 0.9, 500)
    return e, X_train, X_test, y_train, y_test_0


# (labels, the target handed over, the change, the side, whether the taking
# at labels is named); the change gives the table it assigned
def first_100_test(e, X_train, X_test, y_train, y_test):
    e.X_test = X_test.iloc[:100]
    return e.X_test


def assign(name, table):
    def change(e, X_train, X_test, y_train, y_test):
        setattr(e, name, table(X_train, X_test))
        return getattr(e, name)
    return change


def recorded_target_assigned_again(e, X_train, X_test, y_train, y_test):
    first_100_test(e, X_train, X_test, y_train, y_test)
    e.y_test = y_test
    return e.X_test


CASES = {
    "split, first 100 test rows": ("split", None, first_100_test, "test", True),
    "reset, first 100 test rows": ("reset", None, first_100_test, "test", True),
    # a bootstrap of the scored rows, some more than once
    "split, bootstrap": ("split", None, assign(
        "X_test", lambda Xr, X: X.sample(200, replace=True, random_state=0)), "test", True),
    "split, the recorded target assigned again": (
        "split", None, recorded_target_assigned_again, "test", True),
    # the build before named the taking at labels for these: before 0.5114
    # (0.9659 by hand), 0.8782 (0.9832), a KeyError
    "reset, last 88 test rows reset": ("reset", None, assign(
        "X_test", lambda Xr, X: X.iloc[100:].reset_index(drop=True)), "test", False),
    "reset, training rows added": ("reset", None, assign(
        "X_test", lambda Xr, X: pd.concat([X, Xr.iloc[:50]])), "test", False),
    "split, training rows added": ("split", None, assign(
        "X_test", lambda Xr, X: pd.concat([X, Xr.iloc[:50]])), "test", False),
    "shuffled reset, last 88 test rows reset": ("shuffled reset", None, assign(
        "X_test", lambda Xr, X: X.iloc[100:].reset_index(drop=True)), "test", False),
    "split, an array target": ("split", lambda y: y.to_numpy(), first_100_test, "test", False),
    "split, a target on other labels": (
        "split", lambda y: y.set_axis(range(1000, 1000 + len(y))), first_100_test, "test", False),
    "split, first 200 training rows": ("split", None, assign(
        "X_train", lambda Xr, X: Xr.iloc[:200]), "train", True),
    "reset, last training rows reset": ("reset", None, assign(
        "X_train", lambda Xr, X: Xr.iloc[200:].reset_index(drop=True)), "train", False),
}


@pytest.mark.parametrize("case", list(CASES))
def test_the_recorded_target_of_another_length_names_a_fix_that_fits(case):
    labels, given, change, side, takes = CASES[case]
    e, *parts = made(labels, given or (lambda y: y))
    table = change(e, *parts)
    X, y = f"X_{side}", f"y_{side}"
    fix = dict(y=y, X=X)
    message = refused(e, X, y)
    assert RECORDED.format(**fix) in message
    assert (TAKE.format(**fix) in message) == takes, message
    assert (ASSIGN.format(**fix) in message) != takes, message
    if not takes:
        return
    # followed as written, each row is measured, or fitted, with its own target
    setattr(e, y, getattr(e, y).loc[getattr(e, X).index])
    run = enact(e, "logistic_enact", "taken")
    X_train, X_test, y_train, y_test = parts
    model = LogisticRegression(max_iter=5000)
    if side == "test":
        model.fit(X_train, y_train)
        expected = np.mean(model.predict(table) == y_test.loc[table.index].to_numpy())
        assert run.before("Accuracy") == pytest.approx(expected, rel=1e-9)
    else:
        kept = list(e.model.feature_names_in_)
        by_hand = model.fit(table[kept], y_train.loc[table.index])
        np.testing.assert_allclose(e.model.predict_proba(X_test[kept]),
                                   by_hand.predict_proba(X_test[kept]), atol=1e-4)


def refused(e, X, y):
    """Refused when the enactment starts, on the helper's fields: nothing
    fitted, drawn or written."""
    model_state = dict(vars(e.model))
    tables_ = (e.X_train, e.X_test)
    with pytest.raises(ValueError) as raised:
        e.logistic_enact()
    message = str(raised.value)
    n, m = len(np.ravel(getattr(e, y))), len(getattr(e, X))
    assert message.startswith(LEAD.format(y=y, X=X, n=n, m=m)), message
    assert "a target must hold one value for each row of its table" in message
    assert enacting_files(Path.cwd()) == [] and plt.get_fignums() == []
    assert vars(e.model).keys() == model_state.keys()
    assert all(vars(e.model)[k] is v for k, v in model_state.items())
    assert e.X_train is tables_[0] and e.X_test is tables_[1]
    return message


@pytest.mark.parametrize("side", ["test", "train"])
def test_a_target_of_another_length_assigned_since_asks_for_the_targets_of_the_rows(side):
    e, *_ = made("split")
    X, y = f"X_{side}", f"y_{side}"
    setattr(e, y, getattr(e, y).iloc[:-5])
    message = refused(e, X, y)
    assert RECORDED.format(y=y) not in message and TAKE.format(y=y, X=X) not in message
    assert message.endswith(ASSIGN.format(X=X) + f", as the helper's {y}.")


@pytest.mark.parametrize("family", ["linear", "tree"])
def test_the_other_families_refuse_a_subset_of_the_scored_rows_alike(family):
    method, tables_, make, settings = FAMILIES[family]
    X_train, X_test, y_train, y_test = tables_()
    e = remedy.Enact(X_train, y_train, X_test, y_test, make().fit(X_train, y_train), **settings)
    e.X_test = X_test.iloc[:100]
    with pytest.raises(ValueError) as raised:
        getattr(e, method)()
    assert f"the helper's y_test has {len(y_test)} rows, but the helper's X_test has 100" in str(
        raised.value)
    assert TAKE.format(y="y_test", X="X_test") in str(raised.value)
    e.y_test = e.y_test.loc[e.X_test.index]
    enact(e, method, "taken")
