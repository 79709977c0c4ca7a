"""The chart self-check module as shipped: its class, its imports, the
arguments each check hands its chart, and the figure count that decides it.

The checks themselves run (and must pass) in test_selfchecks.py; here the
charts are swapped for spies or faulty stand-ins to show that each check
calls what it should and fails where a chart misbehaves.
"""

import inspect
import os
import subprocess
import sys
import textwrap
import types
import unittest

import matplotlib.pyplot as plt
import numpy as np
import pytest
from sklearn.datasets import load_boston, load_breast_cancer, make_blobs

import varquel.validation_tests.selfcheck_charts as charts
import varquel.validations.graphs as graphs_pkg

MODULE = "varquel.validation_tests.selfcheck_charts"
PACKAGE = "varquel.validations.graphs"

CHECKS = [
    "test_auc", "test_calibration_curve_plot", "test_roc", "test_ks_chart", "test_elbow",
    "test_categories", "test_data_relation", "test_residual_plot", "test_confusion_matrix",
]  # fmt: skip

# the two guarded import statements, in order
CHARTS = [
    "calibration_curve_plot", "roc", "auc", "ks_chart", "elbow",
    "residual_plot", "data_relation", "confusion_matrix", "categories",
]  # fmt: skip

CLASS1 = [
    0.86307724, 0.48635979, 0.30753966, 0.32781183, 0.90619097, 0.07413638, 0.90677068,
    0.30780398, 0.55562245, 0.44383013, 0.9139299, 0.06286227, 0.65478504, 0.88714829,
    0.94197905, 0.33883941, 0.40939855, 0.26843064, 0.92885415, 0.8104539, 0.24329764,
    0.90230866, 0.98109884, 0.80788316, 0.91668482,
]  # fmt: skip
CLASS0 = [
    0.13692276, 0.51364021, 0.69246034, 0.67218817, 0.09380903, 0.92586362, 0.09322932,
    0.69219602, 0.44437755, 0.55616987, 0.0860701, 0.93713773, 0.34521496, 0.11285171,
    0.05802095, 0.66116059, 0.59060145, 0.73156936, 0.07114585, 0.1895461, 0.75670236,
    0.09769134, 0.01890116, 0.19211684, 0.08331518,
]  # fmt: skip
# what the seeded logistic sample draws with numpy's legacy generator
LABELS = [1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1]


def run_checks(*names):
    suite = unittest.TestSuite(charts.SelfcheckCharts(name) for name in names)
    result = unittest.TestResult()
    suite.run(result)
    return result


def run_python(code, *flags, cwd=None):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, cwd=cwd, env=env, timeout=600,
    )  # fmt: skip


# ------------------------------------------------- the shipped check class


def test_check_class_shape():
    cls = charts.SelfcheckCharts
    assert cls.__bases__ == (unittest.TestCase,)
    assert cls.__module__ == MODULE
    assert cls.__qualname__ == "SelfcheckCharts"
    assert cls.__doc__ == (
        "Test cases for stats class goes within this class as individual functions"
    )
    own = [k for k, v in vars(cls).items() if callable(v)]
    assert own == CHECKS  # definition order; no setUp or tearDown of its own
    for name in CHECKS:
        func = vars(cls)[name]
        assert isinstance(func, types.FunctionType)
        assert func.__qualname__ == f"SelfcheckCharts.{name}"
        assert func.__module__ == MODULE
        assert func.__doc__ is None
        assert str(inspect.signature(func)) == "(self)"


def test_module_names_in_binding_order():
    names = [k for k in vars(charts) if not k.startswith("__")]
    assert names == CHARTS + [
        "TestCase", "main", "np", "pd", "calibration_curve", "make_blobs", "load_boston",
        "load_breast_cancer", "binom", "plt", "SelfcheckCharts",
    ]  # fmt: skip
    for name in CHARTS:  # from the package, which offers the module's functions
        assert getattr(charts, name) is getattr(graphs_pkg, name)
    assert charts.TestCase is unittest.TestCase and charts.main is unittest.main
    assert charts.plt is plt


