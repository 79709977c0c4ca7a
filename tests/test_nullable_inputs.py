"""Tables and targets in pandas' nullable dtypes (what `convert_dtypes()` and
`astype("Int64")` give), targets of numbers mixed with booleans (Python's or
numpy's), one-column target frames and lists holding pd.NA are read as their
plain values: every check, measure, report and enactment gives what
it gives for the plain table and target, and a missing class is named by the
0/1 check instead of failing on pd.NA's truth value. Flag columns (bool, or
`boolean` without a missing value) are read by the correlation checks as the
integers 0 and 1."""
import os
import re
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

import autosklearn.classification
from varquel.training.automl import autofit_chain as ac
from varquel.validations import remedy
from varquel.validations.routines import ValidationRoutine
from varquel.validations.stats import stats as S
from varquel.validations.stats.target_assoc import correlation_with_target
from textbook_logit import textbook_setup

pytestmark = pytest.mark.filterwarnings("ignore")


@pytest.fixture(autouse=True)
def in_tmp(workdir, monkeypatch):
    monkeypatch.setattr(remedy, "display", mock.Mock())
    return workdir


def mixed(y):
    """0/1 as an object column in which every other 1 is True."""
    cells = [True if v == 1 and i % 2 else int(v) for i, v in enumerate(y)]
    return pd.Series(cells, index=y.index, dtype=object)


TARGETS = {
    "Int64": lambda y: y.astype("Int64"),
    "Float64": lambda y: y.astype("Float64"),
    "boolean": lambda y: y.astype("boolean"),
    "convert_dtypes": lambda y: y.convert_dtypes(),
    "numbers and booleans": mixed,
}

TABLES = {
    "Float64": lambda X: X.astype("Float64"),
    "convert_dtypes": lambda X: X.convert_dtypes(),  # Int64 and Float64 columns
}


def with_gap(X, missing):
    """X with the first row's first two cells missing."""
    X = X.copy()
    X.iloc[0, :2] = missing
    return X


def same_ranking(got, expected):
    assert [label for label, _ in got] == [label for label, _ in expected]
    assert [v for _, v in got] == pytest.approx([v for _, v in expected], rel=1e-12, nan_ok=True)


# ----------------------------------------------------------------- checks


@pytest.mark.parametrize("convert", list(TABLES.values()) + [
    lambda X: with_gap(X, np.nan).astype("Float64")], ids=list(TABLES) + ["Float64 with NA"])
def test_checks_read_a_nullable_table_as_its_values(convert, wine):
    X = wine[1]
    y = wine[3].to_numpy()
    plain = with_gap(X, np.nan) if convert not in TABLES.values() else X
    table = convert(X)
    if convert not in TABLES.values():
        assert table.iloc[0, 0] is pd.NA
    kept = table.copy()

    same_ranking(S.skew_check(table), S.skew_check(plain))
    same_ranking(S.kurtosis_check(table), S.kurtosis_check(plain))
    assert S.check_correlation(table, y, 0.3, 5) == S.check_correlation(plain, y, 0.3, 5)
    assert S.check_sparsity(table) == S.check_sparsity(plain)
    if convert in TABLES.values():  # the tests and the estimator take no missing value
        for target_type, target in [("categorical", y), ("numeric", y * 1.5 + np.arange(len(y)))]:
            pd.testing.assert_frame_equal(
                correlation_with_target(table, target, "auto-2", target_type, 0.5, 0.3),
                correlation_with_target(plain, target, "auto-2", target_type, 0.5, 0.3))
        np.random.seed(0)
        got = S.mutual_information_classification(table, y)
        np.random.seed(0)
        pd.testing.assert_frame_equal(got, S.mutual_information_classification(plain, y))

    pd.testing.assert_frame_equal(table, kept)  # the caller's table, dtypes and all


@pytest.mark.parametrize("convert", list(TARGETS.values()), ids=list(TARGETS))
def test_measures_read_a_nullable_target_as_its_values(convert, wine):
    X, y = wine[1], wine[3]
    target = convert(y)
    rng = np.random.RandomState(0)
    probability = np.clip(y.to_numpy() * 0.6 + rng.uniform(0, 0.4, len(y)), 0, 1)
    assert S.hl_test(X, target, probability) == pytest.approx(S.hl_test(X, y, probability))
    assert S.check_correlation(X, target) == S.check_correlation(X, y)
    np.random.seed(1)
    got = S.mutual_information_classification(X, target)
    np.random.seed(1)
    pd.testing.assert_frame_equal(got, S.mutual_information_classification(X, y))


