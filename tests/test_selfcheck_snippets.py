"""The code-generation self-check module as shipped: its classes, its imports,
and how its checks judge what the snippets and searches return.

The checks themselves run (and must pass) in test_selfchecks.py; here the
snippets are swapped for faulty stand-ins, and the searches for quick
stand-ins that return a small summary, so no real search runs.
"""

import builtins
import inspect
import os
import subprocess
import sys
import textwrap
import types
import unittest

import numpy as np
import pandas as pd
import pytest

import varquel.code_generation.frame_snippets as frame_snippets
import varquel.code_generation.label_tuning as label_tuning
import varquel.code_generation.score_snippets as score_snippets
import varquel.code_generation.value_tuning as value_tuning
import varquel.validation_tests.selfcheck_snippets as snippets

MODULE = "varquel.validation_tests.selfcheck_snippets"

CLASSES = {
    "TestSummary": [
        "test_find_column_types", "test_numericals_summary", "test_categorical_summary",
        "test_skew_kurtosis_summary",
    ],
    "TestFilters": [
        "test_pearson_correlation_filter", "test_chi_square_filter", "test_vif_filter",
        "test_p_val_filter",
    ],
    "TestEncoding": ["test_standardize_encoder", "test_onehot_encoder", "test_robust_scaler"],
    "TestMetrics": ["test_gini_index"],
    "ClassificationSearchScripts": ["setUp", "test_random_forest", "test_logistic_regression"],
    "RegressionSearchTest": ["setUp", "test_random_forest", "test_linear_regression"],
}  # fmt: skip

FRAME_NAMES = [
    "find_columns_type", "numericals_summary", "categoricals_summary", "skew_kurtosis_summary",
    "pearson_correlation_filter", "chi_square_filter", "vif_filter", "p_val_filter",
    "standardize_encoder", "onehot_encoder", "robust_encoder",
]  # fmt: skip
LABEL_NAMES = [
    "search_xgb_classification", "search_random_forest_classification",
    "search_logistic_regression_classification",
]  # fmt: skip
VALUE_NAMES = ["search_linear_regression", "search_xgb_regression", "search_random_forest_regression"]

SEARCH_CHECKS = [
    ("ClassificationSearchScripts", "test_random_forest"),
    ("ClassificationSearchScripts", "test_logistic_regression"),
    ("RegressionSearchTest", "test_random_forest"),
    ("RegressionSearchTest", "test_linear_regression"),
]


def run_checks(cls_name, *names):
    cls = getattr(snippets, cls_name)
    result = unittest.TestResult()
    unittest.TestSuite(cls(n) for n in names).run(result)
    return result


def run_python(code, cwd):
    env = dict(os.environ, MPLBACKEND="Agg")
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, cwd=cwd, env=env, timeout=600,
    )  # fmt: skip


# ------------------------------------------------------------ module shape


def test_module_names_in_binding_order():
    names = [k for k in vars(snippets) if not k.startswith("__")]
    assert names == [
        "np", "pd", "patch", "TestCase", "datasets", "model_selection", "linear_model",
        "load_boston", "load_breast_cancer", "train_test_split",
        *FRAME_NAMES, "gini_index", *LABEL_NAMES, *VALUE_NAMES,
        "const_yes_no", "const_texture_error", *CLASSES,
    ]  # fmt: skip
    assert snippets.np is np and snippets.pd is pd
    assert snippets.patch is unittest.mock.patch and snippets.TestCase is unittest.TestCase
    import sklearn.datasets, sklearn.linear_model, sklearn.model_selection  # noqa: E401

    assert snippets.datasets is sklearn.datasets
    assert snippets.model_selection is sklearn.model_selection
    assert snippets.linear_model is sklearn.linear_model
    for module, names in [
        (frame_snippets, FRAME_NAMES),
        (score_snippets, ["gini_index"]),
        (label_tuning, LABEL_NAMES),
        (value_tuning, VALUE_NAMES),
    ]:
        for name in names:
            assert getattr(snippets, name) is getattr(module, name)
    assert snippets.const_yes_no == "Yes/No"
    assert snippets.const_texture_error == "texture error"


