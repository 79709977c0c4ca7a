"""Tables whose columns are not those the model was fitted on. Wherever the
helper asks the model (at construction, on a test table asked again, on
loading a helper saved by an earlier build) it asks it on the columns it was
fitted on, in their order; the columns beside them join the refit. A test
table that lacks some of those columns, and a model fitted without names
given another number of columns, are refused at construction in the
package's words; an enactment whose X_train and X_test do not hold the same
columns is refused when it starts, before anything is fitted, drawn or
written."""
import copy
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.datasets import load_diabetes
from sklearn.ensemble import HistGradientBoostingClassifier, RandomForestClassifier
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from threadpoolctl import threadpool_limits

from enact_tables import METRIC, enact_report, enacting_files, scaled_breast_cancer, split
from test_enact_saved_by_earlier_builds import saved_before
from varquel.validations import remedy

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir

THRESHOLDS = dict(correlation_threshold=0.9, vif_factor=500)
OTHER_COLUMNS = ("The model has been refitted on the columns ``{}``, which differ from those it "
                 "was scored on before this enactment.")
BY_HAND = ("The columns ``{}`` had been removed before this enactment, so the refitted model no "
           "longer uses them.")


@pytest.fixture(autouse=True)
def one_thread():
    """A few hundred rows: the fits' threads only wait on each other."""
    with threadpool_limits(1):
        yield


@pytest.fixture(scope="module")
def cancer():
    """The README's split, scaled; its first 29 columns are those a model
    fitted on fewer columns than the tables hold was fitted on."""
    X_train, X_test, y_train, y_test = scaled_breast_cancer()
    return X_train, X_test, y_train, y_test, list(X_train.columns[:29])


def lines(text):
    return {label: (float(before), float(after)) for label, before, after in
            METRIC.findall(text)}


# ------------------------------- columns the model was never fitted on

MODELS = {
    "logistic": (LogisticRegression, "logistic_enact"),
    "boosted": (lambda: HistGradientBoostingClassifier(max_iter=20, random_state=0),
                "tree_classification_enact"),
    "forest": (lambda: RandomForestClassifier(n_estimators=10, random_state=0),
               "tree_classification_enact"),
    "search": (lambda: GridSearchCV(LogisticRegression(), {"C": [0.5, 1.0]}),
               "tree_classification_enact"),
}


@pytest.mark.parametrize("kind", list(MODELS))
def test_tables_with_a_column_the_model_was_never_fitted_on_are_enacted_from_construction(
        kind, cancer):
    """The build before raised the library's "X has 30 features, but ... is
    expecting 29" at construction, where the same tables assigned after it
    were enacted (logistic: 0.9787 -> 0.9681)."""
    X_train, X_test, y_train, y_test, first = cancer
    make, method = MODELS[kind]
    model = make().fit(X_train[first], y_train)
    handed_over = model.predict(X_test[first])
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **THRESHOLDS)
    np.testing.assert_array_equal(e.prediction, handed_over)
    assert e.X_test is X_test  # the caller's table, as handed over
    text, _ = enact_report(e, "built", method)
    built = lines(text)

    # the same tables assigned after construction, beside the tables it was fitted on
    twin = make().fit(X_train[first], y_train)
    later = remedy.Enact(X_train[first], y_train, X_test[first], y_test, twin, **THRESHOLDS)
    later.X_train, later.X_test = X_train, X_test
    assigned, _ = enact_report(later, "assigned", method)
    assert built.keys() == lines(assigned).keys() and built
    for label, (before, after) in lines(assigned).items():
        assert built[label] == pytest.approx((before, after), rel=1e-9, abs=1e-12), label
    accuracy = built["Accuracy"]
    assert accuracy[0] == pytest.approx(np.mean(handed_over == y_test.to_numpy()), abs=1e-12)
    assert "Not computed" not in text
    if kind == "logistic":
        assert accuracy == pytest.approx((0.9787, 0.9681), abs=1e-4)
    else:  # nothing removed: refitted with the column it was never fitted on, and said
        assert OTHER_COLUMNS.format(",".join(e.X_test.columns)) in text
        assert model.n_features_in_ == 30


def test_a_test_table_asked_again_is_asked_on_the_columns_the_model_was_fitted_on(cancer):
    """The build before gave "Not computed: ... X has 30 features ..."."""
    X_train, X_test, y_train, y_test, first = cancer
    model = LogisticRegression().fit(X_train[first], y_train)
    e = remedy.Enact(X_train[first], y_train, X_test[first], y_test, model)
    # other rows, with their target: the model as held is asked again on them
    e.X_train, e.X_test, e.y_test = X_train, X_test.iloc[:100], y_test.iloc[:100]
    expected = model.score(X_test[first].iloc[:100], y_test.iloc[:100])
    text, _ = enact_report(e, "again", "tree_classification_enact")
    assert "Not computed" not in text
    assert lines(text)["Accuracy"][0] == pytest.approx(expected, abs=1e-12)
    assert OTHER_COLUMNS.format(",".join(X_train.columns)) in text


