"""The linear regression report: console report, Markdown report with its two
charts, the entry function, and the report's file handling."""
import os
import re
import types
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import IPython.display
import matplotlib.collections
import matplotlib.figure
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from tabulate import tabulate

from varquel.validations.routines import ols_report as module
from varquel.validations.routines.validator_core import ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")

STAMP = "_05_03_2024__14-07-09"
REPORT_MODULES = (module,)  # see the workdir fixture
MD_PATH = "./Reports/Linear_regression_report" + STAMP + ".md"
RESIDUAL_PNG = "./Reports/residual_plot" + STAMP + ".png"
RELATION_PNG = "./Reports/relation_plot" + STAMP + ".png"
NOT_DRAWN = "could not be drawn"
NOT_COMPUTED = (" could not be computed: its inputs are missing or unusable (see the messages "
                "printed by the report, if any).")

SEPARATOR = "-" * 127
P1 = "\033[1mPhase 1 : Nature of Data: \n\033[0m"
P2 = "\033[1mPhase 2 : Model Validation \n\033[0m"
P3 = "\033[1mPhase 3 : Prediction Analysis \n\033[0m"
P4 = "\033[1mPhase 4 : Visualizations\033[0m"

MEASURE_GETTERS = ["get_r_square", "get_r_square_adjusted", "get_mse", "get_mae", "get_rmse"]
MEASURE_VALUES = [0.75, 0.7, 2.5, 1.25, 1.5811]


def draw():
    plt.figure()
    plt.plot([0, 1, 2], [2, 0, 1])
    return plt


class Canned:
    """A routine stand-in: each getter logs its name in `log` and returns its
    canned result (a callable result is called, as a chart getter draws)."""

    def __init__(self, log=None, **results):
        self._log = [] if log is None else log
        self._results = results
        self.data = results.pop("data")
        self.detect_type = results.pop("detect_type", "auto-2")
        self.correlation_threshold = 0.8
        self.vif_factor = 5

    def __getattr__(self, name):
        if not name.startswith("get_"):
            raise AttributeError(name)

        def getter():
            self._log.append(name)
            value = self._results[name]
            return value() if callable(value) else value

        return getter


def three_binary_columns():
    return pd.DataFrame({"a": [1, 2, 1, 2], "b": [1, 1, 2, 2], "c": [0, 1, 0, 1],
                         "d": [1.0, 2.5, 3.5, 4.0]})


def two_binary_columns():
    return pd.DataFrame({"a": [1, 2, 1, 2], "b": [1, 1, 2, 2], "c": [0.5, 1, 2, 3],
                         "d": [1.0, 2.5, 3.5, 4.0]})


def results(clean=True, data=None):
    """Canned getter results: `clean` flags nothing, otherwise every check flags columns."""
    data = three_binary_columns() if data is None else data
    empty_target = pd.DataFrame(columns=["Method used", "Linearity relation with target",
                                         "Column Type", "Target Type", "Columns to Remove"])
    flagged_target = pd.DataFrame({
        "Method used": ["Pearson Correlation", "Chi square test"],
        "Linearity relation with target": ["Linear", "Either"],
        "Column Type": ["Numeric", "Categorical"], "Target Type": ["Numeric", "Numeric"],
        "Columns to Remove": ["d", "a,b"]})
    canned = dict(
        data=data,
        get_check_sparsity="Empty_list" if clean else ["a", "b"],
        get_skew_check=[["d", 1.5], ["a", 0.25], ["b", 0.0], ["c", -0.5]],
        get_kurtosis_check=[["a", 2.0], ["d", -1.0], ["b", -2.0], ["c", -2.0]],
        get_intra_correlation=(
            {"Pearson": "Empty_list", "VIF": "Empty_list", "Target Correlation": "Empty_list"}
            if clean else {"Pearson": ["b"], "VIF": ["a", "d"], "Target Correlation": ["c"]}),
        get_target_correlation=empty_target if clean else flagged_target,
        get_chi_square=pd.DataFrame({
            "Categorical Column 1": ["a", "a", "b"], "Categorical Column 2": ["b", "c", "c"],
            "Chi square value": ["Independent :0.0", "Dependent :4.0", "Independent :0.0"]}),
        get_mutual_information_regression=pd.DataFrame(
            {"Features": ["d", "a"], "Mutual Information Score": [0.5, 0.125]}, index=[3, 0]),
        get_residual_plot=draw,
        get_data_relation=draw,
    )
    canned.update(zip(MEASURE_GETTERS, MEASURE_VALUES))
    return canned


# ------------------------------------------------------------------ console


class Same:
    """Compares equal only to the very same object: frames in the event log
    would otherwise be compared element by element."""

    def __init__(self, obj):
        self.obj = obj

    def __eq__(self, other):
        return isinstance(other, Same) and other.obj is self.obj

    def __repr__(self):
        return f"Same({self.obj!r})"


def loggable(args):
    return tuple(Same(a) if isinstance(a, pd.DataFrame) else a for a in args)


