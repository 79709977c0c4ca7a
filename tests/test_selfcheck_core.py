"""The routine self-check module as shipped: its imports, its four check
classes, their fixtures, and what makes a check fail.

The checks themselves run (and must pass) in test_selfchecks.py; here the
routine is swapped for subclasses whose getters misbehave, to show that the
printed-line probes and the figure counts catch it.
"""

import builtins
import inspect
import os
import subprocess
import sys
import textwrap
import types
import unittest
import unittest.mock

import matplotlib.pyplot as plt
import numpy as np
import pytest

import varquel.validation_tests.selfcheck_core as core
import varquel.validations.routines as routines

MODULE = "varquel.validation_tests.selfcheck_core"

CLASSES = {
    "TestHelpersClassification": [
        "test_get_accuracy", "test_get_precision", "test_get_recall",
        "test_get_r_square_cox_snell", "test_get_r_square_cox_mcfadden", "test_get_log_loss",
        "test_get_mutual_information_classification", "test_get_ks_plot", "test_get_roc",
        "test_get_auc", "test_get_calibration_curve",
    ],
    "TestHelpersRegression": [
        "test_get_r_square", "test_get_r_square_adjusted", "test_get_mse", "test_get_mae",
        "test_get_rmse", "test_get_mutual_information_regression", "test_get_residual_plot",
        "test_get_data_relation",
    ],
    "TestHelpersClustering": ["test_get_dunn_index", "test_get_silhoutte_score", "test_get_elbow"],
    "TestHelpersData": [
        "test_get_check_sparsity", "test_get_intra_correlation", "test_get_target_correlation",
        "test_get_chi_square", "test_get_hl_test", "test_get_kurtosis_check",
        "test_get_skew_check", "test_get_f_test",
    ],
}  # fmt: skip

BOUND = [
    "BaseRoutine", "ValidationRoutine", "find_columns_type",  # guarded
    "TestCase", "patch", "bernoulli", "binom", "np", "load_boston", "make_blobs",
    "train_test_split", "pd", "LinearRegression", "plt",
]  # fmt: skip


def run_checks(cls, *names):
    result = unittest.TestResult()
    unittest.TestSuite(cls(name) for name in names).run(result)
    return result


def run_python(code, *flags, cwd=None):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, cwd=cwd, env=env, timeout=600,
    )  # fmt: skip


# ------------------------------------------------------------ module shape


def test_module_names_in_binding_order():
    names = [k for k in vars(core) if not k.startswith("__")]
    assert names == BOUND + list(CLASSES)
    assert core.BaseRoutine is routines.BaseRoutine
    assert core.ValidationRoutine is routines.ValidationRoutine
    assert core.TestCase is unittest.TestCase and core.patch is unittest.mock.patch
    assert core.plt is plt and core.np is np


@pytest.mark.parametrize("name", list(CLASSES))
def test_check_class_shape(name):
    cls = getattr(core, name)
    assert cls.__bases__ == (unittest.TestCase,)
    assert (cls.__module__, cls.__qualname__, cls.__doc__) == (MODULE, name, None)
    # the runners add bookkeeping of their own (_classSetupFailed, tearDown_exceptions)
    own = [k for k in vars(cls) if k in ("setUp", "tearDown") or k.startswith("test")]
    assert own == ["setUp", "tearDown"] + CLASSES[name]

    for fixture in ("setUp", "tearDown"):
        func = vars(cls)[fixture]
        assert isinstance(func, types.FunctionType) and not hasattr(func, "patchings")
        assert str(inspect.signature(func)) == "(self) -> None"
        assert func.__annotations__ == {"return": None}

    patchers = []
    for check in CLASSES[name]:
        func = vars(cls)[check]
        assert isinstance(func, types.FunctionType)
        assert func.__qualname__ == f"{name}.{check}" and func.__module__ == MODULE
        assert str(inspect.signature(func)) == "(self, mock_print)"
        [patcher] = func.patchings  # patch("builtins.print"), one per check
        assert patcher.getter() is builtins and patcher.attribute == "print"
        assert patcher.new is unittest.mock.DEFAULT
        patchers.append(patcher)
    assert len({id(p) for p in patchers}) == len(patchers)


# ---------------------------------------------------------------- fixtures


