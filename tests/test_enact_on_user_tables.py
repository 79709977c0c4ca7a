"""Enactments on the tables, targets and models notebook users hold: column
labels holding a comma (what `pd.get_dummies` makes of a text value with
one), a training table that is not a data frame, targets kept as one-column
frames or n x 1 arrays, and a refit that fails on the columns left."""
import os
import re
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from threadpoolctl import threadpool_limits

from varquel.validations import remedy
from varquel.validations.routines import ValidationRoutine, logit_report

from enact_tables import enacting_files, split

pytestmark = pytest.mark.filterwarnings("ignore")

REPORT_MODULES = (remedy, logit_report)  # see conftest's workdir
TARGET = ("The columns ``{}`` have been removed since they have very weak correlation with the "
          "target that does not help in the linear relationship of the model.")
STAMP = re.compile(r"_\d{2}_\d{2}_\d{4}__\d{2}-\d{2}-\d{2}(_\d+)?")


@pytest.fixture(autouse=True)
def quiet(workdir, monkeypatch):
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)


def only_report(workdir, folder="Enacting_Reports"):
    (path,) = sorted((workdir / folder).glob("*.md"))
    return STAMP.sub("<stamp>", path.read_text())


def clear(workdir, folder="Enacting_Reports"):
    for path in (workdir / folder).iterdir():
        path.unlink()


# ------------------------------------------------------- labels with a comma

# what the removals keep of the breast-cancer split at 0.9 and 500, by the
# published names
KEPT_OF_BREAST_CANCER = [
    "mean radius", "mean texture", "mean smoothness", "mean compactness", "mean concavity",
    "mean symmetry", "radius error", "concave points error", "worst smoothness",
    "worst compactness", "worst concavity", "worst symmetry"]


def with_commas(X):
    """Each label's first blank made ", " ("mean, radius")."""
    return X.rename(columns=lambda label: label.replace(" ", ", ", 1))


def test_a_logistic_enactment_removes_labels_holding_a_comma(workdir):
    X_train, X_test, y_train, y_test = (with_commas(t) if isinstance(t, pd.DataFrame) else t
                                        for t in split(load_breast_cancer))
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, 0.9, 500)
    e.logistic_enact()
    kept = [label.replace(" ", ", ", 1) for label in KEPT_OF_BREAST_CANCER]
    assert list(e.X_train.columns) == list(e.X_test.columns) == kept
    assert model.n_features_in_ == 12
    # the sentence names the columns as the target table's cells do
    flagged = ["mean, fractal dimension", "texture, error", "smoothness, error",
               "compactness, error", "concavity, error", "symmetry, error",
               "fractal, dimension error", "worst, fractal dimension"]
    assert TARGET.format(",".join(flagged)) in only_report(workdir)


def test_a_linear_enactment_removes_labels_holding_a_comma(workdir):
    X_train, X_test, y_train, y_test = split(load_diabetes)
    kept = {}
    for name, rename in [("plain", lambda X: X), ("commas", lambda X: X.add_suffix(", scaled"))]:
        model = LinearRegression().fit(rename(X_train), y_train)
        e = remedy.Enact(rename(X_train), y_train, rename(X_test), y_test, model, 0.4, 10)
        e.linear_enact()
        kept[name] = list(e.X_train.columns)
        assert list(e.X_test.columns) == kept[name]
        assert model.n_features_in_ == len(kept[name])
    assert 0 < len(kept["plain"]) < X_train.shape[1]
    assert kept["commas"] == [label + ", scaled" for label in kept["plain"]]


def canned_target_pass(monkeypatch, cells):
    """Routines whose intra-correlation checks flag nothing and whose
    target-correlation check flags `cells`."""
    def routine(**kwargs):
        r = mock.Mock()
        r.get_intra_correlation.return_value = {"Pearson": "Empty_list", "VIF": "Empty_list",
                                                "Target Correlation": "Empty_list"}
        r.get_target_correlation.return_value = pd.DataFrame(
            {"Method used": ["Pearson Correlation"] * len(cells), "Columns to Remove": cells})
        return r

    monkeypatch.setattr(remedy, "ValidationRoutine", routine)