# ------------------------------------------------ what each check calls


def _same_float_array(value, expected):
    assert isinstance(value, np.ndarray) and value.dtype == np.float64
    assert value.tolist() == expected


def _labels(value):
    assert isinstance(value, np.ndarray)
    assert value.tolist() == LABELS


def expect_auc(calls):
    [((y_prob, y), kwargs)] = calls
    assert kwargs == {}
    _same_float_array(y_prob, CLASS1)
    _labels(y)


def expect_two_class(calls):
    [((y_two_class, y), kwargs)] = calls
    assert kwargs == {}
    _same_float_array(y_two_class, [list(r) for r in zip(CLASS0, CLASS1)])
    _labels(y)


def expect_calibration(calls):
    [((y, y_prob), kwargs)] = calls
    assert kwargs == {"n_bins": 5} and type(kwargs["n_bins"]) is int
    _labels(y)
    _same_float_array(y_prob, CLASS1)


def expect_elbow(calls):
    [((features,), first), (second_args, second)] = calls
    points, _ = make_blobs(
        n_samples=50, n_features=3, centers=4, cluster_std=0.65, shuffle=True, random_state=1
    )
    np.testing.assert_array_equal(features, points)
    assert first == {"train": True} and first["train"] is True
    assert second_args == ()
    assert list(second) == ["kvalues", "distortions", "train"]
    assert second["kvalues"] == [2, 3, 4, 5, 6, 7]
    assert second["distortions"] == [10, 5, 1, 0.9, 0.7, 0.5]
    assert [type(v) for v in second["distortions"]] == [int] * 3 + [float] * 3
    assert second["train"] is False


def expect_categories(calls):
    [((linear, cat), kwargs)] = calls
    assert kwargs == {}
    assert type(linear) is list and linear == [10, 5, 1, 0.9, 0.7, 0.5]
    assert [type(v) for v in linear] == [int] * 3 + [float] * 3
    assert type(cat) is list and cat == [0, 1, 1, 0, 1, 1]


def expect_data_relation(calls):
    [((boston, y_boston), k1), ((cancer, y_cancer), k2)] = calls
    assert k1 == {} and k2 == {}
    record = load_boston()
    assert list(boston.columns) == list(record.feature_names)
    np.testing.assert_array_equal(boston.values, record.data)
    np.testing.assert_array_equal(y_boston, record.target)

    record = load_breast_cancer()
    assert list(cancer.columns) == list(record.feature_names) + ["Target copy"]
    np.testing.assert_array_equal(cancer.values[:, :30], record.data)
    assert cancer["Target copy"].tolist() == [float(v) for v in record.target]
    assert y_cancer.dtype.kind == "i"
    np.testing.assert_array_equal(y_cancer, record.target)


def expect_residual(calls):
    [((y_pred, y_test), kwargs)] = calls
    assert kwargs == {}
    assert isinstance(y_pred, np.ndarray) and isinstance(y_test, np.ndarray)
    assert len(y_pred) == len(y_test) == 20
    assert (y_pred[0], y_pred[12], y_pred[19]) == (28.53469469, -6.52079687, 17.45791446)
    assert (y_test[0], y_test[12], y_test[19]) == (23.6, 7.0, 14.1)


def expect_confusion(calls):
    [((predicted, actual), kwargs)] = calls
    assert kwargs == {}
    assert type(predicted) is list and type(actual) is list
    assert actual == [1] * 10 + [0] * 10
    assert predicted == [1] * 9 + [0, 1, 1] + [0] * 8


@pytest.mark.parametrize(
    "check, chart, expect",
    [
        ("test_auc", "auc", expect_auc),
        ("test_calibration_curve_plot", "calibration_curve_plot", expect_calibration),
        ("test_roc", "roc", expect_two_class),
        ("test_ks_chart", "ks_chart", expect_two_class),
        ("test_elbow", "elbow", expect_elbow),
        ("test_categories", "categories", expect_categories),
        ("test_data_relation", "data_relation", expect_data_relation),
        ("test_residual_plot", "residual_plot", expect_residual),
        ("test_confusion_matrix", "confusion_matrix", expect_confusion),
    ],
)
def test_check_hands_its_chart_the_specified_arguments(monkeypatch, check, chart, expect):
    calls = []
    real = getattr(charts, chart)

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(charts, chart, spy)  # looked up when the check runs
    result = run_checks(check)
    assert result.wasSuccessful(), result.errors + result.failures
    expect(calls)