def run_console(routine, monkeypatch):
    """Runs the console report; returns one event list of getter calls, prints and shows."""
    events = routine._log
    fake_plt = types.SimpleNamespace(show=lambda *a: events.append(("show", a)))
    monkeypatch.setattr(module, "plt", fake_plt)
    with mock.patch("builtins.print", side_effect=lambda *a, **kw: events.append(("print", loggable(a), kw))):
        assert module.print_report(routine) is None
    return events


def p(*args):
    return ("print", loggable(args), {})


DISTRIBUTION_LINES = [
    p("Distribution checks :"),
    p("1. Every regression model has an assumption of multivariate normaility.\nMultivariate "
      "normality means that regression requires all its variables to be normal. By having "
      "skewed data we violate the assumption of normality."),
    p("Tips :\n\tSkewness is the measure of symmetry or asymmetry of data distribution.\n"
      "\tskewness = 0 : normally distributed.\n"
      "\tskewness > 0 : more weight in the left tail of the distribution.\n"
      "\tskewness < 0 : more weight in the right tail of the distribution.\n"
      "Generic Recommendation : Include features in range of -1.96 to 1.96"),
]

KURTOSIS_LINES = [
    p("2. Kurtosis refers to the degree of presence of outliers in the distribution. Kurtosis "
      "is a statistical measure, whether the data is heavy-tailed or light-tailed in a normal "
      "distribution."),
    p("Tips: \n\tA large kurtosis value often means that the tails of the distribution are "
      "getting more extreme values than the tail of the normal distribution. This may lead to a "
      "length of 6 or 7 standard deviations from the mean. Similarly, If the kurtosis value is "
      "very low, the tail of the distribution will be less lengthy than the tail of a normal "
      "distribution (less than 3 standard deviations)."),
    p("Generic Recommendation : Include features in the range of -2 to 2."),
]


def expected_tail(canned):
    """Everything from the first separator line to the end of the console report."""
    rows = [["R square", 0.75, ">0.8"], ["R square adjusted", 0.7, ">0.8"],
            ["Mean squared error", 2.5, "Smaller the better"],
            ["Mean absolute error", 1.25, "Smaller the better"],
            ["Root mean squared error", 1.5811, "Smaller the better"]]
    return [
        p(SEPARATOR),
        p(P2),
        p("This phase provides a quantitative measure of agreement between the prediction and "
          "the real observation"),
        *MEASURE_GETTERS,
        p(tabulate(rows, headers=["Method", "Result", "Generic Recommendations"],
                   tablefmt="orgtbl")),
        p(P3),
        p("Mutual Information Test :"),
        p("\tMutual information is calculated between two variables and measures the reduction "
          "in uncertainty for one variable given a known value of the other variable. The known "
          "variable will be the features in the model and the other variable will be the actual "
          "target"),
        "get_mutual_information_regression",
        p(canned["get_mutual_information_regression"]),
        p(SEPARATOR),
        p(P4),
        p("1. A residual plot is a graph that shows the residuals on the vertical axis and the "
          "independent variable on the horizontal axis. The most important assumption of a "
          "linear regression model is that the errors are independent and normally distributed. "
          "If the points in a residual plot are randomly dispersed around the horizontal axis, a "
          "linear regression model is appropriate for the data; otherwise if a pattern is "
          "formed, a nonlinear model is more appropriate."),
        p("\tA good distribution has a high density of points close to the centre of "
          "distribution and a low density of points away from the centre and symmetric about "
          "the centre"),
        "get_residual_plot",
        ("show", ()),
        p("2. A relation plot will be useful in finding significant relations between features "
          "and target."),
        "get_data_relation",
        ("show", ()),
    ]


def test_console_report_with_nothing_flagged(monkeypatch):
    canned = results(clean=True)
    routine = Canned(**canned)
    routine.target_type = "categorical"
    events = run_console(routine, monkeypatch)
    assert events == [
        p(P1),
        "get_check_sparsity",
        p("Sparsity Check :"),
        p("There are no sparse columns in the given data.\n"),
        *DISTRIBUTION_LINES,
        "get_skew_check",
        p(tabulate(canned["get_skew_check"], headers=["Feature", "Skew"], tablefmt="orgtbl")),
        *KURTOSIS_LINES,
        "get_kurtosis_check",
        p(tabulate(canned["get_kurtosis_check"], headers=["Feature", "Kurtosis"],
                   tablefmt="orgtbl")),
        "get_intra_correlation",
        p("\nCorrelation Checks :"),
        p("\tCorrelation is a statistical measure that expresses the extent to which two "
          "variables are linearly related"),
        p("1. There are no columns in the given data that has pearson correlation greater than "
          "0.8 between themselves"),
        p("2. There are no columns in the given data that has VIF factor above ", 5),
        "get_target_correlation",
        p("3. There are no columns in the given data that has correlation with the target in "
          "the range of -0.1 to 0.1."),
        p("4. The chi square scores between the categorical columns are listed below. If the "
          "score is below 0.05, the features are dependant on each other and can be removed"),
        "get_chi_square",
        p(canned["get_chi_square"]),
        *expected_tail(canned),
    ]
    assert routine.target_type == "numeric"
    assert routine.cat_columns == ["a", "b", "c"]