class Answering:
    """A fitted model's stand-in: it answers anything it is asked."""

    coef_ = np.zeros((1, 1))

    def fit(self, X, y):
        return self

    def predict(self, X):
        return np.zeros(len(X))

    def predict_proba(self, X):
        return np.full((len(X), 2), 0.5)


def helper_over(columns):
    X = pd.DataFrame({c: np.arange(6.0) + i for i, c in enumerate(columns)})
    y = pd.Series(np.arange(6) % 2)
    h = remedy.EnactHelper(X, y, X.copy(), y, Answering())
    h.target_type = "categorical"
    return h, X


@pytest.mark.parametrize("columns, cells, removed", [
    (["a, b", "c", "d"], ["a, b,c"], ["a, b", "c"]),
    (["x", "a,b", "a", "b,c"], ["a,b,c"], ["a", "b,c"]),
    (["a,", "b", ",c", "d", "e"], ["a,,b", ",c,d"], ["a,", "b", ",c", "d"]),
    ([0, "1, 2", 3], ["0,1, 2"], ["0", "1, 2"]),
], ids=["blank after the comma", "a name ending another", "commas at the ends", "mixed labels"])
def test_the_target_pass_removes_each_flagged_label_whole(columns, cells, removed, workdir,
                                                          monkeypatch):
    canned_target_pass(monkeypatch, cells)
    h, X = helper_over(columns)
    result = h.remove_columns_correlation()
    assert result["Target Correlation"] == removed
    left = [c for c in columns if str(c) not in removed]
    assert list(h.X_train.columns) == list(h.X_test.columns) == left
    assert list(X.columns) == columns


def test_a_cell_that_two_sets_of_labels_make_is_refused_with_the_tables_kept(workdir,
                                                                              monkeypatch):
    canned_target_pass(monkeypatch, ["a,b"])
    h, X = helper_over(["a", "b", "a,b", "c"])
    with pytest.raises(ValueError, match=r"cannot tell which columns .* flagged in 'a,b'"):
        h.remove_columns_correlation()
    assert h.X_train is X


def test_a_cell_of_names_the_table_lacks_is_split_and_named_by_the_drop(workdir, monkeypatch):
    canned_target_pass(monkeypatch, ["a,zz"])
    h, X = helper_over(["a", "b"])
    with pytest.raises(KeyError, match="zz"):
        h.remove_columns_correlation()
    assert h.X_train is X


# ----------------------------------------- a training table that is no frame


@pytest.mark.parametrize("as_other, type_name", [
    (lambda X: X.to_numpy(), "numpy.ndarray"),
    (lambda X: X.to_numpy().tolist(), "builtins.list"),
    (lambda X: X.iloc[:, 0], "pandas.core.series.Series"),
], ids=["array", "list of lists", "Series"])
@pytest.mark.parametrize("test_too", [False, True], ids=["beside a frame", "both"])
def test_a_training_table_that_is_not_a_data_frame_is_refused(as_other, type_name, test_too,
                                                              workdir):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    model = mock.Mock()
    with pytest.raises(TypeError) as raised:
        remedy.Enact(as_other(X_train), y_train, as_other(X_test) if test_too else X_test,
                     y_test, model)
    assert str(raised.value).startswith("X_train must be a data frame")
    assert f"but X_train is a {type_name}." in str(raised.value)
    assert model.mock_calls == []
    assert os.listdir(workdir) == [] and plt.get_fignums() == []


# ------------------------------------- one-column frame and n x 1 array targets


def ten_columns_and_a_sparse_one(X):
    """The first ten columns, and one that is 60 % missing for the tree-based
    enactment to remove."""
    rng = np.random.RandomState(7)
    return X.iloc[:, :10].assign(gappy=np.where(rng.uniform(size=len(X)) < 0.6, np.nan, 1.0))


# the target as notebook users hold it: a Series, a one-column frame
# (df[["target"]]) and an n x 1 array (df[["target"]].values)
ONE_COLUMN_TARGETS = {
    "series": lambda y: y,
    "frame": lambda y: y.to_frame("target"),
    "n x 1 array": lambda y: y.to_frame().to_numpy(),
    # whose [:, 0] is still n x 1
    "n x 1 matrix": lambda y: np.matrix(y.to_numpy()).T,
    "list of one-item lists": lambda y: y.to_numpy().reshape(-1, 1).tolist(),
}


