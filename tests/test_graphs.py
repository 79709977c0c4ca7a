"""Validation charts: what each chart draws, on which figure, and its errors."""
import math
import os
import re
import types
import warnings
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib.axes import Axes
from sklearn import metrics
from sklearn.calibration import calibration_curve

import varquel.validations.graphs as package
from varquel.validations.graphs import graphs

CHARTS = [
    "calibration_curve_plot",
    "roc",
    "auc",
    "ks_chart",
    "elbow",
    "residual_plot",
    "categories",
    "data_relation",
    "confusion_matrix",
]


@pytest.fixture(autouse=True)
def default_settings():
    # a chart sets a theme for later charts: each test starts from the defaults
    matplotlib.rcdefaults()


def fignum():
    return plt.gcf().number


# ------------------------------------------------------------------ data


@pytest.fixture
def scores():
    rng = np.random.RandomState(3)
    actual = rng.randint(0, 2, 80)
    prob = np.clip(0.3 * actual + rng.uniform(0, 0.7, 80), 0, 1)
    two = np.column_stack([1 - prob, prob])
    return actual, prob, two


class Recorder:
    """Stands in for a plotting module: records every call, draws nothing."""

    def __init__(self, events=None):
        self.calls = []
        self.events = events if events is not None else []

    def __getattr__(self, name):
        def call(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            self.events.append(name)
        return call


def panel_texts(ax):
    return [t.get_text() for t in ax.texts]


# ---------------------------------------------------------------- module


def test_module_binds_libraries_then_charts_in_order():
    names = [n for n in vars(graphs) if not n.startswith("__")]
    assert names == [
        "plt", "np", "pd", "skplt", "sns", "cdist", "metrics", "calibration_curve", "KMeans",
    ] + CHARTS
    assert graphs.plt is plt
    assert graphs.metrics is metrics
    assert graphs.calibration_curve is calibration_curve
    assert graphs.__doc__ is None


def test_package_offers_the_nine_functions():
    for name in CHARTS:
        assert getattr(package, name) is getattr(graphs, name)


@pytest.mark.parametrize("name", CHARTS)
def test_docstrings_document_every_parameter(name):
    params = {
        "calibration_curve_plot": ["actual", "predicted_probability", "x_label", "y_label",
                                   "fig_width", "fig_height", "n_bins"],
        "roc": ["two_class_probability", "actual"],
        "auc": ["predicted_probability", "actual"],
        "ks_chart": ["two_class_probability", "actual"],
        "elbow": ["data", "train", "kvalues", "distortions"],
        "residual_plot": ["predicted", "actual"],
        "categories": ["feature", "target"],
        "data_relation": ["df", "y_test"],
        "confusion_matrix": ["predicted", "actual"],
    }[name]
    doc = getattr(graphs, name).__doc__
    lines = [line.strip() for line in doc.splitlines() if line.strip().startswith(":")]
    assert [line.split(":")[1] for line in lines] == ["param " + p for p in params] + ["return"]
    assert not doc.startswith(name + "(")


@pytest.mark.parametrize(
    "name, args, kwargs",
    [
        ("roc", (1,), {}),
        ("roc", (1, 2, 3), {}),
        ("auc", (1, 2), {"label": 1}),
        ("ks_chart", (), {"actual": 1}),
        ("calibration_curve_plot", (1, 2, 3, 4, 5, 6, 7, 8), {}),
        ("calibration_curve_plot", (1, 2), {"bins": 5}),
        ("elbow", (1, 2, 3, 4, 5), {}),
        ("residual_plot", (1,), {}),
        ("categories", (1, 2, 3), {}),
        ("data_relation", (), {"data": 1, "actual": 2}),
        ("confusion_matrix", (1,), {"y": 2}),
    ],
)
def test_wrong_arguments_raise_type_error_before_drawing(name, args, kwargs):
    with pytest.raises(TypeError):
        getattr(graphs, name)(*args, **kwargs)
    assert plt.get_fignums() == []


# ---------------------------------------------------- probability charts


def test_calibration_curve_plot_defaults(scores):
    actual, prob, _ = scores
    before = fignum()
    lines = graphs.calibration_curve_plot(actual, prob)
    fig = plt.gcf()
    assert fig.number > before
    assert tuple(fig.get_size_inches()) == (6, 7)
    ax = plt.gca()
    assert ax.get_xlabel() == "The mean predicted probability in each bin."
    assert ax.get_ylabel() == "The proportion of samples whose class is the positive class"
    assert ax.get_title() == "Reliability Diagrams."
    assert ax.get_legend() is None

    assert type(lines) is list and len(lines) == 1
    (curve,) = lines
    prob_true, prob_pred = calibration_curve(actual, prob, n_bins=5)
    assert curve.get_xdata().tolist() == prob_pred.tolist()
    assert curve.get_ydata().tolist() == prob_true.tolist()
    assert curve.get_marker() == "s" and curve.get_linestyle() == "-"

    diagonal, drawn = ax.get_lines()
    assert drawn is curve
    assert list(diagonal.get_xdata()) == [0, 1] and list(diagonal.get_ydata()) == [0, 1]
    assert diagonal.get_linestyle() == "--"


def test_calibration_curve_plot_positional_labels_size_and_bins(scores):
    actual, prob, _ = scores
    (curve,) = graphs.calibration_curve_plot(actual, prob, "mean p", "share", 3, 4, 10)
    ax = plt.gca()
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("mean p", "share")
    assert tuple(plt.gcf().get_size_inches()) == (3, 4)
    prob_true, prob_pred = calibration_curve(actual, prob, n_bins=10)
    assert curve.get_xdata().tolist() == prob_pred.tolist()
    assert curve.get_ydata().tolist() == prob_true.tolist()


def test_calibration_curve_single_bin_gives_one_point():
    (curve,) = graphs.calibration_curve_plot([0, 1, 1, 0], [0.41, 0.45, 0.5, 0.52], n_bins=5)
    assert len(curve.get_xdata()) == 1
    assert curve.get_ydata().tolist() == [0.5]


def test_calibration_curve_failure_keeps_labelled_figure():
    before = fignum()
    with pytest.raises(ValueError):
        graphs.calibration_curve_plot([0, 1, 1], np.array([[0.2, 0.8]] * 3))
    ax = plt.gca()
    assert plt.gcf().number > before
    assert ax.get_xlabel() == "The mean predicted probability in each bin."
    assert ax.get_title() == "" and len(ax.get_lines()) == 0


def test_auc_draws_roc_curve_with_unrounded_score(scores):
    actual, prob, _ = scores
    before = fignum()
    result = graphs.auc(prob, actual)
    assert result is plt
    fig = plt.gcf()
    assert fig.number > before
    (ax,) = fig.axes
    assert list(ax.get_position().bounds) == [0, 0, 1, 1]
    fpr, tpr, _ = metrics.roc_curve(actual, prob)
    (line,) = ax.get_lines()
    assert line.get_xdata().tolist() == fpr.tolist()
    assert line.get_ydata().tolist() == tpr.tolist()
    score = metrics.roc_auc_score(actual, prob)
    assert line.get_label() == "auc=" + str(score)
    legend = ax.get_legend()
    assert [t.get_text() for t in legend.get_texts()] == ["auc=" + str(score)]
    assert legend._loc == 4
    assert ax.get_title() == "" and ax.get_xlabel() == "" and ax.get_ylabel() == ""


@pytest.mark.parametrize(
    "prob, actual, label",
    [
        ([0.1, 0.2, 0.8, 0.9], [0, 0, 1, 1], "auc=1.0"),
        ([0.1, 0.6, 0.4, 0.9], [0, 0, 1, 1], "auc=0.75"),
    ],
)
def test_auc_label_text(prob, actual, label):
    graphs.auc(prob, actual)
    assert plt.gca().get_lines()[0].get_label() == label


def test_auc_single_class_leaves_empty_figure():
    before = fignum()
    with pytest.raises(ValueError):
        graphs.auc([0.2, 0.4, 0.9], [1, 1, 1])
    fig = plt.gcf()
    assert fig.number > before
    assert len(fig.axes) == 1 and len(fig.axes[0].get_lines()) == 0


def test_auc_refuses_two_column_matrix(scores):
    actual, _, two = scores
    with pytest.raises(ValueError):
        graphs.auc(two, actual)


def test_roc_passes_truth_first_and_returns_plt(scores, monkeypatch):
    actual, _, two = scores
    skplt = mock.Mock()
    monkeypatch.setattr(graphs, "skplt", skplt)
    assert graphs.roc(two, actual) is plt
    skplt.metrics.plot_roc_curve.assert_called_once_with(actual, two)


def test_roc_draws_on_new_figure(scores):
    actual, _, two = scores
    before = fignum()
    assert graphs.roc(two, actual) is plt
    assert plt.gcf().number > before
    assert len(plt.gca().get_lines()) > 2
    assert plt.gca().get_title() != ""


def test_roc_draws_without_deprecation_warnings(scores):
    actual, _, two = scores
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        graphs.roc(two, actual)
    assert [str(w.message) for w in caught
            if issubclass(w.category, (DeprecationWarning, FutureWarning))] == []


# What the chart library's ROC chart is known to warn, and a few warnings
# that only look alike: each of those still reaches the caller.
SILENCED = [
    ("Function plot_roc_curve is deprecated; This will be removed in v0.5.0.", FutureWarning),
    ("scipy.interp is deprecated and will be removed in SciPy 2.0.0, use numpy.interp instead",
     DeprecationWarning),
    ("The get_cmap function was deprecated in Matplotlib 3.7 and will be removed two minor "
     "releases later.", matplotlib.MatplotlibDeprecationWarning),
]
SHOWN = [
    ("Function plot_roc_curve is deprecated", DeprecationWarning),
    ("scipy.interp is deprecated", FutureWarning),
    ("scipyXinterp is deprecated", DeprecationWarning),
    ("Function plot_ks_statistic is deprecated", FutureWarning),
    ("The get_cmap function was deprecated", UserWarning),
    ("y_pred contains classes not in y_true", UserWarning),
]


@pytest.mark.parametrize("fails", [False, True], ids=["drawn", "failing"])
def test_roc_silences_exactly_the_chart_librarys_deprecations(scores, monkeypatch, fails):
    actual, _, two = scores

    def plot_roc_curve(y_true, y_probas):
        for message, category in SILENCED + SHOWN:
            warnings.warn(message, category)
        if fails:
            raise ValueError("no curve")

    monkeypatch.setattr(graphs, "skplt", types.SimpleNamespace(
        metrics=types.SimpleNamespace(plot_roc_curve=plot_roc_curve)))
    filters = list(warnings.filters)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if fails:
            with pytest.raises(ValueError, match="no curve"):
                graphs.roc(two, actual)
        else:
            assert graphs.roc(two, actual) is plt
        # the caller's own warnings of the same kind, after the call, show
        warnings.warn(*SILENCED[0])
    assert [(str(w.message), w.category) for w in caught] == SHOWN + SILENCED[:1]
    assert warnings.filters == filters


def test_roc_refuses_one_dimensional_scores(scores):
    actual, prob, _ = scores
    with pytest.raises(Exception):
        graphs.roc(prob, actual)


def test_ks_chart_returns_axes_of_new_figure(scores):
    actual, _, two = scores
    before = fignum()
    ax = graphs.ks_chart(two, actual)
    assert isinstance(ax, Axes)
    assert ax.figure is plt.gcf() and plt.gcf().number > before
    assert len(ax.get_lines()) == 3


def test_ks_chart_passes_truth_first(scores, monkeypatch):
    actual, _, two = scores
    skplt = mock.Mock()
    monkeypatch.setattr(graphs, "skplt", skplt)
    assert graphs.ks_chart(two, actual) is skplt.metrics.plot_ks_statistic.return_value
    skplt.metrics.plot_ks_statistic.assert_called_once_with(actual, two)


def test_ks_chart_refuses_one_dimensional_scores(scores):
    actual, prob, _ = scores
    with pytest.raises(Exception):
        graphs.ks_chart(prob, actual)


@pytest.mark.parametrize("target", [
    lambda a: np.where(np.arange(len(a)) == 3, np.nan, a),                    # float array
    lambda a: pd.Series(a, dtype=float).where(np.arange(len(a)) != 0),        # Series
    lambda a: [None if i == 5 else int(v) for i, v in enumerate(a)],           # list with None
], ids=["array", "series", "list-with-none"])
def test_ks_chart_refuses_a_target_with_nan(scores, target, monkeypatch):
    actual, _, two = scores
    skplt = mock.Mock()
    monkeypatch.setattr(graphs, "skplt", skplt)
    before = plt.get_fignums()
    with pytest.raises(ValueError, match="^ks_chart: the target must hold class labels only; "
                                         "NaN or missing values found: 1$"):
        graphs.ks_chart(two, target(actual))
    skplt.metrics.plot_ks_statistic.assert_not_called()
    assert plt.get_fignums() == before


def test_ks_plot_getter_with_a_nan_target_gives_none(scores):
    from varquel.validations.routines import BaseRoutine

    actual, _, two = scores
    r = BaseRoutine(actual=np.where(np.arange(len(actual)) == 3, np.nan, actual),
                    two_class_probability=two)
    with mock.patch("builtins.print") as printed:
        assert r.get_ks_plot() is None
    printed.assert_not_called()  # nothing is missing, the chart is refused


# ------------------------------------------------------ confusion matrix

ACTUAL_20 = np.array([1] * 10 + [0] * 10)
PREDICTED_20 = np.array([1] * 9 + [0] + [1] * 2 + [0] * 8)


def heatmap_axes(fig):
    return [ax for ax in fig.axes if ax.texts]


def test_confusion_matrix_counts_and_shares():
    before = fignum()
    assert graphs.confusion_matrix(PREDICTED_20, ACTUAL_20) is plt
    fig = plt.gcf()
    assert fig.number > before
    assert tuple(fig.get_size_inches()) == (10, 4)
    left, right = heatmap_axes(fig)
    assert panel_texts(left) == ["8", "2", "1", "9"]
    assert panel_texts(right) == [
        "True Neg\n40.00%", "False Pos\n10.00%", "False Neg\n5.00%", "True Pos\n45.00%",
    ]
    for ax in (left, right):
        assert [t.get_text() for t in ax.get_xticklabels()] == ["0", "1"]
        assert [t.get_text() for t in ax.get_yticklabels()] == ["0", "1"]
        assert ax.get_title() == "" and ax.get_xlabel() == "" and ax.get_ylabel() == ""
        assert all(t.get_fontsize() == 16 for t in ax.texts)


@pytest.mark.parametrize(
    "predicted, actual, expected",
    [
        ([0, 1, 0, 1], [0, 0, 1, 1], ["25.00%"] * 4),
        ([0, 0, 0, 0], [0, 1, 1, 0], ["50.00%", "0.00%", "50.00%", "0.00%"]),
        ([-1, 1, 1, 1], [-1, -1, 1, 1], ["25.00%", "25.00%", "0.00%", "50.00%"]),
        (["no", "yes", "yes"], ["no", "no", "yes"], ["33.33%", "33.33%", "0.00%", "33.33%"]),
    ],
)
def test_confusion_matrix_shares_of_all_rows(predicted, actual, expected):
    graphs.confusion_matrix(predicted, actual)
    _, right = heatmap_axes(plt.gcf())
    assert [t.split("\n")[1] for t in panel_texts(right)] == expected


def test_confusion_matrix_large_count_in_general_format(monkeypatch):
    counts = np.array([[1000000, 2], [3, 4]])
    stub = types.SimpleNamespace(confusion_matrix=mock.Mock(return_value=counts))
    monkeypatch.setattr(graphs, "metrics", stub)
    graphs.confusion_matrix("p", "a")
    stub.confusion_matrix.assert_called_once_with("a", "p")
    left, right = heatmap_axes(plt.gcf())
    assert panel_texts(left) == ["1e+06", "2", "3", "4"]
    assert panel_texts(right)[0] == "True Neg\n{0:.2%}".format(1000000 / 1000009)


def test_confusion_matrix_sets_theme_for_later_charts(scores):
    actual, prob, _ = scores
    graphs.confusion_matrix(PREDICTED_20, ACTUAL_20)
    assert matplotlib.rcParams["font.size"] == pytest.approx(12 * 1.4)
    plt.close("all")
    graphs.calibration_curve_plot(actual, prob)
    assert plt.gca().title.get_fontsize() == pytest.approx(12 * 1.4)


def test_confusion_matrix_three_classes_fail_before_drawing():
    size = matplotlib.rcParams["font.size"]
    with pytest.raises(ValueError, match="Shape of passed values"):
        graphs.confusion_matrix([0, 1, 2], [0, 1, 2])
    assert plt.get_fignums() == []
    assert matplotlib.rcParams["font.size"] == size


def test_confusion_matrix_unequal_lengths_fail_before_drawing():
    with pytest.raises(ValueError):
        graphs.confusion_matrix([0, 1], [0, 1, 1])
    assert plt.get_fignums() == []


# ------------------------------------------------------------- residuals


def test_residual_plot_scatter_and_histogram():
    before = fignum()
    assert graphs.residual_plot(np.array([1, 2, 3]), np.array([2, 2, 2])) is plt
    fig = plt.gcf()
    assert fig.number > before
    assert tuple(fig.get_size_inches()) == (10, 3)
    left, right = fig.axes
    (points,) = left.collections
    assert points.get_offsets().tolist() == [[1, 1], [2, 0], [3, -1]]
    assert (left.get_xlabel(), left.get_ylabel(), left.get_title()) == ("Prediction", "Residual", "")
    assert right.get_title() == "Distribution of Residual"
    assert (right.get_xlabel(), right.get_ylabel()) == ("", "")
    heights = [p.get_height() for p in right.patches]
    assert len(heights) == 10 and sum(heights) == 3


def test_residual_plot_series_input():
    graphs.residual_plot(pd.Series([1.0, 2.5]), pd.Series([1.5, 2.0]))
    left = plt.gcf().axes[0]
    assert left.collections[0].get_offsets().tolist() == [[1.0, 0.5], [2.5, -0.5]]


def test_residual_plot_values_that_do_not_subtract_fail_after_figure():
    before = fignum()
    with pytest.raises(TypeError):
        graphs.residual_plot(None, [2, 2, 2])
    fig = plt.gcf()
    assert fig.number > before
    assert len(fig.axes) == 1 and len(fig.axes[0].collections) == 0


# each argument as notebook users hold one column of values
AS_ONE_COLUMN = {
    "1-d array": lambda v: np.asarray(v),
    "list": lambda v: list(v),
    "n x 1 array": lambda v: np.asarray(v).reshape(-1, 1),
    "one-column frame": lambda v: pd.DataFrame({"y": v}),
    "n x 1 matrix": lambda v: np.matrix(v).T,
    "list of one-item lists": lambda v: [[x] for x in v],
}


def residual_points():
    fig = plt.gcf()
    left, right = fig.axes
    return (left.collections[0].get_offsets().tolist(),
            [p.get_height() for p in right.patches])


@pytest.mark.parametrize("form", AS_ONE_COLUMN)
@pytest.mark.parametrize("which", ["predicted", "actual"])
def test_residual_plot_reads_one_column_of_either_argument_as_that_column(which, form):
    given = {"predicted": [1.0, 2.0, 3.0, 4.5], "actual": [2.0, 2.0, 2.0, 4.0]}
    graphs.residual_plot(np.array(given["predicted"]), np.array(given["actual"]))
    expected = residual_points()
    assert expected[0] == [[1, 1], [2, 0], [3, -1], [4.5, -0.5]]
    given[which] = AS_ONE_COLUMN[form](given[which])
    graphs.residual_plot(**given)
    assert residual_points() == expected


def test_residual_plot_reads_column_predictions_beside_a_series_by_position():
    actual = pd.Series([2.0, 2.0, 2.0], index=[7, 8, 9])
    graphs.residual_plot(np.array([[1.0], [2.0], [3.0]]), actual)
    assert residual_points()[0] == [[1, 1], [2, 0], [3, -1]]


# shapes that do not pair row for row, and how the refusal names them
NOT_PAIRED = [
    ("predicted", np.ones((5, 2)), np.ones(5), "predicted has shape (5, 2)"),
    ("actual", np.ones(5), pd.DataFrame({"a": np.ones(5), "b": np.ones(5)}),
     "actual has shape (5, 2)"),
    ("predicted", np.ones((5, 1, 1)), np.ones(5), "predicted has shape (5, 1, 1)"),
    ("actual", np.ones(5), [[1, 1]] * 5, "actual has shape (5, 2)"),
    ("both", np.ones(5), np.ones(4), "predicted has shape (5,) and actual has shape (4,)"),
    ("both", np.ones((5, 1)), pd.Series(np.ones(6)),
     "predicted has shape (5, 1) and actual has shape (6,)"),
    ("both", [1.0, 2.0], np.ones((3, 1)), "predicted has shape (2,) and actual has shape (3, 1)"),
]


@pytest.mark.parametrize("which, predicted, actual, named", NOT_PAIRED,
                         ids=["2 columns", "frame of 2", "3-d", "list of pairs", "lengths",
                              "n x 1 beside a longer Series", "list beside a longer column"])
def test_residual_plot_refuses_shapes_that_do_not_pair_before_anything(which, predicted, actual,
                                                                       named):
    with pytest.raises(ValueError, match=re.escape(named)) as raised:
        graphs.residual_plot(predicted, actual)
    assert str(raised.value).startswith("residual_plot: ")
    if which != "both":
        assert str(raised.value).count(" has shape ") == 1
    assert plt.get_fignums() == []


# ------------------------------------------------------------ categories


@pytest.mark.parametrize(
    "feature, target, expected",
    [
        ([10, 5, 1, 0.9, 0.7, 0.5], [0, 1, 1, 0, 1, 1], ("continuous", "categorical")),
        ([1, 2, 3, 4, 4], [1, 2, 3, 4, 5], ("categorical", "continuous")),
        ([], np.arange(100), ("categorical", "continuous")),
        (["a", "b", "a"], pd.Series([1.0] * 3), ("categorical", "categorical")),
    ],
)
def test_categories(feature, target, expected):
    kinds = graphs.categories(feature, target)
    assert type(kinds) is dict
    assert list(kinds.items()) == [("x", expected[0]), ("y", expected[1])]
    assert plt.get_fignums() == []


def test_categories_returns_new_mapping_each_call():
    assert graphs.categories([1], [1]) is not graphs.categories([1], [1])


def test_categories_unorderable_values_fail():
    with pytest.raises(TypeError):
        graphs.categories([1, "a", None], [0])


# ------------------------------------------------------- relation chart


def relation_frame(columns, rows=40, seed=0):
    rng = np.random.RandomState(seed)
    return pd.DataFrame({f"f{k}": rng.normal(size=rows) for k in range(columns)})


@pytest.mark.parametrize(
    "columns, rows",
    [(1, 1), (3, 1), (4, 1), (5, 2), (8, 2), (13, 4)],
)
def test_data_relation_grid_layout(columns, rows, monkeypatch):
    sns = Recorder()
    monkeypatch.setattr(graphs, "sns", sns)
    df = relation_frame(columns)
    before = fignum()
    assert graphs.data_relation(df, np.linspace(0, 1, 40)) is plt
    fig = plt.gcf()
    assert fig.number > before
    assert tuple(fig.get_size_inches()) == (columns, rows * 4)
    assert fig._suptitle.get_text() == "Relation between target and features"
    axes = fig.axes
    assert len(axes) == rows * 4
    # column n lands on row n // 4, column n % 4; later panels stay blank
    drawn = [call[2]["ax"] for call in sns.calls]
    assert drawn == axes[:columns]
    for n, ax in enumerate(axes):
        expected = (f"f{n}", "Target") if n < columns else ("", "")
        assert (ax.get_xlabel(), ax.get_ylabel()) == expected
        assert ax.get_subplotspec().rowspan.start == n // 4
        assert ax.get_subplotspec().colspan.start == n % 4
    assert all(ax.get_shared_y_axes().joined(axes[0], ax) for ax in axes)


def test_data_relation_picks_panel_kind(monkeypatch):
    sns = Recorder()
    monkeypatch.setattr(graphs, "sns", sns)
    rng = np.random.RandomState(1)
    df = pd.DataFrame({"wide": rng.normal(size=30), "two": [0, 1] * 15})
    y_cont = rng.normal(size=30)
    y_cat = np.array([0, 1, 2] * 10)
    graphs.data_relation(df, y_cont)
    graphs.data_relation(df, y_cat)
    names = [c[0] for c in sns.calls]
    assert names == ["regplot", "pointplot", "kdeplot", "barplot"]
    for name, args, kwargs in sns.calls:
        assert args == ()
    reg, point, kde, bar = (c[2] for c in sns.calls)
    assert set(reg) == {"ax", "x", "y"} and reg["y"] is y_cont
    assert reg["x"].equals(df["wide"])
    assert set(point) == {"ax", "x", "y", "hue"} and point["hue"].equals(df["two"])
    assert set(kde) == {"ax", "x", "y"} and kde["y"] is y_cat
    assert set(bar) == {"ax", "x", "y", "hue"} and bar["hue"] is y_cat


def test_data_relation_uses_categories_looked_up_at_call(monkeypatch):
    sns = Recorder()
    monkeypatch.setattr(graphs, "sns", sns)
    monkeypatch.setattr(graphs, "categories", lambda f, t: {"x": "categorical", "y": "categorical"})
    graphs.data_relation(relation_frame(2), np.linspace(0, 1, 40))
    assert [c[0] for c in sns.calls] == ["barplot", "barplot"]


def test_data_relation_thirteen_columns_real_drawing():
    df = relation_frame(13, rows=50)
    df["f1"] = [0, 1] * 25
    y = df["f0"].to_numpy() * 2 + 1
    graphs.data_relation(df, y)
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (13, 16)
    axes = fig.axes
    assert len(axes) == 16
    assert [ax.get_xlabel() for ax in axes[:13]] == list(df.columns)
    assert all(ax.get_ylabel() == "Target" for ax in axes[:13])
    # regression panel: points and a fitted line; point panel: coloured by the feature
    assert axes[0].collections and axes[0].get_lines()
    assert axes[1].get_legend() is not None
    assert [t.get_text() for t in axes[1].get_legend().get_texts()] == ["0", "1"]
    for ax in axes[13:]:
        assert not ax.collections and not ax.get_lines() and not ax.patches


def test_data_relation_thirty_one_columns_with_target_copy():
    rng = np.random.RandomState(2)
    df = pd.DataFrame(rng.normal(size=(60, 30)), columns=[f"c{k}" for k in range(30)])
    y = rng.randint(0, 2, 60)
    df["Target copy"] = y
    graphs.data_relation(df, y)
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (31, 32)
    axes = fig.axes
    assert len(axes) == 32
    # density panels draw contour sets, the copy a bar chart coloured by the target
    assert all(ax.collections and not ax.patches for ax in axes[:30])
    bar = axes[30]
    assert bar.patches and bar.get_xlabel() == "Target copy"
    assert [t.get_text() for t in bar.get_legend().get_texts()] == ["0", "1"]
    assert not axes[31].collections and axes[31].get_xlabel() == ""


@pytest.mark.parametrize("columns", [1, 4])
def test_data_relation_single_row_real_drawing(columns):
    """One row of panels comes back flat from subplots and must still be addressable."""
    df = relation_frame(columns)
    y = df["f0"].to_numpy() + 0.5
    assert graphs.data_relation(df, y) is plt
    axes = plt.gcf().axes
    assert len(axes) == 4
    assert [ax.get_xlabel() for ax in axes] == [f"f{k}" for k in range(columns)] + [""] * (4 - columns)
    assert all(bool(ax.collections) == (k < columns) for k, ax in enumerate(axes))


@pytest.mark.parametrize("y_test", [None, [1, 2, 3], 5, np.array(None)])
def test_data_relation_target_without_rows_count(y_test):
    with mock.patch("builtins.print") as printed:
        with pytest.raises(TypeError) as info:
            graphs.data_relation(relation_frame(2, rows=3), y_test)
    assert str(info.value) == "None value is given for actual"
    assert type(info.value) is TypeError
    printed.assert_not_called()
    assert plt.get_fignums() == []


def test_data_relation_empty_target_prints_once_then_draws(monkeypatch):
    events = []
    sns = Recorder(events)
    monkeypatch.setattr(graphs, "sns", sns)
    with mock.patch("builtins.print", side_effect=lambda *a: events.append(("print",) + a)) as printed:
        assert graphs.data_relation(relation_frame(2, rows=0), np.array([])) is plt
    printed.assert_called_once_with("The actual y_test don't have any entries.")
    assert events[0] == ("print", "The actual y_test don't have any entries.")
    assert events[1:] == ["barplot", "barplot"]
    assert len(plt.gcf().axes) == 4


def test_data_relation_table_without_columns_fails_in_library():
    with pytest.raises(ValueError):
        graphs.data_relation(pd.DataFrame(index=range(3)), np.arange(3))


# ----------------------------------------------------------- elbow chart


@pytest.fixture
def blobs():
    rng = np.random.RandomState(4)
    centres = np.array([[0, 0, 0], [5, 5, 0], [0, 5, 5], [5, 0, 5]])
    return np.vstack([rng.normal(c, 0.4, size=(13, 3)) for c in centres])[:50]


def test_elbow_training_draws_nine_distortions_on_current_figure(blobs):
    fig = plt.figure()
    data = blobs.copy()
    lines = graphs.elbow(data, True)
    assert plt.gcf() is fig and fignum() == fig.number
    assert type(lines) is list and len(lines) == 1
    (line,) = lines
    assert list(line.get_xdata()) == list(range(1, 10))
    y = line.get_ydata()
    assert len(y) == 9
    mean_distance = np.linalg.norm(blobs - blobs.mean(axis=0), axis=1).mean()
    assert y[0] == pytest.approx(mean_distance, rel=1e-12)
    assert y[3] < y[0] / 3
    assert (line.get_color(), line.get_marker(), line.get_linestyle()) == ("b", "x", "-")
    ax = plt.gca()
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == (
        "Values of K", "Distortion", "The Elbow Method using Distortion")
    np.testing.assert_array_equal(data, blobs)


def test_elbow_without_open_figure_draws_on_new_current_one(blobs):
    graphs.elbow(pd.DataFrame(blobs))
    assert len(plt.get_fignums()) == 1
    assert len(plt.gca().get_lines()) == 1


def test_elbow_distortion_is_running_sum_over_rows(monkeypatch):
    # values whose sequential sum differs from numpy's pairwise sum; written
    # out, since the builtin sum compensates its rounding on newer Pythons
    minima = np.array([1.0] + [1e-16] * 40)
    running = 0.0
    for m in minima:
        running += m
    assert running != np.sum(minima)
    fitted = []

    class FakeKMeans:
        def __init__(self, **kwargs):
            fitted.append(kwargs)
            self.cluster_centers_ = np.zeros((1, 1))

        def fit(self, data):
            return self

    monkeypatch.setattr(graphs, "KMeans", FakeKMeans)
    monkeypatch.setattr(graphs, "cdist", lambda a, b, metric: minima.reshape(-1, 1))
    data = np.zeros((41, 1))
    (line,) = graphs.elbow(data)
    assert fitted == [{"n_clusters": k} for k in range(1, 10)]
    assert line.get_ydata().tolist() == [running / 41] * 9


def test_elbow_drawing_branch_by_keyword(monkeypatch):
    monkeypatch.setattr(graphs, "KMeans", mock.Mock(side_effect=AssertionError("no fit")))
    distortions = [10, 5, 1, 0.9, 0.7, 0.5]
    result = graphs.elbow(kvalues=[2, 3, 4, 5, 6, 7], distortions=distortions, train=False)
    assert result is plt
    (line,) = plt.gca().get_lines()
    assert list(line.get_xdata()) == [2, 3, 4, 5, 6, 7]
    assert list(line.get_ydata()) == distortions
    assert (line.get_color(), line.get_marker(), line.get_linestyle()) == ("b", "x", "-")
    ax = plt.gca()
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == (
        "Values of K", "Distortion", "The Elbow Method using Distortion")


@pytest.mark.parametrize("train, branch", [(1, "fit"), (1.0, "fit"), (0, "draw"), (0.0, "draw")])
def test_elbow_train_compared_by_equality(train, branch, blobs):
    result = graphs.elbow(blobs, train, [1, 2], [3.0, 2.0])
    if branch == "fit":
        assert len(result) == 1 and len(result[0].get_xdata()) == 9
    else:
        assert result is plt
        assert list(plt.gca().get_lines()[0].get_xdata()) == [1, 2]


@pytest.mark.parametrize("train", ["True", None, 2, [True]])
def test_elbow_other_train_values_draw_nothing(train, blobs):
    assert graphs.elbow(blobs, train, [1, 2], [3.0, 2.0]) is None
    assert plt.get_fignums() == []


def test_elbow_training_ignores_given_distortions(blobs):
    given = [9.0, 8.0]
    (line,) = graphs.elbow(blobs, True, None, given)
    assert given == [9.0, 8.0]
    assert len(plt.gca().get_lines()) == 1 and len(line.get_ydata()) == 9


def test_elbow_too_few_rows_fails_before_drawing(blobs):
    with pytest.raises(ValueError):
        graphs.elbow(blobs[:8])
    assert plt.get_fignums() == []


def test_elbow_nested_list_fails_at_division(blobs):
    with pytest.raises(AttributeError):
        graphs.elbow(blobs[:12].tolist())
    assert plt.get_fignums() == []


def test_elbow_drawing_failure_leaves_axes_unlabelled():
    with pytest.raises(ValueError):
        graphs.elbow(train=False, kvalues=[1, 2, 3], distortions=[1, 2])
    ax = plt.gca()
    assert (ax.get_xlabel(), ax.get_title()) == ("", "")


# ----------------------------------------------------- shared behaviour


def chart_calls(scores_, blobs_):
    actual, prob, two = scores_
    df = relation_frame(5)
    return {
        "calibration_curve_plot": (actual, prob),
        "roc": (two, actual),
        "auc": (prob, actual),
        "ks_chart": (two, actual),
        "elbow": (blobs_,),
        "residual_plot": (prob, actual.astype(float)),
        "data_relation": (df, df["f0"].to_numpy() * 3),
        "confusion_matrix": ((prob > 0.5).astype(int), actual),
    }


@pytest.mark.parametrize("name", [n for n in CHARTS if n != "categories"])
def test_charts_leave_inputs_unchanged_and_figure_open(name, scores, blobs):
    args = chart_calls(scores, blobs)[name]
    copies = [a.copy() for a in args]
    plt.figure()
    before = fignum()
    getattr(graphs, name)(*args)
    for original, copy in zip(args, copies):
        if isinstance(original, pd.DataFrame):
            pd.testing.assert_frame_equal(original, copy)
        else:
            np.testing.assert_array_equal(original, copy)
    if name == "elbow":
        assert fignum() == before
    else:
        assert fignum() > before
    assert before in plt.get_fignums()  # nothing is closed


@pytest.mark.parametrize("name", [n for n in CHARTS if n != "categories"])
def test_every_chart_saves_as_png(name, scores, blobs, tmp_path):
    getattr(graphs, name)(*chart_calls(scores, blobs)[name])
    target = tmp_path / f"{name}.png"
    plt.savefig(target)
    data = target.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 2000
