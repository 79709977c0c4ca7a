"""The AutoML pipeline: its two steps, the pipeline builder and how the steps
behave as scikit-learn estimators. The AutoML library itself is the test-only
stand-in under tests/stubs (conftest puts it on sys.path)."""
import inspect
import os
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.datasets import make_classification, make_regression
from sklearn.pipeline import Pipeline

import autosklearn.classification
import autosklearn.regression
from varquel.training.automl import autofit_chain as ac
from varquel.validations.routines import ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")

Classifier = autosklearn.classification.AutoSklearnClassifier
Regressor = autosklearn.regression.AutoSklearnRegressor

CLASSIFICATION_LINE = "Fitting automl classification model"
REGRESSION_LINE = "Fitting automl regression model"


@pytest.fixture(autouse=True)
def fresh_runs():
    """Each test sees only the AutoML estimators that it caused to be built."""
    Classifier.created = []
    Regressor.created = []


@pytest.fixture
def printed(monkeypatch):
    p = mock.Mock()
    monkeypatch.setattr("builtins.print", p)
    return p


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def _split(X, y):
    cols = [f"f{i}" for i in range(X.shape[1])]
    X = pd.DataFrame(X, columns=cols)
    y = pd.Series(y, name="target")
    return X.iloc[:40], y.iloc[:40], X.iloc[40:].reset_index(drop=True), y.iloc[40:].reset_index(
        drop=True)


@pytest.fixture
def cls_data():
    X, y = make_classification(n_samples=64, n_features=4, n_informative=3, n_redundant=0,
                               random_state=3)
    return _split(X, y)


@pytest.fixture
def reg_data():
    X, y = make_regression(n_samples=64, n_features=3, noise=5.0, random_state=3)
    return _split(X, y)


def reports(root):
    d = root / "Reports"
    return sorted(p.name for p in d.iterdir()) if d.exists() else []


# ------------------------------------------------------------ module shape

def test_module_binds_its_names_in_order():
    names = [n for n in vars(ac) if not n.startswith("__")]
    assert names == ["auto_class", "auto_reg", "BaseEstimator", "TransformerMixin", "Pipeline",
                     "ValidationRoutine", "AutomlPipe", "VarquelReport",
                     "generate_varquel_pipeline"]
    assert ac.auto_class is autosklearn.classification
    assert ac.auto_reg is autosklearn.regression
    assert ac.ValidationRoutine is ValidationRoutine
    assert ac.__doc__ is None


def test_classes_are_plain_estimator_subclasses():
    from sklearn.base import BaseEstimator, TransformerMixin
    for cls in (ac.AutomlPipe, ac.VarquelReport):
        assert cls.__bases__ == (BaseEstimator, TransformerMixin)
        assert cls.__module__ == "varquel.training.automl.autofit_chain"
    assert [n for n in vars(ac.AutomlPipe) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "fit", "transform"]
    assert [n for n in vars(ac.VarquelReport) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "fit"]
    assert str(inspect.signature(ac.AutomlPipe.__init__)) == (
        "(self, X_train, y_train, X_test, y_test, classification=False, regression=False, "
        "time=120)")
    assert str(inspect.signature(ac.AutomlPipe.fit)) == "(self, passer_variable, y=None)"
    assert str(inspect.signature(ac.AutomlPipe.transform)) == "(self, passer_variable, y=None)"
    assert str(inspect.signature(ac.VarquelReport.__init__)) == "(self)"
    assert str(inspect.signature(ac.VarquelReport.fit)) == "(self, passer_variable, y=None)"


