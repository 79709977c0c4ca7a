"""Two refusals that reached the caller as a library's bare error now say in
words what is wrong and what to pass: `hl_test` beside a feature table that
is no data frame, and the chi-square test of the target correlation beside
categorical columns with negative values, in the logistic enactment and in
the routine's getter and reports. Each fix they name is taken from the
message as written and followed in the call that gave it."""
import copy
import os
import pickle
import re
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import joblib
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import MinMaxScaler

from enact_tables import enacting_files
from varquel import _report_probe as report_probe
from varquel import _support_probe as support_probe
from varquel.validations import remedy
from varquel.validations.routines import forest_report, logit_report
from varquel.validations.routines.validator_core import ValidationRoutine
from varquel.validations.stats import stats as S
from varquel.validations.stats import target_assoc as T

pytestmark = pytest.mark.filterwarnings("ignore")

REPORT_MODULES = (remedy, logit_report, forest_report)  # see conftest's workdir


@pytest.fixture(scope="module")
def cancer():
    """The README's breast-cancer split, scaled, and its model."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    mean, std = X_train.mean(), X_train.std()
    X_train, X_test = (X_train - mean) / std, (X_test - mean) / std
    model = LogisticRegression().fit(X_train, y_train)
    return dict(X_train=X_train, X_test=X_test, y_train=y_train, y_test=y_test, model=model,
                probability=model.predict_proba(X_test)[:, 1])


# ------------------------------------------- hl_test beside a table of no frame

TABLE_FIXES = re.compile(r"Pass the data frame the probabilities were computed on, with "
                         r"target_data and predicted_probability both on its row labels \(Series\) "
                         r"or both in its row order \(arrays\), or (pd\.DataFrame\(feature_data\)) "
                         r"where both are arrays in the order of its rows\.$")


def refusal(feature_data, target, probability):
    with pytest.raises(TypeError, match=r"^hl_test: feature_data must be a data frame "
                                        r"\(pandas\.DataFrame\)") as raised:
        S.hl_test(feature_data, target, probability)
    return str(raised.value)


def test_hl_test_refuses_a_feature_table_that_is_no_data_frame_by_name(cancer):
    c = cancer
    X_test, y_test, p = c["X_test"], c["y_test"], c["probability"]
    expected = S.hl_test(X_test, y_test.to_numpy(), p)
    table = X_test.to_numpy()
    # the case of a bare IndexError: aligned arrays beside an array table
    message = refusal(table, y_test.to_numpy(), p)
    assert "but it is a numpy.ndarray." in message
    (frame_fix,) = TABLE_FIXES.search(message).groups()
    # pd.DataFrame(feature_data), the arrays in its order
    fixed = eval(frame_fix, {"pd": pd}, {"feature_data": table})
    assert S.hl_test(fixed, y_test.to_numpy(), p) == pytest.approx(expected, rel=1e-12)
    # the data frame the probabilities were computed on, both in its order
    assert S.hl_test(X_test, y_test.to_numpy(), p) == pytest.approx(expected, rel=1e-12)
    # beside a reordered labelled target: the data frame with both on its
    # labels, or both in its order
    sorted_target = y_test.sort_index()
    message = refusal(table, sorted_target, p)
    assert TABLE_FIXES.search(message)
    for target, probability in ((sorted_target, pd.Series(p, index=X_test.index)),
                                (sorted_target.loc[X_test.index].to_numpy(), p)):
        assert S.hl_test(X_test, target, probability) == pytest.approx(expected, rel=1e-12)
    # a list, a series or None in its place is refused alike
    for other, kind in ((table.tolist(), "builtins.list"), (X_test.iloc[:, 0], "pandas"),
                        (None, "builtins.NoneType")):
        assert f"but it is a {kind}" in refusal(other, y_test.to_numpy(), p)


def test_the_target_guard_comes_first(cancer):
    c = cancer
    # a list target beside an array table still gets the target's own message
    for table in (c["X_test"].to_numpy(), None):
        with pytest.raises(TypeError, match="^None value is given for target_data$"):
            S.hl_test(table, c["y_test"].tolist(), c["probability"])
    # the routine's getter gives None on an array table, and a data frame
    # computes as before
    fields = dict(actual=c["y_test"].to_numpy(), predicted_probability=c["probability"])
    with mock.patch("builtins.print"):
        assert ValidationRoutine(data=c["X_test"].to_numpy(), **fields).get_hl_test() is None
    assert ValidationRoutine(data=c["X_test"], **fields).get_hl_test() == pytest.approx(
        S.hl_test(c["X_test"], c["y_test"].to_numpy(), c["probability"]), rel=1e-12)


# ------------------------------- the chi-square test beside negative values


def centred_sex():
    """The diabetes split with its target cut at the median: its `sex` column
    is centred, two values of which one is negative."""
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, (y > y.median()).astype(int),
                                                        test_size=0.33, random_state=42)
    return X_train, X_test, y_train, y_test, {}


def standardised_flag():
    """The breast-cancer split with a 0/1 column, all standardised."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X = X.assign(large=(X["mean radius"] > 14).astype(int))
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    mean, std = X_train.mean(), X_train.std()
    return ((X_train - mean) / std, (X_test - mean) / std, y_train, y_test,
            dict(correlation_threshold=0.9, vif_factor=500))