def enact_each(workdir, family, make, loader, settings):
    """The enactment of `family` with each kind of ONE_COLUMN_TARGETS: the
    helper and its report text by kind."""
    X_train, X_test, y_train, y_test = split(loader)
    if loader is load_breast_cancer:
        X_train, X_test = ten_columns_and_a_sparse_one(X_train), ten_columns_and_a_sparse_one(X_test)
    runs = {}
    for kind, targets in ONE_COLUMN_TARGETS.items():
        model = make().fit(X_train, y_train)
        e = remedy.Enact(X_train, targets(y_train), X_test, targets(y_test), model, **settings)
        getattr(e, family)()
        runs[kind] = (e, only_report(workdir))
        clear(workdir)
    return runs


@pytest.mark.parametrize("family, make, loader, settings", [
    ("logistic_enact", lambda: make_pipeline(SimpleImputer(), LogisticRegression()),
     load_breast_cancer, dict(correlation_threshold=0.9, vif_factor=500)),
    ("tree_classification_enact",
     lambda: make_pipeline(SimpleImputer(), RandomForestClassifier(n_estimators=5, random_state=0)),
     load_breast_cancer, {}),
    ("linear_enact", LinearRegression, load_diabetes,
     dict(correlation_threshold=0.4, vif_factor=10)),
], ids=["logistic", "tree", "linear"])
def test_one_column_targets_enact_as_their_column(family, make, loader, settings, workdir):
    runs = enact_each(workdir, family, make, loader, settings)
    series, series_text = runs.pop("series")
    assert "Change in metrics :" in series_text and "None" not in series_text
    for kind, (e, text) in runs.items():
        assert list(e.X_train.columns) == list(series.X_train.columns), kind
        assert text == series_text, kind
    # the fields hold what was passed
    assert isinstance(runs["frame"][0].y_train, pd.DataFrame)
    assert runs["n x 1 array"][0].y_train.shape == (len(series.y_train), 1)


# targets of no single column, and how the refusal names what was passed
NOT_ONE_COLUMN = {
    "frame of 2": (lambda y: pd.concat([y, y.rename("other")], axis=1),
                   "a data frame of 2 columns"),
    "array of 2": (lambda y: np.column_stack([y, y]), "an array of 2 columns"),
    "array of 0": (lambda y: np.empty((len(y), 0)), "an array of 0 columns"),
    "3-d array": (lambda y: y.to_numpy().reshape(-1, 1, 1),
                  lambda y: re.escape(f"an array of 3 dimensions (shape ({len(y)}, 1, 1))")),
    "matrix of 2": (lambda y: np.matrix(np.column_stack([y, y])), "a matrix of 2 columns"),
    "1 x n matrix": (lambda y: np.matrix(y.to_numpy()), lambda y: f"a matrix of {len(y)} columns"),
    "list of pairs": (lambda y: np.column_stack([y, y]).tolist(), "a list of rows of 2 items"),
    "list of nested one-item lists": (
        lambda y: y.to_numpy().reshape(-1, 1, 1).tolist(),
        lambda y: re.escape(f"a list that numpy reads as an array of 3 dimensions "
                            f"(shape ({len(y)}, 1, 1))")),
}


@pytest.mark.parametrize("kind", NOT_ONE_COLUMN)
@pytest.mark.parametrize("bad", ["y_train", "y_test"])
def test_a_target_of_other_than_one_column_is_refused_by_name(bad, kind, workdir):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    targets = {"y_train": y_train, "y_test": y_test}
    make, what = NOT_ONE_COLUMN[kind]
    what = what(targets[bad]) if callable(what) else what
    targets[bad] = make(targets[bad])
    model = mock.Mock()
    with pytest.raises(ValueError, match=f"^{bad} must hold one target column, but it is {what}"):
        remedy.Enact(X_train, targets["y_train"], X_test, targets["y_test"], model)
    assert model.mock_calls == [] and os.listdir(workdir) == [] and plt.get_fignums() == []


# ------------------------------------ targets that do not fit their tables

