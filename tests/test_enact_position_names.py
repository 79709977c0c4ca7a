"""Settings by position judged under the names their estimator reads and on
the columns the refit reads: behind a step that renames or reorders its
columns, with columns in the tables that the model was never fitted on, and
fitting the steps in front of a setting no more than once."""
import os
from collections import Counter

os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import BaggingClassifier, HistGradientBoostingClassifier
from sklearn.feature_selection import SelectKBest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer, OrdinalEncoder
from threadpoolctl import threadpool_limits

from varquel.validations import remedy

from enact_tables import enacting_files, four_columns

pytestmark = pytest.mark.filterwarnings("ignore")

REPORT_MODULES = (remedy,)  # see conftest's workdir
NOT_CHECKED = "names columns by position and was not checked"


@pytest.fixture(autouse=True)
def quiet(workdir, monkeypatch):
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)
    with threadpool_limits(1):
        yield


def boosted(categorical_features):
    return HistGradientBoostingClassifier(categorical_features=categorical_features,
                                          max_iter=10, random_state=0)


def tables(order=("a", "sparse", "grade", "count"), sparse="sparse col"):
    """four_columns with the sparse column (which the tree enactment removes)
    under a name with a blank."""
    X_train, y_train, X_test, y_test, _ = four_columns(order)
    return (X_train.rename(columns={"sparse": sparse}), y_train,
            X_test.rename(columns={"sparse": sparse}), y_test)


def report_text(workdir):
    (report,) = (workdir / "Enacting_Reports").glob("Tree_enact_report*.md")
    return report.read_text()


def categorical_names(model):
    """What the final estimator's categorical columns are called in what it reads."""
    last = model[-1]
    names = getattr(last, "feature_names_in_", None)
    if names is None:
        names = model[-2].get_feature_names_out()
    return list(names[last.is_categorical_])


def assert_refused_as_it_was(enact, X_train, model, pipeline, words, workdir):
    categories = categorical_names(pipeline)
    with pytest.raises(ValueError) as raised:
        enact.tree_classification_enact()
    message = str(raised.value)
    for word in words + ["not refitted"]:
        assert word in message
    assert enact.X_train is X_train and enact.model is model
    assert categorical_names(pipeline) == categories
    assert enacting_files(workdir) == []
    return message


# --------------------------------------------- steps that rename columns

def underscored(df):
    return df.rename(columns=lambda c: c.replace(" ", "_"))


def upper(df):
    return df.rename(columns=str.upper)


def sorted_upper(df):
    return df[sorted(df.columns)].rename(columns=str.upper)


def renamed(rename, last):
    return make_pipeline(FunctionTransformer(rename), last)


COLUMNS = ("a", "sparse", "grade", "count")
GRADE_FIRST = ("grade", "sparse", "a", "count")

# (case, the table's column order, the model, what a refusal says, or the
# categorical column the refitted model reads)
RENAMING = [
    ("blanks to underscores", COLUMNS, lambda: renamed(underscored, boosted([2])),
     "names grade, and after the removal would name count", None),
    ("upper case", COLUMNS, lambda: renamed(upper, boosted([2])),
     "names grade, and after the removal would name count", None),
    ("in a search", COLUMNS,
     lambda: GridSearchCV(renamed(upper, boosted([2])),
                          {"histgradientboostingclassifier__max_depth": [2]}, cv=2),
     "names grade, and after the removal would name count", None),
    # the same count of columns, in another order: grade stays third
    ("sorted, upper case", COLUMNS, lambda: renamed(sorted_upper, boosted([2])), None,
     ["GRADE"]),
    ("a position the removal leaves", GRADE_FIRST,
     lambda: renamed(underscored, boosted([0])), None, ["grade"]),
    # a step behind the renaming one reads by name
    ("an encoder by name behind it", COLUMNS, lambda: make_pipeline(
        FunctionTransformer(upper),
        ColumnTransformer([("ord", OrdinalEncoder(), ["GRADE"])], remainder="passthrough"),
        boosted([0])), None, ["ord__GRADE"]),
]


@pytest.mark.parametrize("order, make, refusal, refitted",
                         [pytest.param(o, m, r, c, id=case) for case, o, m, r, c in RENAMING])
def test_a_position_behind_a_renaming_step_is_judged_on_the_columns_it_holds(
        order, make, refusal, refitted, workdir):
    X_train, y_train, X_test, y_test = tables(order)
    model = make().fit(X_train, y_train)
    pipeline = getattr(model, "best_estimator_", model)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    if refusal:
        message = assert_refused_as_it_was(enact, X_train, model, pipeline,
                                           ["categorical_features", refusal, "sparse col"],
                                           workdir)
        assert message.startswith("The enactment would remove the column sparse col, which")
    else:
        enact.tree_classification_enact()
        assert "sparse col" not in enact.X_train.columns
        assert categorical_names(pipeline) == refitted
        assert NOT_CHECKED not in report_text(workdir)


def test_a_renaming_step_whose_columns_cannot_be_traced_is_said_in_the_report(workdir):
    X_train, y_train, X_test, y_test = tables(GRADE_FIRST)
    # renamed and changed: no column it gives holds the values of one it reads
    model = renamed(lambda df: upper(df) * 2.0, boosted([0])).fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    enact.tree_classification_enact()
    assert model[-1].n_features_in_ == 3
    assert ("The setting categorical_features of HistGradientBoostingClassifier ([0]) "
            + NOT_CHECKED) in report_text(workdir)


# ------------------------------------ columns the model was never fitted on

