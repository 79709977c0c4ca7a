"""The recorded target assigned again through the helper, as the refusal of
a changed copy on labels made from positions asks: beside a table of other
rows whose labels are such a run, it is read with that table, as any target
assigned since (the fix works as written, where it was refused again for
ever); beside a table whose labels name rows, or one it is carried onto, the
assignment changes nothing. Text and category columns are compared by their
values whatever their dtype, so a retyped copy of the scored rows is carried."""
import copy
import pickle
from pathlib import Path
from unittest import mock

import joblib
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_selector, make_column_transformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import log_loss
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer, OneHotEncoder

from varquel.validations import remedy

from enact_tables import enacting_files, four_columns, scaled_breast_cancer
from test_enact_scored_rows import FAMILIES, assert_same_report, enact

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir

OTHER_ROWS = "runs of consecutive integers"


def reset(tables):
    return [v.reset_index(drop=True) for v in tables]


def reset_helper(family):
    """The family's helper on its tables relabelled 0 to n-1, with them."""
    method, tables, make, settings = FAMILIES[family]
    X_train, X_test, y_train, y_test = reset(tables())
    model = make().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **settings)
    return e, X_train, X_test, y_train, y_test


def assert_refused_as_other_rows(e, method, target):
    files = enacting_files(Path.cwd())
    with pytest.raises(ValueError, match=OTHER_ROWS) as raised:
        getattr(e, method)()
    assert f"Assign {target} again with X_" in str(raised.value)
    assert enacting_files(Path.cwd()) == files


# ------------------------------------- the fix, followed as written, is read

@pytest.mark.parametrize("side", ["test", "train"])
@pytest.mark.parametrize("family", list(FAMILIES))
def test_the_recorded_target_assigned_again_beside_a_scaled_copy_is_read_with_it(family, side):
    """Said, then assigned again (the same object): the build before refused
    it again with the same words, for ever; it now enacts as a copy of the
    target assigned with the table does."""
    method = FAMILIES[family][0]
    X, y = f"X_{side}", f"y_{side}"
    e, *_ = reset_helper(family)
    table, target = getattr(e, X), getattr(e, y)
    setattr(e, X, table * 1.5)
    assert_refused_as_other_rows(e, method, y)
    setattr(e, y, target)
    assigned = enact(e, method, "assigned_again")

    e, *_ = reset_helper(family)
    setattr(e, X, getattr(e, X) * 1.5)
    setattr(e, y, getattr(e, y).copy())
    assert_same_report(assigned, enact(e, method, "copy"))


def test_the_test_table_and_recorded_target_assigned_together_ask_the_model_again():
    """The model, as held, asked on the scaled rows beside their targets:
    Log loss before 0.0567, as by hand."""
    e, _, X_test, _, y_test = reset_helper("logistic")
    model = e.model
    by_hand = log_loss(y_test, model.predict_proba(X_test * 1.5)[:, 1])
    e.X_test, e.y_test = X_test * 1.5, y_test
    run = enact(e, "logistic_enact", "together")
    assert run.before("Log loss") == pytest.approx(by_hand, rel=1e-6)
    assert by_hand == pytest.approx(0.0567, abs=5e-4)


# (the split's labels or reset ones, what is done to the helper, then the
# outcome: "aligned" the figures of the tables as handed over, "copy" those
# of the same with y_test.copy() in place of y_test, or the refusal's words)
def shuffle_test(e, X_train, X_test, y_train, y_test):
    e.X_test = X_test.sample(frac=1, random_state=0)
    e.y_test = y_test


def sort_test_in_place(e, X_train, X_test, y_train, y_test):
    X_test.sort_values("mean radius", inplace=True)
    e.y_test = y_test


def assign_the_field_to_itself(e, *_):
    e.y_test = e.y_test


def shuffle_train(e, X_train, X_test, y_train, y_test):
    e.X_train = X_train.sample(frac=1, random_state=0)
    e.y_train = y_train


def rounded_together(e, X_train, X_test, y_train, y_test):
    e.X_test, e.y_test = X_test.round(0), y_test


def training_rows(e, X_train, X_test, y_train, y_test):
    e.X_test = X_train.iloc[:188]
    e.y_test = y_test