def test_checks_reseed_and_leave_their_figures_open():
    # any order, any repetition: each check draws its own labels; nothing closes
    assert run_checks("test_roc", "test_auc", "test_roc", "test_ks_chart").wasSuccessful()
    assert plt.get_fignums() == [1, 2, 3, 4, 5]  # the first read opened figure 1


def test_missing_chart_is_a_name_error_after_the_first_figure_read(monkeypatch):
    monkeypatch.delattr(charts, "auc")
    result = run_checks("test_auc", "test_categories")
    assert result.testsRun == 2 and not result.failures
    [(case, trace)] = result.errors
    assert case.id().endswith("test_auc")
    assert "NameError: name 'auc' is not defined" in trace
    assert plt.get_fignums() == [1]


# ------------------------------------------------------ the figure count


def draws_on_current_figure(*args, **kwargs):
    plt.plot([0, 1], [0, 1])
    return plt


FIGURE_CHECKS = [
    ("test_auc", "auc"),
    ("test_roc", "roc"),
    ("test_ks_chart", "ks_chart"),
    ("test_data_relation", "data_relation"),
    ("test_residual_plot", "residual_plot"),
    ("test_confusion_matrix", "confusion_matrix"),
]


@pytest.mark.parametrize("check, chart", FIGURE_CHECKS)
@pytest.mark.parametrize("figure_open", [False, True])
def test_chart_that_opens_no_figure_fails_its_check(monkeypatch, check, chart, figure_open):
    if figure_open:
        plt.figure()
    monkeypatch.setattr(charts, chart, draws_on_current_figure)
    result = run_checks(check)
    assert not result.errors
    [(_, trace)] = result.failures
    assert trace.rstrip().endswith("AssertionError")  # a bare assert: no message


def test_calibration_chart_must_open_a_figure(monkeypatch):
    monkeypatch.setattr(
        charts, "calibration_curve_plot", lambda y, p, n_bins: plt.plot([0.5], [0.5], "s-")
    )
    result = run_checks("test_calibration_curve_plot")
    assert not result.errors and len(result.failures) == 1


def test_elbow_may_open_a_figure_or_not(monkeypatch):
    def opens_one(*args, **kwargs):
        plt.figure()

    monkeypatch.setattr(charts, "elbow", opens_one)
    assert run_checks("test_elbow").wasSuccessful()
    monkeypatch.setattr(charts, "elbow", draws_on_current_figure)
    assert run_checks("test_elbow").wasSuccessful()


def test_figure_counts_are_skipped_under_python_O(tmp_path):
    code = f"""
        import unittest
        import matplotlib.pyplot as plt
        import {MODULE} as m
        def draws_on_current_figure(*args, **kwargs):
            plt.plot([0, 1], [0, 1])
        for name in {[c for _, c in FIGURE_CHECKS]!r}:
            setattr(m, name, draws_on_current_figure)
        names = {[c for c, _ in FIGURE_CHECKS]!r}
        result = unittest.TestResult()
        unittest.TestSuite(m.SelfcheckCharts(n) for n in names).run(result)
        print(result.testsRun, len(result.failures), len(result.errors))
    """
    assert run_python(code, cwd=tmp_path).stdout.split() == ["6", "6", "0"]
    assert run_python(code, "-O", cwd=tmp_path).stdout.split() == ["6", "0", "0"]


# ----------------------------------------------- the calibration curve


def _calibration_stand_in(change):
    def chart(actual, predicted_probability, n_bins=5):
        lines = graphs_pkg.calibration_curve_plot(actual, predicted_probability, n_bins=n_bins)
        return change(lines)

    return chart