# --------------------------------------------------------------- measures

PREDICTED = pd.Series([1] * 9 + [0, 1, 1] + [0] * 8)
ACTUAL = pd.Series([1] * 10 + [0] * 10)
PROBABILITY = pd.Series(np.linspace(0.95, 0.05, 20))

# each conversion of a 0/1 series, and the plain values it stands for
AS_PLAIN = {"Int64": int, "Float64": float, "boolean": bool, "convert_dtypes": int,
            "numbers and booleans": int}

REGRESSION = ["mse", "mae", "rmse", "r_square", "r_square_adjusted"]
MEASURES = {
    **{name: lambda f, c: f(c(PREDICTED), c(ACTUAL))
       for name in ["accuracy", "precision", "recall", "f1_score", "mse", "mae", "rmse",
                    "r_square", "f_test"]},
    "log_loss": lambda f, c: f(PROBABILITY.astype("Float64"), c(ACTUAL)),
    "r_square_adjusted": lambda f, c: f(c(PREDICTED), c(ACTUAL), 2),
}


def outcome(call):
    """What a call gives: its value, or the type and text of its error."""
    try:
        return call()
    except Exception as error:  # the libraries' own errors are part of what is compared
        return type(error), str(error)


@pytest.mark.parametrize("measure", list(MEASURES))
@pytest.mark.parametrize("name", list(TARGETS))
def test_measures_give_for_nullable_and_mixed_inputs_what_they_give_for_the_plain_values(
        measure, name):
    call = MEASURES[measure]
    function = getattr(S, measure)
    got = outcome(lambda: call(function, TARGETS[name]))
    expected = outcome(lambda: call(function, lambda s: s.astype(AS_PLAIN[name])))
    if isinstance(expected, tuple) and isinstance(expected[0], type):
        # only a regression measure on bools, which numpy does not subtract
        assert name == "boolean" and measure in REGRESSION
        assert got == expected
    else:
        assert got == pytest.approx(expected, rel=1e-12, nan_ok=True)


@pytest.mark.parametrize("measure", list(MEASURES))
def test_a_missing_value_meets_the_librarys_error_on_nan(measure):
    call = MEASURES[measure]
    function = getattr(S, measure)
    gap = ACTUAL.index == 3
    got = outcome(lambda: call(function, lambda s: s.astype("Int64").mask(gap, pd.NA)))
    expected = outcome(lambda: call(function, lambda s: s.astype(float).mask(gap)))
    if measure == "f_test":  # numpy's variance of a NaN
        assert np.isnan(got).all() and np.isnan(expected).all()
    else:
        assert got == expected and got[0] is ValueError and "NaN" in got[1]


GAP = ACTUAL.index == 3


def numpy_bools(s):
    """The 0/1 series as numpy bools in an object column (np.bool_ is no
    numbers.Number)."""
    return pd.Series([np.bool_(v) for v in s], index=s.index, dtype=object)


def numbers_and_numpy_bools(s):
    """0/1 in an object column in which every other 1 is np.True_."""
    return pd.Series([np.True_ if v == 1 and i % 2 else int(v) for i, v in enumerate(s)],
                     index=s.index, dtype=object)


def cells(s, missing):
    """The series as a list, its fourth cell missing."""
    listed = s.tolist()
    listed[3] = missing
    return listed


# a 0/1 series as users hold it, and the plain form of the same values
HELD = {
    "one-column Int64 frame": (lambda s: s.to_frame("y").astype("Int64"),
                               lambda s: s.to_frame("y")),
    "one-column convert_dtypes frame": (lambda s: s.to_frame("y").convert_dtypes(),
                                        lambda s: s.to_frame("y")),
    "one-column Int64 frame with NA": (
        lambda s: s.to_frame("y").astype("Int64").mask(pd.DataFrame({"y": GAP}), pd.NA),
        lambda s: s.to_frame("y").astype(float).mask(pd.DataFrame({"y": GAP}))),
    "numpy bools": (numpy_bools, lambda s: s.astype(bool)),
    "numbers and numpy bools": (numbers_and_numpy_bools, lambda s: s),
    "list holding pd.NA": (lambda s: cells(s.astype("Int64"), pd.NA),
                           lambda s: cells(s.astype(float), np.nan)),
}
HELD_MISSING = ["one-column Int64 frame with NA", "list holding pd.NA"]
LABEL_MEASURES = {
    **{name: lambda f, c: f(c(PREDICTED), c(ACTUAL))
       for name in ["accuracy", "precision", "recall", "f1_score"]},
    "log_loss": lambda f, c: f(PROBABILITY, c(ACTUAL)),
}


