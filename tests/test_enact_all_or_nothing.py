"""An enactment changes the helper's tables, its stored values and the
caller's model together, when its report is written, or not at all: a
failure after the refit (in the scoring, the charts or the writing, an
interrupt too) puts the model's fit back with the rest, each estimator of a
pipeline into the same object, and closes the figures the call opened and
no other. Also: the model is scored before and after on the columns in the
order it was fitted on, a one-class training target is refused by name, and
a refusal's advice names only the thresholds that decide."""
import os
import re
import threading
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import mdutils
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import accuracy_score, r2_score
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from varquel.validations import remedy

from enact_tables import enacting_files, split

from flaky_models import FlakyLinear, FlakyLogit

pytestmark = pytest.mark.filterwarnings("ignore")

VALUE_FIELDS = ["prediction", "predicted_probability", "two_class_probability", "weight"]
PEARSON = ("The columns ``{}`` have been removed since they have high correlation between the "
           "features themselves.")


REPORT_MODULES = (remedy,)  # see conftest's workdir


@pytest.fixture(autouse=True)
def quiet(workdir, monkeypatch):
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)


def reports(workdir):
    return sorted((workdir / "Enacting_Reports").glob("*.md"))


def metric(text, label):
    before, after = re.search(r"``" + label + r"`` : (\S+) -> (\S+)", text).groups()
    return float(before), float(after)


# ------------------------------------------- scored on the columns it was fitted on


ALIGN_CASES = {
    # family: (loader, model, settings, method, metric label, score of the refitted model)
    "logistic": (load_breast_cancer, lambda: LogisticRegression(solver="liblinear"),
                 dict(correlation_threshold=0.9, vif_factor=500), "logistic_enact", "Accuracy",
                 accuracy_score),
    "linear": (load_diabetes, LinearRegression, dict(correlation_threshold=0.5, vif_factor=10),
               "linear_enact", "R square", r2_score),
}


@pytest.mark.parametrize("family, keep", [
    ("logistic", ["worst smoothness", "mean texture", "mean radius"]),
    ("linear", ["s5", "bp", "bmi"]),
])
def test_tables_cut_by_hand_in_two_orders_are_scored_in_the_training_order(family, keep,
                                                                           workdir):
    loader, make, settings, method, label, score = ALIGN_CASES[family]
    X_train, X_test, y_train, y_test = split(loader)
    model = make().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **settings)
    # the same columns, cut two ways: the test table keeps the frame's order
    e.X_train = e.X_train[keep]
    e.X_test = e.X_test.drop(columns=[c for c in X_test.columns if c not in keep])
    assert list(e.X_test.columns) != keep
    getattr(e, method)()

    order = list(e.X_train.columns)
    assert list(e.X_test.columns) == order
    assert list(model.feature_names_in_) == order
    (path,) = reports(workdir)
    _, after = metric(path.read_text(), label)
    assert after == pytest.approx(score(y_test, model.predict(X_test[order])), rel=1e-9)


REORDERED_CASES = {
    # family: (loader, leading columns kept, model, settings, method, metric label, score)
    "logistic": (load_breast_cancer, 10, LogisticRegression,
                 dict(correlation_threshold=0.9, vif_factor=50), "logistic_enact", "Accuracy",
                 accuracy_score),
    "linear": (load_diabetes, None, LinearRegression,
               dict(correlation_threshold=0.4, vif_factor=10), "linear_enact", "R square",
               r2_score),
}


def reversed_columns(X):
    return X[X.columns[::-1]]


@pytest.mark.parametrize("reordered", ["test", "train", "both"])
@pytest.mark.parametrize("family", sorted(REORDERED_CASES))
def test_the_before_values_are_taken_in_the_order_the_model_was_fitted_on(family, reordered,
                                                                         workdir):
    loader, width, make, settings, method, label, score = REORDERED_CASES[family]
    X_train, X_test, y_train, y_test = split(loader)
    X_train, X_test = X_train.iloc[:, :width], X_test.iloc[:, :width]
    model = make().fit(X_train, y_train)
    held = score(y_test, model.predict(X_test))  # the model as the caller holds it
    # the caller hands over tables in another order than the model's
    train = reversed_columns(X_train) if reordered in ("train", "both") else X_train
    test = reversed_columns(X_test) if reordered in ("test", "both") else X_test
    as_given = test.copy()
    e = remedy.Enact(train, y_train, test, y_test, model, **settings)
    assert e.X_test is test
    getattr(e, method)()

    (path,) = reports(workdir)
    before, after = metric(path.read_text(), label)
    assert before == pytest.approx(held, rel=1e-9)
    # refitted in the order the model was fitted on, whatever the caller's
    # order, and scored in it
    order = list(model.feature_names_in_)
    assert order == [column for column in X_train.columns if column in order]
    assert list(e.X_train.columns) == list(e.X_test.columns) == order
    assert after == pytest.approx(score(y_test, model.predict(X_test[order])), rel=1e-9)
    pd.testing.assert_frame_equal(test, as_given)