def test_console_report_with_flagged_columns(monkeypatch):
    canned = results(clean=False, data=two_binary_columns())
    routine = Canned(**canned)
    events = run_console(routine, monkeypatch)
    start = events.index("get_check_sparsity")
    assert events[start:start + 3] == [
        "get_check_sparsity",
        p("Sparsity Check :"),
        p("The columns \033[1ma,b\033[0m has more than 40 percentage missing values. These "
          "columns are sparse and it is recommended to remove these columns.\n"),
    ]
    start = events.index("get_intra_correlation")
    end = events.index(p(SEPARATOR))
    assert events[start + 3:end] == [
        p("1. The columns \033[1mb\033[0m has it's pearson correlation greater than 0.8 with "
          "other features .It is recommended to remove these columns"),
        p("2. The columns \033[1ma,d\033[0m has it's vif factor greater than 5 with other "
          "features .It is recommended to remove these columns as there is multicollinearity."),
        "get_target_correlation",
        p("A summary of table is generated below that recommends some columns to be removed "
          "which performs different test based on the type of variables and relation between "
          "them"),
        p(canned["get_target_correlation"]),
        # two categorical columns: no chi-square section before the separator
    ]
    assert events[end:] == expected_tail(canned)
    assert "get_chi_square" not in events
    assert routine.cat_columns == ["a", "b"]


def test_console_prints_frames_as_pandas_does(capsys, monkeypatch):
    canned = results(clean=False)
    monkeypatch.setattr(module, "plt", types.SimpleNamespace(show=lambda: None))
    module.print_report(Canned(**canned))
    out = capsys.readouterr().out
    assert str(canned["get_target_correlation"]) + "\n" in out
    assert str(canned["get_mutual_information_regression"]) + "\n" + SEPARATOR in out
    assert "VIF factor above" not in out
    assert out.endswith("2. A relation plot will be useful in finding significant relations "
                        "between features and target.\n")


@pytest.mark.parametrize(
    "getter, written",
    [
        ("get_check_sparsity", ["The sparsity check" + NOT_COMPUTED]),
        ("get_intra_correlation", ["1. The Pearson check" + NOT_COMPUTED,
                                   "2. The VIF check" + NOT_COMPUTED]),
        ("get_target_correlation", ["3. The correlation with the target" + NOT_COMPUTED]),
    ],
)
def test_console_report_writes_a_failed_result_as_not_computed(getter, written, monkeypatch):
    canned = results()
    canned[getter] = None
    events = run_console(Canned(**canned), monkeypatch)
    at = events.index(getter)
    prints = [e[1][0] for e in events[at:] if e[0] == "print"]
    assert [line for line in prints if line in written] == written
    assert None not in [e[1][0] for e in events if e[0] == "print"]
    assert events[-1] == ("show", ())  # every later step ran


def test_console_report_goes_on_after_none_results(monkeypatch):
    canned = results()
    for name in ["get_skew_check", "get_kurtosis_check", "get_chi_square", "get_mse",
                 "get_mutual_information_regression", "get_residual_plot"]:
        canned[name] = None
    events = run_console(Canned(**canned), monkeypatch)
    skew = events.index("get_skew_check")
    assert events[skew + 1] == p("The skewness ranking" + NOT_COMPUTED)
    kurtosis = events.index("get_kurtosis_check")
    assert events[kurtosis + 1] == p("The kurtosis ranking" + NOT_COMPUTED)
    assert events[events.index("get_chi_square") + 1] == p("The chi square table" + NOT_COMPUTED)
    mi = events.index("get_mutual_information_regression")
    assert events[mi + 1] == p("The mutual information table" + NOT_COMPUTED)
    assert p(None) not in events
    table = tabulate([["R square", 0.75, ">0.8"], ["R square adjusted", 0.7, ">0.8"],
                      ["Mean squared error", "Not computed", "Smaller the better"],
                      ["Mean absolute error", 1.25, "Smaller the better"],
                      ["Root mean squared error", 1.5811, "Smaller the better"]],
                     headers=["Method", "Result", "Generic Recommendations"], tablefmt="orgtbl")
    assert p(table) in events
    assert "| Mean squared error      | Not computed | Smaller the better" in table
    # the residual chart was not drawn: said so, nothing shown for it
    residual = events.index("get_residual_plot")
    kind, (line,), _ = events[residual + 1]
    assert kind == "print" and line.startswith("This chart " + NOT_DRAWN)
    assert events.count(("show", ())) == 1
    assert events[-1] == ("show", ())


# ----------------------------------------------------------------- markdown


