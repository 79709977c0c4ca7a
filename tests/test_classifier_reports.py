"""The two classifier reports, logit_report and forest_report: console output,
the Markdown document with its charts, and the files they leave behind."""
import os
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import IPython.display
import matplotlib
import mdutils
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from tabulate import tabulate

from varquel.validations.routines import forest_report, logit_report
from varquel.validations.routines.validator_core import ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")

DT = "_05_03_2024__14-07-09"
SEP = "-" * 127
TITLES = [
    "\033[1mPhase 1 : Nature of Data: \n\033[0m",
    "\033[1mPhase 2 : Model Validation \n\033[0m",
    "\033[1mPhase 3 : Prediction Analysis \n\033[0m",
    "\033[1mPhase 4 : Visualizations\033[0m",
]
CHART_GETTERS = ("get_confusion_matrix", "get_ks_plot", "get_roc", "get_auc")
CHART_NAMES = ("confusion_matrix", "ks_chart", "roc_curve", "auc_curve")
MODULES = {"logit": logit_report, "forest": forest_report}
REPORT_MODULES = tuple(MODULES.values())  # see conftest's workdir
STEMS = {"logit": "Logistic_regression_report", "forest": "Tree_based_classification_report"}
DOC_TITLES = {"logit": "Logistic Regression Report", "forest": "Classification Report"}

# ------------------------------------------------------------------- texts

SPARSE_AB = ("The columns \033[1ma,b\033[0m has more than 40 percentage missing values. These "
             "columns are sparse and it is recommended to remove these columns")
PEARSON_X = ("1. The columns \033[1mx1,x2\033[0m has it's pearson correlation greater than 0.8 "
             "with other features .It is recommended to remove these columns")
VIF_NONE = "2. There are no columns in the given data that has VIF factor above "
SUMMARY = ("A summary of table is generated below that recommends some columns to be removed "
           "which performs different test based on the type of variables and relation between "
           "them")
CHI = ("4. The chi square scores between the categorical columns are listed below. If the score "
       "is below 0.05, the features are dependant on each other and can be removed")
INTRO = ("This phase provides a quantitative measure of agreement between the prediction and the "
         "real observation")
MI_TEXT = ("Mutual information is calculated between two variables and measures the reduction in "
           "uncertainty for one variable given a known value of the other variable. The known "
           "variable will be the features in the model and the other variable will be the actual "
           "target")
KS_TEXT = ("The K-S statistic plot, or the Kolmogorov Smirnov statistic plot, is a plot that tells "
           "you whether the model gets confused when it comes to predicting the different labels "
           "in your dataset.")
KS_ADVICE = ("When the K-S value drops below 0.1, it indicates that the model's fit is not "
             "significant in distinguishing classes. It is recommended to hypertune or try other "
             "modelling approaches.")
ROC_TEXT = ("The Receiver Operator Characteristic (ROC) curve is an evaluation metric for binary "
            "classification problems. It is a probability curve that plots the TPR against FPR at "
            "various threshold values and essentially separates the \u2018signal\u2019 from the "
            "\u2018noise\u2019.")
ROC_ADVICE = ("Recommendation : It is recommended that curves should not be closer to the baseline "
              "diagonal. If it's closer then the model will not be accurate")
AUC_TEXT = ("The Area Under the Curve (AUC) is the measure of the ability of a classifier to "
            "distinguish between classes and is used as a summary of the ROC curve.")
AUC_ADVICE = ("Recommendation : It is recommended to have the AUC in range of 0.5 to 1 and if so "
              "there is a high chance that the classifier will be able to distinguish the positive "
              "class values from the negative class values.")
AUC_TIPS = ("Tips : When AUC=0.5, the classifier is either predicting random class or constant "
            "class for all the data points.        ")
TREES = ("Decision trees are by nature immune to multi-collinearity. For example, if you have 2 "
         "features which are 99% correlated, when deciding upon a split the tree will choose only "
         "one of them.")
BOOSTED = ("Since boosted trees use individual decision trees, they also are unaffected by "
           "multi-collinearity. However, its a good practice to remove any redundant features "
           "from any dataset used for training, irrespective of the model's algorithm.")
MCFADDEN_MISSING = "R square mcfadden -> Parameter Missing : weight - weight of the trained model"
NOT_COMPUTED = (" could not be computed: its inputs are missing or unusable (see the messages "
                "printed by the report, if any).")

# ---------------------------------------------------------------- fixtures

TARGET = pd.DataFrame({
    "Method used": ["Pearson Correlation", "Chi square test"],
    "Linearity relation with target": ["Linear", "Either"],
    "Column Type": ["Numeric", "Categorical"],
    "Target Type": ["Categorical", "Categorical"],
    "Columns to Remove": ["x1", "c1,c2"],
})
CHI_TABLE = pd.DataFrame({
    "Categorical Column 1": ["c1", "c1", "c2"],
    "Categorical Column 2": ["c2", "c3", "c3"],
    "Chi square value": ["Independent :1.5", "Dependent :7.25", "Independent :0.5"],
})
MI = pd.DataFrame({"Features": ["x1", "c1"], "Mutual Information Score": [0.5, 0.25]},
                  index=[0, 2])
RESULTS = {
    "get_check_sparsity": ["a", "b"],
    "get_intra_correlation": {"Pearson": ["x1", "x2"], "VIF": "Empty_list",
                              "Target Correlation": ["c3"]},
    "get_target_correlation": TARGET,
    "get_chi_square": CHI_TABLE,
    "get_accuracy": 0.875,
    "get_precision": 0.75,
    "get_recall": 0.5,
    "get_f1_score": 0.6,
    "get_log_loss": 4.25,
    "get_r_square_cox_snell": 0.125,
    "get_r_square_mcfadden": -0.0625,
    "get_mutual_information_classification": MI,
}
THREE_CATEGORICAL = pd.DataFrame({"x1": [0.1, 0.2, 0.3, 0.4], "c1": [0, 1, 0, 1],
                                  "c2": [1, 1, 0, 0], "c3": ["u", "v", "u", "v"]})