@pytest.mark.parametrize("cls_name", CLASSES)
def test_check_class_shape(cls_name):
    cls = getattr(snippets, cls_name)
    assert cls.__bases__ == (unittest.TestCase,)
    assert cls.__module__ == MODULE and cls.__qualname__ == cls_name
    assert cls.__doc__ is None
    assert [k for k, v in vars(cls).items() if callable(v)] == CLASSES[cls_name]
    for name in CLASSES[cls_name]:
        func = vars(cls)[name]
        assert isinstance(func, types.FunctionType)
        assert func.__qualname__ == f"{cls_name}.{name}" and func.__module__ == MODULE
        assert func.__doc__ is None
        patchings = getattr(func, "patchings", None)
        if name == "setUp":
            assert str(inspect.signature(func)) == "(self) -> None"
            assert patchings is None
        elif (cls_name, name) in SEARCH_CHECKS:
            assert str(inspect.signature(func)) == "(self, mock_print)"
            [patcher] = patchings
            assert patcher.getter() is builtins and patcher.attribute == "print"
        else:
            assert str(inspect.signature(func)) == "(self)"
            assert patchings is None


def test_each_search_check_has_a_patcher_of_its_own():
    patchers = [vars(getattr(snippets, c))[m].patchings[0] for c, m in SEARCH_CHECKS]
    assert len({id(p) for p in patchers}) == 4