def test_a_helper_saved_by_an_earlier_build_is_asked_on_the_columns_the_model_was_fitted_on(
        cancer):
    """Saved beside a sorted test table with a column the model was never
    fitted on, its stored answers stand in the order scored: the build before
    could not ask the model again (30 columns for 29) and read them beside the
    sorted rows."""
    X_train, X_test, y_train, y_test, first = cancer
    model = LogisticRegression().fit(X_train[first], y_train)
    e = remedy.Enact(X_train[first], y_train, X_test[first], y_test, model)
    e.X_train, e.X_test = X_train, X_test.sort_index()
    loaded = pickle.loads(saved_before(e))
    np.testing.assert_array_equal(loaded.prediction, model.predict(X_test[first].sort_index()))
    text, _ = enact_report(loaded, "loaded", "tree_classification_enact")
    assert lines(text)["Accuracy"][0] == pytest.approx(model.score(X_test[first], y_test),
                                                       abs=1e-12)


# --------------------------- a test table that lacks a column of the model's

def renamed(X):
    return X.rename(columns={"mean radius": "radius"})


# (case, the tables as handed over, from the tables the model was fitted on)
RENAMED = [
    # the build before read it by position: before 0.8883 where 0.9787 is right
    ("renamed, in another order", lambda X: renamed(X)[list(renamed(X).columns)[::-1]]),
    # right by position, and now refused with the rest (the trade)
    ("renamed in place", renamed),
    ("renamed, a column beside", lambda X: renamed(X).assign(extra=1.0)),
]


@pytest.mark.parametrize("cls", [remedy.Enact, remedy.EnactHelper], ids=lambda c: c.__name__)
@pytest.mark.parametrize("change", [c for _, c in RENAMED], ids=[i for i, _ in RENAMED])
def test_a_test_table_that_lacks_a_column_of_the_model_is_refused_at_construction(
        change, cls, cancer):
    X_train, X_test, y_train, y_test, _ = cancer
    model = LogisticRegression().fit(X_train, y_train)
    state = copy.deepcopy(vars(model))
    train, test = change(X_train), change(X_test)
    with pytest.raises(ValueError) as raised:
        cls(train, y_train, test, y_test, model, **THRESHOLDS)
    message = str(raised.value)
    assert message.startswith(
        f"{cls.__name__}: X_test lacks the column 'mean radius' of the 30 the model was fitted "
        f"on (its feature_names_in_), and holds {test.shape[1]} columns: the model cannot be "
        f"asked on X_test by those names, and asked by position it would read another column "
        f"in the place of each one lacking.")
    assert message.endswith("Pass X_train and X_test with every column the model was fitted on, "
                            "under the names it was fitted on (give a renamed column its name "
                            "back), or refit the model on those tables first.")
    assert vars(model).keys() == state.keys()
    np.testing.assert_array_equal(model.coef_, state["coef_"])
    # the fix as written: the column given its name back
    back = cls(train.rename(columns={"radius": "mean radius"}), y_train,
               test.rename(columns={"radius": "mean radius"}), y_test, model, **THRESHOLDS)
    np.testing.assert_array_equal(back.prediction, model.predict(X_test))


def by_name(columns):
    """A pipeline that reads the columns it selects by name, and no other."""
    return make_pipeline(ColumnTransformer([("kept", "passthrough", columns)]),
                         LogisticRegression())


def test_a_table_of_fewer_columns_is_asked_as_it_is_and_its_failure_said(cancer):
    X_train, X_test, y_train, y_test, _ = cancer
    read = list(X_train.columns[:10])
    # guard: the tables lack a column the pipeline never reads, and are enacted
    model = by_name(read).fit(X_train, y_train)
    never_read = "worst fractal dimension"
    e = remedy.Enact(X_train.drop(columns=never_read), y_train,
                     X_test.drop(columns=never_read), y_test, model)
    np.testing.assert_array_equal(e.prediction, model.predict(X_test))
    text, _ = enact_report(e, "fewer", "tree_classification_enact")
    assert text.rstrip().endswith("No changes are recommended by Varquel.")

    # a column it reads: the library's failure, said in the package's words
    model = by_name(read).fit(X_train, y_train)
    with pytest.raises(ValueError) as raised:
        remedy.Enact(X_train.drop(columns="mean radius"), y_train,
                     X_test.drop(columns="mean radius"), y_test, model)
    message = str(raised.value)
    assert message.startswith(
        "Enact: X_test lacks the column 'mean radius' of the 30 the model was fitted on (its "
        "feature_names_in_), and the model could not be asked on X_test without it. Pass "
        "X_train and X_test with every column the model was fitted on, or refit the model on "
        "those tables first. The model's error: ")
    cause = raised.value.__cause__
    assert isinstance(cause, Exception) and type(cause).__name__ in message