TWO_CATEGORICAL = THREE_CATEGORICAL.drop(columns="c3")


class StandIn:
    """A routine whose getters give canned results and record their calls.

    A failing getter prints a missing-parameter line and returns None, as the
    routine's getters do; a failing chart getter first opens a figure, as a
    chart function that fails half-way may."""

    def __init__(self, events, data=THREE_CATEGORICAL, results=None,
                 failing=("get_r_square_mcfadden",), **fields):
        self._events = events
        self._results = dict(RESULTS if results is None else results)
        self._failing = set(failing)
        self.data = data
        self.detect_type = "auto-2"
        self.correlation_threshold = 0.8
        self.vif_factor = 5
        self.print_report = True
        self.markdown_report = True
        self.__dict__.update(fields)

    def __getattr__(self, name):
        if not name.startswith("get_"):
            raise AttributeError(name)

        def getter():
            self._events.append(("get", name))
            if name in self._failing:
                missing = {"get_r_square_mcfadden": MCFADDEN_MISSING}
                print(missing.get(name, name + " -> Parameter Missing"))
                if name in CHART_GETTERS:
                    plt.figure()
                return None
            if name in CHART_GETTERS:
                plt.figure()
                plt.plot([0, 1], [0, 1])
                plt.title(name)
                return plt
            return self._results[name]

        return getter


@pytest.fixture(autouse=True)
def default_settings():
    # a chart sets a theme for later charts: each test starts from the defaults
    matplotlib.rcdefaults()


@pytest.fixture
def events():
    return []


@pytest.fixture
def printed(events):
    def record(*args, **kwargs):
        assert not kwargs, "print takes no keyword arguments here"
        events.append(("print",) + args)

    with mock.patch("builtins.print", side_effect=record) as p:
        yield p


@pytest.fixture
def shown_plt(events, monkeypatch):
    """Console runs: plt.show() recorded in the event list."""
    fake = mock.Mock()
    fake.show.side_effect = lambda *a: events.append(("show",) + a)
    for module in MODULES.values():
        monkeypatch.setattr(module, "plt", fake)
    return fake


@pytest.fixture
def displayed(workdir, monkeypatch):
    """One display for both report modules, in place of the working folder's own."""
    shown = mock.Mock()
    for module in MODULES.values():
        monkeypatch.setattr(module, "display", shown)
    return shown


def said(events):
    """The print events whose arguments compare safely (no frames)."""
    return [e for e in events
            if e[0] == "print" and not any(isinstance(a, pd.DataFrame) for a in e[1:])]


def org(rows):
    return tabulate(rows, headers=["Method", "Result", "Generic Recommendation"], tablefmt="orgtbl")


# ------------------------------------------------------------ console output


def logit_console():
    rows = [["Accuracy", 0.875, ">0.7"], ["Precision", 0.75, ">0.8"], ["Recall", 0.5, ">0.8"],
            ["Log Loss", 4.25, "Close to 0"], ["R square cox snell", 0.125, "Close to 1"],
            ["R square mcfadden", "Not computed", "Close to 1"]]
    return [
        ("print", TITLES[0]),
        ("get", "get_check_sparsity"),
        ("print", ["a", "b"]),
        ("print", "Sparsity Check :"),
        ("print", SPARSE_AB),
        ("get", "get_intra_correlation"),
        ("print", "\nCorrelation Checks :"),
        ("print", PEARSON_X),
        ("print", VIF_NONE, 5),
        ("get", "get_target_correlation"),
        ("print", SUMMARY),
        ("print", TARGET),
        ("print", CHI),
        ("get", "get_chi_square"),
        ("print", CHI_TABLE),
        ("print", SEP),
        ("print", TITLES[1]),
        ("print", INTRO),
        ("get", "get_accuracy"), ("get", "get_precision"), ("get", "get_recall"),
        ("get", "get_log_loss"), ("get", "get_r_square_cox_snell"),
        ("get", "get_r_square_mcfadden"), ("print", MCFADDEN_MISSING),
        ("print", org(rows)),
        ("print", SEP),
        ("print", TITLES[2]),
        ("print", "Mutual Information Test :"),
        ("print", MI_TEXT),
        ("get", "get_mutual_information_classification"),
        ("print", MI),
        ("print", SEP),
        ("print", TITLES[3]),
        ("print", KS_TEXT),
        ("print", KS_ADVICE),
        ("get", "get_ks_plot"), ("show",),
        ("print", ROC_TEXT),
        ("print", "\t" + ROC_ADVICE),
        ("get", "get_roc"), ("show",),
        ("print", AUC_TEXT),
        ("print", "\t" + AUC_ADVICE),
        ("print", "\t" + AUC_TIPS),
        ("get", "get_auc"), ("show",),
    ]