def _rounded(lines):
    (line,) = lines
    line.set_xdata(np.round(line.get_xdata(), 2))
    return lines


def _swapped(lines):
    (line,) = lines
    x, y = line.get_xdata(), line.get_ydata()
    line.set_data(y, x)
    return lines


@pytest.mark.parametrize(
    "change, outcome",
    [
        (lambda lines: lines, "passes"),
        (_rounded, "fails"),
        (_swapped, "fails"),
        (lambda lines: lines + plt.plot([0, 1], [0, 1], "--"), "ValueError: too many values to unpack (expected 1)"),
        (lambda lines: [], "ValueError: not enough values to unpack (expected 1, got 0)"),
        (lambda lines: None, "TypeError: cannot unpack non-iterable NoneType object"),
    ],
)  # fmt: skip
def test_calibration_line_must_carry_the_library_curve(monkeypatch, change, outcome):
    monkeypatch.setattr(charts, "calibration_curve_plot", _calibration_stand_in(change))
    result = run_checks("test_calibration_curve_plot")
    if outcome == "passes":
        assert result.wasSuccessful()
    elif outcome == "fails":
        assert not result.errors and len(result.failures) == 1
        assert "Lists differ" in result.failures[0][1]
    else:
        assert not result.failures
        assert outcome in result.errors[0][1]


def test_category_mapping_compared_whatever_the_key_order(monkeypatch):
    monkeypatch.setattr(charts, "categories", lambda f, t: {"y": "categorical", "x": "continuous"})
    assert run_checks("test_categories").wasSuccessful()
    monkeypatch.setattr(charts, "categories", lambda f, t: {"x": "categorical", "y": "x"})
    result = run_checks("test_categories")
    assert not result.errors and len(result.failures) == 1


# ------------------------------------------------------ guarded imports


def test_without_the_chart_package_the_module_says_so_and_every_check_errors(tmp_path):
    proc = run_python(
        f"""
        import sys, unittest
        import varquel.validations
        sys.modules["{PACKAGE}"] = None  # the package cannot be found
        import {MODULE} as m
        assert not any(hasattr(m, n) for n in {CHARTS!r})
        assert m.plt.__name__ == "matplotlib.pyplot" and m.binom is not None
        assert [k for k in vars(m.SelfcheckCharts) if k.startswith("test_")] == {CHECKS!r}
        result = unittest.TestResult()
        unittest.defaultTestLoader.loadTestsFromModule(m).run(result)
        assert result.testsRun == 9 and not result.failures, result.failures
        names = sorted(t.split("NameError: name '")[1].split("'")[0] for _, t in result.errors)
        assert names == sorted({CHARTS!r}), names
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "Module not imported\n"


@pytest.mark.parametrize("missing", ["roc", "categories"])
def test_a_missing_chart_name_fails_the_import_after_the_libraries(tmp_path, missing):
    proc = run_python(
        f"""
        import sys, types
        import varquel.validations
        fake = types.ModuleType("{PACKAGE}")
        for n in {CHARTS!r}:
            if n != "{missing}":
                setattr(fake, n, lambda *a: None)
        sys.modules["{PACKAGE}"] = fake
        assert "matplotlib.pyplot" not in sys.modules
        try:
            import {MODULE}
        except ModuleNotFoundError:
            raise SystemExit("ModuleNotFoundError must not be what is raised")
        except ImportError as e:
            print(type(e).__name__, e)
        print("matplotlib.pyplot" in sys.modules, "{MODULE}" in sys.modules)
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    first, second = proc.stdout.splitlines()  # and no "Module not imported"
    assert first.startswith(f"ImportError cannot import name '{missing}' from '{PACKAGE}'")
    assert second == "True False"


def test_a_missing_library_fails_the_import_with_its_own_error(tmp_path):
    proc = run_python(
        f"""
        import sys
        import {PACKAGE}  # the charts load; a library of the checks does not
        sys.modules["sklearn.datasets"] = None
        try:
            import {MODULE}
        except BaseException as e:
            print(type(e).__name__, e.name)
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ModuleNotFoundError sklearn.datasets"
