"""A result that a report writes as not computed, or a chart as not drawn,
names what stopped it: the error's type and the first line of its message,
in the console and in the Markdown document. The causes are kept off the
routine object, whose attributes stay its fields."""
import gc
import os
import weakref
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from varquel.validations.routines import forest_report, logit_report, ols_report, validator_core
from varquel.validations.routines.validator_core import ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")

MODULES = {"logit_report": logit_report, "forest_report": forest_report,
           "ols_report": ols_report}
REPORT_MODULES = tuple(MODULES.values())  # see conftest's workdir
UNUSABLE = (" could not be computed: its inputs are missing or unusable (see the messages "
            "printed by the report, if any).")
NOT_DRAWN = ("This chart could not be drawn: its inputs are missing or unusable (see the messages "
             "printed by the report, if any).")
ISFINITE = "TypeError: ufunc 'isfinite' not supported for the input types"
HIGH = "ValueError: could not convert string to float: 'high'"


def routine(report, with_text_column=True):
    """A fitted model's routine; its feature table may hold a column of the
    texts "high" and "low" beside the numbers the model was fitted on."""
    rng = np.random.RandomState(2)
    n = 90
    X = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n)})
    signal = X.x1 - 0.5 * X.x2
    data = X.assign(level=np.where(X.x2 > 0, "high", "low")) if with_text_column else X
    if report == "ols_report":
        y = signal + rng.normal(scale=0.3, size=n)
        model, fields = LinearRegression().fit(X, y), {}
    else:
        y = (signal + rng.normal(scale=0.5, size=n) > 0).astype(int)
        model = LogisticRegression().fit(X, y)
        proba = model.predict_proba(X)
        fields = dict(predicted_probability=proba[:, 1], two_class_probability=proba)
    return ValidationRoutine(predicted=model.predict(X), actual=y, data=data, print_report=True,
                             **fields)


def run(report, r, workdir):
    """The console lines and the Markdown document of one report call."""
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        getattr(r, report)()
    lines = [c.args[0] for c in printed.call_args_list if c.args and isinstance(c.args[0], str)]
    (md,) = [p for p in os.listdir(workdir / "Reports") if p.endswith(".md")]
    return lines, (workdir / "Reports" / md).read_text()


def the_line(lines, start):
    (line,) = [t for t in lines if t.startswith(start)]
    return line


@pytest.mark.parametrize("report", list(MODULES))
def test_a_text_column_names_the_libraries_errors(report, workdir):
    lines, text = run(report, routine(report), workdir)
    for start, cause in [("1. The Pearson check", ISFINITE), ("2. The VIF check", ISFINITE),
                         ("The mutual information table", HIGH)]:
        line = the_line(lines, start)
        assert line.startswith(start + UNUSABLE + " Cause: " + cause)
        assert "\n" not in line
        # the same cause in the document, in double backticks
        markdown = start.lstrip("12. ") + UNUSABLE + " Cause: ``" + line.split(" Cause: ")[1]
        assert markdown + "``" in text
    # the target check fails on the text column as well, and says why
    target = the_line(lines, "3. The correlation with the target")
    assert target.startswith("3. The correlation with the target" + UNUSABLE + " Cause: ")
    assert target.split(" Cause: ")[1].join(["Cause: ``", "``"]) in text
    # the checks that read only the numbers still run
    assert "The sparsity check" + UNUSABLE not in "\n".join(lines) + text


@pytest.mark.parametrize("error, cause", [
    (ValueError("first line\nsecond line"), "ValueError: first line"),
    (ValueError("\n   \n  after blank lines  \nmore"), "ValueError: after blank lines"),
    (KeyError("Target"), "KeyError: 'Target'"),
    (ZeroDivisionError(), "ZeroDivisionError"),
    (type("OddError", (Exception,), {"__str__": lambda self: 1 / 0})(), "OddError"),
], ids=["lines", "blank-first", "key", "no-message", "unreadable-message"])
def test_the_cause_is_the_type_and_first_line(error, cause, workdir, monkeypatch):
    def sparsity(data):
        raise error

    monkeypatch.setattr(validator_core, "check_sparsity", sparsity)
    lines, text = run("ols_report", routine("ols_report", with_text_column=False), workdir)
    assert "The sparsity check" + UNUSABLE + " Cause: " + cause in lines
    assert "The sparsity check" + UNUSABLE + " Cause: ``" + cause + "``" in text


@pytest.mark.parametrize("report, getter, chart", [
    ("logit_report", "roc", "get_roc"),
    ("forest_report", "auc", "get_auc"),
    ("ols_report", "residual_plot", "get_residual_plot"),
])
def test_a_chart_not_drawn_names_its_cause(report, getter, chart, workdir, monkeypatch):
    monkeypatch.setattr(validator_core, getter, mock.Mock(side_effect=RuntimeError("no canvas")))
    lines, text = run(report, routine(report, with_text_column=False), workdir)
    assert lines.count(NOT_DRAWN + " Cause: RuntimeError: no canvas") == 1
    assert text.count(NOT_DRAWN + " Cause: ``RuntimeError: no canvas``") == 1


def test_a_cause_is_forgotten_once_the_getter_succeeds(workdir):
    """A failure's cause belongs to that call: a routine mended between two
    reports reports its second run without it, and a getter replaced on the
    object reports no cause of the real one."""
    r = routine("logit_report")
    lines, _ = run("logit_report", r, workdir)
    assert " Cause: " in the_line(lines, "The mutual information table")
    r.data = r.data.drop(columns="level")
    assert r.get_mutual_information_classification() is not None
    r.get_mutual_information_classification = lambda: None
    for path in (workdir / "Reports").iterdir():
        path.unlink()
    lines, text = run("logit_report", r, workdir)
    assert the_line(lines, "The mutual information table") == \
        "The mutual information table" + UNUSABLE
    assert "The mutual information table" + UNUSABLE in text and " Cause: " not in text


def test_causes_stay_off_the_routine_and_go_with_it():
    r = routine("logit_report")
    fields = list(vars(r))
    with mock.patch("builtins.print"):
        assert r.get_intra_correlation() is None
        assert r.get_mutual_information_classification() is None
    assert list(vars(r)) == fields
    gone = weakref.ref(r)
    del r
    gc.collect()
    assert gone() is None