def forest_console():
    rows = [["Accuracy", 0.875, ">0.7"], ["Precision", 0.75, ">0.8"], ["Recall", 0.5, ">0.8"],
            ["Log Loss", 4.25, "Close to 0"]]
    return [
        ("print", TITLES[0]),
        ("get", "get_check_sparsity"),
        ("print", "Sparsity Check :"),
        ("print", SPARSE_AB),
        ("print", "Correlation Checks :"),
        ("get", "get_intra_correlation"),
        ("print", TREES),
        ("print", BOOSTED),
        ("print", PEARSON_X),
        ("print", VIF_NONE, 5),
        ("get", "get_target_correlation"),
        ("print", SUMMARY),
        ("print", TARGET),
        ("print", CHI),
        ("get", "get_chi_square"),
        ("print", CHI_TABLE),
        ("print", SEP),
        ("print", TITLES[1]),
        ("print", INTRO),
        ("get", "get_accuracy"), ("get", "get_precision"), ("get", "get_recall"),
        ("get", "get_log_loss"),
        ("print", org(rows)),
        ("print", TITLES[2]),
        ("print", "Mutual Information Test :"),
        ("print", MI_TEXT),
        ("get", "get_mutual_information_classification"),
        ("print", MI),
        ("print", SEP),
        ("print", SEP),
        ("print", TITLES[3]),
        ("print", "1. " + KS_TEXT),
        ("print", KS_ADVICE),
        ("get", "get_ks_plot"), ("show",),
        ("print", "2. " + ROC_TEXT),
        ("print", ROC_ADVICE),
        ("get", "get_roc"), ("show",),
        ("print", "3. " + AUC_TEXT),
        ("print", AUC_ADVICE),
        ("print", AUC_TIPS),
        ("get", "get_auc"), ("show",),
    ]


@pytest.mark.parametrize("family, expected, target_type", [
    ("logit", logit_console, "categorical"),
    ("forest", forest_console, "categorical"),
])
def test_console_report_exact_output(family, expected, target_type, events, printed, shown_plt):
    r = StandIn(events, target_type="unset")
    assert MODULES[family].print_report(r) is None
    assert events == expected()
    assert r.target_type == target_type
    assert r.cat_columns == ["c1", "c2", "c3"]
    shown_plt.savefig.assert_not_called()
    shown_plt.close.assert_not_called()


def test_console_texts_keep_their_odd_details():
    # typographic quotes only around signal and noise, eight blanks after the tip
    assert ROC_TEXT.count("\u2018") == 2 and "'signal'" not in ROC_TEXT
    assert AUC_TIPS.endswith(".        ") and not AUC_TIPS.endswith(".         ")
    assert len(SEP) == 127


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_console_no_column_sentences(family, events, printed, shown_plt):
    results = dict(RESULTS, get_check_sparsity="Empty_list",
                   get_intra_correlation={"Pearson": "Empty_list", "VIF": ["v1", "v2"]},
                   get_target_correlation=TARGET.iloc[0:0])
    r = StandIn(events, results=results, data=TWO_CATEGORICAL, correlation_threshold=0.65,
                vif_factor=7.5)
    MODULES[family].print_report(r)
    lines = [e[1:] for e in said(events)]
    assert ("There are no sparse columns in the given data.",) in lines
    assert ("1. There are no columns in the given data that has pearson correlation greater than "
            "0.65 between themselves",) in lines
    assert ("2. The columns \033[1mv1,v2\033[0m has it's vif factor greater than 7.5 with other "
            "features .It is recommended to remove these columns as there is "
            "multicollinearity.",) in lines
    assert ("3. There are no columns in the given data that has correlation with the target in "
            "the range of -0.1 to 0.1.",) in lines
    assert (SUMMARY,) not in lines
    # two categorical columns: no chi-square section, the separator still follows
    assert (CHI,) not in lines and ("get", "get_chi_square") not in events
    target_line = lines.index(("3. There are no columns in the given data that has correlation "
                               "with the target in the range of -0.1 to 0.1.",))
    assert lines[target_line + 1] == (SEP,)


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("failing, written", [
    ("get_check_sparsity", ["The sparsity check" + NOT_COMPUTED]),
    ("get_intra_correlation", ["1. The Pearson check" + NOT_COMPUTED,
                               "2. The VIF check" + NOT_COMPUTED]),
    ("get_target_correlation", ["3. The correlation with the target" + NOT_COMPUTED]),
    ("get_chi_square", ["The chi square table" + NOT_COMPUTED]),
    ("get_mutual_information_classification", ["The mutual information table" + NOT_COMPUTED]),
])
def test_console_writes_a_failed_result_as_not_computed_and_goes_on(family, failing, written,
                                                                     events, printed, shown_plt):
    r = StandIn(events, failing=("get_r_square_mcfadden", failing))
    assert MODULES[family].print_report(r) is None
    lines = [e[1] for e in said(events)]
    # the sentences stand together, after the getter's own line
    at = lines.index(written[0])
    assert lines[at:at + len(written)] == written
    assert lines.index(failing + " -> Parameter Missing") < at
    assert None not in lines
    # every later step ran: all four charts asked for, the last one shown
    assert events[-2:] == [("get", "get_auc"), ("show",)]
    assert [e for e in events if e[0] == "show"] == [("show",)] * 3


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_console_goes_on_past_none_results(family, events, printed, shown_plt):
    r = StandIn(events, failing=("get_chi_square", "get_accuracy",
                                 "get_mutual_information_classification", "get_roc"))
    MODULES[family].print_report(r)
    prints = said(events)
    assert prints[prints.index(("print", CHI)) + 2] == ("print", "The chi square table" + NOT_COMPUTED)
    assert prints[prints.index(("print", MI_TEXT)) + 2] == (
        "print", "The mutual information table" + NOT_COMPUTED)
    table = next(e[1] for e in prints if isinstance(e[1], str) and e[1].startswith("| Method"))
    assert table.splitlines()[2].replace(" ", "") == "|Accuracy|Notcomputed|>0.7|"
    # the ROC chart was not drawn: said so, nothing shown for it
    roc = events.index(("get", "get_roc"))
    assert events[roc + 2] == ("print", NOT_DRAWN)
    assert events.count(("show",)) == 2


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("failing", [(), ("get_precision",)], ids=["all numbers", "one text"])
def test_console_measures_keep_their_figures_form_beside_a_text_cell(family, failing, events,
                                                                     printed, shown_plt):
    """Long figures print to six significant digits whether or not another
    cell of the column says it was not computed."""
    results = dict(RESULTS, get_accuracy=1 / 3, get_recall=np.float64(2 / 3),
                   get_log_loss=3768.0201543253293,
                   get_r_square_cox_snell=np.float32(0.07832706633531072))
    r = StandIn(events, results=results, failing=failing)
    MODULES[family].print_report(r)
    table = next(e[1] for e in said(events) if isinstance(e[1], str) and e[1].startswith("| Method"))
    cells = {row.split("|")[1].strip(): row.split("|")[2].strip()
             for row in table.splitlines()[2:]}
    assert cells["Accuracy"] == "0.333333"
    assert cells["Recall"] == "0.666667"
    assert cells["Log Loss"] == "3768.02"
    if family == "logit":
        assert cells["R square cox snell"] == "0.0783271"
        assert cells["R square mcfadden"] == "-0.0625"
    assert cells["Precision"] == ("Not computed" if failing else "0.75")


