"""Enactments of models that name columns by position: a removal that shifts or
takes away a column such a setting names is refused before the refit, with the
model and the tables as they were; settings by name, and positions that the
removal leaves in place, are enacted as before."""
import os

os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np
import pandas as pd
import pytest
from sklearn.calibration import CalibratedClassifierCV
from sklearn.compose import ColumnTransformer, make_column_selector
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import (FunctionTransformer, OneHotEncoder, OrdinalEncoder,
                                   StandardScaler)
from threadpoolctl import threadpool_limits

from varquel.validations import remedy

from enact_tables import enacting_files, four_columns as tables

pytestmark = pytest.mark.filterwarnings("ignore")

REPORT_MODULES = (remedy,)  # see conftest's workdir
COLUMNS = ["a", "sparse", "grade", "count"]  # four_columns' own order
KEPT = ["a", "grade", "count"]


@pytest.fixture(autouse=True)
def quiet(workdir, monkeypatch):
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)
    # the gradient-boosted trees are fitted on a few hundred rows: threads only
    # wait on each other there
    with threadpool_limits(1):
        yield


def encoder():
    return OneHotEncoder(handle_unknown="ignore")


def transformer_pipeline(transformers, last):
    return make_pipeline(ColumnTransformer(transformers, remainder="passthrough"),
                         SimpleImputer(), last)


def columns_of(column_transformer):
    """What each transformer of a fitted ColumnTransformer was fitted on."""
    return {name: list(fitted.feature_names_in_)
            for name, fitted, _ in column_transformer.transformers_
            if hasattr(fitted, "feature_names_in_")}


def categorical(model):
    return list(model.feature_names_in_[model.is_categorical_])


def assert_refused_as_it_was(enact, call, X_train, X_test, model, words):
    with pytest.raises(ValueError) as raised:
        call()
    message = str(raised.value)
    for word in words:
        assert word in message
    assert "not refitted" in message
    assert enact.X_train is X_train and enact.X_test is X_test and enact.model is model
    assert list(X_train.columns) == list(X_test.columns) == COLUMNS
    return message


# -------------------------------------------------- column transformers

# (selector kind, the transformers, the one a refusal names or None)
SELECTORS = [
    ("int list", lambda: [("onehot", encoder(), [2])], "onehot"),
    ("numpy ints", lambda: [("onehot", encoder(), np.array([2]))], "onehot"),
    ("int slice", lambda: [("onehot", encoder(), slice(2, 3))], "onehot"),
    ("bool mask", lambda: [("onehot", encoder(), [False, False, True, False])], "onehot"),
    ("the removed column by position",
     lambda: [("filled", SimpleImputer(), [1]), ("onehot", encoder(), ["grade"])], "filled"),
    ("names", lambda: [("onehot", encoder(), ["grade"])], None),
    ("name slice", lambda: [("onehot", encoder(), slice("grade", "count"))], None),
    ("callable", lambda: [("onehot", encoder(), make_column_selector(pattern="^grade$"))], None),
    # counted from the end, -2 is grade before the removal and after it
    ("negative index", lambda: [("onehot", encoder(), [-2])], None),
    ("positions before the removal",
     lambda: [("scaled", StandardScaler(), [0]), ("onehot", encoder(), ["grade"])], None),
    ("slice before the removal",
     lambda: [("scaled", StandardScaler(), slice(0, 1)), ("onehot", encoder(), ["grade"])],
     None),
]


@pytest.mark.parametrize("transformers, refused_names",
                         [pytest.param(t, name, id=kind) for kind, t, name in SELECTORS])
def test_a_column_transformer_by_position_is_refused_where_the_removal_shifts_it(
        transformers, refused_names, workdir):
    X_train, y_train, X_test, y_test, _ = tables()
    model = transformer_pipeline(transformers(), LogisticRegression(max_iter=1000))
    model.fit(X_train, y_train)
    column_transformer = model[0]
    fitted_on = columns_of(column_transformer)
    fitted_steps = [fitted for _, fitted, _ in column_transformer.transformers_]
    predicted = model.predict_proba(X_test)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    if refused_names:
        message = assert_refused_as_it_was(enact, enact.tree_classification_enact, X_train,
                                           X_test, model, [repr(refused_names), "sparse"])
        assert "ColumnTransformer" in message
        # the fitted pipeline as it was: the same transformers, fitted on the same columns
        assert all(now is then for (_, now, _), then
                   in zip(column_transformer.transformers_, fitted_steps, strict=True))
        assert columns_of(column_transformer) == fitted_on
        np.testing.assert_array_equal(model.predict_proba(X_test), predicted)
        assert enacting_files(workdir) == []
    else:
        enact.tree_classification_enact()
        assert list(enact.X_train.columns) == KEPT
        kept_on = {name: [c for c in columns if c != "sparse"]
                   for name, columns in fitted_on.items()}
        assert columns_of(column_transformer) == kept_on