class RecordingDocument:
    """Stands in for MdUtils and logs every document call in the shared log."""

    def __init__(self, log, **kwargs):
        self._log = log
        log.append(("MdUtils", kwargs))

    def __getattr__(self, name):
        def method(*args, **kwargs):
            self._log.append((name, args, kwargs))
            if name == "new_inline_image":
                return "![{}]({})".format(kwargs["text"], kwargs["path"])
            return None

        return method


def run_markdown_recorded(routine, monkeypatch):
    log = routine._log
    monkeypatch.setattr(module, "MdUtils", lambda **kw: RecordingDocument(log, **kw))
    recording_plt = types.SimpleNamespace(
        get_fignums=plt.get_fignums,
        savefig=lambda *a, **kw: log.append(("savefig", a, kw)),
        close=lambda *a, **kw: (log.append(("close", a, kw)), plt.close(*a)),
    )
    monkeypatch.setattr(module, "plt", recording_plt)
    assert module.markdown_report(routine) is None
    return log


def H(level, title):
    return ("new_header", (), {"level": level, "title": title})


def P(text):
    return ("new_paragraph", (text,), {})


def L(*text):
    return ("new_line", text, {})


def T(columns, rows, cells):
    return ("new_table", (), {"columns": columns, "rows": rows, "text": cells,
                              "text_align": "center"})


SKEW_GUIDANCE = ["Value range", "Inference",
                 "skewness = 0", "normally distributed.",
                 "skewness > 0", "more weight in the left tail of the distribution.",
                 "skewness < 0", "more weight in the right tail of the distribution.",
                 "-1.96 to 1.96", "Generic Recommendation is to include features in this range."]

MEASURE_CELLS = ["Method", "Result", "Generic Recommendation",
                 "R square", 0.75, ">0.8", "R square adjusted", 0.7, ">0.8",
                 "Mean squared error", 2.5, "Smaller the better",
                 "Mean absolute error", 1.25, "Smaller the better",
                 "Root mean squared error", 1.5811, "Smaller the better"]


def test_markdown_report_calls_in_order(workdir, monkeypatch):
    canned = results(clean=True)
    routine = Canned(**canned)
    routine.target_type = "categorical"
    log = run_markdown_recorded(routine, monkeypatch)
    assert log == [
        ("MdUtils", {"file_name": "./Reports/Linear_regression_report" + STAMP,
                     "title": "Linear Regression Report"}),
        H(1, "Phase 1 - Nature of Data :"),
        H(2, "Sparsity Check :"),
        "get_check_sparsity",
        P("There are no sparse columns in the given data."),
        H(2, "Distribution Checks :"),
        H(3, "Skewness :"),
        P("Every regression model has an assumption of multivariate normaility.\nMultivariate "
          "normality means that regression requires all its variables to be normal. By having "
          "skewed data we violate the assumption of normality."),
        L(),
        L("``Tips`` : Skewness is the measure of symmetry or asymmetry of data distribution."),
        L(),
        T(2, 5, SKEW_GUIDANCE),
        "get_skew_check",
        L(),
        T(2, 5, ["Feature", "Skewness", "d", 1.5, "a", 0.25, "b", 0.0, "c", -0.5]),
        H(3, "Kurtosis"),
        P("Kurtosis refers to the degree of presence of outliers in the distribution. Kurtosis "
          "is a statistical measure, whether the data is heavy-tailed or light-tailed in a "
          "normal distribution."),
        L(),
        L("``Tips``: A large kurtosis value often means that the tails of the distribution are "
          "getting more extreme values than the tail of the normal distribution. This may lead "
          "to a length of 6 or 7 standard deviations from the mean. Similarly, If the kurtosis "
          "value is very low, the tail of the distribution will be less lengthy than the tail "
          "of a normal distribution (less than 3 standard deviations)."),
        L(),
        L("``Generic Recommendation`` : Include features in the range of -2 to 2."),
        "get_kurtosis_check",
        L(),
        T(2, 5, ["Feature", "Kurtosis", "a", 2.0, "d", -1.0, "b", -2.0, "c", -2.0]),
        H(2, "Correlation Checks :"),
        "get_intra_correlation",
        H(3, "Pearson :"),
        P("There are no columns in the given features data that has pearson correlation "
          "greater than 0.8 between themselves"),
        H(3, "VIF :"),
        P("There are no columns in the given data that has VIF factor above 5"),
        H(3, "Correlation with Target :"),
        "get_target_correlation",
        P("There are no columns in the given data that has correlation with the target in the "
          "specified range."),
        H(3, "Chi square"),
        P("The chi square scores between the categorical columns are listed below. If the "
          "score is below 0.05, the features are dependant on each other and can be removed."),
        L(),
        "get_chi_square",
        T(3, 4, ["Categorical Column 1", "Categorical Column 2", "Chi square value",
                 "a", "b", "Independent :0.0", "a", "c", "Dependent :4.0",
                 "b", "c", "Independent :0.0"]),
        H(1, "Phase 2 - Model Validation :"),
        P("This phase provides a quantitative measure of agreement between the prediction and "
          "the real observation."),
        L(),
        *MEASURE_GETTERS,
        T(3, 6, MEASURE_CELLS),
        H(1, "Phase 3 - Prediction Analysis :"),
        H(2, "Mutual Information Test :"),
        P("Mutual information is calculated between two variables and measures the reduction "
          "in uncertainty for one variable given a known value of the other variable. The "
          "known variable will be the features in the model and the other variable will be the "
          "actual target."),
        L(),
        "get_mutual_information_regression",
        T(2, 3, ["Features", "Mutual Information Score", "d", 0.5, "a", 0.125]),
        H(1, "Phase 4 - Visualizations :"),
        H(2, "Residual Plot :"),
        P("A residual plot is a graph that shows the residuals on the vertical axis and the "
          "independent variable on the horizontal axis. The most important assumption of a "
          "linear regression model is that the errors are independent and normally "
          "distributed. If the points in a residual plot are randomly dispersed around the "
          "horizontal axis, a linear regression model is appropriate for the data; otherwise if "
          "a pattern is formed, a nonlinear model is more appropriate."),
        "get_residual_plot",
        ("savefig", (RESIDUAL_PNG,), {"bbox_inches": "tight"}),
        ("close", (), {}),
        ("new_inline_image", (), {"text": "Residual Plot", "path": RESIDUAL_PNG}),
        L("![Residual Plot](" + RESIDUAL_PNG + ")"),
        H(2, "Relational Plots :"),
        P("A relation plot will be useful in understanding whether there are any significant "
          "relations between features and target."),
        "get_data_relation",
        ("savefig", (RELATION_PNG,), {"bbox_inches": "tight"}),
        ("close", (), {}),
        ("new_inline_image", (), {"text": "Relation Plot", "path": RELATION_PNG}),
        L("![Relation Plot](" + RELATION_PNG + ")"),
        L(),
        ("create_md_file", (), {}),
    ]
    assert routine.target_type == "numeric"
    assert routine.cat_columns == ["a", "b", "c"]
    assert plt.get_fignums() == []
    module.display.assert_not_called()  # the recording document writes no file