CHI_SQUARE = re.compile(
    r"^The target-correlation check could not run on the training table, so the correlation "
    r"removal removed nothing: its chi-square test, which judges each column that detect_type "
    r"'auto-2' types as categorical against the categorical target, takes no negative values, "
    r"and (.+?) holds? some \(ValueError: Input X must be non-negative\.\)\. Code such a column "
    r"0/1 \(0, 1, 2, \.\.\. where it has more values\), or scale the tables to \[0, 1\], in both "
    r"tables, and fit the model on them again\.$")


def enact(X_train, X_test, y_train, y_test, thresholds):
    model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **thresholds)
    with mock.patch("builtins.print"):
        e.logistic_enact()
    return e, model


def frame(values, like):
    return pd.DataFrame(values, index=like.index, columns=like.columns)


@pytest.mark.parametrize("make, negative", [(centred_sex, "sex"), (standardised_flag, "large")],
                         ids=["centred sex", "standardised 0/1 column"])
def test_the_chi_square_refusal_names_the_negative_columns_and_its_fixes_work(make, negative,
                                                                            workdir):
    X_train, X_test, y_train, y_test, thresholds = make()
    model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
    coef = model.coef_.copy()
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **thresholds)
    with mock.patch("builtins.print"), pytest.raises(ValueError) as raised:
        e.logistic_enact()
    (named,) = CHI_SQUARE.match(str(raised.value)).groups()
    assert named == repr(negative)
    # refused as before: nothing kept, the model as it was
    assert enacting_files(workdir) == []
    np.testing.assert_array_equal(model.coef_, coef)
    assert list(e.X_train.columns) == list(X_train.columns)
    # code the column 0/1 in both tables, and fit the model on them again
    high = X_train[negative].max()
    coded = [X.assign(**{negative: (X[negative] == high).astype(int)})
             for X in (X_train, X_test)]
    done, refitted = enact(*coded, y_train, y_test, thresholds)
    assert 0 < refitted.n_features_in_ < X_train.shape[1]
    # or scale the tables to [0, 1] (by the training rows)
    scaler = MinMaxScaler().fit(X_train)
    scaled = [frame(scaler.transform(X), X) for X in (X_train, X_test)]
    done, refitted = enact(*scaled, y_train, y_test, thresholds)
    assert 0 < refitted.n_features_in_ < X_train.shape[1]
    assert any(name.endswith(".md") for name in enacting_files(workdir))


# the routine's target correlation reads the same test on its data
ROUTINE_CHI_SQUARE = re.compile(
    r"^ValueError: ValidationRoutine: the target-correlation check refused data: its "
    r"chi-square test, which judges each column that detect_type 'auto-2' types as categorical "
    r"against the categorical target, takes no negative values, and (.+?) holds? some "
    r"\(ValueError: Input X must be non-negative\.\)\. Code such a column 0/1 \(0, 1, 2, \.\.\. "
    r"where it has more values\), or scale data to \[0, 1\], and pass that table as data \(with "
    r"a weight fitted on it, where the routine holds one\)\.$")
NOT_COMPUTED = ("The correlation with the target could not be computed: its inputs are missing "
                "or unusable (see the messages printed by the report, if any). Cause: ")


def joblib_copy(r, workdir):
    joblib.dump(r, workdir / "routine.joblib")
    return joblib.load(workdir / "routine.joblib")


COPIERS = (lambda r, _: copy.copy(r), lambda r, _: copy.deepcopy(r),
           lambda r, _: pickle.loads(pickle.dumps(r)), joblib_copy)


def report_causes(r, report, workdir):
    """The causes the console and the Markdown report write on their
    target-correlation line."""
    r.print_report = True
    with mock.patch("builtins.print") as printed, mock.patch("matplotlib.pyplot.show"):
        getattr(r, report)()
    console = "\n".join(str(call.args[0]) for call in printed.call_args_list if call.args)
    (line,) = [l for l in console.splitlines() if l.startswith("3. " + NOT_COMPUTED)]
    causes = [line.removeprefix("3. " + NOT_COMPUTED)]
    (path,) = (workdir / "Reports").glob("*.md")
    (line,) = [l for l in path.read_text().splitlines() if l.startswith(NOT_COMPUTED)]
    causes.append(line.removeprefix(NOT_COMPUTED + "`` ").removesuffix(" ``"))
    for old in (workdir / "Reports").iterdir():
        old.unlink()
    return causes