@pytest.mark.parametrize("held", [30, 28])
def test_a_model_fitted_without_names_is_refused_another_number_of_columns(held, cancer):
    X_train, X_test, y_train, y_test, first = cancer
    model = LogisticRegression().fit(X_train[first].to_numpy(), y_train)
    columns = list(X_train.columns[:held])
    with pytest.raises(ValueError) as raised:
        remedy.Enact(X_train[columns], y_train, X_test[columns], y_test, model)
    message = str(raised.value)
    assert message.startswith(
        f"Enact: the model was fitted without column names on 29 columns, which it reads by "
        f"position, and X_test holds {held}, so the model could not be asked on it. Pass "
        f"X_train and X_test with the 29 columns the model was fitted on, in the order it was "
        f"fitted on, or refit the model on those tables first. The model's error: ValueError: ")
    cause = raised.value.__cause__
    assert isinstance(cause, ValueError) and f"X has {held} features" in str(cause)
    # the fix as written
    e = remedy.Enact(X_train[first], y_train, X_test[first], y_test, model)
    np.testing.assert_array_equal(e.prediction, model.predict(X_test[first].to_numpy()))


# --------------------------- X_train and X_test that hold other columns

def drop_in_place(table, column):
    table.drop(columns=column, inplace=True)


# (case, what is done to the helper's tables, what the refusal says each lacks)
CHANGES = [
    # the build before: "X has 11 features, but LogisticRegression is expecting 12" after the refit
    ("dropped from X_test", lambda e: setattr(e, "X_test", e.X_test.drop(columns="mean radius")),
     "X_test lacks the column 'mean radius', which X_train holds"),
    ("dropped from X_test in place", lambda e: drop_in_place(e.X_test, "mean radius"),
     "X_test lacks the column 'mean radius', which X_train holds"),
    # "X has 13 features ..."
    ("dropped from X_train",
     lambda e: setattr(e, "X_train", e.X_train.drop(columns="mean radius")),
     "X_train lacks the column 'mean radius', which X_test holds"),
    # after 0.9628 with no word
    ("one from each", lambda e: (setattr(e, "X_train", e.X_train.drop(columns="mean radius")),
                                 setattr(e, "X_test", e.X_test.drop(columns="mean texture"))),
     "X_test lacks the column 'mean texture', which X_train holds; X_train lacks the column "
     "'mean radius', which X_test holds"),
    # after 0.8138 with no word: the refitted model read z2 as z1
    ("a new column in each", lambda e: (setattr(e, "X_train", e.X_train.assign(z1=0.5)),
                                        setattr(e, "X_test", e.X_test.assign(z2=0.5))),
     "X_test lacks the column 'z1', which X_train holds; X_train lacks the column 'z2', "
     "which X_test holds"),
    # after 0.8404 with no word
    ("renamed in X_test", lambda e: setattr(e, "X_test", renamed(e.X_test)),
     "X_test lacks the column 'mean radius', which X_train holds; X_train lacks the column "
     "'radius', which X_test holds"),
]

FAMILIES = {
    "logistic": ("logistic_enact", "The logistic regression enactment", THRESHOLDS),
    "tree": ("tree_classification_enact", "The tree-based classification enactment", {}),
    "linear": ("linear_enact", "The linear regression enactment",
               dict(correlation_threshold=0.4, vif_factor=10)),
}


TREE = FAMILIES["tree"][1]


def refused(e, method, who, lacks):
    """Runs `method`, which must be refused before anything changes; gives
    the refusal's message."""
    X_train, X_test, model = e.X_train, e.X_test, e.model
    files = enacting_files(Path.cwd())
    columns = list(X_train.columns), list(X_test.columns)
    state = copy.deepcopy(vars(model))
    with pytest.raises(ValueError) as raised:
        getattr(e, method)()
    message = str(raised.value)
    plural = ";" in lacks
    assert message == (
        f"{who}: the helper's X_train and X_test do not hold the same columns: {lacks}. The "
        f"model is refitted on X_train's columns and then asked on X_test's, so both tables "
        f"must hold the same columns, in any order. Take "
        f"{'those columns' if plural else 'that column'} out of both tables, or put "
        f"{'them' if plural else 'it'} back in the table that lacks {'them' if plural else 'it'}.")
    assert e.X_train is X_train and e.X_test is X_test and e.model is model
    assert (list(X_train.columns), list(X_test.columns)) == columns
    assert vars(model).keys() == state.keys()
    for name, value in state.items():
        if isinstance(value, np.ndarray):
            np.testing.assert_array_equal(getattr(model, name), value)
    assert enacting_files(Path.cwd()) == files
    return message