@pytest.mark.parametrize("method", ["logistic_enact", "linear_enact",
                                    "tree_classification_enact"])
def test_every_enactment_refuses_a_one_hot_encoder_given_a_shifted_position(method, workdir):
    X_train, y_train, X_test, y_test, score = tables()
    # the features' correlations with the score are 0.5 to 0.6: the linear
    # target pass keeps them from 0.3 down
    thresholds = {}
    if method == "linear_enact":
        y_train, y_test = pd.Series(score[:200]), pd.Series(score[200:])
        last = LinearRegression()
        thresholds = {"correlation_threshold": 0.3}
    else:
        last = LogisticRegression(max_iter=1000)
    model = transformer_pipeline([("onehot", encoder(), [2])], last).fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model, **thresholds)
    assert_refused_as_it_was(enact, getattr(enact, method), X_train, X_test, model,
                             ["'onehot'", "[2]", "sparse", "grade", "count"])
    # four categories of grade, not the values of count
    assert model[0].transformers_[0][1].categories_[0].size == 4
    assert model.n_features_in_ == 4
    assert enacting_files(workdir) == []


def boosted(categorical_features):
    return HistGradientBoostingClassifier(categorical_features=categorical_features,
                                          max_iter=10, random_state=0)


# (case, the table's column order, the model, what a refusal says or None)
CATEGORIES = [
    ("indices", COLUMNS, lambda: boosted([2]), "HistGradientBoostingClassifier"),
    ("numpy indices", COLUMNS, lambda: boosted(np.array([2, 3])),
     "HistGradientBoostingClassifier"),
    ("bool mask", COLUMNS, lambda: boosted([False, False, True, False]),
     "HistGradientBoostingClassifier ([False, False, True, False]) names grade, and would "
     "not fit the 3 columns left"),
    # fitted on an array: its positions are still the table's, in the order fitted
    ("behind a step that keeps the columns", COLUMNS,
     lambda: make_pipeline(FunctionTransformer(np.asarray), boosted([2])),
     "HistGradientBoostingClassifier"),
    ("in a search", COLUMNS,
     lambda: GridSearchCV(boosted([2]), {"max_depth": [2]}, cv=2),
     "HistGradientBoostingClassifier"),
    ("indices before the removal", ["grade", "sparse", "a", "count"], lambda: boosted([0]),
     None),
    ("no categories", COLUMNS, lambda: boosted(None), None),
    # its positions are the encoder's outputs, which the removal of a
    # passed-through column leaves first
    ("behind an encoder by name", COLUMNS,
     lambda: make_pipeline(
         ColumnTransformer([("onehot", OneHotEncoder(sparse=False), ["grade"])],
                           remainder="passthrough"),
         boosted([0, 1, 2, 3])),
     None),
]


@pytest.mark.parametrize("order, make, refusal",
                         [pytest.param(o, m, r, id=case) for case, o, m, r in CATEGORIES])
def test_categorical_features_by_position_are_refused_where_the_removal_shifts_them(
        order, make, refusal, workdir):
    X_train, y_train, X_test, y_test, _ = tables(order)
    model = make().fit(X_train, y_train)
    predicted = model.predict_proba(X_test)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    if refusal:
        with pytest.raises(ValueError) as raised:
            enact.tree_classification_enact()
        message = str(raised.value)
        for word in ("categorical_features", refusal, "sparse", "not refitted"):
            assert word in message
        assert enact.X_train is X_train and enact.X_test is X_test and enact.model is model
        np.testing.assert_array_equal(model.predict_proba(X_test), predicted)
        assert enacting_files(workdir) == []
    else:
        enact.tree_classification_enact()
        assert "sparse" not in enact.X_train.columns and model.n_features_in_ == 3


def test_columns_removed_by_hand_before_the_enactment_count_as_removed(workdir):
    X_train, y_train, X_test, y_test, _ = tables()
    model = boosted([2]).fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    by_hand_train, by_hand_test = X_train.drop(columns="a"), X_test.drop(columns="a")
    enact.X_train, enact.X_test = by_hand_train, by_hand_test
    with pytest.raises(ValueError) as raised:
        enact.tree_classification_enact()
    assert str(raised.value).startswith(
        "The enactment would remove the column sparse and refit the model without the column "
        "a removed before it, which would change the columns that settings of the model name "
        "by position: categorical_features of HistGradientBoostingClassifier ([2]) names "
        "grade, and would not fit the 2 columns left.")
    assert enact.X_train is by_hand_train and enact.X_test is by_hand_test
    assert categorical(model) == ["grade"] and model.n_features_in_ == 4


