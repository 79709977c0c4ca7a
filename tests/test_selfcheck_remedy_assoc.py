"""The enactment and correlation-structure self-check modules as shipped:
their classes, their imports, what each check hands the code under check,
and what makes a check fail.

The checks themselves run (and must pass) in test_selfchecks.py; here the
enactment classes and the correlation tests are swapped for spies or faulty
stand-ins.
"""

import inspect
import os
import subprocess
import sys
import textwrap
import types
import unittest

import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

import varquel.validation_tests.selfcheck_assoc as assoc
import varquel.validation_tests.selfcheck_remedy as remedy_checks
import varquel.validations.remedy as remedy
import varquel.validations.stats.target_assoc as target_assoc

REMEDY = "varquel.validation_tests.selfcheck_remedy"
ASSOC = "varquel.validation_tests.selfcheck_assoc"

CLASSES = [
    (remedy_checks, "SelfcheckRemedyHelpers", [
        "setUp", "test_remove_columns_sparsity", "test_remove_columns_correlation",
        "test_remove_skew", "test_remove_kurtosis",
    ]),
    (remedy_checks, "SelfcheckRemedy", [
        "test_logistic_enact", "test_linear_enact", "test_classification_enact",
    ]),
    (assoc, "TestHelperRegression", [
        "setUp", "test_helper_find_linearity", "test_helper_pearson", "test_helper_spearman",
    ]),
    (assoc, "TestHelperClassification", [
        "setUp", "test_helper_anova", "test_helper_kendall", "test_helper_chi2",
    ]),
    (assoc, "SelfcheckAssoc", ["test_correlation_with_target"]),
]  # fmt: skip

CONSTANTS = {
    "const_perimeter_error": "perimeter error",
    "const_area_error": "area error",
    "const_smoothness_error": "smoothness error",
    "const_compactness_error": "compactness error",
    "const_fractal_dimension_error": "fractal dimension error",
    "const_concavity_error": "concavity error",
    "const_symmetry_error": "symmetry error",
}

HELPERS_OF_TARGET_ASSOC = [
    "helper_chi2", "helper_kendall", "helper_anova", "helper_spearman",
    "helper_find_linearity", "helper_pearson",
]  # fmt: skip

BOSTON_COLUMNS = [
    "CRIM", "ZN", "INDUS", "CHAS", "NOX", "RM", "AGE", "DIS", "RAD", "TAX", "PTRATIO", "B", "LSTAT",
]  # fmt: skip


@pytest.fixture(autouse=True)
def in_tmp_dir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # an enactment that slips through writes here


def run_checks(cls, *names):
    result = unittest.TestResult()
    unittest.TestSuite(cls(name) for name in names).run(result)
    return result


def run_python(code, cwd):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, cwd=cwd, env=env, timeout=600,
    )  # fmt: skip


# ------------------------------------------------------ module frames


@pytest.mark.parametrize("module, name, methods", CLASSES)
def test_check_class_shape(module, name, methods):
    cls = getattr(module, name)
    assert cls.__bases__ == (unittest.TestCase,)
    assert cls.__module__ == module.__name__ and cls.__qualname__ == name
    assert cls.__doc__ is None
    own = [k for k, v in vars(cls).items() if callable(v)]
    assert own == methods  # definition order; no tearDown
    for method in methods:
        func = vars(cls)[method]
        assert isinstance(func, types.FunctionType)
        assert func.__qualname__ == f"{name}.{method}" and func.__doc__ is None
        # only setUp is annotated, with "-> None"
        expected = "(self) -> None" if method == "setUp" else "(self)"
        assert str(inspect.signature(func)) == expected
        assert func.__annotations__ == ({"return": None} if method == "setUp" else {})
    # every check is collected by the default loader: no other prefix needed
    loader = unittest.defaultTestLoader
    assert loader.getTestCaseNames(cls) == sorted(m for m in methods if m != "setUp")


def test_remedy_module_names_in_binding_order():
    names = [k for k in vars(remedy_checks) if not k.startswith("__")]
    assert names == [
        "TestCase", "pd", "load_breast_cancer", "load_boston", "LogisticRegression",
        "LinearRegression", "train_test_split", "Enact", "EnactHelper",
        *CONSTANTS, "SelfcheckRemedyHelpers", "SelfcheckRemedy",
    ]  # fmt: skip
    assert remedy_checks.Enact is remedy.Enact
    assert remedy_checks.EnactHelper is remedy.EnactHelper
    assert remedy_checks.TestCase is unittest.TestCase and remedy_checks.pd is pd
    for name, value in CONSTANTS.items():
        assert getattr(remedy_checks, name) == value