def classification(r):
    assert isinstance(r.predicted, np.ndarray) and r.predicted.tolist().count(1) == 16
    assert r.actual.tolist() == [1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1]  # fmt: skip
    assert isinstance(r.predicted_probability, np.ndarray) and r.predicted_probability[0] == 0.97600676
    assert type(r.two_class_probability) is list and len(r.two_class_probability) == 25
    assert r.two_class_probability[0] == [0.02399324, 0.97600676]
    assert r.two_class_probability[24] == [0.53061845, 0.46938155]
    assert r.weight.shape == (3, 1) and r.no_of_features == 3
    assert list(r.data.columns) == [0, 1, 2] and (r.data[0] == 1.0).all()
    assert (r.correlation_threshold, r.vif_factor) == (0.4, 0.5)


def regression(r):
    assert r.data.shape == (167, 13) and r.no_of_features == 13
    assert list(r.data.columns[:3]) == ["CRIM", "ZN", "INDUS"]
    assert r.predicted.shape == r.actual.shape == (167,)
    assert (r.weight, r.cluster_centroids) == (None, None)


def clustering(r):
    assert r.data.shape == (50, 3) and list(r.data.columns) == [0, 1, 2]
    np.testing.assert_array_equal(r.cluster_centroids, r.actual)
    assert r.cluster_train is True and r.predicted.tolist() is None
    assert r.cluster_k_values == [2, 3, 4, 5, 6, 7]
    assert [type(v) for v in r.cluster_k_iteration] == [int] * 3 + [float] * 3


def data(r):
    assert list(r.data.columns) == ["a", "b", "c", "d"]
    assert r.data.isna().sum().tolist() == [0, 4, 0, 3]
    assert type(r.vif_factor) is int and r.vif_factor == 5
    assert r.actual.tolist() is None and not hasattr(r, "target_type")


@pytest.mark.parametrize(
    "name, expect",
    [
        ("TestHelpersClassification", classification),
        ("TestHelpersRegression", regression),
        ("TestHelpersClustering", clustering),
        ("TestHelpersData", data),
    ],
)
def test_setup_builds_the_same_routine_each_time_and_teardown_drops_it(name, expect):
    case = getattr(core, name)(CLASSES[name][0])
    case.setUp()
    first = case.validation_object
    assert type(first) is routines.BaseRoutine and first.detect_type == "auto-2"
    expect(first)
    np.random.seed(7)  # a fixture that reseeds does not care what ran before
    np.random.normal(size=3)
    case.setUp()
    assert case.validation_object is not first
    expect(case.validation_object)
    if name == "TestHelpersClassification":
        assert case.validation_object.actual.tolist() == first.actual.tolist()
    case.tearDown()
    assert "validation_object" not in vars(case)


def test_fixtures_are_built_from_the_module_routine_name(monkeypatch):
    built = []

    class Recording(routines.BaseRoutine):
        def __init__(self, *args, **kwargs):
            built.append((args, list(kwargs)))
            super().__init__(*args, **kwargs)

    monkeypatch.setattr(core, "BaseRoutine", Recording)
    for name in CLASSES:
        getattr(core, name)(CLASSES[name][0]).setUp()
    assert [args for args, _ in built] == [()] * 4  # keywords only, in the specified order
    assert {tuple(k) for _, k in built} == {(
        "predicted", "actual", "weight", "data", "predicted_probability",
        "two_class_probability", "sample1", "sample2", "cluster_centroids",
        "correlation_threshold", "vif_factor", "detect_type",
    )}  # fmt: skip


# ------------------------------------------------- what makes a check fail


def routine_with(getter, replacement):
    class Faulty(routines.BaseRoutine):
        pass

    real = getattr(routines.BaseRoutine, getter)
    setattr(Faulty, getter, lambda self: replacement(self, real))
    return Faulty


def prints_after(self, real):
    result = real(self)
    print("one line more")
    return result


def prints_before(self, real):
    print("one line first")
    return real(self)


def silent(self, real):
    with unittest.mock.patch("builtins.print"):
        return real(self)


def wrong_value(self, real):
    result = real(self)
    return result + 1e-6 if isinstance(result, float) else result


PROBED = [
    ("TestHelpersClassification", "test_get_recall", "get_recall"),
    ("TestHelpersClassification", "test_get_ks_plot", "get_ks_plot"),
    ("TestHelpersRegression", "test_get_rmse", "get_rmse"),
    ("TestHelpersClustering", "test_get_elbow", "get_elbow"),
    ("TestHelpersData", "test_get_f_test", "get_f_test"),
    ("TestHelpersData", "test_get_target_correlation", "get_target_correlation"),
]