# ------------------------------------------------------------ markdown document


def h(level, title):
    return "\n" + "#" * level + " " + title + "\n"


def p(text):
    return "\n\n" + text


def ln(text=""):
    return "  \n" + text


def tbl(columns, cells):
    rows = [cells[i:i + columns] for i in range(0, len(cells), columns)]
    out = "\n|" + "|".join(str(c) for c in rows[0]) + "|\n"
    out += "|" + "|".join([" :---: "] * columns) + "|\n"
    for row in rows[1:]:
        out += "|" + "|".join("" if c is None else str(c) for c in row) + "|\n"
    return out


def pair(png, address):
    return (f'<img align="left" src="{png}" title="Actual"/>'
            f'<img align="left" src="{address}" title="Actual" width = "400" height = "400"/>'
            '<br clear="all" />')


LEGEND_TRUE = ("``True Positive``  : You predicted positive and it's true." + " " * 18
               + "``True Negative``  : You predicted negative and it's true.")
LEGEND_FALSE = ("``False Positive`` : You predicted positive and it's false." + " " * 17
                + "``False Negative`` : You predicted negative and it's false.")
CHART_TEXTS = {
    "ks_chart": ("K-S Plot :", KS_TEXT, ["``Recommendation`` : " + KS_ADVICE]),
    "roc_curve": ("ROC Curve :",
                  ROC_TEXT.replace("\u2018", "").replace("\u2019", ""),
                  ["``Recommendation`` : " + ROC_ADVICE.split(" : ", 1)[1]]),
    "auc_curve": ("AUC Curve :", AUC_TEXT,
                  ["``Recommendation`` : " + AUC_ADVICE.split(" : ", 1)[1],
                   "``Tips`` : " + AUC_TIPS.split(" : ", 1)[1].rstrip(" ")]),
}


def illustrations():
    from varquel import _report_probe
    return dict(zip(("ks_chart", "roc_curve", "auc_curve"), _report_probe.illustrations()))


def expected_document(family, dt=DT, not_drawn=()):
    title = DOC_TITLES[family]
    doc = "\n" + title + "\n" + "=" * len(title) + "\n"
    doc += h(1, "Phase 1 - Nature of Data :")
    doc += h(2, "Sparsity Check :")
    doc += p("The columns ``a,b`` has more than 40 percentage missing values. These columns are "
             "sparse and it is recommended to remove these columns")
    doc += h(2, "Correlation Checks :")
    if family == "forest":
        doc += p("``Decision trees are by nature immune to multi-collinearity.`` For example, if "
                 "you have 2 features which are 99% correlated, when deciding upon a split the "
                 "tree will choose only one of them.")
        doc += p(" ``Also since boosted trees use individual decision trees, they also are "
                 "unaffected by multi-collinearity.`` However, its a good practice to remove any "
                 "redundant features from any dataset used for training, irrespective of the "
                 "model's algorithm.")
    doc += h(3, "Pearson :")
    doc += p("The columns ``x1,x2`` has it's pearson correlation greater than 0.8 with other "
             "features .It is recommended to remove these columns")
    doc += h(3, "VIF :")
    doc += p("There are no columns in the given data that has VIF factor above 5")
    doc += h(3, "Correlation with Target :")
    doc += ln(SUMMARY) + ln()
    doc += tbl(5, list(TARGET.columns) + [c for row in TARGET.values.tolist() for c in row])
    doc += h(3, "Chi square")
    doc += p("The chi square scores between the categorical columns are listed below. If the "
             "score is below 0.05, the features are dependant on each other and can be removed.")
    doc += ln()
    doc += tbl(3, list(CHI_TABLE.columns) + [c for row in CHI_TABLE.values.tolist() for c in row])
    doc += h(1, "Phase 2 - Model Validation :")
    doc += p(INTRO + ".") + ln()
    measures = [["Accuracy", 0.875, ">0.7"], ["Precision", 0.75, ">0.8"], ["Recall", 0.5, ">0.8"]]
    if family == "forest":
        measures += [["F1 Score", 0.6, ">0.8"], ["Log Loss", 4.25, "Close to 0"]]
    else:
        measures += [["Log Loss", 4.25, "Close to 0"], ["R square cox snell", 0.125, "Close to 1"],
                     ["R square mcfadden", "Not computed", "Close to 1"]]
    doc += tbl(3, ["Method", "Result", "Generic Recommendation"] + sum(measures, []))
    doc += h(1, "Phase 3 - Prediction Analysis :")
    doc += h(2, "Mutual Information Test :")
    doc += p(MI_TEXT) + ln()
    doc += tbl(2, ["Features", "Mutual Information Score", "x1", 0.5, "c1", 0.25])
    doc += h(1, "Phase 4 - Visualizations :")
    doc += h(2, "Confusion Matrix :")
    doc += p("A confusion matrix is a summary of prediction results on a classification problem. "
             "The number of correct and incorrect predictions are summarized with count values and "
             "broken down by each class. It provides accurate insight into how correctly the "
             "model has classified the classes depending upon the data fed or how the classes are "
             "misclassified.")
    doc += ln("``Recommendation`` : True positive and True Negative should be always higher, the "
              "diagonal sum should be above 85%")
    if "confusion_matrix" in not_drawn:
        doc += ln(NOT_DRAWN)
    else:
        doc += ln(f"![Confusion Matrix](./Reports/confusion_matrix{dt}.png)")
        doc += ln(LEGEND_TRUE) + ln(LEGEND_FALSE)
    addresses = illustrations()
    for name, (header, text, advice) in CHART_TEXTS.items():
        doc += h(2, header) + p(text) + ln()
        for a in advice:
            doc += ln(a)
        if name in not_drawn:
            doc += ln(NOT_DRAWN)
        else:
            doc += ln(pair(f"./Reports/{name}{dt}.png", addresses[name]))
    doc += ln()
    if family == "logit":
        doc += ln()
    return doc