# ----------------------------------------------------- a failure before the report is written


class Failures:
    """Where the enactment is made to fail: the refitted model's scoring, the
    save of an after chart, or the writing of the report (which writes the
    file, then fails, as a full disk does)."""

    def __init__(self, monkeypatch, model):
        self.where = None
        self.error = None
        self.model = model
        failures = self

        class Writer(mdutils.MdUtils):
            def create_md_file(self):
                written = super().create_md_file()
                if failures.where == "writing":
                    raise failures.error
                return written

        class Plots:
            def savefig(self, path, *args, **kwargs):
                if failures.where == "after chart" and "_after" in path:
                    raise failures.error
                return plt.savefig(path, *args, **kwargs)

            def __getattr__(self, name):
                return getattr(plt, name)

        monkeypatch.setattr(remedy, "MdUtils", Writer)
        monkeypatch.setattr(remedy, "plt", Plots())

    def arm(self, where, error):
        if where in ("predict", "predict_proba"):
            self.model.fail_in = where
        else:
            self.where, self.error = where, error

    def disarm(self):
        self.model.fail_in = None
        self.where = None


FAILURE_FAMILIES = {
    # family: (loader, model, settings, method)
    "logistic": (load_breast_cancer, lambda: FlakyLogit(solver="liblinear"),
                 dict(correlation_threshold=0.9, vif_factor=500), "logistic_enact"),
    "linear": (load_diabetes, FlakyLinear, dict(correlation_threshold=0.4, vif_factor=10),
               "linear_enact"),
}


def fit_of(model):
    return (model.coef_.copy(), np.copy(model.intercept_), list(model.feature_names_in_),
            model.n_features_in_)


@pytest.mark.parametrize("family, where, error", [
    ("logistic", "predict", RuntimeError("scoring failed")),
    ("logistic", "predict_proba", RuntimeError("scoring failed")),
    ("linear", "predict", RuntimeError("scoring failed")),
    ("logistic", "after chart", KeyboardInterrupt("at an after chart")),
    ("logistic", "writing", OSError(28, "No space left on device")),
    ("logistic", "writing", KeyboardInterrupt("while writing")),
    ("linear", "writing", KeyboardInterrupt("while writing")),
])
def test_a_failure_before_the_report_is_written_leaves_everything_as_it_was(
        family, where, error, workdir, monkeypatch):
    loader, make, settings, method = FAILURE_FAMILIES[family]
    X_train, X_test, y_train, y_test = split(loader)
    model = make().fit(X_train, y_train)
    fitted = fit_of(model)
    predicted = model.predict(X_test)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **settings)
    fields = {name: getattr(e, name) for name in VALUE_FIELDS if hasattr(e, name)}
    failures = Failures(monkeypatch, model)
    failures.arm(where, error)

    with pytest.raises(type(error)):
        getattr(e, method)()

    # the helper and the caller's model are as they were handed over
    assert e.X_train is X_train and e.X_test is X_test and e.model is model
    assert all(getattr(e, name) is value for name, value in fields.items())
    was, now = fitted, fit_of(model)
    np.testing.assert_array_equal(now[0], was[0])
    np.testing.assert_array_equal(now[1], was[1])
    assert now[2:] == was[2:]
    np.testing.assert_array_equal(model.predict(X_test), predicted)
    assert enacting_files(workdir) == []

    # a retry writes the whole report, removals included
    failures.disarm()
    getattr(e, method)()
    (path,) = reports(workdir)
    text = path.read_text()
    assert "have been removed since" in text and "Change in metrics :" in text
    assert model.n_features_in_ == e.X_train.shape[1] == e.X_test.shape[1] < X_train.shape[1]


