"""Two-class reports, enactments and the AutoML classification pipeline take
the positive class to be 1 (precision and recall by the label, the charts and
the log loss by the second probability column): a target coded otherwise is
refused with its labels named, before anything is printed, written or fitted."""
import os
from unittest import mock

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression

import autosklearn.classification
import autosklearn.regression
from varquel.training.automl import autofit_chain as ac
from varquel.validations import remedy
from varquel.validations.routines import ValidationRoutine, forest_report, logit_report

pytestmark = pytest.mark.filterwarnings("ignore")

REPORTS = {"logit": logit_report, "forest": forest_report}
WHO = {"logit": "The logistic regression report", "forest": "The tree-based classification report"}


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def printed(monkeypatch):
    p = mock.Mock()
    monkeypatch.setattr("builtins.print", p)
    return p


def routine(wine, coding, **switches):
    X_train, X_test, y_train, y_test = wine
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    return ValidationRoutine(
        predicted=model.predict(X_test), actual=coding(y_test), data=X_test,
        predicted_probability=model.predict_proba(X_test)[:, 1],
        two_class_probability=model.predict_proba(X_test), weight=model.coef_.T, **switches)


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("how", ["print_report", "markdown_report", "entry"])
def test_reports_refuse_other_labels_before_anything_happens(family, how, wine, in_tmp, printed):
    r = routine(wine, lambda y: y + 1, print_report=True)
    plt.figure()  # the caller's own figure stays as it is
    call = getattr(REPORTS[family], how if how != "entry" else family + "_report")
    with pytest.raises(ValueError) as raised:
        call(r)
    message = str(raised.value)
    assert message.startswith(WHO[family] + " needs a target whose classes are 0 and 1")
    assert "actual holds the labels [1, 2]" in message
    printed.assert_not_called()
    assert os.listdir(in_tmp) == []
    assert plt.get_fignums() == [1] and not plt.figure(1).axes
    assert not hasattr(r, "target_type")


# the cultivars 0 and 1 coded otherwise, and what the message says of them
@pytest.mark.parametrize("coding, said", [
    (lambda y: y + 1, "the labels [1, 2]. The classes must be 0 and 1: map them first, for "
                      "example with the mapping {1: 0, 2: 1}, which makes 2 the positive class."),
    (lambda y: y * 2, "the labels [0, 2]. "),
    (lambda y: y.map({0: "no", 1: "yes"}), "the labels ['no', 'yes']. "),
    (lambda y: y.astype(float) - 0.5, "the labels [-0.5, 0.5]. "),
    (lambda y: y.astype(str), "the labels ['0', '1']. "),
    (lambda y: y.astype(float).where(y == 0),
     "the labels [0.0, nan]. The classes must be 0 and 1: map them first."),
    (lambda y: pd.Series(np.arange(len(y))),
     "the labels [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ...] (52 labels in all). The classes must be 0 "
     "and 1: map them first."),
])
def test_the_message_names_the_labels_found(coding, said, wine):
    r = routine(wine, coding)
    with pytest.raises(ValueError) as raised:
        forest_report.markdown_report(r)
    assert "but actual holds " + said in str(raised.value)


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("coding", [lambda y: y, lambda y: y.astype(bool),
                                    lambda y: y.astype(float), lambda y: y * 0 + 1],
                         ids=["int", "bool", "float", "one class"])
def test_zero_one_targets_are_reported(family, coding, wine, in_tmp, printed):
    r = routine(wine, lambda y: y, markdown_report=False, print_report=True)
    r.actual = np.array(coding(pd.Series(r.actual)))
    getattr(r, family + "_report")()
    lines = [c.args[0] for c in printed.call_args_list if c.args]
    assert any(isinstance(line, str) and "| Accuracy" in line for line in lines)


def test_a_routine_without_a_target_is_left_to_its_getters(wine, in_tmp, printed):
    r = routine(wine, lambda y: y, markdown_report=False, print_report=True)
    r.actual = np.array(None)
    logit_report.print_report(r)
    lines = [c.args[0] for c in printed.call_args_list if c.args]
    assert any(isinstance(line, str) and "Parameter Missing : actual" in line for line in lines)


# ------------------------------------------------------------------ enactments


@pytest.mark.parametrize("method, model", [
    ("logistic_enact", LogisticRegression(max_iter=5000)),
    ("tree_classification_enact", RandomForestClassifier(n_estimators=5, random_state=0)),
])
@pytest.mark.parametrize("bad", ["y_train", "y_test"])
def test_classifier_enactments_refuse_other_labels_before_changing_anything(method, model, bad,
                                                                            wine, in_tmp,
                                                                            printed):
    X_train, X_test, y_train, y_test = wine
    ys = {"y_train": y_train, "y_test": y_test}
    ys[bad] = ys[bad] + 1
    model.fit(X_train, ys["y_train"])
    fitted = model.predict_proba(X_test)
    helper = remedy.Enact(X_train, ys["y_train"], X_test, ys["y_test"], model)
    tables = helper.X_train, helper.X_test
    with pytest.raises(ValueError) as raised:
        getattr(helper, method)()
    message = str(raised.value)
    assert message.startswith("The logistic regression enactment" if method == "logistic_enact"
                              else "The tree-based classification enactment")
    assert bad + " holds the labels [1, 2]" in message
    assert (helper.X_train, helper.X_test) == tables
    assert not hasattr(helper, "target_type")
    np.testing.assert_array_equal(model.predict_proba(X_test), fitted)  # not refitted
    assert os.listdir(in_tmp) == []
    printed.assert_not_called()
    assert plt.get_fignums() == []


# ------------------------------------------------------------- AutoML pipeline


@pytest.mark.parametrize("bad", ["y_train", "y_test"])
def test_automl_classification_refuses_other_labels_before_its_search(bad, wine, in_tmp, printed):
    X_train, X_test, y_train, y_test = wine
    ys = {"y_train": y_train, "y_test": y_test}
    ys[bad] = ys[bad] + 1
    Classifier = autosklearn.classification.AutoSklearnClassifier
    Regressor = autosklearn.regression.AutoSklearnRegressor
    Classifier.created, Regressor.created = [], []
    with pytest.raises(ValueError) as raised:
        ac.generate_varquel_pipeline(X_train, ys["y_train"], X_test, ys["y_test"],
                                     classification=True, regression=True, time=30)
    message = str(raised.value)
    assert message.startswith("The AutoML classification pipeline")
    assert bad + " holds the labels [1, 2]" in message
    assert Classifier.created == [] and Regressor.created == []
    printed.assert_not_called()
    assert os.listdir(in_tmp) == []