NOT_DRAWN = ("This chart could not be drawn: its inputs are missing or unusable (see the "
             "messages printed by the report, if any).")


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_markdown_report_document_and_files(family, workdir, events, printed, displayed):
    r = StandIn(events, target_type="numeric")
    assert MODULES[family].markdown_report(r) is None
    assert r.target_type == "categorical"
    assert r.cat_columns == ["c1", "c2", "c3"]
    md = workdir / "Reports" / (STEMS[family] + DT + ".md")
    assert md.read_text() == expected_document(family)
    assert sorted(os.listdir(workdir / "Reports")) == sorted(
        [md.name] + [name + DT + ".png" for name in CHART_NAMES])
    for name in CHART_NAMES:
        assert (workdir / "Reports" / (name + DT + ".png")).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    (shown,), _ = displayed.call_args
    assert isinstance(shown, IPython.display.Markdown)
    assert shown.filename == f"./Reports/{STEMS[family]}{DT}.md"
    assert plt.get_fignums() == []  # every chart figure closed
    getters = [e[1] for e in events if e[0] == "get"]
    measures = (["get_accuracy", "get_precision", "get_recall", "get_f1_score", "get_log_loss"]
                if family == "forest" else
                ["get_accuracy", "get_precision", "get_recall", "get_log_loss",
                 "get_r_square_cox_snell", "get_r_square_mcfadden"])
    assert getters == (["get_check_sparsity", "get_intra_correlation", "get_target_correlation",
                        "get_chi_square"] + measures
                       + ["get_mutual_information_classification"] + list(CHART_GETTERS))


def test_legend_lines_line_up():
    assert (len(LEGEND_TRUE), len(LEGEND_FALSE)) == (134, 135)
    assert LEGEND_TRUE.index("``True Negative``") == LEGEND_FALSE.index("``False Negative``") == 76


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_markdown_chart_calls_in_order(family, workdir, events, printed, displayed, monkeypatch):
    """getter, save, image lines, close: the figure stays open while the lines are written."""
    order = []
    real = plt
    fake = mock.Mock(wraps=real)
    fake.savefig.side_effect = lambda path, **kw: order.append(("savefig", path))
    fake.close.side_effect = lambda *a: (order.append(("close",) + a), real.close(*a))
    monkeypatch.setattr(MODULES[family], "plt", fake)
    class Recording:
        def __init__(self, **kw):
            self._md = mdutils.MdUtils(**kw)

        def __getattr__(self, name):
            method = getattr(self._md, name)

            def call(*a, **k):
                order.append(("md", name))
                return method(*a, **k)
            return call

    monkeypatch.setattr(MODULES[family], "MdUtils", Recording)
    r = StandIn(events)
    MODULES[family].markdown_report(r)
    tail = order[order.index(("savefig", f"./Reports/confusion_matrix{DT}.png")):]
    expected = [
        ("savefig", f"./Reports/confusion_matrix{DT}.png"),
        ("md", "new_inline_image"), ("md", "new_line"), ("md", "new_line"), ("md", "new_line"),
        ("close",),
        ("md", "new_header"), ("md", "new_paragraph"), ("md", "new_line"), ("md", "new_line"),
        ("savefig", f"./Reports/ks_chart{DT}.png"), ("md", "new_line"), ("close",),
        ("md", "new_header"), ("md", "new_paragraph"), ("md", "new_line"), ("md", "new_line"),
        ("savefig", f"./Reports/roc_curve{DT}.png"), ("md", "new_line"), ("close",),
        ("md", "new_header"), ("md", "new_paragraph"), ("md", "new_line"), ("md", "new_line"),
        ("md", "new_line"),
        ("savefig", f"./Reports/auc_curve{DT}.png"), ("md", "new_line"), ("md", "new_line"),
        ("close",),
    ] + ([("md", "new_line")] if family == "logit" else []) + [("md", "create_md_file")]
    assert tail == expected


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("failing", [(), ("get_ks_plot",)], ids=["all drawn", "ks not drawn"])
def test_replaced_plt_and_os_see_only_the_report_calls(family, failing, workdir, events, printed,
                                                       displayed, monkeypatch):
    """The module's plt and os may be any stand-ins: the report asks plt for
    nothing but savefig(path) and close(), and os for listdir() and isfile."""
    fake = mock.Mock()
    fake_os = mock.Mock()
    fake_os.listdir.return_value = ["Reports"]
    (workdir / "Reports").mkdir()
    monkeypatch.setattr(MODULES[family], "plt", fake)
    monkeypatch.setattr(MODULES[family], "os", fake_os)
    MODULES[family].markdown_report(StandIn(events, failing=failing))
    drawn = [n for n, g in zip(CHART_NAMES, CHART_GETTERS) if g not in failing]
    assert fake.mock_calls == [c for n in drawn
                               for c in (mock.call.savefig(f"./Reports/{n}{DT}.png",
                                                           bbox_inches="tight"),
                                         mock.call.close())]
    assert fake_os.mock_calls == [mock.call.listdir(),
                                  mock.call.path.isfile(f"./Reports/{STEMS[family]}{DT}.md")]