# a target one row short or long of its table, in the forms users hold it
OTHER_LENGTHS = {
    "series one short": lambda y: y.iloc[:-1],
    "list one long": lambda y: y.tolist() + [0],
    "array three short": lambda y: y.to_numpy()[:-3],
    "n x 1 array one long": lambda y: np.append(y.to_numpy(), 0).reshape(-1, 1),
    "frame one short": lambda y: y.iloc[:-1].to_frame(),
}


@pytest.mark.parametrize("kind", OTHER_LENGTHS)
@pytest.mark.parametrize("bad, table", [("y_train", "X_train"), ("y_test", "X_test")])
def test_a_target_of_another_length_than_its_table_is_refused_by_name(bad, table, kind, workdir):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    given = {"X_train": X_train, "X_test": X_test, "y_train": y_train, "y_test": y_test}
    given[bad] = OTHER_LENGTHS[kind](given[bad])
    rows, table_rows = len(given[bad]), len(given[table])
    model = mock.Mock()
    with pytest.raises(ValueError, match=f"^{bad} has {rows} rows, but {table} has {table_rows}:"):
        remedy.Enact(given["X_train"], given["y_train"], given["X_test"], given["y_test"], model)
    assert model.mock_calls == [] and os.listdir(workdir) == [] and plt.get_fignums() == []


def test_a_short_test_target_leaves_the_callers_model_as_fitted(workdir):
    X_train, X_test, y_train, y_test = split(load_diabetes)
    model = LinearRegression().fit(X_train, y_train)
    coef = model.coef_.copy()
    with pytest.raises(ValueError, match=f"^y_test has {len(y_test) - 5} rows, but X_test has "
                                         f"{len(X_test)}: "):
        remedy.Enact(X_train, y_train, X_test, y_test.iloc[:-5], model, 0.4, 10).linear_enact()
    np.testing.assert_array_equal(model.coef_, coef)
    assert model.n_features_in_ == X_train.shape[1]
    assert os.listdir(workdir) == [] and plt.get_fignums() == []


def test_a_linear_enactment_of_a_model_fitted_on_a_one_column_frame_draws_its_charts(workdir):
    X_train, X_test, y_train, y_test = split(load_diabetes)
    y_train, y_test = y_train.to_frame("progression"), y_test.to_frame("progression")
    # fitted on a frame, the model predicts an n x 1 array
    model = LinearRegression().fit(X_train, y_train)
    assert model.predict(X_test).shape == (len(X_test), 1)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, 0.4, 10)
    e.linear_enact()
    text = only_report(workdir)
    assert e.X_train.shape[1] < X_train.shape[1] and "Change in metrics :" in text
    assert "could not be drawn" not in text and "Not computed" not in text
    assert sorted(p.name for p in (workdir / "Enacting_Reports").glob("*.png")) == [
        name + "_05_03_2024__14-07-09.png" for name in ("residual_after", "residual_before")]


def test_the_logistic_report_reads_a_one_column_target_as_its_column(workdir, wine):
    X_train, X_test, y_train, y_test = wine
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    proba = model.predict_proba(X_test)
    texts = []
    for targets in ONE_COLUMN_TARGETS.values():
        actual = targets(y_test)
        routine = ValidationRoutine(predicted=model.predict(X_test), actual=actual, data=X_test,
                                    predicted_probability=proba[:, 1],
                                    two_class_probability=proba, weight=model.coef_.T)
        np.random.seed(0)  # the mutual information draws its jitter from numpy's global state
        routine.logit_report()
        texts.append(only_report(workdir, "Reports"))
        clear(workdir, "Reports")
    assert "Not computed" not in texts[0]
    assert texts[1:] == [texts[0]] * (len(texts) - 1)


@pytest.mark.parametrize("kind", NOT_ONE_COLUMN)
def test_the_routine_refuses_an_actual_of_other_than_one_column_by_name(kind, wine):
    y_test, X_test = wine[3], wine[1]
    make, what = NOT_ONE_COLUMN[kind]
    what = what(y_test) if callable(what) else what
    with pytest.raises(ValueError, match=f"^actual must hold one target column, but it is {what}"):
        ValidationRoutine(actual=make(y_test), data=X_test)


# ------------------------------------------------------ a refit that fails