def test_markdown_sentences_with_flagged_columns(workdir, monkeypatch):
    canned = results(clean=False, data=two_binary_columns())
    routine = Canned(**canned)
    routine.correlation_threshold = 0.9
    routine.vif_factor = 10
    log = run_markdown_recorded(routine, monkeypatch)
    assert P("The columns ``a,b`` has more than 40 percentage missing values. These columns "
             "are sparse and it is recommended to remove these columns") in log
    assert P("The columns ``b`` has it's pearson correlation greater than 0.9 with other "
             "features .It is recommended to remove these columns") in log
    assert P("The columns ``a,d`` has it's vif factor greater than 10 with other features .It "
             "is recommended to remove these columns as there is multicollinearity.") in log
    start = log.index("get_target_correlation")
    assert log[start:start + 4] == [
        "get_target_correlation",
        L("A summary of table is generated below that recommends some columns to be removed "
          "which performs different test based on the type of variables and relation between "
          "them"),
        L(),
        T(5, 3, ["Method used", "Linearity relation with target", "Column Type", "Target Type",
                 "Columns to Remove",
                 "Pearson Correlation", "Linear", "Numeric", "Numeric", "d",
                 "Chi square test", "Either", "Categorical", "Numeric", "a,b"]),
    ]
    assert log[start + 4] == H(1, "Phase 2 - Model Validation :")  # two columns: no chi-square
    assert "get_chi_square" not in log


def test_markdown_file_and_charts(workdir):
    routine = Canned(**results(clean=True))
    module.markdown_report(routine)

    reports = workdir / "Reports"
    assert sorted(p.name for p in reports.iterdir()) == [
        "Linear_regression_report" + STAMP + ".md", "relation_plot" + STAMP + ".png",
        "residual_plot" + STAMP + ".png"]
    text = (reports / ("Linear_regression_report" + STAMP + ".md")).read_text()
    assert text.startswith("\nLinear Regression Report\n========================\n")
    headers = re.findall(r"^(#+) (.*)$", text, flags=re.M)
    assert headers == [
        ("#", "Phase 1 - Nature of Data :"), ("##", "Sparsity Check :"),
        ("##", "Distribution Checks :"), ("###", "Skewness :"), ("###", "Kurtosis"),
        ("##", "Correlation Checks :"), ("###", "Pearson :"), ("###", "VIF :"),
        ("###", "Correlation with Target :"), ("###", "Chi square"),
        ("#", "Phase 2 - Model Validation :"), ("#", "Phase 3 - Prediction Analysis :"),
        ("##", "Mutual Information Test :"), ("#", "Phase 4 - Visualizations :"),
        ("##", "Residual Plot :"), ("##", "Relational Plots :")]
    tables = re.findall(r"\n((?:\|.*\|\n)+)", text)
    assert [t.splitlines()[0] for t in tables] == [
        "|Value range|Inference|", "|Feature|Skewness|", "|Feature|Kurtosis|",
        "|Categorical Column 1|Categorical Column 2|Chi square value|",
        "|Method|Result|Generic Recommendation|", "|Features|Mutual Information Score|"]
    assert tables[1].splitlines()[2:] == ["|d|1.5|", "|a|0.25|", "|b|0.0|", "|c|-0.5|"]
    assert tables[4].splitlines()[2:] == [
        "|R square|0.75|>0.8|", "|R square adjusted|0.7|>0.8|",
        "|Mean squared error|2.5|Smaller the better|",
        "|Mean absolute error|1.25|Smaller the better|",
        "|Root mean squared error|1.5811|Smaller the better|"]
    assert re.findall(r"!\[(.*?)\]\((.*?)\)", text) == [
        ("Residual Plot", RESIDUAL_PNG), ("Relation Plot", RELATION_PNG)]
    assert text.endswith("![Relation Plot](" + RELATION_PNG + ")  \n")
    for png in (RESIDUAL_PNG, RELATION_PNG):
        assert (workdir / png).read_bytes().startswith(b"\x89PNG")
    (shown,), _ = module.display.call_args
    assert isinstance(shown, IPython.display.Markdown)
    assert shown.filename == MD_PATH
    assert plt.get_fignums() == []