# ------------------------------------------------------------- chi-square gate


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("data, opens", [(TWO_CATEGORICAL, False), (THREE_CATEGORICAL, True)],
                         ids=["two", "three"])
def test_chi_square_gate(family, data, opens, workdir, events, printed, displayed):
    r = StandIn(events, data=data)
    MODULES[family].print_report(r)
    assert (("print", CHI) in said(events)) is opens
    assert (("get", "get_chi_square") in events) is opens
    events.clear()
    MODULES[family].markdown_report(r)
    text = (workdir / "Reports" / (STEMS[family] + DT + ".md")).read_text()
    assert ("\n### Chi square\n" in text) is opens
    assert ("|Categorical Column 1|" in text) is opens
    assert (("get", "get_chi_square") in events) is opens


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_chi_square_table_without_rows_is_written_with_its_header(family, workdir, events, printed,
                                                                  displayed):
    results = dict(RESULTS, get_chi_square=CHI_TABLE.iloc[0:0],
                   get_mutual_information_classification=MI.iloc[0:0])
    MODULES[family].markdown_report(StandIn(events, results=results))
    text = (workdir / "Reports" / (STEMS[family] + DT + ".md")).read_text()
    assert ("\n|Categorical Column 1|Categorical Column 2|Chi square value|\n"
            "| :---: | :---: | :---: |\n\n# Phase 2") in text
    assert "\n|Features|Mutual Information Score|\n| :---: | :---: |\n\n# Phase 4" in text


# ------------------------------------------------------------------ switches


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("console, markdown", [(True, True), (1, False), (False, 1.0),
                                               (False, False), ("True", "yes")])
def test_switches(family, console, markdown, workdir, events, printed, displayed):
    r = StandIn(events, print_report=console, markdown_report=markdown)
    entry = getattr(MODULES[family], MODULES[family].__name__.rsplit(".", 1)[1])
    assert entry(r) is None
    console_ran = ("print", TITLES[0]) in said(events)
    assert console_ran is (console == True)  # noqa: E712
    wrote = (workdir / "Reports").exists()
    assert wrote is (markdown == True)  # noqa: E712
    if console_ran and wrote:
        # the console report ends before the Markdown report starts
        getters = [e[1] for e in events if e[0] == "get"]
        assert getters.index("get_auc") < getters.index("get_confusion_matrix")
    if console_ran or wrote:
        assert r.target_type == "categorical"


# ------------------------------------------------------------ the two mends


def test_reports_of_the_same_second_keep_their_files_apart(workdir, events, printed, displayed):
    """A logistic and a tree-based report share the chart names; two reports of one
    kind share every name. None of them may replace another's files."""
    logit_report.markdown_report(StandIn(events))
    first = (workdir / "Reports" / f"Logistic_regression_report{DT}.md").read_text()
    first_charts = {n: (workdir / "Reports" / f"{n}{DT}.png").read_bytes() for n in CHART_NAMES}

    forest_report.markdown_report(StandIn(events))
    logit_report.markdown_report(StandIn(events))

    reports = workdir / "Reports"
    names = set(os.listdir(reports))
    assert names == {f"{STEMS[f]}{s}.md" for f, s in [("logit", DT), ("forest", DT + "_2"),
                                                      ("logit", DT + "_3")]} | {
        f"{n}{s}.png" for n in CHART_NAMES for s in (DT, DT + "_2", DT + "_3")}
    assert (reports / f"Logistic_regression_report{DT}.md").read_text() == first
    for n in CHART_NAMES:
        assert (reports / f"{n}{DT}.png").read_bytes() == first_charts[n]
    # each document links its own charts
    assert (reports / f"Tree_based_classification_report{DT}_2.md").read_text() == \
        expected_document("forest", dt=DT + "_2")
    assert (reports / f"Logistic_regression_report{DT}_3.md").read_text() == \
        expected_document("logit", dt=DT + "_3")


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("failing", [("get_confusion_matrix",), ("get_ks_plot", "get_roc"),
                                     ("get_auc",), CHART_GETTERS])
def test_a_chart_that_was_not_drawn_is_not_linked(family, failing, workdir, events, printed,
                                                  displayed):
    earlier = plt.figure().number  # a figure of somebody else, open before the report
    r = StandIn(events, failing=("get_r_square_mcfadden",) + failing)
    MODULES[family].markdown_report(r)
    not_drawn = {CHART_NAMES[CHART_GETTERS.index(g)] for g in failing}
    text = (workdir / "Reports" / (STEMS[family] + DT + ".md")).read_text()
    assert text == expected_document(family, not_drawn=not_drawn)
    for name in CHART_NAMES:
        assert (workdir / "Reports" / f"{name}{DT}.png").exists() is (name not in not_drawn)
    # the figures the failed charts opened are closed, the earlier one is not
    assert plt.get_fignums() == [earlier]
    for getter in failing:
        assert ("print", getter + " -> Parameter Missing") in said(events)