def test_docstrings():
    assert ac.AutomlPipe.__doc__ == (
        "\n    This class is a custom transformer which will be used as the first step in the "
        "automl pipeline.\n    In this step the automl model is trained with fit method and "
        "passed to the next step using the transform method\n    ")
    assert ac.VarquelReport.__doc__ == (
        "\n    This class is a custom transformer which will be used as the second step in the "
        "automl pipeline.\n    In this step using the trained automl model, a validation report "
        "is generated\n    ")
    params = [":param X_train: DataFrame - Training dataframe",
              ":param y_train: DataSeries - Ground truth for the model",
              ":param X_test: DataFrame - Testing dataframe",
              ":param y_test: DataSeries - Ground truth for the validation"]
    init = params + [":param classification: Boolean - True if the task is a classification",
                     ":param regression: Boolean - True if the task is a regression",
                     ":param time:int - Optional time required to train the model in seconds"]
    assert ac.AutomlPipe.__init__.__doc__ == "\n" + "".join(
        " " * 8 + line + "\n" for line in init) + " " * 8
    gen = (["This function generates a validation report on the automl model trained and "
            "returns the automl object"] + params
           + [":param classification: Boolean - True if the task is classification",
              ":param regression: Boolean - True if the task is regression",
              ":param time:int - Optional time required to train the model in seconds"])
    assert ac.generate_varquel_pipeline.__doc__ == "\n" + "".join(
        " " * 4 + line + "\n" for line in gen) + " " * 4
    for f in (ac.AutomlPipe.fit, ac.AutomlPipe.transform, ac.VarquelReport.__init__,
              ac.VarquelReport.fit):
        assert f.__doc__ is None


# -------------------------------------------------------------- AutomlPipe

def test_step_keeps_its_inputs_and_defaults(cls_data, printed):
    X_train, y_train, X_test, y_test = cls_data
    step = ac.AutomlPipe(X_train, y_train, X_test, y_test)
    assert vars(step) == {"X_train": X_train, "y_train": y_train, "X_test": X_test,
                          "y_test": y_test, "classification": False, "regression": False,
                          "time": 120}
    assert step.X_train is X_train and step.y_test is y_test
    assert step.fit(X_train) is None
    printed.assert_not_called()
    assert Classifier.created == [] and Regressor.created == []
    assert not hasattr(step, "model") and not hasattr(step, "predicted")


def test_classification_fit(cls_data, printed):
    X_train, y_train, X_test, y_test = cls_data
    step = ac.AutomlPipe(X_train, y_train, X_test, y_test, classification=True, time=30)
    assert step.fit(None) is step
    printed.assert_called_once_with(CLASSIFICATION_LINE)
    (automl,) = Classifier.created
    assert automl.received == {"time_left_for_this_task": 30, "per_run_time_limit": 30}
    assert len(automl.fit_calls) == 1
    fit_X, fit_y = automl.fit_calls[0]
    assert fit_X is X_train and fit_y is y_train  # trains on its own tables, not on fit's input
    assert step.model is automl
    n = len(X_test)
    proba = automl.predict_proba(X_test)
    np.testing.assert_array_equal(step.predicted, automl.predict(X_test))
    np.testing.assert_array_equal(step.probability, proba[:, 1])
    np.testing.assert_array_equal(step.two_class_probability, proba)
    assert len(step.predicted) == len(step.probability) == n
    assert step.two_class_probability.shape == (n, 2)
    assert step.X_train is X_train and step.X_test is X_test
    assert step.y_train is y_train and step.y_test is y_test


def test_regression_fit(reg_data, printed):
    X_train, y_train, X_test, y_test = reg_data
    step = ac.AutomlPipe(X_train, y_train, X_test, y_test, regression=True, time=30)
    assert step.fit(X_train, y_train) is step
    printed.assert_called_once_with(REGRESSION_LINE)
    (automl,) = Regressor.created
    assert Classifier.created == []
    assert automl.received == {"time_left_for_this_task": 30, "per_run_time_limit": 30}
    assert step.model is automl
    assert len(step.predicted) == len(X_test)
    assert not hasattr(step, "probability")
    assert not hasattr(step, "two_class_probability")