def test_an_existing_reports_directory_is_kept(workdir):
    (workdir / "Reports").mkdir()
    (workdir / "Reports" / "earlier.txt").write_text("kept")
    module.markdown_report(Canned(**results()))
    assert (workdir / "Reports" / "earlier.txt").read_text() == "kept"
    assert (workdir / MD_PATH).is_file()


@pytest.mark.parametrize(
    "getter, section, written",
    [
        ("get_check_sparsity", ("## Sparsity Check :", "## Distribution Checks :"),
         "\n\nThe sparsity check" + NOT_COMPUTED),
        ("get_skew_check", ("### Skewness :", "### Kurtosis"),
         "\n\nThe skewness ranking" + NOT_COMPUTED),
        ("get_kurtosis_check", ("### Kurtosis", "## Correlation Checks :"),
         "\n\nThe kurtosis ranking" + NOT_COMPUTED),
        ("get_intra_correlation", ("### Pearson :", "### Correlation with Target :"),
         "\n\nThe Pearson check" + NOT_COMPUTED + "\n### VIF :\n\n\nThe VIF check"
         + NOT_COMPUTED),
        ("get_target_correlation", ("### Correlation with Target :", "### Chi square"),
         "\n\nThe correlation with the target" + NOT_COMPUTED),
        ("get_chi_square", ("### Chi square", "# Phase 2"),
         "  \n  \nThe chi square table" + NOT_COMPUTED),
        ("get_mutual_information_regression", ("## Mutual Information Test :", "# Phase 4"),
         "  \n  \nThe mutual information table" + NOT_COMPUTED),
    ],
)
def test_markdown_report_writes_a_failed_result_as_not_computed(getter, section, written,
                                                                workdir):
    canned = results()
    canned[getter] = None
    routine = Canned(**canned)
    module.markdown_report(routine)
    text = (workdir / MD_PATH).read_text()
    start, end = section
    part = text[text.index(start):text.index(end)]
    assert written in part
    assert "None" not in text
    # every later step ran: both charts, the file shown
    assert re.findall(r"!\[(.*?)\]", text) == ["Residual Plot", "Relation Plot"]
    module.display.assert_called_once()


def test_markdown_report_edge_results(workdir, monkeypatch):
    canned = results(clean=True, data=two_binary_columns())
    canned["get_mutual_information_regression"] = pd.DataFrame(
        {"Features": [], "Mutual Information Score": []})
    canned["get_r_square"] = None
    log = run_markdown_recorded(Canned(**canned), monkeypatch)
    mi = log.index("get_mutual_information_regression")
    assert log[mi + 1] == T(2, 1, ["Features", "Mutual Information Score"])
    measures = [e for e in log if e[0] == "new_table" and e[2]["columns"] == 3]
    assert measures == [T(3, 6, ["Method", "Result", "Generic Recommendation",
                                 "R square", "Not computed", ">0.8"] + MEASURE_CELLS[6:])]


# -------------------------------------------------------- chi-square gate


@pytest.mark.parametrize(
    "detect_type, data, cat_columns",
    [
        ("auto-2", three_binary_columns(), ["a", "b", "c"]),
        ("auto-2", two_binary_columns(), ["a", "b"]),
        ("datatype", three_binary_columns(), []),
        ("datatype", three_binary_columns().astype({"a": str, "b": str, "c": str}),
         ["a", "b", "c"]),
        ("auto-10", two_binary_columns(), ["a", "b", "c", "d"]),
    ],
)
@pytest.mark.parametrize("report", ["print_report", "markdown_report"])
def test_chi_square_gate(report, detect_type, data, cat_columns, workdir, monkeypatch):
    monkeypatch.setattr(module, "plt", mock.Mock(get_fignums=plt.get_fignums))
    routine = Canned(detect_type=detect_type, **results(data=data))
    with mock.patch("builtins.print") as printed:
        getattr(module, report)(routine)
    assert routine.cat_columns == cat_columns
    opened = len(cat_columns) > 2
    assert ("get_chi_square" in routine._log) is opened
    if report == "print_report":
        sentence = mock.call("4. The chi square scores between the categorical columns are "
                             "listed below. If the score is below 0.05, the features are "
                             "dependant on each other and can be removed")
        texts = [c.args for c in printed.call_args_list if isinstance(c.args[0], str)]
        assert (sentence.args in texts) is opened
    else:
        assert ("### Chi square" in (workdir / MD_PATH).read_text()) is opened


