"""Helpers saved by builds that kept no record of their rows (their state a
plain dict of fields, or (fields, slots) for a subclass with __slots__)
build their records when they load, as the constructor builds them: each
side's target paired with its table as loaded, and the model asked again on
the loaded test table for its answers. A table reordered before the save or
after the load then keeps each row with its own target and answers."""
import copy
import copyreg
import pickle
from pathlib import Path
from unittest import mock

import joblib
import numpy as np
import pytest
from threadpoolctl import threadpool_limits

from varquel.validations import remedy
from varquel.validations.routines import ValidationRoutine

from test_enact_scored_rows import FAMILIES, aligned_run, assert_same_report, enact
from test_enact_training_rows import assert_refitted_as_by_hand, boosted, with_gaps

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir


class Slotted(remedy.Enact):
    __slots__ = ("note",)


class SavedBefore:
    """Pickles a helper as builds without records did: Python's own state of
    its fields, and of its slots where its class has them."""

    def __init__(self, helper):
        self.helper = helper

    def __reduce_ex__(self, protocol):
        cls = type(self.helper)
        fields = dict(vars(self.helper))
        slots = {name: getattr(self.helper, name) for name in getattr(cls, "__slots__", ())
                 if hasattr(self.helper, name)}
        return copyreg._reconstructor, (cls, object, None), (fields, slots) if slots else fields


def saved_before(helper):
    return pickle.dumps(SavedBefore(helper), protocol=2)


def helper(family, cls=remedy.Enact):
    method, tables, make, settings = FAMILIES[family]
    X_train, X_test, y_train, y_test = tables()
    model = make().fit(X_train, y_train)
    return cls(X_train, y_train, X_test, y_test, model, **settings), X_test


# (family, when X_test is sorted, the helper's class)
SORTED = [("logistic", "after loading", remedy.Enact), ("logistic", "before saving", Slotted),
          ("linear", "before saving", remedy.Enact), ("linear", "after loading", remedy.Enact),
          ("tree", "before saving", remedy.Enact)]


@pytest.mark.parametrize("family, when, cls", SORTED,
                         ids=[f"{f}-{w}-{c.__name__}" for f, w, c in SORTED])
def test_a_test_table_sorted_before_saving_or_after_loading_enacts_as_the_one_scored(
        family, when, cls):
    """The build before read the stored answers, in the order scored, beside
    the sorted table: before 0.5319 (logistic), where the model gives 0.9787
    on its rows."""
    aligned = aligned_run(family)
    e, X_test = helper(family, cls)
    if cls is Slotted:
        e.note = "kept"
    if when == "before saving":  # the stored answers stand in the order scored
        e.X_test = X_test.sort_index()
    loaded = pickle.loads(saved_before(e))
    assert type(loaded) is cls and list(vars(loaded)) == list(vars(e))
    if cls is Slotted:
        assert loaded.note == "kept"
    if when == "after loading":
        loaded.X_test = X_test.sort_index()
    assert_same_report(enact(loaded, FAMILIES[family][0], "loaded"), aligned)


def test_a_training_table_sorted_after_loading_keeps_each_row_with_its_target():
    """A target handed over as an array pairs with the training table as
    loaded (the build before refitted on mispaired rows: 0.952 -> 0.596)."""
    X_train, X_test, y_train, y_test = with_gaps()
    with threadpool_limits(1):
        model = boosted().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train.to_numpy(), X_test, y_test, model)
    loaded = pickle.loads(saved_before(e))
    loaded.X_train = X_train.sort_index()
    run = enact(loaded, "tree_classification_enact", "loaded")
    by_hand = assert_refitted_as_by_hand(loaded.model, X_train.sort_index(),
                                         y_train.sort_index(), X_test)
    kept = list(by_hand.feature_names_in_)
    after = float(run.lines[0][2])
    assert after == pytest.approx(by_hand.score(X_test[kept], y_test), abs=1e-9)
    assert after > 0.9


@pytest.mark.parametrize("by_hand", [False, True], ids=["unchanged", "a column removed by hand"])
def test_a_helper_whose_tables_are_unchanged_gives_the_figures_it_gave(by_hand):
    """Guard: the answers asked again on the loaded table are those stored
    (kept in their places); where the model cannot be asked there, a column
    it was fitted on taken out of both tables by hand, the stored ones stand."""
    e, X_test = helper("logistic")
    if by_hand:
        e.X_train = e.X_train.drop(columns="worst radius")
        e.X_test = X_test.drop(columns="worst radius")
    stored = {name: getattr(e, name) for name in
              ("prediction", "predicted_probability", "two_class_probability", "weight")}
    loaded = pickle.loads(saved_before(e))
    assert list(vars(loaded)) == list(vars(e))
    for name, value in stored.items():
        np.testing.assert_allclose(getattr(loaded, name), value, rtol=1e-9, err_msg=name)
    live = enact(e, "logistic_enact", "live")
    run = enact(loaded, "logistic_enact", "loaded")
    assert [l for l, _, _ in run.lines] == [l for l, _, _ in live.lines] and live.lines
    for (label, before, after), (_, before_0, after_0) in zip(run.lines, live.lines):
        assert float(before) == pytest.approx(float(before_0), rel=1e-9), label
        assert float(after) == pytest.approx(float(after_0), rel=1e-9), label
    assert float(live.lines[0][1]) > 0.97


def joblib_copy(e):
    path = Path.cwd() / "helper.joblib"
    joblib.dump(e, path)
    return joblib.load(path)


COPIERS = {"copy": copy.copy, "deepcopy": copy.deepcopy,
           "pickle": lambda e: pickle.loads(pickle.dumps(e)), "joblib": joblib_copy}


@pytest.mark.parametrize("copier", list(COPIERS))
def test_the_records_built_on_loading_go_with_the_helpers_copies(copier):
    aligned = aligned_run("logistic")
    e, X_test = helper("logistic")
    e.X_test = X_test.sort_index()
    loaded = pickle.loads(saved_before(e))
    twin = COPIERS[copier](loaded)
    assert_same_report(enact(twin, "logistic_enact", "copy"), aligned)
    if copier == "copy":  # shares the loaded helper's objects and changed none
        assert_same_report(enact(loaded, "logistic_enact", "loaded"), aligned)


def test_a_failed_enactment_puts_the_records_built_on_loading_back():
    """And a second enactment measures the refitted model where the first
    left it."""
    aligned = aligned_run("logistic")
    e, X_test = helper("logistic")
    e.X_test = X_test.sort_index()
    loaded = pickle.loads(saved_before(e))
    with mock.patch.object(remedy, "MdUtils", side_effect=OSError("disk full")):
        with pytest.raises(OSError), threadpool_limits(1):
            loaded.logistic_enact()
    first = enact(loaded, "logistic_enact", "first")
    assert_same_report(first, aligned)
    with mock.patch.object(remedy, "ValidationRoutine", wraps=ValidationRoutine) as made:
        enact(loaded, "logistic_enact", "second")
    before = ValidationRoutine(**made.call_args_list[0].kwargs)
    assert before.get_accuracy() == pytest.approx(float(first.lines[0][2]), rel=1e-9)