def ordinal_last(last_column):
    ordinal = OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=-1)
    return make_pipeline(
        ColumnTransformer([("ord", ordinal, [last_column])], remainder="passthrough"),
        SimpleImputer(), LogisticRegression(max_iter=1000))


# (case, the columns the model is fitted on, the model, what a refusal says
# or None)
UNSEEN = [
    ("counted from the end", ["a", "sparse col", "grade"], lambda: ordinal_last(-1),
     "would name count"),
    ("counted from the end, nothing removed", ["a", "grade"], lambda: ordinal_last(-1),
     "would name count"),
    ("counted from the start", ["a", "sparse col", "grade"], lambda: ordinal_last(0), None),
]


@pytest.mark.parametrize("fitted, make, refusal",
                         [pytest.param(f, m, r, id=case) for case, f, m, r in UNSEEN])
def test_columns_the_model_was_never_fitted_on_count_where_a_position_reads_them(
        fitted, make, refusal, workdir):
    X_train, y_train, X_test, y_test = tables()
    model = make().fit(X_train[fitted], y_train)
    # the tables hold count too, which the model never read
    X_train, X_test = X_train[fitted + ["count"]], X_test[fitted + ["count"]]
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    if refusal:
        with pytest.raises(ValueError) as raised:
            enact.tree_classification_enact()
        message = str(raised.value)
        assert refusal in message and "not refitted" in message
        assert ("The columns the model was not fitted on (count) would be read by the "
                "refit after those it was fitted on") in message
        assert enact.X_train is X_train and enact.model is model
        assert list(model.feature_names_in_) == fitted
        assert enacting_files(workdir) == []
    else:
        enact.tree_classification_enact()
        assert list(model.feature_names_in_) == ["a", "grade", "count"]


# ------------------------------------- what the walk costs: fits in front

FITS = Counter()


def first_columns(X, y):
    return -np.arange(X.shape[1], dtype=float)


class CountedSelect(SelectKBest):
    """A selector whose names after the removal can only be had by fitting it."""

    def fit(self, X, y=None):
        FITS[self.k] += 1
        return super().fit(X, y)


def selected_in_front(categorical_features):
    # the first columns of what each reads: the removal changes both choices
    return make_pipeline(SimpleImputer(), CountedSelect(first_columns, k=3),
                         CountedSelect(first_columns, k=2), boosted(categorical_features))


@pytest.mark.parametrize("categorical_features, most", [
    # no setting by position: only the refit fits them
    pytest.param(None, 1, id="no position"),
    # a position behind them: one fit to name what it reads, one refit
    pytest.param([False, False], 2, id="a mask behind them"),
])
def test_the_steps_in_front_of_a_position_are_fitted_once_at_most(
        categorical_features, most, workdir):
    X_train, y_train, X_test, y_test = tables()
    model = selected_in_front(categorical_features).fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    FITS.clear()
    enact.tree_classification_enact()
    assert model.n_features_in_ == 3
    assert set(FITS) == {2, 3} and max(FITS.values()) <= most
    assert NOT_CHECKED not in report_text(workdir)


# ----------------------------------------------------------- small points

def test_a_column_selection_left_unchecked_is_said_in_a_sentence(workdir):
    X_train, y_train, X_test, y_test = tables()
    # one more column, unnamed, in front of a selection by position
    with_ones = FunctionTransformer(
        lambda Z: np.column_stack([np.asarray(Z, float), np.ones(len(Z))]))
    model = make_pipeline(
        with_ones,
        ColumnTransformer([("ord", OrdinalEncoder(handle_unknown="use_encoded_value",
                                                  unknown_value=-1), [2])],
                          remainder="passthrough"),
        boosted(None)).fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    enact.tree_classification_enact()
    assert ("  \nThe column selection of the ColumnTransformer's transformer 'ord' ([2]) "
            + NOT_CHECKED + " against the columns removed: ") in report_text(workdir)


def whole_numbers(X):
    """Every column a small whole number, as the trees take a category."""
    return X.assign(a=(X["a"].abs() * 3).round(),
                    **{"sparse col": (X["sparse col"].abs() * 3).round()})


def bagged(random_state):
    return BaggingClassifier(boosted([1]), n_estimators=3, max_features=0.75,
                             random_state=random_state)


@pytest.mark.parametrize("random_state", [0, 1])
def test_each_estimator_of_a_bagging_ensemble_is_judged_on_its_own_columns(
        random_state, workdir):
    X_train, y_train, X_test, y_test = tables()
    X_train, X_test = whole_numbers(X_train), whole_numbers(X_test)
    model = bagged(random_state).fit(X_train, y_train)
    # what each estimator's position names, before and as a refit draws them
    kept = X_train.drop(columns="sparse col")
    before = [X_train.columns[f[1]] for f in model.estimators_features_]
    after = [kept.columns[f[1]] for f in clone(model).fit(kept, y_train).estimators_features_]
    assert before != after
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    with pytest.raises(ValueError) as raised:
        enact.tree_classification_enact()
    message = str(raised.value)
    for then, now in zip(before, after):
        if then != now:
            assert f"([1]) names {then}, and after the removal would name {now}" in message
    assert enact.model is model and enacting_files(workdir) == []


def test_a_bagging_ensemble_drawing_anew_at_random_is_said_in_the_report(workdir):
    X_train, y_train, X_test, y_test = tables()
    X_train, X_test = whole_numbers(X_train), whole_numbers(X_test)
    model = bagged(None).fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    enact.tree_classification_enact()
    assert (NOT_CHECKED + " against the columns removed: the ensemble draws the columns of "
            "each of its estimators anew, at random, when it is refitted") in report_text(workdir)
