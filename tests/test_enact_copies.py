"""A copy of an enactment helper knows what the original knows of its rows:
copy, deepcopy, pickle and joblib carry the record of the test rows the model
was scored on and of the training rows its target pairs with, so that a copy
enacts as the original does, whether made before or after the caller
reordered a table. Helpers pickled by earlier builds still load."""
import copy
import pickle
import re
from pathlib import Path
from unittest import mock

import joblib
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from threadpoolctl import threadpool_limits

from varquel.validations import remedy

from enact_tables import scaled_breast_cancer

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir

METRIC = re.compile(r"^``(.+)`` : (.+?) -> (.+?)\s*$", re.M)


tables = scaled_breast_cancer


def helper(y_train=lambda y: y, y_test=lambda y: y, cls=remedy.Enact):
    X_train, X_test, y_train_0, y_test_0 = tables()
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train_0)
    e = cls(X_train, y_train(y_train_0), X_test, y_test(y_test_0), model, 0.9, 500)
    return e, X_train, X_test, y_train_0, y_test_0


def enact(e, name):
    e.dt_string = "_" + name
    with threadpool_limits(1):
        e.logistic_enact()
    (path,) = (Path.cwd() / "Enacting_Reports").glob(f"*_{name}.md")
    return [(label, float(before), float(after))
            for label, before, after in METRIC.findall(path.read_text())]


ALIGNED = {}


def aligned():
    """What the helper enacts on its tables as handed over (once per module)."""
    if not ALIGNED:
        e, *_ = helper()
        ALIGNED["lines"] = enact(e, "aligned")
        assert ALIGNED["lines"][0][1] > 0.97 and ALIGNED["lines"][0][2] > 0.95
    return ALIGNED["lines"]


def assert_as_aligned(lines):
    expected = aligned()
    assert [l for l, _, _ in lines] == [l for l, _, _ in expected]
    for (label, before, after), (_, before_0, after_0) in zip(lines, expected):
        assert before == pytest.approx(before_0, rel=1e-6, abs=1e-9), label
        assert after == pytest.approx(after_0, rel=1e-6, abs=1e-9), label


def joblib_copy(e, **settings):
    path = Path.cwd() / "helper.joblib"
    joblib.dump(e, path, **settings)
    return joblib.load(path)


COPIERS = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle 0": lambda e: pickle.loads(pickle.dumps(e, protocol=0)),
    "pickle 5": lambda e: pickle.loads(pickle.dumps(e, protocol=5)),
    "joblib": joblib_copy,
    "joblib compressed": lambda e: joblib_copy(e, compress=3),
}

AS_ARRAY = lambda y: y.to_numpy()  # noqa: E731
SAME = lambda y: y  # noqa: E731

# (copier, the test target handed over, the copy made after X_test is sorted)
CASES = [
    ("deepcopy", SAME, False), ("deepcopy", AS_ARRAY, True), ("copy", AS_ARRAY, False),
    ("pickle 0", AS_ARRAY, True), ("pickle 5", SAME, False), ("joblib", AS_ARRAY, False),
    ("joblib compressed", SAME, True),
]


@pytest.mark.parametrize("copier, y_test, after", CASES, ids=[
    f"{c}-{'array' if y is AS_ARRAY else 'series'}-{'after' if a else 'before'}"
    for c, y, a in CASES])
def test_a_copy_pairs_the_test_rows_as_the_original(copier, y_test, after):
    """The build before: 0.5319 before with a series target, 0.5213 after
    with an array, where the original writes 0.9787 -> 0.9681."""
    e, _, X_test, _, _ = helper(y_test=y_test)
    if after:
        e.X_test = X_test.sort_index()
    e2 = COPIERS[copier](e)
    assert list(vars(e2)) == list(vars(e))
    if not after:
        e2.X_test = X_test.sort_index()
    assert_as_aligned(enact(e2, "copy"))
    if copier == "copy":  # the copy shares the original's objects and changed none
        if not after:
            e.X_test = X_test.sort_index()
        assert_as_aligned(enact(e, "original"))


@pytest.mark.parametrize("copier", ["deepcopy", "joblib"])
def test_a_copy_pairs_the_training_rows_as_the_original(copier):
    e, X_train, _, y_train, _ = helper(y_train=AS_ARRAY)
    e2 = COPIERS[copier](e)
    e2.X_train = X_train.sort_index()
    enact(e2, "copy")
    kept = list(e2.model.feature_names_in_)
    by_hand = LogisticRegression(max_iter=5000).fit(X_train[kept], y_train)
    np.testing.assert_allclose(e2.model.predict_proba(X_train[kept]),
                               by_hand.predict_proba(X_train[kept]), atol=1e-4)