# ------------------------------------------------------ the real routine


def regression_routine(**switches):
    rng = np.random.RandomState(3)
    data = pd.DataFrame({"x1": rng.normal(size=60), "x2": rng.uniform(size=60),
                         "flag": rng.randint(0, 2, size=60)})
    actual = 2 * data["x1"] - data["x2"] + 0.5 * data["flag"] + rng.normal(scale=0.3, size=60)
    predicted = 2 * data["x1"] - data["x2"] + 0.5 * data["flag"]
    return ValidationRoutine(predicted=predicted.to_numpy(), actual=actual.to_numpy(),
                             data=data, **switches)


@pytest.mark.parametrize(
    "print_switch, markdown_switch, console, markdown",
    [(True, True, True, True), (False, False, False, False), (1, False, True, False),
     ("True", True, False, True)],
)
def test_switches_on_a_real_routine(print_switch, markdown_switch, console, markdown, workdir):
    routine = regression_routine(print_report=print_switch, markdown_report=markdown_switch)
    order = []
    module.display.side_effect = lambda shown: order.append("display")
    with mock.patch("builtins.print", side_effect=lambda *a: order.append("print")):
        assert routine.ols_report() is None
    assert ("print" in order) is console
    assert ((workdir / MD_PATH).is_file()) is markdown
    assert (workdir / "Reports").exists() is markdown
    if console and markdown:
        assert order[-1] == "display" and order.count("display") == 1
    if console or markdown:
        assert routine.target_type == "numeric"
        assert routine.cat_columns == ["flag"]
    else:
        assert not hasattr(routine, "target_type")


def test_real_routine_report_reads_well(workdir):
    module.markdown_report(regression_routine())
    text = (workdir / MD_PATH).read_text()
    assert "|R square|" in text and "|None|" not in text
    assert "|Features|Mutual Information Score|" in text
    assert NOT_DRAWN not in text
    assert text.count("![") == 2


# ------------------------------------------- a prediction held as one column


def plotted(fig):
    """What a saved figure shows, panel by panel: its points, lines and bars
    (not the bootstrapped band around a regression line, which is drawn at
    random)."""
    panels = []
    for ax in fig.axes:
        points = [np.asarray(c.get_offsets()) for c in ax.collections
                  if isinstance(c, matplotlib.collections.PathCollection)]
        lines = [np.asarray(line.get_xydata()) for line in ax.lines]
        bars = [(p.get_x(), p.get_height()) for p in ax.patches]
        panels.append((points, lines, np.asarray(bars)))
    return panels


def test_the_report_of_a_one_column_prediction_draws_the_charts_of_its_column(workdir,
                                                                             monkeypatch):
    from sklearn.linear_model import LinearRegression

    rng = np.random.RandomState(5)
    n = 20_000
    X = pd.DataFrame({"size": rng.normal(size=n), "rooms": rng.uniform(size=n)})
    y = (3 * X["size"] - 2 * X["rooms"] + rng.normal(scale=0.5, size=n)).to_frame("price")
    # fitted on a one-column frame, the model predicts an n x 1 array
    predicted = LinearRegression().fit(X, y).predict(X)
    assert predicted.shape == (n, 1)

    saved = {}
    real_savefig = matplotlib.figure.Figure.savefig

    def savefig(fig, fname, *args, **kwargs):
        saved[os.path.basename(str(fname)).split("_")[0]] = plotted(fig)
        return real_savefig(fig, fname, *args, **kwargs)

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    charts, texts = [], []
    for prediction in (predicted.ravel(), predicted):
        saved.clear()
        ValidationRoutine(predicted=prediction, actual=y, data=X).ols_report()
        charts.append(dict(saved))
        (path,) = (workdir / "Reports").glob("*.md")
        texts.append(path.read_text())
        for path in (workdir / "Reports").iterdir():
            path.unlink()
    assert NOT_DRAWN not in texts[1] and texts[1].count("![") == 2
    one_d, column = charts
    assert sorted(column) == sorted(one_d) == ["relation", "residual"]
    (left, _, _), (_, _, bars) = column["residual"]
    assert left[0].shape == (n, 2) and len(bars) == 10
    for chart in one_d:
        for (a_points, a_lines, a_bars), (b_points, b_lines, b_bars) in zip(one_d[chart],
                                                                            column[chart]):
            assert (len(b_points), len(b_lines)) == (len(a_points), len(a_lines))
            for a, b in zip(a_points + a_lines, b_points + b_lines):
                np.testing.assert_allclose(b, a, rtol=1e-12)
            np.testing.assert_allclose(b_bars, a_bars, rtol=1e-12)