@pytest.mark.parametrize("change, lacks", [(c, l) for _, c, l in CHANGES],
                         ids=[i for i, _, _ in CHANGES])
@pytest.mark.parametrize("names", [True, False], ids=["named model", "model without names"])
def test_tables_that_do_not_hold_the_same_columns_are_refused_when_the_enactment_starts(
        change, lacks, names, cancer):
    X_train, X_test, y_train, y_test, _ = cancer
    model = LogisticRegression().fit(X_train if names else X_train.to_numpy(), y_train)
    e = remedy.Enact(X_train.copy(), y_train, X_test.copy(), y_test, model, **THRESHOLDS)
    change(e)
    refused(e, "tree_classification_enact", TREE, lacks)
    # a copy of the helper is refused alike
    refused(copy.deepcopy(e), "tree_classification_enact", TREE, lacks)


def regression():
    X_train, X_test, y_train, y_test = split(load_diabetes)
    return X_train, X_test, y_train, y_test, LinearRegression


@pytest.mark.parametrize("family", list(FAMILIES))
def test_the_fix_the_refusal_names_enacts_in_every_family(family, cancer):
    """Refused when it starts, the enactment changed nothing: the column
    taken out of the other table too, it is named as removed by hand; and a
    second enactment is refused as the first."""
    method, who, settings = FAMILIES[family]
    if family == "linear":
        X_train, X_test, y_train, y_test, make = regression()
        gone = "bmi"
    else:
        X_train, X_test, y_train, y_test, _ = cancer
        make = LogisticRegression
        gone = "mean radius"
    model = make().fit(X_train, y_train)
    e = remedy.Enact(X_train.copy(), y_train, X_test.copy(), y_test, model, **settings)
    drop_in_place(e.X_test, gone)
    refused(e, method, who, f"X_test lacks the column '{gone}', which X_train holds")
    drop_in_place(e.X_train, gone)  # the README's fix: taken out of both tables
    text, _ = enact_report(e, "fixed", method)
    assert BY_HAND.format(gone) in text
    assert gone not in model.feature_names_in_
    # a second enactment, with a column dropped from the training table alone
    kept = e.X_train.columns[0]
    e.X_train = e.X_train.drop(columns=kept)
    refused(e, method, who, f"X_train lacks the column '{kept}', which X_test holds")


def test_a_pipeline_given_an_extra_column_in_one_table_only_is_refused(cancer):
    """The trade: a pipeline that selects its columns by name and drops the
    rest was enacted beside an extra column in one table only."""
    X_train, X_test, y_train, y_test, _ = cancer
    model = by_name(list(X_train.columns[:10])).fit(X_train, y_train)
    expected = model.score(X_test, y_test)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    e.X_test = X_test.assign(note=1.0)
    refused(e, "tree_classification_enact", TREE,
            "X_train lacks the column 'note', which X_test holds")
    # in both tables it is enacted, the pipeline reading its own columns
    e.X_train = X_train.assign(note=1.0)
    text, _ = enact_report(e, "both", "tree_classification_enact")
    assert lines(text)["Accuracy"][0] == pytest.approx(expected, abs=1e-12)


def test_the_readme_states_the_rules_and_their_trades():
    from readme_cells import readme_says

    assert readme_says("Any model fitted on a data frame may be given such columns, as its "
                       "`feature_names_in_` name the columns it was fitted on")
    assert readme_says("A model fitted without column names (on an array) reads its columns by "
                       "position and may not")
    assert readme_says("This is a trade: a column renamed in place "
                       "(`X_test.rename(columns={\"a\": \"b\"})`, the columns in their order), "
                       "which the library read by position and earlier builds enacted right, is "
                       "now refused at construction")
    assert readme_says("So are tables that do not hold the same columns, in any order, when an "
                       "enactment starts, before anything is fitted, drawn or written")
    assert readme_says("This is a trade: a pipeline that selects its columns and drops the rest, "
                       "given an extra column in one table only, which earlier builds enacted, "
                       "is now refused")
    assert readme_says("a column dropped in place from both tables (`X_train.drop(columns=\"a\", "
                       "inplace=True)` and `X_test.drop(columns=\"a\", inplace=True)`) is named "
                       "as removed by hand", "docs/row-order.md")
    assert not readme_says("a column dropped in place (`X_test.drop(columns=\"a\", inplace=True)`)",
                           "docs/row-order.md")
