"""Odd tables and odd moments: scoring that fails right after a refit,
labels that read the same as text, integer labels, constant and empty
columns, a named column axis, an enactment that removes nothing, and the
errors that say what is wrong with the input."""
import datetime as dt_module
import inspect
import os
import re
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier

from varquel.code_generation import frame_snippets as fs
from varquel.code_generation import label_tuning, score_snippets, value_tuning
from varquel.validations import remedy
from varquel.validations import stats
from varquel.validations.stats import target_assoc

from flaky_models import FlakyLinear, FlakyLogit

pytestmark = pytest.mark.filterwarnings("ignore")

DT = "_05_03_2024__14-07-09"
REPORT_MODULES = (remedy,)  # see the workdir fixture


def enacting_files(workdir):
    folder = workdir / "Enacting_Reports"
    return sorted(os.listdir(folder)) if folder.exists() else []


def metric_lines(text):
    return {m[0]: (m[1], m[2]) for m in re.findall(r"``(.+?)`` : (\S+) -> (\S+)", text)}


def breast_cancer_split():
    from sklearn.datasets import load_breast_cancer
    from sklearn.model_selection import train_test_split
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    return train_test_split(X, y, test_size=0.33, random_state=42)


def diabetes_split():
    from sklearn.datasets import load_diabetes
    from sklearn.model_selection import train_test_split
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    return train_test_split(X, y, test_size=0.33, random_state=42)


# ------------------------------------------- scoring that fails after the refit


VALUE_FIELDS = ["prediction", "predicted_probability", "two_class_probability", "weight"]

SCORING_CASES = {
    # family: (model class, data, settings, method, stem, columns kept)
    "logistic": (lambda: FlakyLogit(solver="liblinear", random_state=0), breast_cancer_split,
                 dict(correlation_threshold=0.9, vif_factor=500), "logistic_enact",
                 "Logistic_regression_enact_report", 12),
    "linear": (FlakyLinear, diabetes_split, dict(correlation_threshold=0.4, vif_factor=10),
               "linear_enact", "Linear_regression_enact_report", 2),
}


@pytest.mark.parametrize("family, fail_in", [("logistic", "predict"),
                                             ("logistic", "predict_proba"),
                                             ("linear", "predict")])
def test_scoring_that_fails_after_the_refit_puts_the_tables_back(family, fail_in, workdir):
    make, data, settings, method, stem, kept = SCORING_CASES[family]
    X_train, X_test, y_train, y_test = data()
    model = make().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **settings)
    fields = {name: getattr(e, name) for name in VALUE_FIELDS if hasattr(e, name)}
    model.fail_in = fail_in
    with mock.patch("builtins.print"), pytest.raises(RuntimeError, match="^scoring failed$"):
        getattr(e, method)()
    # the tables and the values taken on them still belong together
    assert e.X_train is X_train and e.X_test is X_test
    assert all(getattr(e, name) is value for name, value in fields.items())
    assert enacting_files(workdir) == []

    # a retry works, and reports what an enactment of the untouched model
    # reports
    model.fail_in = None
    with mock.patch("builtins.print"):
        getattr(e, method)()
    assert e.X_train.shape[1] == e.X_test.shape[1] == model.n_features_in_ == kept
    reference = remedy.Enact(X_train, y_train, X_test, y_test, make().fit(X_train, y_train),
                             **settings)
    with mock.patch("builtins.print"):
        getattr(reference, method)()
    folder = workdir / "Enacting_Reports"
    retried = metric_lines((folder / (stem + DT + ".md")).read_text())
    untouched = metric_lines((folder / (stem + DT + "_2.md")).read_text())
    assert retried and retried == untouched


# ------------------------------------------------- labels 0 and "0" in the sparsity removal


class Fitted:
    def predict(self, X):
        return np.zeros(len(X))

    def predict_proba(self, X):
        return np.column_stack([np.full(len(X), 0.25), np.full(len(X), 0.75)])

    coef_ = np.ones((1, 3))