@pytest.mark.parametrize("classification, regression, mode", [
    (True, False, "classification"),
    (1, False, "classification"),
    (1.0, False, "classification"),
    (np.bool_(True), False, "classification"),
    (True, True, "classification"),  # classification is tested first
    (False, 1, "regression"),
    ("True", False, None),
    (2, False, None),
    (None, None, None),
    (0, "yes", None),
])
def test_switch_is_an_equality_with_true(classification, regression, mode, cls_data, printed):
    step = ac.AutomlPipe(*cls_data, classification=classification, regression=regression)
    result = step.fit(None)
    if mode is None:
        assert result is None
        printed.assert_not_called()
    else:
        assert result is step
        line = CLASSIFICATION_LINE if mode == "classification" else REGRESSION_LINE
        printed.assert_called_once_with(line)
    assert len(Classifier.created) == (mode == "classification")
    assert len(Regressor.created) == (mode == "regression")


def test_time_is_passed_unchanged(cls_data, printed):
    step = ac.AutomlPipe(*cls_data, classification=True, time=5)
    step.fit(None)
    assert Classifier.created[0].received == {"time_left_for_this_task": 5,
                                              "per_run_time_limit": 30}


@pytest.mark.parametrize("arg", [None, "anything", pd.DataFrame({"a": [1]})])
def test_transform_returns_the_step(arg, cls_data):
    step = ac.AutomlPipe(*cls_data)
    assert step.transform(arg) is step
    assert step.transform(arg, y=[1]) is step


def test_a_later_fit_follows_the_switches_of_that_moment(cls_data, printed):
    step = ac.AutomlPipe(*cls_data, classification=True)
    step.fit(None)
    probability = step.probability
    step.set_params(classification=False, regression=True)
    assert step.fit(None) is step
    assert isinstance(step.model, Regressor)
    assert step.probability is probability  # left from the earlier classification fit


def test_automl_errors_reach_the_caller(cls_data, monkeypatch):
    def boom(self, X, y):
        raise ValueError("search failed")
    monkeypatch.setattr(Classifier, "fit", boom)
    step = ac.AutomlPipe(*cls_data, classification=True)
    with pytest.raises(ValueError, match="search failed"):
        step.fit(None)
    assert not hasattr(step, "model")


def test_estimator_classes_are_looked_up_when_fit_runs(cls_data, monkeypatch, printed):
    made = []

    class Other(Classifier):
        def __init__(self, **kw):
            made.append(kw)
            super().__init__(**kw)
    monkeypatch.setattr(ac.auto_class, "AutoSklearnClassifier", Other)
    ac.AutomlPipe(*cls_data, classification=True).fit(None)
    assert made == [{"time_left_for_this_task": 120, "per_run_time_limit": 30}]


# ---------------------------------------------------- scikit-learn surface

def test_get_params_set_params_and_clone(cls_data):
    X_train, y_train, X_test, y_test = cls_data
    step = ac.AutomlPipe(X_train, y_train, X_test, y_test, classification=True, time=30)
    params = step.get_params()
    assert sorted(params) == ["X_test", "X_train", "classification", "regression", "time",
                              "y_test", "y_train"]
    assert params["X_train"] is X_train and params["time"] == 30
    assert step.set_params(time=60) is step and step.time == 60
    copy = clone(step)
    assert type(copy) is ac.AutomlPipe and copy is not step
    assert copy.classification is True and copy.time == 60
    pd.testing.assert_frame_equal(copy.X_train, X_train)
    assert ac.VarquelReport().get_params() == {}
    assert type(clone(ac.VarquelReport())) is ac.VarquelReport


def test_repr_of_steps_and_pipeline(cls_data):
    step = ac.AutomlPipe(*cls_data, regression=True, time=30)
    text = repr(step)
    assert text.startswith("AutomlPipe(") and "regression=True" in text and "time=30" in text
    assert "classification" not in text  # unchanged defaults are left out
    pipe = Pipeline(steps=[("auto_ml", step), ("varquel", ac.VarquelReport())])
    text = repr(pipe)
    assert text.startswith("Pipeline(steps=[('auto_ml',")
    assert "('varquel', VarquelReport())" in text
    assert repr(ac.VarquelReport()) == "VarquelReport()"