def reset_and_rounded(e, X_train, X_test, y_train, y_test, target=lambda y: y):
    e.X_test = X_test.reset_index(drop=True).round(0)
    e.y_test = target(y_test)


GUARDS = {
    "reset, shuffled test table": (True, shuffle_test, "aligned"),
    "reset, test table sorted in place": (True, sort_test_in_place, "aligned"),
    "reset, y_test assigned to itself": (True, assign_the_field_to_itself, "aligned"),
    "reset, shuffled training table": (True, shuffle_train, "aligned"),
    "split, rounded copy with y_test": (False, rounded_together, "aligned before"),
    "split, training rows": (False, training_rows, "X_test holds other rows than the model "
                                                   "was scored on"),
    # a loop in the build before: refused again as the recorded target
    "split, reset and rounded": (False, reset_and_rounded, "copy"),
}


@pytest.mark.parametrize("case", list(GUARDS))
def test_the_recorded_target_assigned_again_where_it_is_carried_or_rows_are_named(case):
    is_reset, change, outcome = GUARDS[case]

    def made():
        X_train, X_test, y_train, y_test = scaled_breast_cancer()
        if is_reset:
            X_train, X_test, y_train, y_test = reset([X_train, X_test, y_train, y_test])
        model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
        return (remedy.Enact(X_train, y_train, X_test, y_test, model, 0.9, 500),
                X_train, X_test, y_train, y_test)

    e, *tables = made()
    aligned = enact(made()[0], "logistic_enact", "aligned")
    change(e, *tables)
    if outcome not in ("aligned", "aligned before", "copy"):
        with pytest.raises(ValueError, match=outcome):
            e.logistic_enact()
        return
    run = enact(e, "logistic_enact", "changed")
    if outcome == "aligned":
        assert_same_report(run, aligned)
    elif outcome == "aligned before":
        assert run.before("Accuracy") == pytest.approx(aligned.before("Accuracy"), rel=1e-9)
        assert run.before("Accuracy") == pytest.approx(0.9787, abs=1e-4)
    else:
        e2, *tables2 = made()
        reset_and_rounded(e2, *tables2, target=lambda y: y.copy())
        assert_same_report(run, enact(e2, "logistic_enact", "copy"))
        assert run.before("Accuracy") == pytest.approx(0.9628, abs=1e-4)


# ------------------------- copies, a second enactment, a failed enactment

COPIERS = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": lambda e: pickle.loads(pickle.dumps(e, protocol=5)),
    "joblib": lambda e: (joblib.dump(e, "helper.joblib"), joblib.load("helper.joblib"))[1],
}


def assigned_again():
    e, _, X_test, _, y_test = reset_helper("logistic")
    e.X_test = X_test * 1.5
    e.y_test = y_test
    return e


@pytest.mark.parametrize("copier", list(COPIERS))
def test_a_copy_reads_the_target_assigned_again_as_the_original(copier):
    """(copy.copy shares the model, which the enactment refits: the original
    is enacted apart, as made again.)"""
    copied = COPIERS[copier](assigned_again())
    assert_same_report(enact(copied, "logistic_enact", "copied"),
                       enact(assigned_again(), "logistic_enact", "original"))


def test_a_failed_enactment_keeps_the_assignment_and_a_completed_one_ends_it():
    e, _, X_test, _, y_test = reset_helper("logistic")
    e.X_test = X_test * 1.5
    e.y_test = y_test
    with mock.patch.object(remedy, "MdUtils", side_effect=OSError("disk full")):
        with pytest.raises(OSError):
            e.logistic_enact()
    first = enact(e, "logistic_enact", "after_failure")
    # the target now pairs with the table the enactment read; other rows
    # beside it are said again until it is assigned again
    kept = list(e.X_test.columns)
    e.X_test = X_test[kept] * 2
    assert_refused_as_other_rows(e, "logistic_enact", "y_test")
    e.y_test = y_test
    enact(e, "logistic_enact", "second")
    assert first.lines