# ------------------------------------------ the order the model was fitted in

FITTED = ["grade", "count", "sparse", "a"]


@pytest.mark.parametrize("make, reads", [
    pytest.param(lambda: boosted([0]), categorical, id="categorical_features"),
    pytest.param(
        lambda: transformer_pipeline([("onehot", encoder(), [0])],
                                     LogisticRegression(max_iter=1000)),
        lambda model: columns_of(model[0])["onehot"], id="column transformer"),
])
@pytest.mark.parametrize("order", [["count", "grade", "sparse", "a"],
                                   ["a", "sparse", "count", "grade"]], ids=str)
def test_the_enactment_works_in_the_order_the_model_was_fitted_in(make, reads, order, workdir):
    X_train, y_train, X_test, y_test, _ = tables(FITTED)
    model = make().fit(X_train, y_train)
    assert reads(model) == ["grade"]
    # the same columns, in the caller's order
    enact = remedy.Enact(X_train[order], y_train, X_test[order], y_test, model)
    enact.tree_classification_enact()
    # the position the model's setting names is still grade's
    assert reads(model) == ["grade"]
    assert list(model.feature_names_in_) == ["grade", "count", "a"]
    assert list(enact.X_train.columns) == list(enact.X_test.columns) == ["grade", "count", "a"]
    assert "``sparse``" in next((workdir / "Enacting_Reports").glob("*.md")).read_text()


def with_a_twin(X):
    """`twin`, `a` with a little noise: the Pearson pass removes the later of the two."""
    rng = np.random.default_rng(1)
    return X.assign(twin=X["a"] + 0.05 * rng.normal(size=len(X)))


def test_the_pearson_pass_removes_the_later_column_in_the_fitted_order(workdir):
    X_train, y_train, X_test, y_test, _ = tables()
    X_train, X_test = with_a_twin(X_train), with_a_twin(X_test)
    fitted = ["twin", "grade", "count", "sparse", "a"]
    model = make_pipeline(SimpleImputer(), LogisticRegression(max_iter=1000))
    model.fit(X_train[fitted], y_train)
    # the caller's tables hold `a` before `twin`
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                         vif_factor=500)
    enact.logistic_enact()
    assert list(model.feature_names_in_) == ["twin", "grade", "count"]
    assert list(enact.X_train.columns) == list(enact.X_test.columns) == ["twin", "grade", "count"]
    text = next((workdir / "Enacting_Reports").glob("*.md")).read_text()
    assert "The columns ``a`` have been removed since they have high correlation" in text


def test_a_model_fitted_without_column_names_keeps_the_callers_order(workdir):
    X_train, y_train, X_test, y_test, _ = tables(FITTED)
    model = boosted([0]).fit(X_train.to_numpy(), y_train)
    order = ["count", "grade", "sparse", "a"]
    # the caller's tables are in the order the array was: by position
    enact = remedy.Enact(X_train[FITTED].set_axis(order, axis=1), y_train,
                         X_test[FITTED].set_axis(order, axis=1), y_test, model)
    enact.tree_classification_enact()
    assert list(enact.X_train.columns) == list(model.feature_names_in_) == ["count", "grade", "a"]

# ------------------------------- positions behind the steps in front of them

def ordinal_in_front(last):
    """`grade` encoded first, the other columns passed through after it."""
    return make_pipeline(
        ColumnTransformer([("ord", OrdinalEncoder(), ["grade"])], remainder="passthrough"), last)


def categorical_outputs(pipeline):
    """The names the steps in front give the final estimator's categorical columns."""
    return list(pipeline[:-1].get_feature_names_out()[pipeline[-1].is_categorical_])


def nested_in_front(last):
    """An inner ColumnTransformer, selected by name, whose position 2 is `grade`."""
    inner = ColumnTransformer([("ord", OrdinalEncoder(), [2])])
    return make_pipeline(
        ColumnTransformer([("inner", inner, ["a", "count", "grade"])], remainder="passthrough"),
        last)