# ----------------------------------------------------------- VarquelReport

def _fitted(data, **switches):
    with mock.patch("builtins.print"):
        step = ac.AutomlPipe(*data, **switches)
        step.fit(None)
    return step


@pytest.mark.parametrize("switches, expected", [
    ({"classification": True}, ["forest"]),
    ({"regression": True}, ["ols"]),
    ({"classification": True, "regression": True}, ["forest", "ols"]),
])
def test_report_step_builds_routines(switches, expected, cls_data, monkeypatch):
    step = _fitted(cls_data, **switches)
    calls = []

    class Routine:
        def __init__(self, **kw):
            calls.append(("new", kw))

        def forest_report(self, *a):
            calls.append(("forest", a))

        def ols_report(self, *a):
            calls.append(("ols", a))
    monkeypatch.setattr(ac, "ValidationRoutine", Routine)
    assert ac.VarquelReport().fit(step) is None
    seen = [c[0] for c in calls if c[0] != "new"]
    assert seen == expected
    built = [c[1] for c in calls if c[0] == "new"]
    assert all(c[1] == () for c in calls if c[0] != "new")  # reports take no argument
    for kind, kw in zip(expected, built):
        assert kw["predicted"] is step.predicted
        assert kw["actual"] is step.y_test
        assert kw["data"] is step.X_test
        if kind == "forest":
            assert list(kw) == ["predicted", "actual", "data", "predicted_probability",
                                "two_class_probability"]
            assert kw["predicted_probability"] is step.probability
            assert kw["two_class_probability"] is step.two_class_probability
        else:
            assert list(kw) == ["predicted", "actual", "data"]


def test_report_step_without_a_switch_does_nothing(cls_data, monkeypatch):
    routine = mock.Mock()
    monkeypatch.setattr(ac, "ValidationRoutine", routine)
    step = ac.AutomlPipe(*cls_data)
    assert ac.VarquelReport().fit(step, y=[1, 2]) is None
    routine.assert_not_called()


def test_report_step_on_bad_input(cls_data, monkeypatch):
    routine = mock.Mock()
    monkeypatch.setattr(ac, "ValidationRoutine", routine)
    unfitted = ac.AutomlPipe(*cls_data, regression=True)
    with pytest.raises(AttributeError, match="predicted"):
        ac.VarquelReport().fit(unfitted)
    with pytest.raises(AttributeError, match="classification"):
        ac.VarquelReport().fit(object())
    routine.assert_not_called()


def test_classification_report_on_disk(cls_data, in_tmp):
    step = _fitted(cls_data, classification=True)
    with mock.patch("builtins.print"):
        assert ac.VarquelReport().fit(step) is None
    files = reports(in_tmp)
    md = [f for f in files if f.endswith(".md")]
    assert len(md) == 1 and md[0].startswith("Tree_based_classification_report")
    stamp = md[0][len("Tree_based_classification_report"):-3]
    assert sorted(f for f in files if f.endswith(".png")) == sorted(
        f"{name}{stamp}.png" for name in ("confusion_matrix", "ks_chart", "roc_curve",
                                          "auc_curve"))


def test_regression_report_on_disk(reg_data, in_tmp):
    step = _fitted(reg_data, regression=True)
    with mock.patch("builtins.print"):
        ac.VarquelReport().fit(step)
    files = reports(in_tmp)
    md = [f for f in files if f.endswith(".md")]
    assert len(md) == 1 and md[0].startswith("Linear_regression_report")
    stamp = md[0][len("Linear_regression_report"):-3]
    assert sorted(f for f in files if f.endswith(".png")) == [
        f"relation_plot{stamp}.png", f"residual_plot{stamp}.png"]