@pytest.mark.parametrize("measure", list(LABEL_MEASURES))
@pytest.mark.parametrize("form", list(HELD))
def test_label_measures_give_for_frames_numpy_bools_and_na_lists_what_the_plain_form_gives(
        measure, form):
    call = LABEL_MEASURES[measure]
    function = getattr(S, measure)
    held, plain = HELD[form]
    got = outcome(lambda: call(function, held))
    expected = outcome(lambda: call(function, plain))
    if form in HELD_MISSING:
        assert expected[0] is ValueError and "NaN" in expected[1]
        assert got == expected
    else:
        assert isinstance(expected, float)
        assert isinstance(got, float), got  # not the library's error
        assert got == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("measure", [S.r_square_mcfadden, S.r_square_cox_snell],
                         ids=lambda m: m.__name__)
@pytest.mark.parametrize("target", [TARGETS["convert_dtypes"], mixed],
                         ids=["convert_dtypes", "numbers and booleans"])
def test_pseudo_r_squares_read_a_converted_table_and_target_as_their_values(measure, target):
    X, y = textbook_setup(5)
    model = LogisticRegression(penalty="none", fit_intercept=False, max_iter=1000).fit(X, y)
    w = model.coef_.T
    table = X.convert_dtypes()  # the ones column becomes Int64, the others Float64
    assert str(table["const"].dtype) == "Int64"
    kept = table.copy()
    expected = measure(w, X, y)
    assert 0 < abs(expected) < 1
    assert measure(w, table, target(y)) == pytest.approx(expected, rel=1e-12)
    pd.testing.assert_frame_equal(table, kept)


# ----------------------------------------------------------------- reports


def console(routine, report):
    """The lines a console report prints (mutual information drawn from a
    seeded generator)."""
    lines = []
    np.random.seed(0)
    with mock.patch("builtins.print", lambda *a, **k: lines.append(" ".join(map(str, a)))):
        getattr(routine, report)()
    return lines


def logistic_routine(wine, actual=None, data=None):
    X_train, X_test, y_train, y_test = wine
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    proba = model.predict_proba(X_test)
    return ValidationRoutine(
        predicted=model.predict(X_test), actual=y_test if actual is None else actual,
        data=X_test if data is None else data, predicted_probability=proba[:, 1],
        two_class_probability=proba, weight=model.coef_.T, markdown_report=False,
        print_report=True)


def linear_routine(wine, actual=None, data=None):
    X_train, X_test = wine[0], wine[1]
    # a continuous target: the first column from the others
    model = LinearRegression().fit(X_train.iloc[:, 1:], X_train.iloc[:, 0])
    return ValidationRoutine(
        predicted=model.predict(X_test.iloc[:, 1:]),
        actual=X_test.iloc[:, 0] if actual is None else actual,
        data=X_test.iloc[:, 1:] if data is None else data, markdown_report=False,
        print_report=True)


def nothing_missing(lines):
    text = "\n".join(lines)
    assert "Not computed" not in text and "could not be" not in text
    assert "Parameter Missing" not in text


@pytest.mark.parametrize("report", ["logit_report", "forest_report"])
@pytest.mark.parametrize("convert", list(TARGETS.values()), ids=list(TARGETS))
def test_classifier_reports_of_a_nullable_target_are_those_of_the_plain_one(report, convert,
                                                                            wine):
    expected = console(logistic_routine(wine), report)
    nothing_missing(expected)
    assert console(logistic_routine(wine, actual=convert(wine[3])), report) == expected


@pytest.mark.parametrize("report, routine", [("logit_report", logistic_routine),
                                             ("forest_report", logistic_routine),
                                             ("ols_report", linear_routine)])
@pytest.mark.parametrize("convert", list(TABLES.values()), ids=list(TABLES))
def test_reports_of_a_nullable_table_are_those_of_the_plain_one(report, routine, convert, wine):
    expected = console(routine(wine), report)
    nothing_missing(expected)
    data = routine(wine).data
    assert console(routine(wine, data=convert(data)), report) == expected