def test_assoc_module_names_in_binding_order():
    names = [k for k in vars(assoc) if not k.startswith("__")]
    assert names == [
        "TestCase", *HELPERS_OF_TARGET_ASSOC, "correlation_with_target", "datasets", "pd",
        "TestHelperRegression", "TestHelperClassification", "SelfcheckAssoc",
    ]  # fmt: skip
    for name in HELPERS_OF_TARGET_ASSOC + ["correlation_with_target"]:
        assert getattr(assoc, name) is getattr(target_assoc, name)
    assert assoc.datasets.__name__ == "sklearn.datasets"


# ---------------------------------------------- unguarded module imports


@pytest.mark.parametrize(
    "module, setup, error",
    [
        (REMEDY, 'sys.modules["sklearn.model_selection"] = None',
         "ModuleNotFoundError sklearn.model_selection"),
        (REMEDY, 'sys.modules["varquel.validations.remedy"] = None',
         "ModuleNotFoundError varquel.validations.remedy"),
        (REMEDY, "import sklearn.datasets; del sklearn.datasets.load_boston",
         "ImportError cannot import name 'load_boston' from 'sklearn.datasets'"),
        (ASSOC, "import sklearn.datasets; del sklearn.datasets.load_boston", None),
        (ASSOC, 'sys.modules["sklearn.datasets"] = None',
         "ModuleNotFoundError sklearn.datasets"),
        (ASSOC, "import varquel.validations.stats.target_assoc as t; del t.helper_pearson",
         "ImportError cannot import name 'helper_pearson'"),
    ],
)  # fmt: skip
def test_a_failing_import_fails_the_whole_module(tmp_path, module, setup, error):
    proc = run_python(
        f"""
        import sys
        {setup}
        try:
            import {module} as m
        except ImportError as e:
            print(type(e).__name__, e.name if type(e) is ModuleNotFoundError else e)
            print("{module}" in sys.modules)
        else:
            print("loaded", [n for n in vars(m) if not n.startswith("__")][-1])
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    if error is None:
        # the Boston loader is looked up when a check runs, not at import
        assert proc.stdout == "loaded SelfcheckAssoc\n"
    else:
        first, second = proc.stdout.splitlines()  # and nothing else printed
        assert first.startswith(error)
        assert second == "False"


# ---------------------------------------------------- the enactment runs


class RecordingEnact:
    """Takes Enact's place: records the construction and the enactment."""

    made = []

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs, self.called = args, kwargs, []
        RecordingEnact.made.append(self)

    def __getattr__(self, name):
        if not name.endswith("_enact"):
            raise AttributeError(name)
        return lambda *a, **k: self.called.append((name, a, k))


@pytest.mark.parametrize(
    "check, model, rows, thresholds, enactment",
    [
        ("test_logistic_enact", LogisticRegression, (381, 188, 30),
         {"correlation_threshold": 0.99, "vif_factor": 100}, "logistic_enact"),
        ("test_linear_enact", LinearRegression, (339, 167, 13),
         {"correlation_threshold": 0.6, "probability_threshold": 0.9, "vif_factor": 100},
         "linear_enact"),
        ("test_classification_enact", LogisticRegression, (381, 188, 30),
         {"correlation_threshold": 0.99, "vif_factor": 100}, "tree_classification_enact"),
    ],
)  # fmt: skip
def test_enactment_run_builds_its_own_fixture(monkeypatch, check, model, rows, thresholds, enactment):
    RecordingEnact.made = []
    monkeypatch.setattr(remedy_checks, "Enact", RecordingEnact)
    case = remedy_checks.SelfcheckRemedy(check)
    result = unittest.TestResult()
    case.run(result)
    assert result.wasSuccessful(), result.errors + result.failures

    [made] = RecordingEnact.made
    # the split's fields, in the helper's order (not the split's), as themselves
    fields = ("X_train", "y_train", "X_test", "y_test", "model")
    assert len(made.args) == 5
    assert all(a is getattr(case, f) for a, f in zip(made.args, fields))
    assert made.kwargs == thresholds
    assert type(made.kwargs["vif_factor"]) is int
    assert made.called == [(enactment, (), {})]

    n_train, n_test, n_columns = rows
    assert case.X_train.shape == (n_train, n_columns) and case.X_test.shape == (n_test, n_columns)
    assert len(case.y_train) == n_train and len(case.y_test) == n_test
    assert type(case.model) is model and hasattr(case.model, "coef_")  # fitted in place
    assert not os.listdir()  # the runs write nothing themselves


def test_a_failing_enactment_is_an_error_of_the_run(monkeypatch):
    class Failing(remedy.Enact):
        def linear_enact(self):
            raise RuntimeError("broken enactment")

    monkeypatch.setattr(remedy_checks, "Enact", Failing)
    result = run_checks(remedy_checks.SelfcheckRemedy, "test_linear_enact")
    assert not result.failures
    [(_, trace)] = result.errors
    assert "RuntimeError: broken enactment" in trace


# ------------------------------------------------- the removal checks


class RecordingHelper(remedy.EnactHelper):
    """The real helper, recording how each check builds and uses it."""

    made = []
    target_types = []

    def __init__(self, *args, **kwargs):
        RecordingHelper.made.append((args, kwargs))
        remedy.EnactHelper.__init__(self, *args, **kwargs)

    def remove_columns_correlation(self):
        RecordingHelper.target_types.append(vars(self).get("target_type"))
        return remedy.EnactHelper.remove_columns_correlation(self)


@pytest.mark.parametrize(
    "check, helpers, keywords",
    [
        ("test_remove_columns_sparsity", 2, {}),
        ("test_remove_columns_correlation", 1, {"correlation_threshold": 0.90, "vif_factor": 500}),
        ("test_remove_skew", 1, {}),
        ("test_remove_kurtosis", 1, {}),
    ],
)
def test_removal_check_builds_its_helper_from_the_fixture(monkeypatch, check, helpers, keywords):
    RecordingHelper.made, RecordingHelper.target_types = [], []
    monkeypatch.setattr(remedy_checks, "EnactHelper", RecordingHelper)
    case = remedy_checks.SelfcheckRemedyHelpers(check)
    result = unittest.TestResult()
    case.run(result)
    assert result.wasSuccessful(), result.errors + result.failures

    assert len(RecordingHelper.made) == helpers
    for args, kwargs in RecordingHelper.made:
        fields = ("X_train", "y_train", "X_test", "y_test", "model")
        assert all(a is getattr(case, f) for a, f in zip(args, fields)) and len(args) == 5
        assert kwargs == keywords
    if check == "test_remove_columns_correlation":
        assert RecordingHelper.target_types == ["categorical"]
        assert type(kwargs["vif_factor"]) is int


def test_sparsity_check_damages_the_check_table_through_its_columns():
    case = remedy_checks.SelfcheckRemedyHelpers("test_remove_columns_sparsity")
    result = unittest.TestResult()
    case.run(result)
    assert result.wasSuccessful(), result.errors + result.failures
    # the chained write landed in the table the check holds (pandas 1.x)
    assert case.X_train["worst area"].isna().all()
    assert case.X_train["mean radius"].iloc[:300].isna().all()
    assert case.X_train["mean radius"].iloc[300:].notna().all()
    assert case.X_train.shape == (381, 30)


def _reversed(removal):
    def stand_in(self):
        removed = getattr(remedy.EnactHelper, removal)(self)
        return removed[::-1] if isinstance(removed, list) else removed

    return stand_in


def _never_dropping(removal):
    def stand_in(self):
        tables = self.X_train, self.X_test
        removed = getattr(remedy.EnactHelper, removal)(self)
        self.X_train, self.X_test = tables  # the columns stay: a second call flags them again
        return removed

    return stand_in


@pytest.mark.parametrize("fault", [_reversed, _never_dropping])
@pytest.mark.parametrize(
    "check, removal",
    [
        ("test_remove_columns_sparsity", "remove_columns_sparsity"),
        ("test_remove_skew", "remove_skew"),
        ("test_remove_kurtosis", "remove_kurtosis"),
    ],
)
def test_a_misbehaving_removal_fails_its_check(monkeypatch, check, removal, fault):
    faulty = type("Faulty", (remedy.EnactHelper,), {removal: fault(removal)})
    monkeypatch.setattr(remedy_checks, "EnactHelper", faulty)
    result = run_checks(remedy_checks.SelfcheckRemedyHelpers, check)
    assert not result.errors and len(result.failures) == 1


@pytest.mark.parametrize(
    "change",
    [
        lambda r: {**r, "VIF": []},  # an empty list is not "Empty_list"
        lambda r: {k: v for k, v in r.items() if k != "VIF"},
        lambda r: {**r, "Pearson": sorted(r["Pearson"])},
    ],
)
def test_correlation_check_compares_the_whole_mapping(monkeypatch, change):
    def stand_in(self):
        return change(remedy.EnactHelper.remove_columns_correlation(self))

    faulty = type("Faulty", (remedy.EnactHelper,), {"remove_columns_correlation": stand_in})
    monkeypatch.setattr(remedy_checks, "EnactHelper", faulty)
    result = run_checks(remedy_checks.SelfcheckRemedyHelpers, "test_remove_columns_correlation")
    assert not result.errors and len(result.failures) == 1


def test_expected_names_are_read_from_the_module_constants(monkeypatch):
    monkeypatch.setattr(remedy_checks, "const_area_error", "area errors")
    result = run_checks(
        remedy_checks.SelfcheckRemedyHelpers,
        "test_remove_columns_sparsity", "test_remove_skew", "test_remove_kurtosis",
        "test_remove_columns_correlation",
    )  # fmt: skip
    failed = sorted(case.id().rsplit(".", 1)[1] for case, _ in result.failures)
    assert not result.errors
    assert failed == ["test_remove_columns_correlation", "test_remove_kurtosis", "test_remove_skew"]


# ----------------------------------------- the correlation-structure checks


def _spy(monkeypatch, name, calls):
    real = getattr(assoc, name)

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(assoc, name, spy)


@pytest.mark.parametrize(
    "check, operation, extra",
    [
        ("test_helper_find_linearity", "helper_find_linearity", ()),
        ("test_helper_pearson", "helper_pearson", (0.6,)),
        ("test_helper_spearman", "helper_spearman", (0.6,)),
    ],
)
def test_regression_checks_call_once_per_boston_column(monkeypatch, check, operation, extra):
    calls = []
    _spy(monkeypatch, operation, calls)
    result = run_checks(assoc.TestHelperRegression, check)
    assert result.wasSuccessful(), result.errors + result.failures
    assert [args[0].name for args, _ in calls] == BOSTON_COLUMNS
    for (column, target, *rest), kwargs in calls:
        assert kwargs == {} and tuple(rest) == extra
        assert isinstance(column, pd.Series) and target.name == "target" and len(target) == 506


def test_classification_checks_pass_series_or_lists_as_specified(monkeypatch):
    calls = {name: [] for name in ("helper_anova", "helper_kendall", "helper_chi2")}
    for name, record in calls.items():
        _spy(monkeypatch, name, record)
    result = run_checks(
        assoc.TestHelperClassification, "test_helper_anova", "test_helper_kendall", "test_helper_chi2"
    )
    assert result.wasSuccessful(), result.errors + result.failures

    [(a1, k1), (a2, k2)] = calls["helper_anova"]
    assert a1[0].name == "sex" and a1[1].name == "target" and len(a1[1]) == 442
    assert (a1[2], a2[2], k1, k2) == (0.5, 0.2, {}, {})

    [(first, _), (second, _)] = calls["helper_kendall"]
    assert first[0].name == "sex" and first[2] == 0.7
    assert second == ([1, 1, 1, 0, 0, 0, 0], [1, 1, 1, 0, 0, 0, 1], 0.7)

    [(c1, _), (c2, _)] = calls["helper_chi2"]
    assert all(isinstance(s, pd.Series) for s in c1[:2] + c2[:2])
    assert [s.tolist() for s in c1[:2]] == [[1, 1, 1, 0, 0, 0, 0], [1, 1, 1, 0, 0, 0, 1]]
    assert [s.tolist() for s in c2[:2]] == [[1, 1, 1, 0, 0, 0, 0], [1, 1, 1, 1, 1, 0, 1]]
    assert (c1[2], c2[2]) == (0.5, 0.4)


def test_summary_check_passes_four_positional_arguments(monkeypatch):
    calls = []
    _spy(monkeypatch, "correlation_with_target", calls)
    result = run_checks(assoc.SelfcheckAssoc, "test_correlation_with_target")
    assert result.wasSuccessful(), result.errors + result.failures
    [((data, target, detect_type, target_type), kwargs)] = calls
    assert kwargs == {}
    assert list(data.columns) == BOSTON_COLUMNS  # the target column left out
    assert target.name == "target" and (detect_type, target_type) == ("auto-2", "numeric")


@pytest.mark.parametrize(
    "operation, check, stand_in",
    [
        ("helper_find_linearity", "test_helper_find_linearity", lambda c, t: "Linear"),
        ("helper_find_linearity", "test_helper_find_linearity",
         lambda c, t: target_assoc.helper_find_linearity(c, t).replace("Non Linear", "Non linear")),
        ("helper_pearson", "test_helper_pearson", lambda c, t, th: 0),
        ("helper_spearman", "test_helper_spearman",
         lambda c, t, th: target_assoc.helper_spearman(c, t, 0.5)),
        ("helper_anova", "test_helper_anova", lambda c, t, th: 1),
        ("helper_kendall", "test_helper_kendall",
         lambda c, t, th: target_assoc.helper_kendall(c, t, 0.8)),  # tau-b of the lists is 0.75
        ("helper_chi2", "test_helper_chi2", lambda c, t, th: 1),
        ("correlation_with_target", "test_correlation_with_target",
         lambda d, t, dt, tt: target_assoc.correlation_with_target(d, t, dt, tt).iloc[::-1]),
    ],
)  # fmt: skip
def test_a_wrong_result_fails_its_check(monkeypatch, operation, check, stand_in):
    monkeypatch.setattr(assoc, operation, stand_in)
    [cls] = [getattr(m, n) for m, n, methods in CLASSES if check in methods]
    result = run_checks(cls, check)
    assert not result.errors, result.errors
    assert len(result.failures) == 1
