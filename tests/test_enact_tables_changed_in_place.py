"""An enactment helper keeps the row and column labels of the tables it
recorded, so a table the caller changes in place after construction (sorted,
a column dropped) is paired by what was recorded, not compared with itself.
A table relabelled in place (reset, or sorted with ignore_index) is read row
for row, as before."""
import copy
import pickle
from unittest import mock

import joblib
import numpy as np
import pytest
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.linear_model import LogisticRegression

from varquel.validations import remedy

from enact_tables import enact_report, scaled_breast_cancer

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir



def tables(gaps=False):
    X_train, X_test, y_train, y_test = scaled_breast_cancer()
    if gaps:
        def gappy(X, seed):
            empty = np.random.RandomState(seed).uniform(size=len(X)) < 0.6
            return X.assign(gappy=np.where(empty, np.nan, 1.0))
        X_train, X_test = gappy(X_train, 1), gappy(X_test, 2)
    return X_train, X_test, y_train, y_test


FAMILIES = {
    "logistic": ("logistic_enact", lambda: LogisticRegression(max_iter=5000),
                 dict(correlation_threshold=0.9, vif_factor=500), False),
    "tree": ("tree_classification_enact",
             lambda: HistGradientBoostingClassifier(max_iter=20, random_state=0), {}, True),
}


def helper(family="logistic", y_train=lambda y: y, y_test=lambda y: y):
    method, make, settings, gaps = FAMILIES[family]
    X_train, X_test, y_train_0, y_test_0 = tables(gaps)
    model = make().fit(X_train, y_train_0)
    e = remedy.Enact(X_train, y_train(y_train_0), X_test, y_test(y_test_0), model, **settings)
    return e, X_train, X_test


def enact(e, name, family="logistic"):
    return enact_report(e, name, FAMILIES[family][0])


ALIGNED = {}


def aligned(family="logistic"):
    if family not in ALIGNED:
        ALIGNED[family] = enact(helper(family)[0], "aligned_" + family, family)[1]
    return ALIGNED[family]


def assert_as_aligned(lines, family="logistic"):
    expected = aligned(family)
    assert [l for l, _, _ in lines] == [l for l, _, _ in expected] and expected
    for (label, before, after), (_, before_0, after_0) in zip(lines, expected):
        assert float(before) == pytest.approx(float(before_0), rel=1e-6, abs=1e-9), label
        assert float(after) == pytest.approx(float(after_0), rel=1e-6, abs=1e-9), label


AS_ARRAY = lambda y: y.to_numpy()  # noqa: E731
SAME = lambda y: y  # noqa: E731

# (family, side changed in place, the change, the targets handed over); the
# build before wrote before 0.5319 for the first (0.9787 by hand) and refitted
# the trees on mispaired rows for the training side (0.9521 -> 0.5957)
IN_PLACE = {
    "test sorted": ("logistic", "test", lambda X: X.sort_index(inplace=True), SAME),
    "test sorted by a column": (
        "logistic", "test", lambda X: X.sort_values("mean radius", inplace=True), AS_ARRAY),
    "training sorted, array target": (
        "tree", "train", lambda X: X.sort_index(inplace=True), AS_ARRAY),
    "training sorted, logistic": (
        "logistic", "train", lambda X: X.sort_index(inplace=True), AS_ARRAY),
    # relabelled in place: read row for row, as before
    "test reset": ("logistic", "test", lambda X: X.reset_index(drop=True, inplace=True), SAME),
    "training reset": (
        "tree", "train", lambda X: X.reset_index(drop=True, inplace=True), SAME),
}


@pytest.mark.parametrize("case", list(IN_PLACE))
def test_a_table_changed_in_place_is_paired_by_the_labels_recorded(case):
    family, side, change, target = IN_PLACE[case]
    e, X_train, X_test = helper(family, y_train=target, y_test=target)
    change(X_test if side == "test" else X_train)
    assert_as_aligned(enact(e, "changed", family)[1], family)


def test_a_column_dropped_in_place_is_said_as_removed_by_hand():
    """The build before compared the table with itself and left the column
    out of the "had been removed" line."""
    e, X_train, X_test = helper()
    X_train.drop(columns="mean radius", inplace=True)
    X_test.drop(columns="mean radius", inplace=True)
    text, lines = enact(e, "dropped")
    assert "The columns ``mean radius`` had been removed before this enactment" in text
    # the model as held, measured on the rows scored
    assert float(lines[0][1]) == pytest.approx(float(aligned()[0][1]), rel=1e-9)


COPIERS = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": lambda e: pickle.loads(pickle.dumps(e, protocol=5)),
    "joblib": lambda e: (joblib.dump(e, "h.joblib", compress=3), joblib.load("h.joblib"))[1],
}


@pytest.mark.parametrize("copier", list(COPIERS))
def test_copies_made_before_and_after_a_change_in_place_keep_the_labels_recorded(copier):
    e, _, X_test = helper(y_test=AS_ARRAY)
    before = COPIERS[copier](e)
    e.X_test.sort_index(inplace=True)  # the caller's table, in place
    after = COPIERS[copier](e)
    for name, h in {"original": e, "before": before, "after": after}.items():
        # a copy made before the change holds its own table unless it shares it
        assert_as_aligned(enact(h, name)[1])


def test_a_failed_enactment_puts_back_the_labels_recorded():
    e, _, X_test = helper(y_test=AS_ARRAY)
    X_test.sort_index(inplace=True)
    with mock.patch.object(remedy, "MdUtils", side_effect=OSError("disk full")):
        with pytest.raises(OSError):
            e.logistic_enact()
    assert e.X_test is X_test
    assert_as_aligned(enact(e, "after_failure")[1])


def test_the_training_table_the_refit_read_is_what_the_next_enactment_starts_from():
    """An array y_train handed over, the training table reordered, two
    enactments, then the table relabelled 0 to n-1: carried row for row
    (refused by the build before, where the test side computed it)."""
    e, X_train, _ = helper("tree", y_train=AS_ARRAY)
    e.X_train = X_train.sample(frac=1, random_state=3)
    assert_as_aligned(enact(e, "first", "tree")[1], "tree")
    kept = copy.deepcopy(e)
    enact(e, "second", "tree")
    enact(kept, "second_kept", "tree")
    e.X_train = e.X_train.reset_index(drop=True)
    kept_text, kept_lines = enact(kept, "third_kept", "tree")
    text, lines = enact(e, "third", "tree")
    assert text.replace("third", "") == kept_text.replace("third_kept", "")
    np.testing.assert_allclose(e.model.predict_proba(kept.X_test),
                               kept.model.predict_proba(kept.X_test), rtol=1e-9)