# (case, the table's column order, the model, the fitted pipeline in it, what
# its categorical columns are called after the refit)
REFITTED_RIGHT = [
    ("the encoded column first", ["sparse", "a", "grade", "count"],
     lambda: ordinal_in_front(boosted([0])), lambda m: m, ["ord__grade"]),
    ("in a search", ["sparse", "a", "grade", "count"],
     lambda: GridSearchCV(ordinal_in_front(boosted([0])),
                          {"histgradientboostingclassifier__max_depth": [2]}, cv=2),
     lambda m: m.best_estimator_, ["ord__grade"]),
    ("a nested ColumnTransformer by name", COLUMNS, lambda: nested_in_front(boosted([0])),
     lambda m: m, ["inner__ord__grade"]),
    # what the encoding of columns less the removed one gives is what a fit
    # of the steps in front on the columns kept gives
    ("behind a one-hot encoding of the removed column", COLUMNS,
     lambda: make_pipeline(
         ColumnTransformer([("ord", OrdinalEncoder(), ["grade"]),
                            ("onehot", OneHotEncoder(sparse=False, handle_unknown="ignore"),
                             make_column_selector(pattern="^(sparse|count)$"))]),
         boosted([0])),
     lambda m: m, ["ord__grade"]),
]


@pytest.mark.parametrize("order, make, pipeline_in, categories_after",
                         [pytest.param(o, m, p, c, id=case)
                          for case, o, m, p, c in REFITTED_RIGHT])
def test_positions_behind_a_column_transformer_are_read_on_its_output(
        order, make, pipeline_in, categories_after, workdir):
    X_train, y_train, X_test, y_test, _ = tables(order)
    model = make().fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    enact.tree_classification_enact()
    assert "sparse" not in enact.X_train.columns
    pipeline = pipeline_in(model)
    assert categorical_outputs(pipeline) == categories_after
    assert "sparse" not in "".join(pipeline[:-1].get_feature_names_out())
    (report,) = (workdir / "Enacting_Reports").glob("Tree_enact_report*.md")
    assert "names columns by position" not in report.read_text()


def as_floats(Z):
    return np.asarray(Z, float)


# (case, the model, what the refusal says)
STILL_REFUSED = [
    # the calibrated copies read what the calibration reads: the table
    ("calibrated", lambda: CalibratedClassifierCV(boosted([2]), cv=2),
     "categorical_features of HistGradientBoostingClassifier ([2]) names grade, and after the "
     "removal would name count"),
    # a step that names no columns but gives as many as it reads passes them on
    ("behind a step giving as many columns", lambda: make_pipeline(
        FunctionTransformer(lambda Z: np.asarray(Z, float)), boosted([2])),
     "categorical_features of HistGradientBoostingClassifier ([2]) names grade, and after the "
     "removal would name count"),
    # the removed column is passed through in front of the position
    ("behind a ColumnTransformer passing the removed column through", lambda: make_pipeline(
        ColumnTransformer([("ord", OrdinalEncoder(), ["grade"]),
                           ("pass", "passthrough", ["sparse", "count"])],
                          remainder="passthrough"),
        boosted([2])),
     "categorical_features of HistGradientBoostingClassifier ([2]) names pass__count, and "
     "after the removal would name remainder__a"),
]


@pytest.mark.parametrize("make, refusal",
                         [pytest.param(m, r, id=case) for case, m, r in STILL_REFUSED])
def test_a_shifted_position_is_refused_before_anything_is_written(make, refusal, workdir):
    X_train, y_train, X_test, y_test, _ = tables()
    model = make().fit(X_train, y_train)
    predicted = model.predict_proba(X_test)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    message = assert_refused_as_it_was(enact, enact.tree_classification_enact, X_train, X_test,
                                       model, [refusal])
    assert message.startswith("The enactment would remove the column sparse, which would "
                              "change the columns that settings of the model name by position: ")
    np.testing.assert_array_equal(model.predict_proba(X_test), predicted)
    assert os.listdir(workdir) == []  # not even the report directory


def test_a_position_that_cannot_be_judged_is_named_in_the_report(workdir):
    X_train, y_train, X_test, y_test, _ = tables()
    # one more column, unnamed: what the position reads after the removal
    # cannot be told from the steps
    with_ones = FunctionTransformer(lambda Z: np.column_stack([as_floats(Z), np.ones(len(Z))]))
    model = make_pipeline(with_ones, boosted([2])).fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    enact.tree_classification_enact()
    assert list(enact.X_train.columns) == KEPT
    (report,) = (workdir / "Enacting_Reports").glob("Tree_enact_report*.md")
    assert ("The setting categorical_features of HistGradientBoostingClassifier ([2]) names "
            "columns by position and was not checked against the columns removed: the "
            "FunctionTransformer in front of it names no columns of its output and gives 5 "
            "columns for the 4 it reads; check that the refitted model reads the columns "
            "meant.") in report.read_text()
