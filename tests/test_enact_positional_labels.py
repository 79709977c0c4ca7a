"""Enactments beside tables whose row labels were made from positions (0 to
n-1 after reset_index or read_csv, k to k+n-1 from a split without
shuffling): such labels do not say which rows a table holds, so the values
do. A table of other rows beside the recorded target is said, naming the
fix; beside a target assigned with it, the model as held is asked again on
it; the recorded rows, copied or retyped, are carried as before."""
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from varquel.validations import remedy

from enact_tables import enact_report, enacting_files, scaled_breast_cancer

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir

SETTINGS = dict(correlation_threshold=0.9, vif_factor=500)


def reset_split():
    """The README's split, every table and target relabelled 0 to n-1."""
    return [v.reset_index(drop=True) for v in scaled_breast_cancer()]


def unshuffled_split(seed=None):
    """The scaled data split without shuffling: training rows labelled 0 to
    380, test rows 381 to 568; with a seed, of the rows shuffled and
    relabelled first, so that other rows carry the same labels."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X = (X - X.mean()) / X.std()
    if seed is not None:
        order = np.random.RandomState(seed).permutation(len(X))
        X, y = X.iloc[order].reset_index(drop=True), y.iloc[order].reset_index(drop=True)
    return train_test_split(X, y, test_size=0.33, shuffle=False)


def with_gaps(split):
    """The tables with a column 60 % empty, for the tree-based enactment."""
    X_train, X_test, y_train, y_test = split
    gaps = lambda X, seed: X.assign(  # noqa: E731
        gappy=np.where(np.random.RandomState(seed).uniform(size=len(X)) < 0.6, np.nan, 1.0))
    return gaps(X_train, 1), gaps(X_test, 2), y_train, y_test


FAMILIES = {
    "logistic": ("logistic_enact", lambda: LogisticRegression(max_iter=5000), SETTINGS),
    "tree": ("tree_classification_enact",
             lambda: HistGradientBoostingClassifier(max_iter=20, random_state=0), {}),
}


def helper(split, family="logistic"):
    X_train, X_test, y_train, y_test = split
    method, make, settings = FAMILIES[family]
    model = make().fit(X_train, y_train)
    return remedy.Enact(X_train, y_train, X_test, y_test, model, **settings)


def enact(e, name, family="logistic"):
    return enact_report(e, name, FAMILIES[family][0])


def assert_same_lines(lines, expected):
    assert [l for l, _, _ in lines] == [l for l, _, _ in expected] and expected
    for (label, before, after), (_, before_0, after_0) in zip(lines, expected):
        assert float(before) == pytest.approx(float(before_0), rel=1e-6, abs=1e-9), label
        assert float(after) == pytest.approx(float(after_0), rel=1e-6, abs=1e-9), label


def aligned(split, family="logistic", name="aligned"):
    return enact(helper(split, family), name, family)[1]


# --------------------------- the recorded target beside other rows: said


def other_rows_reset(split):
    X_train, X_test, _, _ = split
    return X_test.sample(frac=1, random_state=1).reset_index(drop=True)


# (split, the table assigned as X_test, the figures the build before wrote)
OTHER_TEST_ROWS = {
    # 0.9787 -> 0.5213 in the build before
    "shuffled and reset": (reset_split, other_rows_reset),
    # other rows of the same length under the same labels: before 0.5160
    "training rows": (reset_split, lambda s: s[0].iloc[:188]),
    # a second split of other rows, labelled 381 to 568 as the first
    "another unshuffled split": (unshuffled_split, lambda s: unshuffled_split(5)[1]),
    # the trade: a rounded copy of the recorded rows on 0 to n-1
    "rounded copy": (reset_split, lambda s: s[1].round(0)),
}


@pytest.mark.parametrize("case", list(OTHER_TEST_ROWS))
def test_the_recorded_test_target_beside_other_rows_under_positional_labels_is_said(case):
    """The rows are told by their values; the fix, assigning the target of
    the table's rows with it, has the model asked again on them."""
    make_split, other = OTHER_TEST_ROWS[case]
    split = make_split()
    e = helper(split)
    table = other(split)
    e.X_test = table
    with pytest.raises(ValueError, match="runs of consecutive integers") as raised:
        e.logistic_enact()
    assert "Assign y_test again with X_test" in str(raised.value)
    assert enacting_files(Path.cwd()) == []
    assert e.X_test is table and e.y_test is split[3]
    # the fix as written: the targets of X_test's rows, in X_test's order
    e.y_test = split[3].copy() if case == "rounded copy" else target_of(table, split)
    _, lines = enact(e, "fixed")
    expected = fresh_before(split, table, e.y_test)
    assert float(lines[0][1]) == pytest.approx(expected, rel=1e-9)