@pytest.mark.parametrize("plain, nullable", [
    (lambda t: t, lambda t: t.astype("Float64")),
    (lambda t: t, lambda t: t.convert_dtypes()),
    (lambda t: t.round().astype(int), lambda t: t.round().astype("Int64")),
], ids=["Float64", "convert_dtypes", "Int64"])
def test_the_linear_report_of_a_nullable_target_is_that_of_the_plain_one(plain, nullable, wine):
    target = wine[1].iloc[:, 0]
    expected = console(linear_routine(wine, actual=plain(target)), "ols_report")
    nothing_missing(expected)
    assert console(linear_routine(wine, actual=nullable(target)), "ols_report") == expected


# ------------------------------------------------------ a missing class


def with_na(y):
    return y.astype("Int64").mask(y.index == y.index[0], pd.NA)


@pytest.mark.parametrize("family, who", [
    ("logit", "The logistic regression report"),
    ("forest", "The tree-based classification report"),
])
def test_the_reports_name_a_missing_class(family, who, wine, in_tmp):
    routine = logistic_routine(wine, actual=with_na(wine[3]))
    with mock.patch("builtins.print") as printed, pytest.raises(ValueError) as raised:
        getattr(routine, family + "_report")()
    assert str(raised.value).startswith(who + " needs a target whose classes are 0 and 1")
    assert "actual holds the labels [0.0, 1.0, nan]" in str(raised.value)
    printed.assert_not_called()
    assert os.listdir(in_tmp) == []


@pytest.mark.parametrize("bad", ["y_train", "y_test"])
def test_a_classifier_enactment_names_a_missing_class(bad, wine, in_tmp):
    X_train, X_test, y_train, y_test = wine
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    ys = {"y_train": y_train, "y_test": y_test}
    ys[bad] = with_na(ys[bad])
    helper = remedy.Enact(X_train, ys["y_train"], X_test, ys["y_test"], model)
    with mock.patch("builtins.print"), pytest.raises(ValueError) as raised:
        helper.logistic_enact()
    assert str(raised.value).startswith("The logistic regression enactment needs a target")
    assert bad + " holds the labels [0.0, 1.0, nan]" in str(raised.value)
    assert helper.X_train is X_train and helper.X_test is X_test
    assert os.listdir(in_tmp) == []


def test_the_automl_pipeline_names_a_missing_class(wine, in_tmp):
    X_train, X_test, y_train, y_test = wine
    Classifier = autosklearn.classification.AutoSklearnClassifier
    Classifier.created = []
    with mock.patch("builtins.print"), pytest.raises(ValueError) as raised:
        ac.generate_varquel_pipeline(X_train, with_na(y_train), X_test, y_test,
                                     classification=True, time=30)
    assert str(raised.value).startswith("The AutoML classification pipeline needs a target")
    assert "y_train holds the labels [0.0, 1.0, nan]" in str(raised.value)
    assert Classifier.created == []


def test_the_automl_pipeline_searches_on_the_values_of_a_nullable_target(wine, in_tmp):
    X_train, X_test, y_train, y_test = wine
    Classifier = autosklearn.classification.AutoSklearnClassifier
    Classifier.created = []
    with mock.patch("builtins.print"):
        ac.generate_varquel_pipeline(X_train, y_train.astype("Int64"), X_test,
                                     y_test.astype("boolean"), classification=True, time=30)
    (search,) = Classifier.created
    ((_, y_seen),) = search.fit_calls
    assert y_seen.dtype == np.int64 and y_seen.equals(y_train)
    (report,) = [p for p in os.listdir(in_tmp / "Reports") if p.endswith(".md")]
    text = (in_tmp / "Reports" / report).read_text()
    assert "Not computed" not in text and "could not be drawn" not in text


# ------------------------------------------------------------- enactments


def enact(wine, tables=lambda X: X, targets=lambda y: y, fitted_on_tables=False):
    X_train, X_test, y_train, y_test = wine
    train, test = tables(X_train), tables(X_test)
    model = LogisticRegression(max_iter=5000).fit(train if fitted_on_tables else X_train,
                                                  y_train)
    helper = remedy.Enact(train, targets(y_train), test, targets(y_test), model,
                          correlation_threshold=0.4)
    with mock.patch("builtins.print") as printed:
        helper.logistic_enact()
    (report,) = [p for p in os.listdir("Enacting_Reports") if p.endswith(".md")]
    text = open(os.path.join("Enacting_Reports", report)).read()
    # the stamp differs from run to run
    text = re.sub(r"_\d{2}_\d{2}_\d{4}__\d{2}-\d{2}-\d{2}", "<stamp>", text)
    return helper, printed.call_count, text, (train, test)