def test_a_refit_on_fewer_columns_than_a_column_transformer_selects_says_so(workdir):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    by_name = ColumnTransformer([("scaled", StandardScaler(), list(X_train.columns))])
    model = make_pipeline(by_name, LogisticRegression()).fit(X_train, y_train)
    predicted = model.predict_proba(X_test)
    scaler = by_name.transformers_[0][1]
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, 0.9, 500)
    with pytest.raises(ValueError) as raised:
        e.logistic_enact()
    message = str(raised.value)
    assert message.startswith("The model could not be refitted on the 12 columns left in the "
                              "training table after the enactment removed 18 columns (mean "
                              "perimeter, mean area, mean concave points, mean fractal "
                              "dimension, texture error and 13 more): ")
    library = raised.value.__cause__
    assert isinstance(library, ValueError) and message.endswith(": " + str(library))
    assert "is not a column of the dataframe" in str(library)
    # the pipeline and its steps are put back, the same objects, as fitted
    assert e.X_train is X_train and e.model is model
    assert by_name.transformers_[0][1] is scaler
    np.testing.assert_array_equal(model.predict_proba(X_test), predicted)
    assert enacting_files(workdir) == []


# ----------------------------------------------- targets in another row order

# (method, model, data set, thresholds): one per family, on the README's splits
FAMILIES = {
    "logistic": ("logistic_enact", lambda: LogisticRegression(max_iter=5000),
                 load_breast_cancer, dict(correlation_threshold=0.9, vif_factor=500)),
    "linear": ("linear_enact", LinearRegression, load_diabetes,
               dict(correlation_threshold=0.4, vif_factor=10)),
    "tree": ("tree_classification_enact",
             lambda: make_pipeline(SimpleImputer(),
                                   RandomForestClassifier(n_estimators=5, random_state=0)),
             load_breast_cancer, {}),
}
METRIC = re.compile(r"^``(.+)`` : (\S+) -> (\S+)", re.M)


def family_split(family, loader):
    X_train, X_test, y_train, y_test = split(loader)
    if family == "tree":  # for the tree-based enactment to remove something
        X_train, X_test = ten_columns_and_a_sparse_one(X_train), ten_columns_and_a_sparse_one(X_test)
    return X_train, X_test, y_train, y_test


def figures(workdir, stamp):
    return {p.name.replace(stamp, ""): plt.imread(p)
            for p in (workdir / "Enacting_Reports").glob(f"*{stamp}.png")}


@pytest.mark.parametrize("family", list(FAMILIES))
def test_targets_in_another_row_order_enact_as_the_aligned_ones(family, workdir, monkeypatch):
    method, make, loader, settings = FAMILIES[family]
    X_train, X_test, y_train, y_test = family_split(family, loader)
    runs = {}
    for name, (train, test) in {"aligned": (y_train, y_test),
                                "reordered": (y_train.sort_index(), y_test.sort_index())}.items():
        model = make().fit(X_train, y_train)
        e = remedy.Enact(X_train, train, X_test, test, model, **settings)
        e.dt_string = "_" + name
        routines = []

        def routine(**kwargs):
            routines.append(kwargs)
            return ValidationRoutine(**kwargs)
        monkeypatch.setattr(remedy, "ValidationRoutine", routine)
        with threadpool_limits(1):  # a few hundred rows: threads only wait on each other
            getattr(e, method)()
        (report,) = (workdir / "Enacting_Reports").glob(f"*_{name}.md")
        runs[name] = (e, model, report.read_text(), figures(workdir, "_" + name))
        # every routine (the passes', the before and the after one) pairs its
        # target with its table's rows, in the table's order
        for kwargs in routines:
            actual = kwargs.get("actual")
            if isinstance(actual, pd.Series):
                assert actual.index.equals(kwargs["data"].index), name
            assert "Not computed" not in runs[name][2]
    aligned, reordered = runs["aligned"], runs["reordered"]
    assert list(reordered[0].X_train.columns) == list(aligned[0].X_train.columns)
    assert list(reordered[0].X_test.columns) == list(aligned[0].X_test.columns)
    assert len(aligned[0].X_train.columns) < len(X_train.columns)
    # the same model refitted: the same answers on the test rows
    kept = aligned[0].X_test
    np.testing.assert_allclose(reordered[1].predict(kept), aligned[1].predict(kept), atol=1e-6)
    # the same report, value for value
    lines = {name: METRIC.findall(run[2]) for name, run in runs.items()}
    assert [label for label, _, _ in lines["reordered"]] == [l for l, _, _ in lines["aligned"]]
    assert lines["aligned"]
    for (label, before, after), (_, before_0, after_0) in zip(lines["reordered"],
                                                               lines["aligned"]):
        assert float(before) == pytest.approx(float(before_0), rel=1e-6, abs=1e-9), label
        assert float(after) == pytest.approx(float(after_0), rel=1e-6, abs=1e-9), label
    # and the same charts
    assert sorted(reordered[3]) == sorted(aligned[3]) and len(aligned[3]) >= 2
    for chart, image in aligned[3].items():
        assert np.allclose(reordered[3][chart], image, atol=1e-3), chart