# ---------------------------------------------- earlier files stay intact


def test_a_second_report_in_the_same_second_keeps_the_first(workdir):
    module.markdown_report(Canned(**results(clean=True)))
    first = {p.name: p.read_bytes() for p in (workdir / "Reports").iterdir()}
    module.markdown_report(Canned(**results(clean=False)))

    files = {p.name: p for p in (workdir / "Reports").iterdir()}
    assert {name: files[name].read_bytes() for name in first} == first
    second = "_05_03_2024__14-07-09_2"
    assert sorted(set(files) - set(first)) == [
        "Linear_regression_report" + second + ".md", "relation_plot" + second + ".png",
        "residual_plot" + second + ".png"]
    text = files["Linear_regression_report" + second + ".md"].read_text()
    assert re.findall(r"\]\((.*?)\)", text) == [
        "./Reports/residual_plot" + second + ".png", "./Reports/relation_plot" + second + ".png"]
    assert module.display.call_args[0][0].filename == (
        "./Reports/Linear_regression_report" + second + ".md")


def test_an_earlier_chart_alone_also_moves_the_name(workdir):
    (workdir / "Reports").mkdir()
    (workdir / RELATION_PNG).write_bytes(b"someone else's chart")
    module.markdown_report(Canned(**results()))
    assert (workdir / RELATION_PNG).read_bytes() == b"someone else's chart"
    assert not (workdir / MD_PATH).exists()
    assert (workdir / "Reports" / ("Linear_regression_report" + STAMP + "_2.md")).is_file()


# -------------------------------------------------- a chart that cannot be drawn


def test_missing_prediction_writes_no_residual_chart(workdir):
    routine = regression_routine()
    routine.predicted = None
    with mock.patch("builtins.print") as printed:
        module.markdown_report(routine)
    lines = [c.args[0] for c in printed.call_args_list if c.args and isinstance(c.args[0], str)]
    assert [line for line in lines if "prediction" in line] == [
        "R square -> Parameter Missing : prediction - Predicted data series by the model",
        "R square adjusted -> Parameter Missing : prediction - Predicted data series by the "
        "model",
        "Mean squared error -> Parameter Missing : prediction - Predicted data series by the "
        "model",
        "Mean absolute error -> Parameter Missing : prediction - Predicted data series by the "
        "model",
        "Root mean squared error -> Parameter Missing : prediction - Predicted data series by "
        "the model",
        "Residual Plot -> Parameter Missing : prediction - Predicted data series by the model",
    ]
    text = (workdir / MD_PATH).read_text()
    residual = text[text.index("## Residual Plot :"):text.index("## Relational Plots :")]
    assert NOT_DRAWN in residual and "![" not in residual
    assert text.count(NOT_DRAWN) == 1
    assert re.findall(r"!\[(.*?)\]\((.*?)\)", text) == [("Relation Plot", RELATION_PNG)]
    assert not (workdir / RESIDUAL_PNG).exists()
    assert (workdir / RELATION_PNG).is_file()
    # the cell names what stopped the measure: the parameter it lacks
    assert ("|R square|Not computed: `` R square -> Parameter Missing : prediction - Predicted "
            "data series by the model ``|") in text
    assert plt.get_fignums() == []


@pytest.mark.parametrize("failing, saved", [
    (None, [RESIDUAL_PNG, RELATION_PNG]),
    ("get_residual_plot", [RELATION_PNG]),
])
def test_replaced_plt_and_os_see_only_the_report_calls(failing, saved, workdir, monkeypatch):
    fake = mock.Mock()
    fake_os = mock.Mock()
    fake_os.listdir.return_value = []
    monkeypatch.setattr(module, "plt", fake)
    monkeypatch.setattr(module, "os", fake_os)
    (workdir / "Reports").mkdir()  # the fake mkdir creates nothing
    canned = results()
    if failing:
        canned[failing] = None
    module.markdown_report(Canned(**canned))
    assert fake.mock_calls == [c for png in saved
                               for c in (mock.call.savefig(png, bbox_inches="tight"),
                                         mock.call.close())]
    assert fake_os.mock_calls == [mock.call.listdir(), mock.call.mkdir("./Reports"),
                                  mock.call.path.isfile(MD_PATH)]


def test_a_failed_chart_leaves_other_figures_open(workdir):
    def failing():
        plt.figure()  # the chart function opened a figure, then failed
        return None

    canned = results()
    canned["get_data_relation"] = failing
    earlier = plt.figure().number
    module.markdown_report(Canned(**canned))
    text = (workdir / MD_PATH).read_text()
    relation = text[text.index("## Relational Plots :"):]
    assert NOT_DRAWN in relation and "![" not in relation
    assert not (workdir / RELATION_PNG).exists()
    assert plt.get_fignums() == [earlier]
