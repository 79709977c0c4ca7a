"""What the reports make of their charts as pictures: a chart that could not
be drawn leaves no half-made figure for the console (or a notebook) to show,
and a saved PNG holds every title and axis label of its chart."""
import types
from unittest import mock

import matplotlib.figure
import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

from varquel.validations import remedy
from varquel.validations.routines import ValidationRoutine, logit_report, ols_report

pytestmark = pytest.mark.filterwarnings("ignore")

NOT_DRAWN = ("This chart could not be drawn: its inputs are missing or unusable (see the "
             "messages printed by the report, if any).")


@pytest.fixture(autouse=True)
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture(scope="module")
def cancer():
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    return X_train, X_test, y_train, y_test, model


@pytest.fixture(scope="module")
def diabetes():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.4, random_state=10)
    model = LinearRegression().fit(X_train, y_train)
    return X_train, X_test, y_train, y_test, model


# ---------------------------------------------------------------- console


def console_run(module, routine, monkeypatch):
    """Runs the console report with plt.show recording the open figures; returns
    the printed lines and the figure numbers open at each show."""
    shown, lines = [], []
    monkeypatch.setattr(module, "plt", types.SimpleNamespace(
        show=lambda: shown.append(plt.get_fignums())))
    with mock.patch("builtins.print", side_effect=lambda *a: lines.append(a[0] if a else "")):
        module.print_report(routine)
    return lines, shown


def test_console_logistic_chart_without_probabilities_leaves_no_figure(cancer, monkeypatch):
    _, X_test, _, y_test, model = cancer
    r = ValidationRoutine(predicted=model.predict(X_test), actual=y_test, data=X_test,
                          two_class_probability=model.predict_proba(X_test),
                          weight=model.coef_.T, markdown_report=False, print_report=True)
    callers = plt.figure()
    lines, shown = console_run(logit_report, r, monkeypatch)
    # K-S and ROC were shown; the AUC chart, which needs predicted_probability, was not
    assert len(shown) == 2
    assert plt.get_fignums() == shown[-1]
    assert plt.fignum_exists(callers.number)
    tips = next(i for i, line in enumerate(lines) if str(line).startswith("\tTips : When AUC"))
    missing = ("AUC -> Parameter Missing : predicted_probability - Data series that is the "
               "probability of class")
    assert lines[tips + 1] == missing
    # the chart not drawn names the parameter to pass, not the library's error
    assert lines[tips + 2:] == [NOT_DRAWN + " Cause: " + missing]


def test_console_residual_chart_of_two_column_predictions_says_it_was_not_drawn(diabetes,
                                                                                monkeypatch):
    _, X_test, _, y_test, model = diabetes
    predicted = model.predict(X_test)
    r = ValidationRoutine(predicted=np.column_stack([predicted, predicted]), actual=y_test,
                          data=X_test, markdown_report=False, print_report=True)
    lines, shown = console_run(ols_report, r, monkeypatch)
    residual = next(i for i, line in enumerate(lines) if str(line).startswith("1. A residual plot"))
    # the cause names the argument and its shape
    assert lines[residual + 2].startswith(
        NOT_DRAWN + f" Cause: ValueError: residual_plot: predicted has shape ({len(y_test)}, 2)")
    assert str(lines[residual + 3]).startswith("2. A relation plot")
    # only the relation chart was shown, and nothing was left open after it
    assert len(shown) == 1 and plt.get_fignums() == shown[0]


def test_console_residual_chart_of_column_predictions_is_drawn(diabetes, monkeypatch):
    _, X_test, _, y_test, model = diabetes
    r = ValidationRoutine(predicted=model.predict(X_test).reshape(-1, 1), actual=y_test,
                          data=X_test, markdown_report=False, print_report=True)
    lines, shown = console_run(ols_report, r, monkeypatch)
    assert not any(str(line).startswith(NOT_DRAWN) for line in lines)
    assert len(shown) == 2


# ------------------------------------------------------------ saved charts


@pytest.fixture
def saved(monkeypatch):
    """For each saved picture, the titles and axis labels that lie (even in
    part) outside it, as drawn for the file."""
    outside = {}
    real_savefig = matplotlib.figure.Figure.savefig

    def savefig(fig, fname, *args, **kwargs):
        last = []

        def check(event):
            # the last draw is the one written; a tight save measures first
            w, h = event.renderer.width, event.renderer.height
            cut = []
            for ax in fig.axes:
                for text in (ax.title, ax._left_title, ax._right_title, ax.xaxis.label,
                             ax.yaxis.label):
                    if not (text.get_visible() and text.get_text()):
                        continue
                    box = text.get_window_extent(event.renderer)
                    if box.x0 < -0.5 or box.y0 < -0.5 or box.x1 > w + 0.5 or box.y1 > h + 0.5:
                        cut.append(text.get_text())
            last[:] = [cut]

        cid = fig.canvas.mpl_connect("draw_event", check)
        try:
            real_savefig(fig, fname, *args, **kwargs)
        finally:
            fig.canvas.mpl_disconnect(cid)
        outside[str(fname)] = last[0]

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    return outside


def run_ols(diabetes, monkeypatch):
    _, X_test, _, y_test, model = diabetes
    monkeypatch.setattr(ols_report, "display", mock.Mock())
    ValidationRoutine(predicted=model.predict(X_test), actual=y_test, data=X_test).ols_report()
    return ["residual_plot", "relation_plot"]


def run_logit(cancer, monkeypatch):
    _, X_test, _, y_test, model = cancer
    monkeypatch.setattr(logit_report, "display", mock.Mock())
    ValidationRoutine(predicted=model.predict(X_test), actual=y_test, data=X_test,
                      predicted_probability=model.predict_proba(X_test)[:, 1],
                      two_class_probability=model.predict_proba(X_test),
                      weight=model.coef_.T).logit_report()
    return ["confusion_matrix", "ks_chart", "roc_curve", "auc_curve"]


def run_linear_enact(diabetes, monkeypatch):
    X_train, X_test, y_train, y_test, model = diabetes
    monkeypatch.setattr(remedy, "display", mock.Mock())
    helper = remedy.Enact(X_train, y_train, X_test, y_test, LinearRegression().fit(X_train, y_train),
                          correlation_threshold=0.5)
    helper.X_train, helper.X_test = helper.X_train[["bmi", "s5"]], helper.X_test[["bmi", "s5"]]
    helper.linear_enact()
    return ["residual_before", "residual_after"]


def run_logistic_enact(cancer, monkeypatch):
    X_train, X_test, y_train, y_test, _ = cancer
    monkeypatch.setattr(remedy, "display", mock.Mock())
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                 vif_factor=500).logistic_enact()
    return [f"{chart}_{side}" for side in ("before", "after")
            for chart in ("confusion", "ks", "roc", "auc")]


@pytest.mark.parametrize("run, data", [(run_ols, "diabetes"), (run_logit, "cancer"),
                                       (run_linear_enact, "diabetes"),
                                       (run_logistic_enact, "cancer")],
                         ids=["linear report", "logistic report", "linear enactment",
                              "logistic enactment"])
def test_saved_charts_keep_every_title_and_axis_label(run, data, saved, request, monkeypatch):
    # the confusion matrix raises the font scale for every later chart
    charts = run(request.getfixturevalue(data), monkeypatch)
    assert len(saved) == len(charts)
    assert sorted(c for c in charts for path in saved if f"/{c}_" in path) == sorted(charts)
    assert {path: cut for path, cut in saved.items() if cut} == {}