@pytest.mark.parametrize("copier", ["copy", "deepcopy", "pickle 5", "joblib"])
def test_targets_assigned_since_on_the_original_are_assigned_since_on_the_copy(copier):
    """Read by position beside the reordered tables, they are refused by the
    copy as by the original, before anything is fitted."""
    e, X_train, X_test, y_train, y_test = helper()
    e.y_test, e.y_train = y_test.to_numpy(), y_train.to_numpy()
    e2 = COPIERS[copier](e)
    for helper_ in (e, e2):
        helper_.X_test = X_test.sort_index()
        with pytest.raises(ValueError, match="^The logistic regression enactment: y_test, "
                                             "assigned since the model was scored, is read by "
                                             "position"):
            helper_.logistic_enact()
        helper_.X_test = X_test
        helper_.X_train = X_train.sort_index()
        with pytest.raises(ValueError, match="^The logistic regression enactment: the "
                                             "helper's y_train, assigned since, is read by "
                                             "position"):
            helper_.logistic_enact()


class Slotted(remedy.Enact):
    __slots__ = ("note",)


def test_a_subclass_keeps_its_slots_through_every_copier():
    e, _, X_test, _, _ = helper(y_test=AS_ARRAY, cls=Slotted)
    e.note = "kept"
    for copier in COPIERS:
        e2 = COPIERS[copier](e)
        assert e2.note == "kept" and type(e2) is Slotted, copier
    e2.X_test = X_test.sort_index()
    assert_as_aligned(enact(e2, "slotted"))


@pytest.mark.parametrize("cls", [remedy.Enact, Slotted], ids=["plain", "slotted"])
def test_a_helper_pickled_by_an_earlier_build_still_loads_and_builds_its_records(cls,
                                                                                 monkeypatch):
    """Earlier builds left the state to Python: a dict of the fields, or
    (fields, slots) for a subclass with __slots__. The records are built on
    loading, from the tables as saved (the build before read the sorted
    table beside the answers in the order scored: before 0.5319)."""
    e, _, X_test, _, _ = helper(cls=cls)
    if cls is Slotted:
        e.note = "kept"
    with monkeypatch.context() as patched:
        patched.delattr(remedy.EnactHelper, "__getstate__")
        patched.delattr(remedy.EnactHelper, "__setstate__")
        saved = pickle.dumps(e, protocol=2)
    e2 = pickle.loads(saved)
    assert list(vars(e2)) == list(vars(e))
    if cls is Slotted:
        assert e2.note == "kept"
    assert_as_aligned(enact(e2, "old"))
    e3 = pickle.loads(saved)
    saved_table = e3.X_test
    e3.X_test = X_test.sort_index()
    with mock.patch.object(remedy, "ValidationRoutine", wraps=remedy.ValidationRoutine) as made:
        assert_as_aligned(enact(e3, "old_sorted"))
    # the before values are those of the rows as saved
    assert made.call_args_list[0].kwargs["data"] is saved_table


def test_a_state_of_another_version_is_refused_in_words():
    e = helper()[0]
    mark, version, *rest = e.__getstate__()
    with pytest.raises(ValueError, match="Enact was saved by another build of varquel "
                                         rf"\(state version {version + 1}\)"):
        copy.copy(e).__setstate__((mark, version + 1, *rest))


def test_a_failed_enactment_puts_back_both_records():
    """The refit records the rows it was fitted and scored on; a failure
    after it puts back what the helper knew before."""
    e, X_train, X_test, _, _ = helper(y_train=AS_ARRAY, y_test=AS_ARRAY)
    e.X_test, e.X_train = X_test.sort_index(), X_train.sort_index()
    with mock.patch.object(remedy, "MdUtils", side_effect=OSError("disk full")):
        with pytest.raises(OSError):
            e.logistic_enact()
    assert_as_aligned(enact(copy.deepcopy(e), "copyfailed"))
    assert_as_aligned(enact(e, "origfailed"))


# two helpers pickled by a build whose state carried version 1 (its records
# held the tables alone): written by fixtures/make_enact_state_v1.py
V1_STATE = Path(__file__).parent / "fixtures" / "enact_state_v1.pkl"


@pytest.mark.parametrize("targets", ["series", "array"])
@pytest.mark.parametrize("side", ["X_test", "X_train"])
def test_a_helper_saved_with_state_version_1_keeps_its_labels_as_loaded(targets, side):
    """Loaded, its records keep the labels its tables have then; a table
    sorted in place after loading, on the helper or on a copy of it, is
    paired by them."""
    def loaded():
        return pickle.loads(V1_STATE.read_bytes())[["series", "array"].index(targets)]
    e = loaded()
    fresh = remedy.Enact(e.X_train.copy(), e.y_train, e.X_test.copy(), e.y_test,
                         copy.deepcopy(e.model), 0.9, 500)
    expected = enact(fresh, "fresh")
    assert expected and expected[0][1] > 0.9
    getattr(e, side).sort_index(inplace=True)
    copied = pickle.loads(pickle.dumps(loaded(), protocol=5))
    getattr(copied, side).sort_index(inplace=True)
    for name, h in {"loaded": e, "copied": copied}.items():
        lines = enact(h, name)
        assert [l for l, _, _ in lines] == [l for l, _, _ in expected], name
        for (label, before, after), (_, before_0, after_0) in zip(lines, expected):
            assert before == pytest.approx(before_0, rel=1e-6, abs=1e-9), (name, label)
            assert after == pytest.approx(after_0, rel=1e-6, abs=1e-9), (name, label)