def test_a_written_report_keeps_the_enactment_when_showing_it_fails(workdir, monkeypatch):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    model = LogisticRegression(solver="liblinear").fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                     vif_factor=500)
    monkeypatch.setattr(remedy, "display", mock.Mock(side_effect=KeyboardInterrupt))
    with pytest.raises(KeyboardInterrupt):
        e.logistic_enact()

    (path,) = reports(workdir)
    assert PEARSON.split("``")[0] in path.read_text()
    assert model.n_features_in_ == e.X_train.shape[1] == e.X_test.shape[1] < X_train.shape[1]
    np.testing.assert_array_equal(e.prediction, model.predict(e.X_test))


def test_a_model_whose_fit_cannot_be_kept_is_refused_before_anything_is_drawn(workdir):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    pipe = make_pipeline(StandardScaler(), LogisticRegression(solver="liblinear"))
    pipe.fit(X_train, y_train)
    model = pipe[-1]
    model.lock = threading.Lock()  # cannot be copied, deep inside the model
    coef = model.coef_.copy()
    e = remedy.Enact(X_train, y_train, X_test, y_test, pipe, correlation_threshold=0.9,
                     vif_factor=500)
    plt.close("all")
    with pytest.raises(TypeError, match="could not be copied, so it was not refitted"):
        e.logistic_enact()
    assert e.X_train is X_train and e.X_test is X_test
    np.testing.assert_array_equal(model.coef_, coef)
    # refused before the before charts and the removals: nothing drawn, nothing written
    assert plt.get_fignums() == []
    assert not (workdir / "Enacting_Reports").exists()


class Wrapper(BaseEstimator, ClassifierMixin):
    """A common hand-made estimator: its argument is not stored under its own
    name, so its get_params raises, and its fit refits the inner model in
    place."""

    def __init__(self, C=1.0):
        self.clf = LogisticRegression(C=C, solver="liblinear")

    def fit(self, X, y):
        self.clf.fit(X, y)
        self.classes_ = self.clf.classes_
        return self

    def predict(self, X):
        return self.clf.predict(X)

    def predict_proba(self, X):
        return self.clf.predict_proba(X)


class WrapperWithoutDeep(Wrapper):
    def get_params(self):
        return {}


INNER_CASES = {
    # case: (model, its inner estimators, whether its fit refits them in place)
    "wrapper": (Wrapper, lambda m: [m.clf], True),
    "get_params without deep": (WrapperWithoutDeep, lambda m: [m.clf], True),
    "search": (lambda: GridSearchCV(LogisticRegression(solver="liblinear"), {"C": [0.1, 1.0]},
                                    cv=3),
               lambda m: [m.estimator, m.best_estimator_], False),
}


@pytest.mark.parametrize("case", sorted(INNER_CASES))
def test_a_failure_puts_back_the_estimators_inside_the_model_into_the_callers_objects(
        case, workdir, monkeypatch):
    make, inner, in_place = INNER_CASES[case]
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    model = make().fit(X_train, y_train)
    handles = inner(model)  # taken by the caller before the enactment
    fitted = fit_of(handles[-1])
    probabilities = model.predict_proba(X_test)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                     vif_factor=500)
    failures = Failures(monkeypatch, model)
    failures.arm("writing", OSError(28, "No space left on device"))

    with pytest.raises(OSError):
        e.logistic_enact()

    assert e.model is model
    assert all(now is held for now, held in zip(inner(model), handles))
    was, now = fitted, fit_of(handles[-1])
    np.testing.assert_array_equal(now[0], was[0])
    assert now[2:] == was[2:]
    np.testing.assert_array_equal(model.predict_proba(X_test), probabilities)
    assert enacting_files(workdir) == []

    # a retry is enacted; a fit that refits in place refits the caller's objects
    failures.disarm()
    e.logistic_enact()
    (path,) = reports(workdir)
    assert "Change in metrics :" in path.read_text()
    refitted = inner(model)[-1]
    assert refitted.n_features_in_ == e.X_train.shape[1] < X_train.shape[1]
    assert (refitted is handles[-1]) is in_place