def clear_enacting_reports():
    for entry in os.listdir("Enacting_Reports"):
        os.remove(os.path.join("Enacting_Reports", entry))


@pytest.mark.parametrize("tables, targets", [
    (lambda X: X, TARGETS["Int64"]),
    (lambda X: X, TARGETS["boolean"]),
    (lambda X: X, mixed),
    (TABLES["Float64"], lambda y: y),
    (TABLES["convert_dtypes"], TARGETS["convert_dtypes"]),
], ids=["Int64 target", "boolean target", "mixed target", "Float64 tables", "convert_dtypes"])
def test_a_logistic_enactment_of_nullable_inputs_is_that_of_the_plain_ones(tables, targets, wine,
                                                                          in_tmp, monkeypatch):
    plain, prints, expected, _ = enact(wine)
    assert prints == 0 and "could not" not in expected and "Not computed" not in expected
    clear_enacting_reports()

    helper, prints, text, (train, test) = enact(wine, tables, targets)
    assert prints == 0
    assert list(helper.X_train.columns) == list(plain.X_train.columns)
    assert list(helper.X_test.columns) == list(plain.X_test.columns)
    assert text == expected
    # the caller's tables keep their columns and dtypes
    assert list(train.columns) == list(wine[0].columns)
    assert list(test.dtypes) == list(tables(wine[1]).dtypes)


# ------------------------------------------------------------------ flags

FLAGS = {"bool": bool, "boolean": "boolean"}


def with_flag(X, dtype):
    """X with a flag column in front: first, so that the Pearson check (which
    names the later column of a pair) keeps it for the other checks."""
    X = X.copy()
    X.insert(0, "flag", (X["magnesium"] > 100).astype(dtype))
    return X


@pytest.mark.parametrize("dtype", list(FLAGS.values()), ids=list(FLAGS))
def test_the_correlation_check_reads_a_flag_as_0_and_1(dtype):
    from sklearn.datasets import load_breast_cancer
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    table = X.copy()
    table["flag"] = (X["mean radius"] > 14).astype(dtype)
    kept = table.copy()
    numbers = table.astype({"flag": int})
    assert S.check_correlation(table, y) == S.check_correlation(numbers, y)
    assert S.check_correlation(table, y, 0.9, 500) == S.check_correlation(numbers, y, 0.9, 500)
    routine = ValidationRoutine(data=table, actual=y.to_numpy())
    assert routine.get_intra_correlation() == S.check_correlation(numbers, y.to_numpy(), 0.8, 5)
    pd.testing.assert_frame_equal(table, kept)


@pytest.mark.parametrize("report, routine", [("logit_report", logistic_routine),
                                             ("forest_report", logistic_routine),
                                             ("ols_report", linear_routine)])
@pytest.mark.parametrize("dtype", list(FLAGS.values()), ids=list(FLAGS))
def test_reports_of_a_table_with_a_flag_are_those_of_its_0_and_1(report, routine, dtype, wine):
    data = routine(wine).data
    expected = console(routine(wine, data=with_flag(data, int)), report)
    nothing_missing(expected)
    assert console(routine(wine, data=with_flag(data, dtype)), report) == expected


@pytest.mark.parametrize("dtype", list(FLAGS.values()), ids=list(FLAGS))
def test_a_logistic_enactment_of_a_table_with_a_flag_is_that_of_its_0_and_1(dtype, wine,
                                                                            in_tmp):
    numbers, prints, expected, _ = enact(wine, lambda X: with_flag(X, int), fitted_on_tables=True)
    assert prints == 0 and "could not" not in expected and "Not computed" not in expected
    assert "flag" in numbers.X_train.columns  # the flag takes part in every pass
    clear_enacting_reports()

    helper, prints, text, (train, _) = enact(wine, lambda X: with_flag(X, dtype),
                                             fitted_on_tables=True)
    assert prints == 0
    assert list(helper.X_train.columns) == list(numbers.X_train.columns)
    assert text == expected
    assert str(train["flag"].dtype) == str(pd.Series([True], dtype=dtype).dtype)