def sparse_at(label):
    rows = np.arange(10.0)
    X = pd.DataFrame({0: rows, "0": rows ** 2, "s": rows + 1})
    X[label] = np.where(rows < 6, np.nan, X[label])
    return X


@pytest.mark.parametrize("sparse", [0, "0"])
def test_sparsity_removal_refuses_labels_that_read_the_same(sparse, workdir):
    X = sparse_at(sparse)
    h = remedy.EnactHelper(X, pd.Series(np.arange(10.0)), X.copy(), pd.Series(np.arange(10.0)),
                           Fitted())
    X_test = h.X_test
    with pytest.raises(ValueError, match=r"cannot tell the columns 0 and '0' apart.*both "
                                         r"labels read '0'"):
        h.remove_columns_sparsity()
    assert h.X_train is X and h.X_test is X_test
    assert list(X.columns) == [0, "0", "s"]


def test_sparsity_removal_beside_labels_that_read_the_same(workdir):
    X = sparse_at("s")
    h = remedy.EnactHelper(X, pd.Series(np.arange(10.0)), X.copy(), pd.Series(np.arange(10.0)),
                           Fitted())
    assert h.remove_columns_sparsity() == ["s"]
    assert list(h.X_train.columns) == list(h.X_test.columns) == [0, "0"]


# ------------------------------------------------------------ the Pearson filter's counts


@pytest.fixture
def with_flat_columns():
    rng = np.random.RandomState(5)
    x = rng.normal(size=20)
    return pd.DataFrame({"x": x, "twin": x + rng.normal(scale=0.01, size=20),
                         "free": rng.normal(size=20), "flat": np.ones(20),
                         "empty": np.full(20, np.nan)})


@pytest.mark.parametrize("threshold, counts, kept", [
    # constant and all-missing columns have no partner (and no diagonal)
    (0.8, [1, 1, 0, 0, 0], ["free", "flat", "empty"]),
    # nothing lies above 1, a column's own 1 included
    (1.0, [0, 0, 0, 0, 0], ["x", "twin", "free", "flat", "empty"]),
    # every other column is above -1: the partners of all but the NaN columns
    (-1.0, [2, 2, 2, 0, 0], ["flat", "empty"]),
])
def test_pearson_filter_counts_partners(with_flat_columns, threshold, counts, kept):
    columns = list(with_flat_columns.columns)
    count_table, filtered = fs.pearson_correlation_filter(with_flat_columns, columns, threshold)
    assert count_table["column"].tolist() == columns
    assert count_table["count_corr_cols"].tolist() == counts
    assert list(filtered.columns) == kept


def test_pearson_filter_on_a_pivoted_table(with_flat_columns):
    long = with_flat_columns[["x", "twin", "free"]].stack().reset_index()
    long.columns = ["row", "feature", "value"]
    wide = long.pivot(index="row", columns="feature", values="value")
    assert wide.columns.name == "feature"
    count_table, filtered = fs.pearson_correlation_filter(wide, ["x", "twin", "free"])
    assert list(count_table.columns) == ["column", "count_corr_cols"]
    assert count_table["column"].tolist() == ["x", "twin", "free"]
    assert count_table["count_corr_cols"].tolist() == [1, 1, 0]
    assert list(filtered.columns) == ["free"]


# ------------------------------------------------- an enactment that removes nothing


def test_an_enactment_that_removes_nothing_keeps_no_chart(workdir):
    X_train, X_test, y_train, y_test = breast_cancer_split()
    model = RandomForestClassifier(n_estimators=5, random_state=0).fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    e.tree_classification_enact()
    assert enacting_files(workdir) == ["Tree_enact_report" + DT + ".md"]
    text = (workdir / "Enacting_Reports" / ("Tree_enact_report" + DT + ".md")).read_text()
    assert "No changes are recommended by Varquel." in text and "<img" not in text
    assert plt.get_fignums() == []