def target_of(table, split):
    """The targets of `table`'s rows, found by their values among the
    split's and the unshuffled split's rows."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    key = X.columns[:3]
    candidates = [(split[0], split[2]), (split[1], split[3])]
    for seed in (None, 5):
        parts = unshuffled_split(seed)
        candidates += [(parts[0], parts[2]), (parts[1], parts[3])]
    found = []
    for row in table[key].itertuples(index=False):
        for X_part, y_part in candidates:
            hit = np.flatnonzero(np.isclose(X_part[key].to_numpy(), row).all(axis=1))
            if len(hit):
                found.append(int(y_part.iloc[hit[0]]))
                break
        else:
            raise AssertionError("a row of no split")
    return pd.Series(found, index=table.index)


def fresh_before(split, X_test, y_test):
    """The accuracy of the model as fitted on the split's training rows, on
    X_test beside y_test, computed here."""
    model = LogisticRegression(max_iter=5000).fit(split[0], split[2])
    return float(np.mean(model.predict(X_test[split[0].columns]) == np.asarray(y_test)))


@pytest.mark.parametrize("family", list(FAMILIES))
def test_the_recorded_training_target_beside_other_rows_under_positional_labels_is_said(family):
    """The build before refitted the caller's model on mispaired rows
    (0.9521 -> 0.5479 for the trees; "Relax the threshold" for the
    logistic family); nothing is fitted or written now."""
    split = with_gaps(reset_split()) if family == "tree" else reset_split()
    e = helper(split, family)
    model = e.model
    coef = getattr(model, "coef_", None)
    e.X_train = split[0].sample(frac=1, random_state=1).reset_index(drop=True)
    with pytest.raises(ValueError, match="runs of consecutive integers") as raised:
        getattr(e, FAMILIES[family][0])()
    assert "Assign y_train again with X_train" in str(raised.value)
    assert enacting_files(Path.cwd()) == [] and e.model is model
    if coef is not None:
        np.testing.assert_array_equal(model.coef_, coef)
    # the fix as written: the targets of X_train's rows in X_train's order
    e.y_train = split[2].sample(frac=1, random_state=1).reset_index(drop=True)
    _, lines = enact(e, "fixed", family)
    assert_same_lines(lines, aligned(split, family))


# ------------------------- the recorded rows, copied or retyped: carried


RETYPED = {
    "copy": ("logistic", lambda X: X.copy()),
    "float32": ("logistic", lambda X: X.astype("float32")),
    "nullable": ("logistic", lambda X: X.convert_dtypes()),
    # the 60 % empty column as Int64: pd.NA beside the recorded NaN
    "nullable with gaps": ("tree", lambda X: X.convert_dtypes()),
}


@pytest.mark.parametrize("case", list(RETYPED))
def test_the_recorded_rows_copied_or_retyped_under_positional_labels_are_carried(case):
    family, retype = RETYPED[case]
    split = with_gaps(reset_split()) if family == "tree" else reset_split()
    e = helper(split, family)
    e.X_test = retype(split[1])
    if case == "nullable with gaps":
        assert str(e.X_test["gappy"].dtype) == "Int64" and e.X_test["gappy"].isna().any()
    _, lines = enact(e, "retyped", family)
    assert_same_lines(lines, aligned(split, family))


# --------------------- 0 to n-1 on one side, a permutation on the other


def test_a_permutation_of_positional_labels_pairs_by_what_the_values_follow():
    """Labels kept through a shuffle pair by label, a shuffle reset pairs row
    for row; the build before refused the first on the training side."""
    split = unshuffled_split()
    expected = aligned(split)
    e = helper(split)
    e.X_train = split[0].sample(frac=1, random_state=0)
    assert_same_lines(enact(e, "train_by_label")[1], expected)

    split = reset_split()
    expected = aligned(split, name="aligned_reset")
    for name, table in {
        "test_by_label": split[1].sample(frac=1, random_state=0),
    }.items():
        e = helper(split)
        e.X_test = table
        assert_same_lines(enact(e, name)[1], expected)
    # the reverse: the scored table a permutation of 0 to n-1, the current
    # one in order, by label or (reset) row for row
    X_test = split[1].sample(frac=1, random_state=0)
    y_test = split[3].loc[X_test.index]
    for name, table in {"sorted": X_test.sort_index(),
                        "reset": X_test.reset_index(drop=True)}.items():
        e = helper([split[0], X_test, split[2], y_test])
        e.X_test = table
        assert_same_lines(enact(e, "reverse_" + name)[1], expected)
    # other rows under those labels: said
    e = helper(split)
    e.X_test = split[0].iloc[:188].sample(frac=1, random_state=0)
    with pytest.raises(ValueError, match="runs of consecutive integers"):
        e.logistic_enact()


# ------------------ a test target assigned since: the model asked again


def shuffled_with_target(X_test, y_test):
    df = X_test.assign(target=y_test).sample(frac=1, random_state=1).reset_index(drop=True)
    return df.drop(columns="target"), df["target"]


def test_a_test_target_assigned_since_beside_other_rows_has_the_model_asked_again():
    """The README's case: before 0.5106 in the build before (0.9787 by
    hand); a second unshuffled split of other rows, before 0.5372 there."""
    split = reset_split()
    e = helper(split)
    e.X_test, e.y_test = shuffled_with_target(split[1], split[3])
    assert_same_lines(enact(e, "reset")[1], aligned(split))

    split = unshuffled_split()
    _, X_test2, _, y_test2 = unshuffled_split(5)
    e = helper(split)
    e.X_test, e.y_test = X_test2, y_test2
    _, lines = enact(e, "second_split")
    assert float(lines[0][1]) == pytest.approx(fresh_before(split, X_test2, y_test2), rel=1e-9)

    # a labelled target beside the scored rows reordered, labels kept: the
    # build before refused it ("Assign X_test back as it was scored")
    split = reset_split()
    e = helper(split)
    X_shuffled = split[1].sample(frac=1, random_state=1)
    e.X_test, e.y_test = X_shuffled, split[3].loc[X_shuffled.index]
    assert_same_lines(enact(e, "labelled")[1], aligned(split, name="aligned_again"))


def test_the_stored_answers_are_kept_where_the_table_holds_the_scored_rows():
    """A rounded copy on the split's labels names its rows: the model's
    stored answers stand for them (before 0.9787)."""
    split = scaled_breast_cancer()
    e = helper(split)
    e.X_test, e.y_test = split[1].round(0), split[3].copy()
    _, lines = enact(e, "rounded")
    assert float(lines[0][1]) == pytest.approx(float(aligned(split)[0][1]), rel=1e-9)


def test_a_model_that_cannot_be_asked_again_says_which_columns_it_misses():
    """A model column removed by hand from both tables, and a shuffled table
    with its own target: the build before wrote before 0.5106."""
    split = reset_split()
    e = helper(split)
    X_test, y_test = shuffled_with_target(split[1], split[3])
    e.X_train = split[0].drop(columns="mean radius")
    e.X_test, e.y_test = X_test.drop(columns="mean radius"), y_test
    text, lines = enact(e, "missing")
    assert lines[0][1].startswith("Not computed")
    assert "it was fitted on the column mean radius, which X_test does not hold" in text
    assert "``mean radius`` had been removed" in text
    assert not lines[0][2].startswith("Not computed")