@pytest.mark.parametrize("name, check, getter", PROBED)
@pytest.mark.parametrize(
    "fault, passes",
    [(prints_before, True), (prints_after, False), (silent, False)],
    ids=["other-line-first", "other-line-last", "prints-nothing"],
)
def test_probes_compare_the_last_printed_line(monkeypatch, name, check, getter, fault, passes):
    monkeypatch.setattr(core, "BaseRoutine", routine_with(getter, fault))
    result = run_checks(getattr(core, name), check)
    assert not result.errors, result.errors
    assert result.wasSuccessful() is passes
    if not passes:
        assert "AssertionError: expected call not found." in result.failures[0][1]


@pytest.mark.parametrize(
    "name, check, getter",
    [
        ("TestHelpersClassification", "test_get_log_loss", "get_log_loss"),
        ("TestHelpersRegression", "test_get_r_square_adjusted", "get_r_square_adjusted"),
        ("TestHelpersClustering", "test_get_silhoutte_score", "get_silhoutte_score"),
    ],
)
def test_a_value_off_in_the_sixth_decimal_fails(monkeypatch, name, check, getter):
    monkeypatch.setattr(core, "BaseRoutine", routine_with(getter, wrong_value))
    result = run_checks(getattr(core, name), check)
    assert not result.errors and len(result.failures) == 1
    assert "within 7 places" in result.failures[0][1]


def draws_on_current_figure(self, real):
    if self.actual is None or self.data is None:
        return real(self)  # still prints the missing-input lines
    plt.plot([0, 1], [0, 1])
    return plt


@pytest.mark.parametrize(
    "name, check, getter, passes",
    [
        ("TestHelpersClassification", "test_get_roc", "get_roc", False),
        ("TestHelpersClassification", "test_get_calibration_curve", "get_calibration_curve", False),
        ("TestHelpersRegression", "test_get_residual_plot", "get_residual_plot", False),
        ("TestHelpersRegression", "test_get_data_relation", "get_data_relation", True),
    ],
)  # fmt: skip
def test_chart_checks_require_a_new_figure_unless_specified(monkeypatch, name, check, getter, passes):
    plt.figure()
    monkeypatch.setattr(core, "BaseRoutine", routine_with(getter, draws_on_current_figure))
    result = run_checks(getattr(core, name), check)
    assert not result.errors
    assert result.wasSuccessful() is passes
    if not passes:
        assert result.failures[0][1].rstrip().endswith("AssertionError")  # a bare assert


def test_checks_print_nothing_and_close_no_figure(capsys):
    result = run_checks(core.TestHelpersClassification, "test_get_accuracy", "test_get_roc")
    assert result.wasSuccessful()
    assert capsys.readouterr().out == ""
    assert not isinstance(builtins.print, unittest.mock.Mock)  # restored
    assert len(plt.get_fignums()) >= 2  # the first read's figure and the chart's


# --------------------------------------------------------- guarded imports


def test_without_frame_snippets_the_module_loads_and_runs(tmp_path):
    proc = run_python(
        f"""
        import sys, unittest
        import varquel.validations.routines  # loads frame_snippets itself
        sys.modules["varquel.code_generation.frame_snippets"] = None
        import {MODULE} as m
        assert not hasattr(m, "find_columns_type")
        assert m.ValidationRoutine is varquel.validations.routines.ValidationRoutine
        result = unittest.TestResult()
        unittest.TestSuite(m.TestHelpersData(n) for n in ["test_get_f_test", "test_get_chi_square"]).run(result)
        print(result.testsRun, result.wasSuccessful())
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "2 True\n"


@pytest.mark.parametrize(
    "setup, error",
    [
        # the routine package cannot be found: dropped once, then raised unguarded
        ('sys.modules["varquel.validations.routines"] = None', "ModuleNotFoundError"),
        # a package that lacks a name: raised after the always-run imports
        (
            'fake = types.ModuleType("varquel.validations.routines"); '
            "fake.BaseRoutine = object; "
            'sys.modules["varquel.validations.routines"] = fake',
            "ImportError cannot import name 'ValidationRoutine'",
        ),
    ],
)
def test_import_errors_come_after_the_always_run_imports(tmp_path, setup, error):
    proc = run_python(
        f"""
        import sys, types
        import varquel.validations
        {setup}
        try:
            import {MODULE}
        except ImportError as e:
            print(type(e).__name__, e)
        print("matplotlib.pyplot" in sys.modules, "{MODULE}" in sys.modules)
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    first, second = proc.stdout.splitlines()
    assert first.startswith(error)
    assert second == "True False"