def test_a_failing_classification_report_stops_the_regression_one(cls_data, in_tmp,
                                                                     monkeypatch):
    step = _fitted(cls_data, classification=True, regression=True)
    monkeypatch.setattr(ValidationRoutine, "forest_report",
                        mock.Mock(side_effect=KeyError("broken")))
    ols = mock.Mock()
    monkeypatch.setattr(ValidationRoutine, "ols_report", ols)
    with pytest.raises(KeyError):
        ac.VarquelReport().fit(step)
    ols.assert_not_called()


# ------------------------------------------------- generate_varquel_pipeline

@pytest.mark.parametrize("switches, estimator, stems", [
    ({"classification": True}, Classifier, ["Tree_based_classification_report"]),
    ({"regression": True}, Regressor, ["Linear_regression_report"]),
    ({"classification": True, "regression": True}, Classifier,
     ["Linear_regression_report", "Tree_based_classification_report"]),
])
def test_pipeline_writes_reports_and_returns_the_reported_model(switches, estimator, stems,
                                                                cls_data, in_tmp, monkeypatch,
                                                                printed):
    X_train, y_train, X_test, y_test = cls_data
    order, reported = [], []
    for name in ("forest_report", "ols_report"):
        real = getattr(ValidationRoutine, name)

        def report(self, _n=name, _r=real):
            order.append(_n)
            reported.append(np.asarray(self.predicted))
            return _r(self)
        monkeypatch.setattr(ValidationRoutine, name, report)
    result = ac.generate_varquel_pipeline(X_train, y_train, X_test, y_test, time=30, **switches)
    # one AutoML run, whose model is the one handed back
    assert [type(r) for r in Classifier.created + Regressor.created] == [estimator]
    assert result is estimator.created[0]
    assert result.received == {"time_left_for_this_task": 30, "per_run_time_limit": 30}
    assert result.fit_calls == [(X_train, y_train)]
    # the report describes the returned model's own predictions
    for predicted in reported:
        np.testing.assert_array_equal(predicted, result.predict(X_test))
    md = [f for f in reports(in_tmp) if f.endswith(".md")]
    assert [m[:m.index("_report") + 7] for m in md] == stems
    # classification first when both reports are written
    assert order == (["forest_report", "ols_report"] if len(stems) == 2 else
                     ["forest_report"] if estimator is Classifier else ["ols_report"])
    line = CLASSIFICATION_LINE if estimator is Classifier else REGRESSION_LINE
    assert printed.call_args_list[0] == mock.call(line)


@pytest.mark.parametrize("make", [Classifier, Regressor])
def test_stand_in_searches_differ_from_run_to_run(make, cls_data):
    """What makes the test above telling: a second search on the same data
    would give another model, with other predictions."""
    X_train, y_train, X_test, _ = cls_data
    first, second = make().fit(X_train, y_train), make().fit(X_train, y_train)
    assert not np.array_equal(first.predict(X_test), second.predict(X_test))


@pytest.mark.parametrize("switches", [{}, {"classification": False, "regression": False},
                                      {"classification": "True", "regression": 2},
                                      {"classification": None, "regression": 0}])
def test_pipeline_without_a_switch_refuses_before_any_search(switches, cls_data, in_tmp,
                                                             printed, monkeypatch):
    pipeline = mock.Mock()
    monkeypatch.setattr(ac, "Pipeline", pipeline)
    with pytest.raises(ValueError, match="one of the two tasks must be chosen"):
        ac.generate_varquel_pipeline(*cls_data, **switches)
    pipeline.assert_not_called()
    assert not (in_tmp / "Reports").exists()
    printed.assert_not_called()
    assert Classifier.created == [] and Regressor.created == []