@pytest.mark.parametrize("report", ["logit_report", "forest_report"])
@pytest.mark.parametrize("make, negative", [(centred_sex, "sex"), (standardised_flag, "large")],
                         ids=["centred sex", "standardised 0/1 column"])
def test_the_routines_target_correlation_names_the_negative_columns_and_its_fixes_work(
        make, negative, report, workdir):
    X_train, X_test, y_train, y_test, _ = make()
    model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
    r = ValidationRoutine(predicted=model.predict(X_test), actual=y_test, data=X_test,
                          predicted_probability=model.predict_proba(X_test)[:, 1],
                          two_class_probability=model.predict_proba(X_test))
    # the report sets the categorical target type the check reads
    written = report_causes(r, report, workdir)
    assert r.get_target_correlation() is None
    cause = report_probe.failure_cause(r, "get_target_correlation")
    (named,) = ROUTINE_CHI_SQUARE.match(cause).groups()
    assert named == repr(negative)
    # the reports write it whole, in the console and the document
    assert written == [cause, cause]
    # a copy says it alike
    for copier in COPIERS:
        twin = copier(r, workdir)
        assert twin.get_target_correlation() is None
        assert report_probe.failure_cause(twin, "get_target_correlation") == cause
    # code the column 0/1, or scale data to [0, 1]; pass that table as data
    high = X_test[negative].max()
    coded = X_test.assign(**{negative: (X_test[negative] == high).astype(int)})
    scaled = frame(MinMaxScaler().fit_transform(X_test), X_test)
    for table in (coded, scaled):
        r.data = table
        computed = r.get_target_correlation()
        assert isinstance(computed, pd.DataFrame) and len(computed) > 0
        assert report_probe.failure_cause(r, "get_target_correlation") is None
        # the same table as the check reads it on its own
        pd.testing.assert_frame_equal(
            computed, T.correlation_with_target(table, y_test, "auto-2", "categorical"))
        # the report writes the table, not a cause
        r.print_report = True
        with mock.patch("builtins.print") as printed, mock.patch("matplotlib.pyplot.show"):
            getattr(r, report)()
        console = "\n".join(str(call.args[0]) for call in printed.call_args_list if call.args)
        assert NOT_COMPUTED not in console
        for old in (workdir / "Reports").iterdir():
            old.unlink()


def test_other_failures_of_the_target_correlation_keep_their_own_cause():
    X_train, X_test, y_train, y_test, _ = centred_sex()
    # a target the check refuses before any test runs, beside the centred
    # column: its own refusal, not the chi-square's
    r = ValidationRoutine(actual=y_test.map({0: "no", 1: "yes"}), data=X_test)
    r.target_type = "categorical"
    assert r.get_target_correlation() is None
    cause = report_probe.failure_cause(r, "get_target_correlation")
    assert "the target does not hold numbers" in cause and "chi-square" not in cause
    # beside a numeric target the chi-square test judges no column
    r = ValidationRoutine(actual=y_test, data=X_test)
    r.target_type = "numeric"
    assert r.get_target_correlation() is not None
    # the check on its own raises the library's error unchanged
    with pytest.raises(ValueError, match=r"^Input X must be non-negative\.$"):
        T.correlation_with_target(X_test, y_test, "auto-2", "categorical")
    with pytest.raises(ValueError, match=r"^Input X must be non-negative\.$"):
        T.helper_chi2(X_test["sex"], y_test, 0.5)


@pytest.mark.parametrize("make, negative", [(centred_sex, "sex"), (standardised_flag, "large")],
                         ids=["centred sex", "standardised 0/1 column"])
def test_the_enactment_and_the_routine_find_the_columns_and_word_them_alike(make, negative,
                                                                            workdir):
    X_train, X_test, y_train, y_test, thresholds = make()
    for table in (X_train, X_test):
        assert support_probe.negative_chi_square_columns(table, "auto-2", "categorical") == \
            [negative]
        assert support_probe.negative_chi_square_columns(table, "auto-2", "numeric") == []
    model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, **thresholds)
    with mock.patch("builtins.print"), pytest.raises(ValueError) as raised:
        e.logistic_enact()
    # the shared words, with the enactment's fix, are the enactment's
    words = support_probe.negative_chi_square_values(
        [negative], "auto-2", "ValueError: Input X must be non-negative.", "the tables",
        "in both tables, and fit the model on them again")
    assert str(raised.value) == ("The target-correlation check could not run on the training "
                                 "table, so the correlation removal removed nothing: " + words)