# ------------------------------------------------------------ markdown failures


def markdown_with(failing, family):
    """The expected document when the given getters gave None."""
    doc = expected_document(family)
    sparse = p("The columns ``a,b`` has more than 40 percentage missing values. These columns "
               "are sparse and it is recommended to remove these columns")
    pearson = p("The columns ``x1,x2`` has it's pearson correlation greater than 0.8 with other "
                "features .It is recommended to remove these columns")
    vif = p("There are no columns in the given data that has VIF factor above 5")
    target = ln(SUMMARY) + ln() + tbl(5, list(TARGET.columns)
                                      + [c for row in TARGET.values.tolist() for c in row])
    chi = tbl(3, list(CHI_TABLE.columns) + [c for row in CHI_TABLE.values.tolist() for c in row])
    mi = tbl(2, ["Features", "Mutual Information Score", "x1", 0.5, "c1", 0.25])
    swaps = {
        "get_check_sparsity": [(sparse, p("The sparsity check" + NOT_COMPUTED))],
        "get_intra_correlation": [(pearson, p("The Pearson check" + NOT_COMPUTED)),
                                  (vif, p("The VIF check" + NOT_COMPUTED))],
        "get_target_correlation": [(target, p("The correlation with the target" + NOT_COMPUTED))],
        "get_chi_square": [(chi, ln("The chi square table" + NOT_COMPUTED))],
        "get_mutual_information_classification": [
            (mi, ln("The mutual information table" + NOT_COMPUTED))],
    }
    for old, new in swaps[failing]:
        assert doc.count(old) == 1
        doc = doc.replace(old, new)
    return doc


@pytest.mark.parametrize("family", ["logit", "forest"])
@pytest.mark.parametrize("failing", ["get_check_sparsity", "get_intra_correlation",
                                     "get_target_correlation", "get_chi_square",
                                     "get_mutual_information_classification"])
def test_markdown_report_writes_a_failed_result_as_not_computed(family, failing, workdir, events,
                                                                printed, displayed):
    r = StandIn(events, failing=("get_r_square_mcfadden", failing))
    assert MODULES[family].markdown_report(r) is None
    text = (workdir / "Reports" / (STEMS[family] + DT + ".md")).read_text()
    assert text == markdown_with(failing, family)
    for name in CHART_NAMES:  # every later step ran
        assert (workdir / "Reports" / f"{name}{DT}.png").exists()
    displayed.assert_called_once()


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_markdown_no_column_paragraphs(family, workdir, events, printed, displayed):
    results = dict(RESULTS, get_check_sparsity="Empty_list",
                   get_intra_correlation={"Pearson": "Empty_list", "VIF": ["v"]},
                   get_target_correlation=TARGET.iloc[0:0])
    MODULES[family].markdown_report(StandIn(events, results=results, correlation_threshold=0.8,
                                            vif_factor=5))
    text = (workdir / "Reports" / (STEMS[family] + DT + ".md")).read_text()
    assert p("There are no sparse columns in the given data.") + h(2, "Correlation Checks :") in text
    assert (h(3, "Pearson :") + p("There are no columns in the given features data that has "
                                  "pearson correlation greater than 0.8 between themselves")) in text
    assert (h(3, "VIF :") + p("The columns ``v`` has it's vif factor greater than 5 with other "
                              "features .It is recommended to remove these columns as there is "
                              "multicollinearity.")) in text
    assert (h(3, "Correlation with Target :") + p("There are no columns in the given data that has "
                                                  "correlation with the target in the specified "
                                                  "range.") + h(3, "Chi square")) in text


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_non_text_column_names_raise(family, workdir, events, printed, displayed, shown_plt):
    results = dict(RESULTS, get_check_sparsity=["a", 1])
    with pytest.raises(TypeError):
        MODULES[family].print_report(StandIn(events, results=results))
    with pytest.raises(TypeError):
        MODULES[family].markdown_report(StandIn(events, results=results))


# ------------------------------------------------------------------ full stack


def fitted_routine(**fields):
    from sklearn.linear_model import LogisticRegression

    rng = np.random.RandomState(3)
    n = 80
    X = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n),
                      "c1": rng.randint(0, 2, n), "c2": rng.randint(0, 2, n),
                      "c3": rng.randint(0, 2, n)})
    y = pd.Series((X.x1 + 0.5 * X.c1 + rng.normal(scale=0.5, size=n) > 0.3).astype(int))
    model = LogisticRegression().fit(X, y)
    proba = model.predict_proba(X)
    args = dict(predicted=model.predict(X), actual=y, weight=model.coef_[0], data=X,
                predicted_probability=proba[:, 1], two_class_probability=proba)
    args.update(fields)
    return ValidationRoutine(**args)


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_full_stack_both_reports(family, workdir, displayed):
    r = fitted_routine(print_report=True)
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        getattr(r, MODULES[family].__name__.rsplit(".", 1)[1])()
    lines = [c.args[0] for c in printed.call_args_list if isinstance(c.args[0], str)]
    assert lines[0] == TITLES[0]
    assert lines[-1].endswith("for all the data points.        ")
    assert CHI in lines
    assert r.target_type == "categorical"
    assert r.cat_columns == ["c1", "c2", "c3"]
    text = (workdir / "Reports" / (STEMS[family] + DT + ".md")).read_text()
    headers = [line for line in text.splitlines() if line.startswith("#")]
    assert headers == [
        "# Phase 1 - Nature of Data :", "## Sparsity Check :", "## Correlation Checks :",
        "### Pearson :", "### VIF :", "### Correlation with Target :", "### Chi square",
        "# Phase 2 - Model Validation :", "# Phase 3 - Prediction Analysis :",
        "## Mutual Information Test :", "# Phase 4 - Visualizations :", "## Confusion Matrix :",
        "## K-S Plot :", "## ROC Curve :", "## AUC Curve :"]
    for name in CHART_NAMES:
        assert f"./Reports/{name}{DT}.png" in text
        assert (workdir / "Reports" / f"{name}{DT}.png").stat().st_size > 1000
    assert NOT_DRAWN not in text
    # the console's three charts are shown, not closed; the Markdown report closes its own
    assert len(plt.get_fignums()) == 3
    displayed.assert_called_once()