def shuffled_labels(X, y):
    """X on the labels 0 ... n-1 in order, and y on those same numbers in
    another order: a reset of one side cannot be told from a reorder."""
    return X.reset_index(drop=True), y.reset_index(drop=True).sample(frac=1, random_state=0)


UNCERTAIN = ("{}: the row labels of {} and of {} are 0 to n-1, in order on one side only: "
             "reordered or reset, how their rows pair cannot be known")


@pytest.mark.parametrize("target", ["y_train", "y_test"])
@pytest.mark.parametrize("when", ["constructed", "assigned"])
def test_targets_whose_row_pairing_cannot_be_known_are_refused_by_name(target, when, workdir):
    X_train, X_test, y_train, y_test = split(load_diabetes)
    model = LinearRegression().fit(X_train, y_train)
    coef = model.coef_.copy()
    table = "X_train" if target == "y_train" else "X_test"
    given = {"X_train": X_train, "X_test": X_test, "y_train": y_train, "y_test": y_test}
    given[table], given[target] = shuffled_labels(given[table], given[target])
    if when == "constructed":
        with pytest.raises(ValueError) as raised:
            remedy.Enact(given["X_train"], given["y_train"], given["X_test"], given["y_test"],
                         model, 0.4, 10)
        who = "Enact"
    else:
        e = remedy.Enact(X_train, y_train, X_test, y_test, model, 0.4, 10)
        setattr(e, table, given[table])
        setattr(e, target, given[target])
        with pytest.raises(ValueError) as raised:
            e.linear_enact()
        who = "The linear regression enactment"
        assert getattr(e, table) is given[table] and e.X_train.shape[1] == X_train.shape[1]
    message = str(raised.value)
    assert message.startswith(UNCERTAIN.format(who, target, table))
    for fix in (f"{target}.loc[{table}.index]", f"{target}.to_numpy()"):
        assert fix in message
    np.testing.assert_array_equal(model.coef_, coef)
    assert os.listdir(workdir) == [] and plt.get_fignums() == []


# ------------------------------------------------- repeated column labels


def with_texture_twice(X):
    return pd.concat([X, X[["mean texture"]]], axis=1)


@pytest.mark.parametrize("table", ["X_train", "X_test"])
@pytest.mark.parametrize("when", ["constructed", "assigned"])
def test_a_table_with_a_repeated_column_label_is_refused_by_name(table, when, workdir):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    given = {"X_train": X_train, "X_test": X_test}
    given[table] = with_texture_twice(given[table])
    fitted_on = given["X_train"] if when == "constructed" else X_train
    model = LogisticRegression(max_iter=5000).fit(fitted_on, y_train)
    coef = model.coef_.copy()
    if when == "constructed":
        with pytest.raises(ValueError) as raised:
            remedy.Enact(given["X_train"], y_train, given["X_test"], y_test, model, 0.9, 500)
        who = "Enact"
    else:
        e = remedy.Enact(X_train, y_train, X_test, y_test, model, 0.9, 500)
        e.X_train, e.X_test = given["X_train"], given["X_test"]
        with pytest.raises(ValueError) as raised:
            e.logistic_enact()
        who = "The logistic regression enactment"
        assert e.X_train is given["X_train"] and e.X_test is given["X_test"]
    assert str(raised.value).startswith(
        f"{who}: {table} holds the column label 'mean texture' more than once. The enactment "
        f"removes columns by label")
    np.testing.assert_array_equal(model.coef_, coef)
    assert os.listdir(workdir) == [] and plt.get_fignums() == []