def test_loader_finds_sixteen_checks_and_importing_prints_nothing(tmp_path):
    proc = run_python(
        f"""
        import unittest
        import {MODULE} as m
        print(unittest.defaultTestLoader.loadTestsFromModule(m).countTestCases())
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "16\n"  # nothing printed, nothing run while loading


# -------------------------------------------------------- unguarded imports


@pytest.mark.parametrize(
    "module, name",
    [
        ("varquel.code_generation.frame_snippets", "robust_encoder"),
        ("varquel.code_generation.frame_snippets", "find_columns_type"),
        ("varquel.code_generation.label_tuning", "search_xgb_classification"),
        ("varquel.code_generation.value_tuning", "search_xgb_regression"),
        ("varquel.code_generation.score_snippets", "gini_index"),
        ("sklearn.datasets", "load_boston"),
    ],
)
def test_a_missing_name_fails_the_whole_import(tmp_path, module, name):
    proc = run_python(
        f"""
        import sys
        import {module} as source
        delattr(source, "{name}")
        try:
            import {MODULE}
        except ImportError as e:
            print(type(e).__name__, e)
        print("{MODULE}" in sys.modules)
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    first, second = proc.stdout.splitlines()
    assert first.startswith(f"ImportError cannot import name '{name}' from '{module}'")
    assert second == "False"


def test_a_missing_module_fails_the_import_with_its_own_error(tmp_path):
    proc = run_python(
        f"""
        import sys
        sys.modules["varquel.code_generation.value_tuning"] = None
        try:
            import {MODULE}
        except BaseException as e:
            print(type(e).__name__, e.name)
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ModuleNotFoundError varquel.code_generation.value_tuning"


# ------------------------------------------- faulty snippets fail their check


def reversed_typing(real):
    def find_columns_type(dataframe, unique_no_threshold=None):
        categorical, numerical = real(dataframe, unique_no_threshold)
        return numerical, categorical

    return find_columns_type


def rounded_to_two(real):
    return lambda df, cols: real(df, cols).round(2)


def skew_ascending(real):
    return lambda df, cols: real(df, cols).sort_values(["Skew", "Kurtosis"])


def counts_itself(real):
    def chi_square_filter(df, cols):
        counts, out = real(df, cols)
        counts["count_corr_cols"] = counts["count_corr_cols"] + 1
        return counts, out

    return chi_square_filter


def keeps_dependent_columns(real):
    def chi_square_filter(df, cols):
        counts, _ = real(df, cols)
        return counts, df[cols].copy()

    return chi_square_filter


def vif_summary_reversed(real):
    def vif_filter(df, cols):
        summary, out = real(df, cols)
        return summary.iloc[::-1], out

    return vif_filter


def p_val_lenient(real):
    return lambda df, target, cols: real(df, target, cols, p_threshold=0.9)


def scales_in_place(real):
    def standardize_encoder(df, cols):
        df[cols] = (df[cols] - df[cols].mean()) / df[cols].std()
        return df

    return standardize_encoder


def first_appearance_order(real):
    def onehot_encoder(df, cols):
        out = df.drop(columns=cols)
        for col in cols:
            for value in df[col].unique():
                out[f"{col}_{value}"] = (df[col] == value).astype(float)
        return out

    return onehot_encoder


def copies_only(real):
    return lambda df, cols: df.copy()


def class0_scores(real):
    return lambda actual, predicted_probability: real(actual, 1 - predicted_probability)


UNEQUAL_LISTS = "TypeError: unsupported operand type(s) for -: 'list' and 'list'"


@pytest.mark.parametrize(
    "cls_name, check, name, fault, outcome",
    [
        ("TestSummary", "test_find_column_types", "find_columns_type", reversed_typing, "failure"),
        ("TestSummary", "test_numericals_summary", "numericals_summary", rounded_to_two, UNEQUAL_LISTS),
        ("TestSummary", "test_skew_kurtosis_summary", "skew_kurtosis_summary", skew_ascending, UNEQUAL_LISTS),
        ("TestFilters", "test_chi_square_filter", "chi_square_filter", counts_itself, UNEQUAL_LISTS),
        ("TestFilters", "test_chi_square_filter", "chi_square_filter", keeps_dependent_columns, "failure"),
        ("TestFilters", "test_vif_filter", "vif_filter", vif_summary_reversed, "failure"),
        ("TestFilters", "test_p_val_filter", "p_val_filter", p_val_lenient, "failure"),
        ("TestEncoding", "test_standardize_encoder", "standardize_encoder", scales_in_place, "failure"),
        ("TestEncoding", "test_onehot_encoder", "onehot_encoder", first_appearance_order, "failure"),
        ("TestEncoding", "test_robust_scaler", "robust_encoder", copies_only, "failure"),
        ("TestMetrics", "test_gini_index", "gini_index", class0_scores, "failure"),
    ],
)  # fmt: skip
def test_faulty_snippet_fails_its_check(monkeypatch, cls_name, check, name, fault, outcome):
    monkeypatch.setattr(snippets, name, fault(getattr(snippets, name)))  # read at run time
    result = run_checks(cls_name, check)
    assert result.testsRun == 1
    if outcome == "failure":
        assert not result.errors and len(result.failures) == 1
    else:
        assert not result.failures and len(result.errors) == 1
        assert outcome in result.errors[0][1]


def test_snippet_checks_pass_with_the_real_snippets():
    for cls_name in ("TestSummary", "TestFilters", "TestEncoding", "TestMetrics"):
        result = run_checks(cls_name, *CLASSES[cls_name])
        assert result.wasSuccessful(), result.errors + result.failures


@pytest.mark.parametrize(
    "index, passes",
    [
        (0.9951, True),  # the default model's index under one kernel and thread count
        (0.9901, True),  # and under another (0.9901 to 0.9951 measured)
        (0.9999, True),
        (0.9801, True),
        (0.9799, False),
        (0.95, False),
    ],
)  # fmt: skip
def test_gini_check_allows_what_the_default_model_gives_on_other_machines(monkeypatch, index, passes):
    seen = []
    monkeypatch.setattr(snippets, "gini_index", lambda actual, probability: seen.append(len(actual)) or index)
    result = run_checks("TestMetrics", "test_gini_index")
    assert seen == [188] and not result.errors
    assert result.wasSuccessful() is passes, result.failures


# ------------------------------------------------ the search checks' rules

FOREST = {"random_state": 42, "n_estimators": 162, "min_samples_split": 24, "max_depth": 15}

# per check: the search, the score columns, two leading stored score rows,
# the first candidate's parameters and the model words of the verdict
SEARCHES = {
    ("ClassificationSearchScripts", "test_random_forest"): (
        "search_random_forest_classification", ("train_gini", "test/oot_gini"),
        [(0.9543834015195793, 0.8989761934130998)] * 2, FOREST, "random forest",
    ),
    ("ClassificationSearchScripts", "test_logistic_regression"): (
        "search_logistic_regression_classification", ("train_gini", "test/oot_gini"),
        [(0.99, 0.9370914024916741)] * 2,
        {"solver": "lbfgs", "penalty": "none", "fit_intercept": False, "C": 2.154434690031882},
        "logistic regression",
    ),
    ("RegressionSearchTest", "test_random_forest"): (
        "search_random_forest_regression", ("train_r2", "test/oot_r2"),
        [(0.9110634066322055, 0.8458348582352039), (0.9111360308425328, 0.8438121481285568)],
        FOREST, "random forest",
    ),
    ("RegressionSearchTest", "test_linear_regression"): (
        "search_linear_regression", ("train_r2", "test/oot_r2"),
        [(0.7392344370995025, 0.7261570836552478), (0.7392344370995025, 0.7261570836552476)],
        {"normalize": True, "fit_intercept": True}, "linear regression",
    ),
}  # fmt: skip

SHAPES = {
    "ClassificationSearchScripts": [(381, 30), (188, 30), (381, 1), (188, 1)],
    "RegressionSearchTest": [(339, 13), (167, 13), (339, 1), (167, 1)],
}


def stand_in_search(calls, columns, rows, params, words, fault):
    """A search returning a two-row summary: the top row is candidate 3 with
    other parameters, the second is candidate 0 with the stored ones."""

    def search(X_train, X_test, y_train, y_test, **kwargs):
        calls.append(((X_train, X_test, y_train, y_test), kwargs))
        first = dict(params)
        other = {k: "other" for k in params}
        summary = pd.DataFrame(
            {
                columns[0]: [r[0] for r in rows],
                columns[1]: [r[1] for r in rows],
                "params": [other, first if fault != "params as text" else str(first)],
            },
            index=[3, 0] if fault != "renumbered" else [0, 1],
        )
        if fault == "no models":
            print(f"No {words} models were found that surpasses the given threshold")
        else:
            line = f"Search script was able to find {words} models above {{}} train and {{}} test/oot_threshold"
            if fault == "two decimals":
                print(line.format("0.70", "0.70"))
            elif fault == "end keyword":
                print(line.format(0.7, 0.7), end="\n")
            else:
                print(line.format(0.7, 0.7))
        if fault == "printed after":
            print("done")
        if fault == "three items":
            return None, summary, None
        return None, summary, None, None

    return search


@pytest.mark.parametrize("cls_name, check", SEARCH_CHECKS)
def test_search_check_hands_the_split_and_reads_row_label_zero(monkeypatch, cls_name, check):
    name, columns, rows, params, words = SEARCHES[cls_name, check]
    calls = []
    monkeypatch.setattr(snippets, name, stand_in_search(calls, columns, rows, params, words, None))
    real_print = builtins.print
    result = run_checks(cls_name, check)
    assert result.wasSuccessful(), result.errors + result.failures
    assert builtins.print is real_print  # the replacement is gone after the check

    [(args, kwargs)] = calls
    assert list(kwargs.items()) == [("n_iter", 25), ("cv", 5)]
    assert [a.shape for a in args] == SHAPES[cls_name]
    assert all(isinstance(a, pd.DataFrame) for a in args)
    assert list(args[2].columns) == list(args[3].columns) == ["target"]


@pytest.mark.parametrize("cls_name, check", SEARCH_CHECKS)
@pytest.mark.parametrize(
    "fault, outcome",
    [
        ("renumbered", "failure"),
        ("params as text", "failure"),
        ("no models", "failure"),
        ("printed after", "failure"),
        ("two decimals", "failure"),
        ("end keyword", "failure"),
        ("three items", "ValueError: not enough values to unpack (expected 4, got 3)"),
    ],
)
def test_search_check_fails_a_faulty_search(monkeypatch, cls_name, check, fault, outcome):
    name, columns, rows, params, words = SEARCHES[cls_name, check]
    monkeypatch.setattr(snippets, name, stand_in_search([], columns, rows, params, words, fault))
    result = run_checks(cls_name, check)
    assert result.testsRun == 1
    if outcome == "failure":
        assert not result.errors and len(result.failures) == 1
    else:
        assert not result.failures and len(result.errors) == 1
        assert outcome in result.errors[0][1]


def test_logistic_scores_are_compared_at_one_decimal(monkeypatch):
    name, columns, rows, params, words = SEARCHES["ClassificationSearchScripts", "test_logistic_regression"]
    near = [(0.0, 0.94), (0.0, 0.93)]  # within one decimal of the stored 0.937...
    monkeypatch.setattr(snippets, name, stand_in_search([], columns, near, params, words, None))
    assert run_checks("ClassificationSearchScripts", "test_logistic_regression").wasSuccessful()
    far = [(0.0, 0.99), (0.0, 0.93)]
    monkeypatch.setattr(snippets, name, stand_in_search([], columns, far, params, words, None))
    result = run_checks("ClassificationSearchScripts", "test_logistic_regression")
    assert not result.errors and len(result.failures) == 1


@pytest.mark.parametrize("scale, passes", [(1 + 4.4e-16, True), (1 - 4.4e-16, True), (1 + 1e-9, False)])
def test_logistic_grid_point_is_compared_within_its_rounding(monkeypatch, scale, passes):
    # the grid's C comes from a power function whose last bits differ between
    # processors; a few units in the last place must not fail the check
    name, columns, rows, params, words = SEARCHES["ClassificationSearchScripts", "test_logistic_regression"]
    moved = dict(params, C=params["C"] * scale)
    assert moved["C"] != params["C"]
    monkeypatch.setattr(snippets, name, stand_in_search([], columns, rows, moved, words, None))
    result = run_checks("ClassificationSearchScripts", "test_logistic_regression")
    assert result.wasSuccessful() is passes, result.errors + result.failures
    assert not result.errors


def test_forest_scores_are_compared_at_seven_decimals(monkeypatch):
    name, columns, rows, params, words = SEARCHES["RegressionSearchTest", "test_random_forest"]
    off = [(rows[0][0], rows[0][1] + 2e-7), rows[1]]
    monkeypatch.setattr(snippets, name, stand_in_search([], columns, off, params, words, None))
    result = run_checks("RegressionSearchTest", "test_random_forest")
    assert not result.errors and len(result.failures) == 1