def test_full_stack_missing_two_class_probability(workdir, displayed):
    r = fitted_routine(two_class_probability=None)
    with mock.patch("builtins.print") as printed:
        r.forest_report()
    said = [c.args for c in printed.call_args_list]
    assert ("KS plot -> Parameter Missing : two_class_probability - Data frame that is the "
            "probability of two class",) in said
    assert ("ROC -> Parameter Missing : two_class_probability - Data frame that is the "
            "probability of two class",) in said
    text = (workdir / "Reports" / f"Tree_based_classification_report{DT}.md").read_text()
    assert text.count(NOT_DRAWN) == 2
    assert f"ks_chart{DT}.png" not in text and f"roc_curve{DT}.png" not in text
    assert f"./Reports/auc_curve{DT}.png" in text
    assert sorted(os.listdir(workdir / "Reports")) == sorted(
        [f"Tree_based_classification_report{DT}.md", f"confusion_matrix{DT}.png",
         f"auc_curve{DT}.png"])


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_full_stack_a_chart_not_drawn_names_its_missing_parameter(family, workdir, displayed):
    """Without the probabilities, each chart that needs them says which
    parameter to pass, as the missing-parameter lines do, and not what a
    library made of the None in its place."""
    r = fitted_routine(predicted_probability=None, two_class_probability=None, print_report=True)
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        getattr(r, MODULES[family].__name__.rsplit(".", 1)[1])()
    said = [c.args[0] for c in printed.call_args_list if c.args and isinstance(c.args[0], str)]
    text = (workdir / "Reports" / (STEMS[family] + DT + ".md")).read_text()
    two_class = "two_class_probability - Data frame that is the probability of two class"
    missing = ["KS plot -> Parameter Missing : " + two_class,
               "ROC -> Parameter Missing : " + two_class,
               "AUC -> Parameter Missing : predicted_probability - Data series that is the "
               "probability of class"]
    for line in missing:
        assert line in said  # the guidance, printed by the getter
        assert said.count(NOT_DRAWN + " Cause: " + line) == 1
        assert text.count(NOT_DRAWN + " Cause: `` " + line + " ``") == 1
    assert text.count(NOT_DRAWN) == 3
    assert "Singleton array" not in text and "too many indices" not in text
    assert f"./Reports/confusion_matrix{DT}.png" in text


def test_full_stack_logit_console_and_markdown_test_the_same_class_target(workdir, displayed):
    """One call gives one list of columns to remove: both reports test the 0/1
    target as categorical."""
    r = fitted_routine(print_report=True)
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        r.logit_report()
    assert r.target_type == "categorical"
    frames = [c.args[0] for c in printed.call_args_list
              if c.args and isinstance(c.args[0], pd.DataFrame)]
    console_table = frames[0]  # the correlation-with-target table comes first
    pd.testing.assert_frame_equal(console_table, r.get_target_correlation())
    text = (workdir / "Reports" / f"Logistic_regression_report{DT}.md").read_text()
    for row in console_table.itertuples(index=False):
        assert "|" + "|".join(str(c) for c in row) + "|" in text
    # the fixture tells the two target types apart
    r.target_type = "numeric"
    assert not r.get_target_correlation().equals(console_table)


@pytest.mark.parametrize("family", ["logit", "forest"])
def test_full_stack_unusable_detect_type(family, workdir, displayed):
    # the target-correlation getter fails on it and is written as not computed;
    # the column typing then fails on the number conversion
    r = fitted_routine(detect_type="auto", print_report=True)
    with mock.patch("builtins.print") as printed, pytest.raises(ValueError):
        getattr(r, MODULES[family].__name__.rsplit(".", 1)[1])()
    assert ("3. The correlation with the target" + NOT_COMPUTED + " Cause: ValueError: invalid "
            "literal for int() with base 10: 'auto'",) in [c.args for c in printed.call_args_list]


def test_pseudo_r_square_advice_is_read_from_the_module(workdir, events, printed, displayed,
                                                        monkeypatch):
    monkeypatch.setattr(logit_report, "const_close_to_one", "Near one")
    fake_tabulate = mock.Mock(return_value="table")
    monkeypatch.setattr(logit_report, "tabulate", fake_tabulate)
    logit_report.print_report(StandIn(events))
    (rows,), kwargs = fake_tabulate.call_args
    assert kwargs == {"headers": ["Method", "Result", "Generic Recommendation"],
                      "tablefmt": "orgtbl"}
    assert [row[2] for row in rows[4:]] == ["Near one", "Near one"]
    logit_report.markdown_report(StandIn(events))
    text = (workdir / "Reports" / f"Logistic_regression_report{DT}.md").read_text()
    assert "|R square cox snell|0.125|Near one|\n|R square mcfadden|Not computed|Near one|\n" in text