def test_a_state_of_version_2_loads_without_the_assignment():
    """Earlier states carried no such mark: the target they recorded is held,
    as when they were saved."""
    e, _, X_test, _, y_test = reset_helper("logistic")
    e.X_test = X_test * 1.5
    e.y_test = y_test
    mark, version, fields, slots, (test, train) = e.__getstate__()
    assert version == 3 and test[3] is True
    loaded = copy.copy(e)
    loaded.__setstate__((mark, 2, fields, slots, (test[:3], train[:3])))
    assert_refused_as_other_rows(loaded, "logistic_enact", "y_test")
    loaded.y_test = y_test
    enact(loaded, "logistic_enact", "loaded")


# ------------------------------ text and category columns, by their values

GRADES = np.array(["low", "mid", "high", "top"], dtype=object)


def with_text(gaps):
    """four_columns with `grade` as text (some missing where `gaps`): labels
    0 to 199 to train, 200 to 299 to test."""
    X_train, y_train, X_test, y_test, _ = four_columns()

    def text(X):
        grade = GRADES[X["grade"].to_numpy()]
        if gaps:
            grade[::7] = None
        return X.assign(grade=grade)

    return text(X_train), text(X_test), y_train, y_test


def filled(X):
    X = pd.DataFrame(X).astype(object)
    return X.where(X.notna(), "none")


def text_model():
    """Reads `grade` by its text, whatever its dtype, missing as "none"."""
    return make_pipeline(
        make_column_transformer(
            (make_pipeline(FunctionTransformer(filled), OneHotEncoder(handle_unknown="ignore")),
             ["grade"]),
            (SimpleImputer(), make_column_selector(dtype_include="number"))),
        LogisticRegression())


def text_helper(gaps):
    X_train, X_test, y_train, y_test = with_text(gaps)
    e = remedy.Enact(X_train, y_train, X_test, y_test, text_model().fit(X_train, y_train))
    return e, X_test, y_test


RETYPED = {
    "convert_dtypes": lambda X: X.convert_dtypes(),
    "category": lambda X: X.astype({"grade": "category"}),
    "string": lambda X: X.astype({"grade": "string"}),
    # other codes for the same values
    "category, other order": lambda X: X.astype(
        {"grade": pd.CategoricalDtype(["top", "mid", "low", "high"])}),
}


@pytest.mark.parametrize("gaps", [False, True], ids=["full", "gaps"])
@pytest.mark.parametrize("retype", list(RETYPED))
def test_a_retyped_text_column_of_the_scored_rows_is_carried(retype, gaps):
    """The build before compared text by dtype: each was said as other rows,
    and assigning y_test again was refused again."""
    e, X_test, _ = text_helper(gaps)
    aligned = enact(e, "tree_classification_enact", "aligned")
    e, X_test, _ = text_helper(gaps)
    e.X_test = RETYPED[retype](X_test)
    if retype == "convert_dtypes":
        assert str(e.X_test["grade"].dtype) == "string"
    assert_same_report(enact(e, "tree_classification_enact", "retyped"), aligned)


OTHER_TEXT = {
    "a value changed": lambda X: X.assign(grade=X["grade"].replace("low", "LOW")),
    # the same codes, other values
    "categories renamed": lambda X: X.astype({"grade": pd.CategoricalDtype(
        ["high", "low", "mid", "top"])}).assign(grade=lambda X: X["grade"].cat.rename_categories(
            ["HIGH", "LOW", "MID", "TOP"])),
    "a missing value filled": lambda X: X.assign(
        grade=X["grade"].astype("string").fillna("mid")),
}


@pytest.mark.parametrize("case", list(OTHER_TEXT))
def test_other_text_values_are_other_rows_and_the_target_assigned_again_reads_them(case):
    e, X_test, y_test = text_helper(gaps=True)
    e.X_test = OTHER_TEXT[case](X_test)
    assert_refused_as_other_rows(e, "tree_classification_enact", "y_test")
    e.y_test = y_test
    run = enact(e, "tree_classification_enact", "asked_again")
    X_train, _, y_train, _ = with_text(gaps=True)
    asked = text_model().fit(X_train, y_train).predict(OTHER_TEXT[case](X_test))
    assert run.before("Accuracy") == pytest.approx(np.mean(asked == y_test.to_numpy()),
                                                   rel=1e-9)