# ------------------------------------------------ integer labels in the target correlation


def test_correlation_with_target_names_integer_labels_as_text():
    rng = np.random.RandomState(0)
    values = rng.normal(size=(60, 3))
    target = pd.Series(3 * values[:, 0] + rng.normal(scale=0.1, size=60))
    by_position = target_assoc.correlation_with_target(pd.DataFrame(values), target, "auto-2",
                                                       "numeric")
    by_text = target_assoc.correlation_with_target(pd.DataFrame(values, columns=["0", "1", "2"]),
                                                   target, "auto-2", "numeric")
    pd.testing.assert_frame_equal(by_position, by_text)
    assert sorted(",".join(by_position["Columns to Remove"]).split(",")) == ["1", "2"]


# ---------------------------------------------------------- errors that name their cause


CORR = pd.DataFrame({"a": [1.0, 0, 1, 1, 3], "b": [3.0, 0, 2, 3, 9], "c": [4.0, 0, 0, 1, 0]})


@pytest.mark.parametrize("data, actual, message", [
    (CORR, list("uvwxy"), r"the target does not hold numbers \(its values have the data type "
                          r"object\)"),
    (CORR, None, r"no target was given \(actual is None\)"),
    (CORR.iloc[:0], [], "the table has no rows"),
    (CORR.assign(c=[np.nan, 1, np.nan, np.nan, np.nan], a=[0, np.nan, 1, 1, 3]), [1, 2, 3, 4, 5],
     "every row of the table has a missing value"),
])
def test_correlation_check_says_what_is_wrong(data, actual, message):
    before = data.copy()
    with pytest.raises(ValueError, match="^check_correlation: " + message):
        stats.check_correlation(data, actual)
    pd.testing.assert_frame_equal(data, before)


def test_column_typing_refuses_repeated_labels_by_name():
    frame = pd.DataFrame([[1, 2, 3, 4, 5]], columns=["a", "b", "a", "c", "b"])
    with pytest.raises(ValueError, match=r"labels stand for more than one column: 'a', 'b'; "
                                         r"rename"):
        fs.find_columns_type(frame, 2)


def test_correlation_removal_without_a_target_type_is_an_unknown_one(workdir):
    rng = np.random.RandomState(3)
    X = pd.DataFrame(rng.normal(size=(40, 3)), columns=["a", "b", "c"])
    X.insert(1, "a2", X["a"] * 2)
    h = remedy.EnactHelper(X, (X["a"] > 0).astype(int), X.copy(), (X["a"] > 0).astype(int),
                           Fitted())
    routine = mock.Mock(wraps=remedy.ValidationRoutine)
    with mock.patch.object(remedy, "ValidationRoutine", routine), \
            pytest.raises(ValueError, match="target-correlation check could not run.*target_type "
                                            "must be 'numeric' or 'categorical'"):
        h.remove_columns_correlation()
    assert routine.call_count == 0  # no pass ran
    assert h.X_train is X


# ------------------------------------------------------------ snippet functions' builtins


class ColumnsByC:
    """A frame stand-in whose column labels come from C code that imports
    (datetime's strftime imports time) while the caller's frame runs."""
    dtypes = ["float64"]

    @property
    def columns(self):
        return map(dt_module.date.strftime, [dt_module.date(2020, 1, 1)], ["%Y"])


def test_c_code_that_imports_inside_a_snippet_finds_the_builtins():
    assert fs.find_columns_type(ColumnsByC()) == ([], ["2020"])


@pytest.mark.parametrize("module", [fs, score_snippets, label_tuning, value_tuning])
def test_snippet_functions_keep_the_builtins_in_their_globals(module):
    functions = [f for f in vars(module).values() if inspect.isfunction(f)]
    assert functions
    for f in functions:
        assert f.__globals__["__builtins__"] is not None, f.__name__