def test_pipeline_keywords_and_positional_arguments(reg_data, monkeypatch):
    seen = {}

    class Pipe(ac.AutomlPipe):
        def fit(self, passer_variable, y=None):
            seen["step"] = self
            seen["fit_args"] = (passer_variable, y)
            self.model = "the step's model"
            return self

    class Report(ac.VarquelReport):
        def fit(self, passer_variable, y=None):
            seen["report"] = (passer_variable, y)
    monkeypatch.setattr(ac, "AutomlPipe", Pipe)
    monkeypatch.setattr(ac, "VarquelReport", Report)
    X_train, y_train, X_test, y_test = reg_data
    out = ac.generate_varquel_pipeline(X_train=X_train, y_train=y_train, X_test=X_test,
                                       y_test=y_test, regression=1, time=7)
    assert out == "the step's model"
    assert Classifier.created == [] and Regressor.created == []
    step = seen["step"]
    assert step.regression == 1 and step.time == 7 and step.classification is False
    assert step.X_train is X_train and step.X_test is X_test and step.y_test is y_test
    assert seen["fit_args"][0] is X_train and seen["fit_args"][1] is y_train
    assert seen["report"][0] is step and seen["report"][1] is y_train


def test_pipeline_needs_the_four_tables():
    with pytest.raises(TypeError):
        ac.generate_varquel_pipeline(1, 2, 3)
    with pytest.raises(TypeError):
        ac.AutomlPipe(1, 2, 3)


# ------------------------------------------------ targets in another row order


def _labelled(data):
    """The split on labels 1000 onwards, so that a reordered target is on its
    table's labels in another order, not on a reset's."""
    X_train, y_train, X_test, y_test = data
    return tuple(t.set_axis(t.index + 1000 + (0 if i < 2 else 500)) for i, t in
                 enumerate((X_train, y_train, X_test, y_test)))


@pytest.mark.parametrize("switches", [{"classification": True}, {"regression": True}],
                         ids=["classification", "regression"])
def test_targets_in_another_row_order_are_read_in_their_tables_order(switches, cls_data,
                                                                       reg_data, monkeypatch,
                                                                       printed):
    data = cls_data if "classification" in switches else reg_data
    X_train, y_train, X_test, y_test = _labelled(data)
    built = []
    monkeypatch.setattr(ac, "ValidationRoutine", lambda **kw: built.append(kw) or mock.Mock())
    ac.generate_varquel_pipeline(X_train, y_train.sort_values(), X_test, y_test.sort_values(),
                                 **switches)
    (automl,) = Classifier.created + Regressor.created
    (_, fit_y), = automl.fit_calls
    # searched on each row's own target, reported beside predictions of X_test's rows
    np.testing.assert_array_equal(np.asarray(fit_y), y_train.to_numpy())
    (kw,) = built
    np.testing.assert_array_equal(np.asarray(kw["actual"]), y_test.to_numpy())
    np.testing.assert_array_equal(kw["predicted"], automl.predict(X_test))


@pytest.mark.parametrize("target, table", [("y_train", "X_train"), ("y_test", "X_test")])
@pytest.mark.parametrize("switches, who", [
    ({"classification": True}, "The AutoML classification pipeline"),
    ({"regression": True}, "The AutoML regression pipeline"),
], ids=["classification", "regression"])
def test_targets_whose_row_pairing_cannot_be_known_are_refused_before_the_search(
        target, table, switches, who, cls_data, in_tmp, printed):
    X_train, y_train, X_test, y_test = _labelled(cls_data)
    given = {"X_train": X_train, "y_train": y_train, "X_test": X_test, "y_test": y_test}
    # the table on 0 ... n-1 in order, the target on those numbers shuffled
    given[table] = given[table].reset_index(drop=True)
    given[target] = given[target].reset_index(drop=True).sample(frac=1, random_state=0)
    with pytest.raises(ValueError) as raised:
        ac.generate_varquel_pipeline(given["X_train"], given["y_train"], given["X_test"],
                                     given["y_test"], **switches)
    assert str(raised.value).startswith(
        f"{who}: the row labels of {target} and of {table} are 0 to n-1, in order on one side "
        "only")
    assert f"{target}.loc[{table}.index]" in str(raised.value)
    assert Classifier.created == [] and Regressor.created == []
    printed.assert_not_called()
    assert list(in_tmp.iterdir()) == []