@pytest.mark.parametrize("where, error", [
    ("writing", OSError(28, "No space left on device")),
    ("after chart", KeyboardInterrupt("at an after chart")),
])
def test_a_failure_puts_back_each_step_of_a_pipeline_into_the_callers_object(
        where, error, workdir, monkeypatch):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    pipe = make_pipeline(StandardScaler(), LogisticRegression()).fit(X_train, y_train)
    scaler, clf = pipe[0], pipe[-1]
    mean, coef = scaler.mean_.copy(), clf.coef_.copy()
    probabilities = pipe.predict_proba(X_test)
    e = remedy.Enact(X_train, y_train, X_test, y_test, pipe, correlation_threshold=0.9,
                     vif_factor=500)
    failures = Failures(monkeypatch, pipe)
    failures.arm(where, error)

    with pytest.raises(type(error)):
        e.logistic_enact()

    assert e.model is pipe and pipe[0] is scaler and pipe[-1] is clf
    assert clf.n_features_in_ == scaler.n_features_in_ == X_train.shape[1]
    np.testing.assert_array_equal(clf.coef_, coef)
    np.testing.assert_array_equal(scaler.mean_, mean)
    np.testing.assert_array_equal(pipe.predict_proba(X_test), probabilities)
    assert enacting_files(workdir) == []

    # a retry refits the caller's own steps
    failures.disarm()
    e.logistic_enact()
    assert pipe[0] is scaler and pipe[-1] is clf
    assert clf.n_features_in_ == scaler.n_features_in_ == e.X_train.shape[1] < X_train.shape[1]


@pytest.mark.parametrize("family, error", [
    ("linear", RuntimeError("cannot save")),
    ("linear", KeyboardInterrupt("while saving")),
    ("logistic", KeyboardInterrupt("while saving")),
])
def test_a_failure_while_a_chart_is_saved_closes_its_figures_and_no_other(
        family, error, workdir, monkeypatch):
    loader, make, settings, method = FAILURE_FAMILIES[family]
    X_train, X_test, y_train, y_test = split(loader)
    model = make().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **settings)
    callers = plt.figure()
    Failures(monkeypatch, model).arm("after chart", error)

    with pytest.raises(type(error)):
        getattr(e, method)()

    assert plt.get_fignums() == [callers.number]
    assert enacting_files(workdir) == []


# ------------------------------------------------------------ a one-class target


@pytest.mark.parametrize("method, make, single", [
    ("logistic_enact", lambda: LogisticRegression(solver="liblinear"), 1),
    ("tree_classification_enact",
     lambda: RandomForestClassifier(n_estimators=5, random_state=0), 0),
])
def test_a_one_class_training_target_is_refused_by_name_before_anything_changes(
        method, make, single, workdir):
    X_train, X_test, y_train, y_test = split(load_breast_cancer)
    model = make().fit(X_train, y_train)
    predicted = model.predict(X_test)
    one_class = pd.Series(single, index=y_train.index)
    e = remedy.Enact(X_train, one_class, X_test, y_test, model)
    with pytest.raises(ValueError, match=rf"y_train holds the single class {single}\b"):
        getattr(e, method)()
    assert e.X_train is X_train and e.X_test is X_test and e.model is model
    np.testing.assert_array_equal(model.predict(X_test), predicted)
    assert not (workdir / "Enacting_Reports").exists()


# --------------------------------------------------- advice that names what decides


def test_numeric_target_and_features_advise_the_correlation_threshold_alone():
    X_train, X_test, y_train, y_test = split(load_diabetes)
    e = remedy.Enact(X_train, y_train, X_test, y_test, LinearRegression().fit(X_train, y_train))
    with pytest.raises(ValueError, match="target-correlation pass") as refused:
        e.linear_enact()
    advice = str(refused.value)
    assert "correlation_threshold (now 0.8)" in advice
    assert "probability_threshold" not in advice


def test_tests_by_p_value_advise_the_probability_threshold_alone():
    # a two-class target and two features that follow it closely: each is
    # judged by a p-value, and a threshold of 0 keeps none
    rng = np.random.RandomState(0)
    y = pd.Series(np.arange(200) % 2)
    X = pd.DataFrame({"u": y + rng.normal(scale=0.3, size=200),
                      "v": y + rng.normal(scale=0.3, size=200)})
    model = LogisticRegression().fit(X, y)
    e = remedy.Enact(X, y, X, y, model, correlation_threshold=0.95, vif_factor=500,
                     probability_threshold=0.0)
    e.target_type = "categorical"
    with pytest.raises(ValueError, match="target-correlation pass") as refused:
        e.remove_columns_correlation()
    advice = str(refused.value)
    assert "raise probability_threshold (now 0.0)" in advice
    assert "correlation_threshold" not in advice
    assert e.X_train is X
