"""A result that a report writes as not computed, or a chart as not drawn,
names what stopped it: the error's type and the first line of its message,
or the missing parameters, in the console and in the Markdown document,
where it is one code span whatever it holds, and cut short when it is long.
The causes are kept off the routine object, whose attributes stay its
fields."""
import gc
import os
import re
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

from readme_cells import readme_says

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
LIMIT = 300  # the longest cause written whole


def code_spans(line):
    """The code spans of one Markdown line as CommonMark reads them: a run of
    n backticks opens one, the next run of exactly n closes it (a run without
    its match is plain text), and one blank is taken off each side of the
    content when it has one on both."""
    runs = [(m.start(), m.end()) for m in re.finditer("`+", line)]
    spans, k = [], 0
    while k < len(runs):
        start, end = runs[k]
        close = next((j for j in range(k + 1, len(runs))
                      if runs[j][1] - runs[j][0] == end - start), None)
        if close is None:
            k += 1
            continue
        content = line[end:runs[close][0]]
        if content.startswith(" ") and content.endswith(" ") and content.strip(" "):
            content = content[1:-1]
        spans.append((content, runs[close][1] == len(line)))
        k = close + 1
    return spans


def markdown_line(text, start):
    """The one line of the document that holds `start`, without the blanks
    at its end (a line break, not part of its text)."""
    (line,) = [t for t in text.splitlines() if start in t]
    return line.rstrip(" ")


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
        # the same cause in the document, as one code span
        cause = line.split(" Cause: ")[1]
        assert code_spans(markdown_line(text, start.lstrip("12. ") + UNUSABLE)) == [(cause, True)]
    # the target check fails on the text column as well, and says why
    target = the_line(lines, "3. The correlation with the target")
    assert target.startswith("3. The correlation with the target" + UNUSABLE + " Cause: ")
    assert code_spans(markdown_line(text, "The correlation with the target" + UNUSABLE)) == [
        (target.split(" Cause: ")[1], True)]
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
    assert "The sparsity check" + UNUSABLE + " Cause: `` " + cause + " ``" in text


# where a cause is written in the Markdown document: a paragraph, a chart's
# line, a table cell; each breaks on the function the getter calls
PLACES = {"paragraph": ("check_sparsity", "The sparsity check" + UNUSABLE + " Cause: "),
          "chart": ("residual_plot", NOT_DRAWN + " Cause: "),
          "cell": ("r_square", "|R square|Not computed: ")}


@pytest.mark.parametrize("place", list(PLACES))
@pytest.mark.parametrize("message", [
    "bad column `a`", "column `a` and ``b`` are bad", "`a`", "```", "a ` b", "plain",
], ids=["ends-with-backtick", "runs-of-one-and-two", "quoted", "only-backticks", "lone", "none"])
def test_a_cause_is_one_code_span_whatever_backticks_it_holds(place, message, workdir,
                                                              monkeypatch):
    function, start = PLACES[place]
    monkeypatch.setattr(validator_core, function, mock.Mock(side_effect=ValueError(message)))
    lines, text = run("ols_report", routine("ols_report", with_text_column=False), workdir)
    cause = "ValueError: " + message
    if place != "cell":
        assert start + cause in lines  # the console writes it as it is
    line = markdown_line(text, start)
    # the cause is the line's one code span, read back whole
    assert code_spans(line) == [(cause, place != "cell")]
    assert line.startswith(start)


@pytest.mark.parametrize("length, cut", [(LIMIT, False), (LIMIT + 1, True), (200_000, True)])
def test_a_long_cause_is_cut_short(length, cut, workdir, monkeypatch):
    # "ValueError: " and the message make a cause of `length` characters
    message = ("0123456789`" * (length // 11 + 1))[:length - len("ValueError: ")]
    monkeypatch.setattr(validator_core, "check_sparsity",
                        mock.Mock(side_effect=ValueError(message + "\nsecond line")))
    monkeypatch.setattr(validator_core, "residual_plot",
                        mock.Mock(side_effect=ValueError(message)))
    lines, text = run("ols_report", routine("ols_report", with_text_column=False), workdir)
    cause = "ValueError: " + message
    assert len(cause) == length
    written = cause[:LIMIT] + "\u2026" if cut else cause
    for start in (PLACES["paragraph"][1], PLACES["chart"][1]):
        assert start + written in lines
        assert code_spans(markdown_line(text, start)) == [(written, True)]
    assert len(text) < 10_000


@pytest.mark.parametrize("report, getter, chart", [
    ("logit_report", "roc", "get_roc"),
    ("forest_report", "auc", "get_auc"),
    ("ols_report", "residual_plot", "get_residual_plot"),
])
def test_a_chart_not_drawn_names_its_cause(report, getter, chart, workdir, monkeypatch):
    monkeypatch.setattr(validator_core, getter, mock.Mock(side_effect=RuntimeError("no canvas")))
    lines, text = run(report, routine(report, with_text_column=False), workdir)
    assert lines.count(NOT_DRAWN + " Cause: RuntimeError: no canvas") == 1
    assert text.count(NOT_DRAWN + " Cause: `` RuntimeError: no canvas ``") == 1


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


def no_rows(report):
    """The routine of `routine(report)` on none of its rows."""
    full = routine(report, with_text_column=False)
    fields = dict(predicted=full.predicted[:0], actual=full.actual[:0],
                  data=full.data.iloc[:0], print_report=True)
    if report != "ols_report":
        fields.update(predicted_probability=full.predicted_probability[:0],
                      two_class_probability=full.two_class_probability[:0])
    return ValidationRoutine(**fields)


def said_missing(label, *inputs):
    texts = {"prediction": "prediction - Predicted data series by the model",
             "actual": "actual - Ground truth for Prediction",
             "data": "data - used as features for model"}
    return "; ".join(f"{label} -> Parameter Missing : {texts[i]}" for i in inputs)


@pytest.mark.parametrize("report", list(MODULES))
def test_a_report_on_no_rows_writes_its_measures_as_missing(report, workdir):
    assert readme_says("A report on a table of no rows writes each measure of its table as not "
                       "computed, with those lines as cause")
    assert readme_says("Its sparsity check is written so too")
    lines, text = run(report, no_rows(report), workdir)
    sparsity = said_missing("Sparsity", "data")
    assert the_line(lines, "The sparsity check") == \
        "The sparsity check" + UNUSABLE + " Cause: " + sparsity
    assert "The sparsity check" + UNUSABLE + " Cause: `` " + sparsity + " ``" in text
    assert "no sparse columns" not in text + "\n".join(lines)
    if report == "ols_report":
        return
    console = "\n".join(lines)
    for label in ("Accuracy", "Precision", "Recall"):
        cause = said_missing(label, "prediction", "actual")
        assert f"|{label}|Not computed: `` {cause} ``|" in text
        assert "Not computed: " + cause in console
    if report == "forest_report":  # its Markdown table alone has the F1 score
        cause = said_missing("F1 score", "prediction", "actual")
        assert f"|F1 Score|Not computed: `` {cause} ``|" in text
