"""hl_test and check_correlation pair a series with the table's rows by row
label: a series on the table's labels in another order is paired by label,
one on other labels (a target kept from before a reset_index) is refused
with the input named, as is a target or a probability that is not numbers.
A categorical target of the numbers 0 and 1 is read as its values, and a
text target gets the same refusal in correlation_with_target as in
check_correlation."""
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from varquel.validations.stats import stats as S
from varquel.validations.stats.target_assoc import correlation_with_target

pytestmark = pytest.mark.filterwarnings("ignore")


@pytest.fixture(scope="module")
def split():
    """The README's breast-cancer split, with the model's probabilities."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    return X_test, y_test, model.predict_proba(X_test)[:, 1]


def small():
    """The worked example: groups {0.1, 0.2}, {0.4, 0.5}, {0.7, 0.9} with g = 3."""
    table = pd.DataFrame({"x": range(6)}, index=[10, 11, 12, 13, 14, 15])
    target = pd.Series([0, 0, 1, 0, 1, 1], index=table.index)
    probability = pd.Series([0.1, 0.2, 0.4, 0.5, 0.7, 0.9], index=table.index)
    return table, target, probability


# ----------------------------------------------------------------- hl_test


def test_hl_test_pairs_a_series_by_label_in_any_order():
    table, target, probability = small()
    expected = S.hl_test(table, target.to_numpy(), probability.to_numpy(), g=3)
    assert expected[0] == pytest.approx(2939 / 3366)
    shuffled = [13, 10, 15, 11, 14, 12]
    for y, p in [(target, probability), (target[shuffled], probability),
                 (target, probability[shuffled]), (target[shuffled], probability[shuffled[::-1]])]:
        assert S.hl_test(table, y, p, g=3) == pytest.approx(expected)


@pytest.mark.parametrize("which", ["target_data", "predicted_probability"])
@pytest.mark.parametrize("labels", [
    [0, 1, 2, 3, 4, 5],           # the table's labels reset
    [10, 11, 12, 13, 14, 16],     # one label that is not the table's
    [10, 10, 12, 13, 14, 15],     # a label twice, one missing
], ids=["reset", "one foreign", "repeated"])
def test_hl_test_refuses_a_series_on_other_labels(which, labels):
    table, target, probability = small()
    given = {"target_data": target, "predicted_probability": probability}
    given[which] = pd.Series(given[which].to_numpy(), index=labels)
    with pytest.raises(ValueError) as raised:
        S.hl_test(table, given["target_data"], given["predicted_probability"], g=3)
    message = str(raised.value)
    assert message.startswith("hl_test: " + which + " is a series whose row labels are not "
                              "those of feature_data")
    assert which + ".to_numpy()" in message


def test_hl_test_on_a_reset_table_refuses_the_target_it_would_lose(split):
    X_test, y_test, probability = split
    expected = S.hl_test(X_test, y_test.to_numpy(), probability)
    assert 0 < expected[0] < 20 and 0.01 < expected[1] <= 1
    with pytest.raises(ValueError, match="^hl_test: target_data is a series"):
        S.hl_test(X_test.reset_index(drop=True), y_test, probability)
    with pytest.raises(ValueError, match="^hl_test: predicted_probability is a series"):
        S.hl_test(X_test, y_test.to_numpy(), pd.Series(probability))
    # the same labels as the table: paired as before
    assert S.hl_test(X_test, y_test, pd.Series(probability, index=X_test.index)) == \
        pytest.approx(expected)


@pytest.mark.parametrize("which, value", [
    ("target_data", np.array(["no", "no", "yes", "no", "yes", "yes"])),
    ("target_data", pd.Series(list("aababb"), index=range(10, 16))),
    ("predicted_probability", np.array(["0.1", "0.2", "0.4", "0.5", "0.7", "0.9"])),
    ("predicted_probability", np.array(None)),
])
def test_hl_test_refuses_values_that_are_not_numbers(which, value):
    table, target, probability = small()
    given = {"target_data": target.to_numpy(), "predicted_probability": probability.to_numpy()}
    given[which] = value
    with pytest.raises(ValueError) as raised:
        S.hl_test(table, given["target_data"], given["predicted_probability"], g=3)
    assert str(raised.value).startswith("hl_test: " + which + " does not hold numbers")


def test_hl_test_keeps_its_guard_for_a_target_without_shape():
    table, _, probability = small()
    with pytest.raises(TypeError, match="^None value is given for target_data$"):
        S.hl_test(table, [0, 0, 1, 0, 1, 1], probability, g=3)


# -------------------------------------------------------- check_correlation


def test_check_correlation_refuses_a_target_on_other_labels(split):
    X_test, y_test, _ = split
    table = X_test.reset_index(drop=True)
    expected = S.check_correlation(table, y_test.to_numpy())
    with pytest.raises(ValueError) as raised:
        S.check_correlation(table, y_test)
    assert str(raised.value).startswith("check_correlation: actual is a series whose row labels "
                                        "are not those of data")
    # on the table's labels, in any order, it is paired by label
    assert S.check_correlation(X_test, y_test.sample(frac=1, random_state=0)) == expected
    assert S.check_correlation(X_test, y_test) == expected
    # but beside labels 0 ... n-1 in order, a shuffle of those numbers may be
    # a reset as well as a reorder: refused, not guessed
    shuffled = y_test.reset_index(drop=True).sample(frac=1, random_state=0)
    with pytest.raises(ValueError, match=r"check_correlation: the row labels of actual and of "
                                         r"data .* cannot be known"):
        S.check_correlation(table, shuffled)


@pytest.mark.parametrize("convert", [
    lambda y: y.astype("category"),
    lambda y: y.astype(float).astype("category"),
    lambda y: pd.Series(pd.Categorical(y, categories=[1, 0]), index=y.index),
], ids=["int categories", "float categories", "reordered categories"])
def test_check_correlation_reads_a_categorical_target_of_numbers(convert, split):
    X_test, y_test, _ = split
    assert S.check_correlation(X_test, convert(y_test)) == \
        S.check_correlation(X_test, y_test.to_numpy())


def test_a_categorical_target_of_texts_is_still_refused(split):
    X_test, y_test, _ = split
    target = y_test.map({0: "benign", 1: "malignant"}).astype("category")
    with pytest.raises(ValueError, match="does not hold numbers.*encode its classes as numbers"):
        S.check_correlation(X_test, target)


# ------------------------------------------------- correlation_with_target


@pytest.mark.parametrize("target", [
    np.array(["a", "b"] * 94),
    pd.Series(["a", "b"] * 94).astype("category"),
])
@pytest.mark.parametrize("target_type", ["categorical", "numeric"])
def test_correlation_with_target_refuses_a_text_target_as_check_correlation_does(
        target, target_type, split):
    X_test = split[0].iloc[:, :4]
    with pytest.raises(ValueError) as raised:
        correlation_with_target(X_test, target, "auto-2", target_type, 0.5, 0.8)
    assert str(raised.value).startswith("correlation_with_target: the target does not hold "
                                        "numbers (its values have the data type ")
    assert str(raised.value).endswith("the correlation of the features with the target cannot "
                                      "be computed; encode its classes as numbers first")


def test_correlation_with_target_reads_a_categorical_target_of_numbers(split):
    X_test, y_test, _ = split
    X_test = X_test.iloc[:, :6]
    pd.testing.assert_frame_equal(
        correlation_with_target(X_test, y_test.astype("category"), "auto-2", "categorical"),
        correlation_with_target(X_test, y_test.to_numpy(), "auto-2", "categorical"))


# ------------------------------ a series on the table's labels, reordered
# Every measure that takes a table and a target, and the routine, read a
# series on exactly the table's row labels in the table's order, as
# check_correlation and hl_test pair it; a series on other labels is read by
# position as before.

import os
import types
from unittest import mock

import matplotlib.pyplot as plt

from varquel.validations.routines import logit_report
from varquel.validations.routines.validator_core import ValidationRoutine
from varquel.validations.stats import target_assoc as T

REPORT_MODULES = [logit_report]  # see conftest's workdir


@pytest.fixture(scope="module")
def readme():
    """The README's breast-cancer split, scaled by the training mean and std,
    its LogisticRegression, and `ys`: the test target in another row order."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    mean, std = X_train.mean(), X_train.std()
    X_train, X_test = (X_train - mean) / std, (X_test - mean) / std
    model = LogisticRegression().fit(X_train, y_train)
    proba = model.predict_proba(X_test)
    ys = y_test.sample(frac=1, random_state=0)
    assert set(ys.index) == set(X_test.index) and not ys.index.equals(X_test.index)
    return types.SimpleNamespace(X_test=X_test, y_test=y_test, ys=ys, model=model,
                                 predicted=model.predict(X_test), proba=proba,
                                 w=model.coef_[0])


def seeded(measure):
    """The mutual information draws its jitter from numpy's global generator."""
    def run(*args):
        np.random.seed(0)
        return measure(*args)
    return run


def same(got, expected):
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    elif isinstance(expected, list):  # dunn_index rows
        assert [row[:2] for row in got] == [row[:2] for row in expected]
        assert [row[2:] for row in got] == [pytest.approx(row[2:], rel=1e-9) for row in expected]
    elif isinstance(expected, str):  # a linearity verdict
        assert got == expected
    else:
        assert got == pytest.approx(expected, rel=1e-9)


COLUMN = "worst concave points"

# name: (measure, its arguments from the split and a target)
MEASURES = {
    "mutual_information_classification": lambda s, y: (
        seeded(S.mutual_information_classification), s.X_test, y),
    "mutual_information_regression": lambda s, y: (
        seeded(S.mutual_information_regression), s.X_test, y.astype(float)),
    "r_square_cox_snell": lambda s, y: (S.r_square_cox_snell, s.w, s.X_test, y),
    "r_square_mcfadden": lambda s, y: (S.r_square_mcfadden, s.w, s.X_test, y),
    "full_log_likelihood": lambda s, y: (S.full_log_likelihood, s.w, s.X_test, y),
    "correlation_with_target categorical": lambda s, y: (
        T.correlation_with_target, s.X_test, y, "auto-2", "categorical"),
    "correlation_with_target numeric": lambda s, y: (
        T.correlation_with_target, s.X_test, y, "auto-2", "numeric"),
    "dunn_index": lambda s, y: (S.dunn_index, s.X_test.iloc[:, :5], y, y),
    "silhoutte_score": lambda s, y: (S.silhoutte_score, s.X_test.iloc[:, :5], y),
    "helper_find_linearity": lambda s, y: (T.helper_find_linearity, s.X_test[COLUMN], y),
    "helper_pearson": lambda s, y: (T.helper_pearson, s.X_test[COLUMN], y, 0.5),
    "helper_spearman": lambda s, y: (T.helper_spearman, s.X_test[COLUMN], y, 0.5),
    "helper_kendall": lambda s, y: (T.helper_kendall, s.X_test[COLUMN], y, 0.5),
    "helper_anova": lambda s, y: (T.helper_anova, s.X_test[COLUMN], y, 1e-6),
}


@pytest.mark.parametrize("name", list(MEASURES))
def test_a_measure_reads_a_reordered_target_in_the_tables_order(name, readme):
    measure, *aligned = MEASURES[name](readme, readme.y_test)
    _, *shuffled = MEASURES[name](readme, readme.ys)
    expected = measure(*aligned)
    # the order matters to the measure: by position the shuffled target differs
    _, *by_position = MEASURES[name](readme, readme.ys.reset_index(drop=True))
    with pytest.raises(AssertionError):
        same(measure(*by_position), expected)
    same(measure(*shuffled), expected)


def test_the_dunn_index_reads_reordered_cluster_labels_in_the_tables_order(readme):
    X = readme.X_test.iloc[:, :5]
    clusters = pd.Series(np.where(X.iloc[:, 0] > 0, 7, 3), index=X.index)
    expected = S.dunn_index(X, clusters, readme.y_test)
    shuffled = clusters.sample(frac=1, random_state=1)
    same(S.dunn_index(X, shuffled, readme.ys), expected)
    assert S.silhoutte_score(X, shuffled) == pytest.approx(S.silhoutte_score(X, clusters),
                                                           rel=1e-9)


@pytest.mark.parametrize("other", [
    lambda y: y.reset_index(drop=True),              # labels reset
    lambda y: pd.Series(y.to_numpy(), index=np.r_[y.index[1:], 10_000]),  # one foreign label
    lambda y: pd.Series(y.to_numpy(), index=np.r_[y.index[1:], y.index[1]]),  # one label twice
], ids=["reset", "one foreign", "repeated"])
@pytest.mark.parametrize("name", ["mutual_information_classification", "r_square_mcfadden",
                                  "correlation_with_target categorical", "helper_pearson"])
def test_a_series_on_other_labels_is_read_by_position_as_before(name, other, readme):
    measure, *by_position = MEASURES[name](readme, pd.Series(readme.ys.to_numpy()))
    _, *labelled = MEASURES[name](readme, other(readme.ys))
    same(measure(*labelled), measure(*by_position))


def test_a_reordered_one_column_frame_target_is_read_in_the_tables_order(readme):
    expected = S.r_square_mcfadden(readme.w, readme.X_test, readme.y_test)
    assert S.r_square_mcfadden(readme.w, readme.X_test, readme.ys.to_frame()) == \
        pytest.approx(expected, rel=1e-9)


def test_the_measures_leave_the_callers_target_as_it_was(readme):
    ys = readme.ys.copy()
    S.r_square_cox_snell(readme.w, readme.X_test, ys)
    T.correlation_with_target(readme.X_test, ys, "auto-2", "categorical")
    pd.testing.assert_series_equal(ys, readme.ys)


# ---------------------------------------------------------------- routine


def routine(s, **fields):
    args = dict(predicted=s.predicted, actual=s.y_test, data=s.X_test, weight=s.w,
                predicted_probability=s.proba[:, 1], two_class_probability=s.proba,
                print_report=True)
    args.update(fields)
    return ValidationRoutine(**args)


def in_order_of(s, labels):
    """The model's outputs as series (and a frame) on the table's labels, in
    the order of `labels`."""
    rows = s.X_test.index
    return dict(predicted=pd.Series(s.predicted, index=rows).loc[labels],
                predicted_probability=pd.Series(s.proba[:, 1], index=rows).loc[labels],
                two_class_probability=pd.DataFrame(s.proba, index=rows).loc[labels])


def report_of(r, folder, monkeypatch):
    """The console lines and the Markdown document of a logit report written in `folder`."""
    folder.mkdir()
    monkeypatch.chdir(folder)
    np.random.seed(0)  # the mutual information's jitter
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        r.logit_report()
    plt.close("all")
    lines = [str(c.args[0]) for c in printed.call_args_list if c.args]
    (md,) = [p for p in os.listdir(folder / "Reports") if p.endswith(".md")]
    return lines, (folder / "Reports" / md).read_text()


SHUFFLED_FIELDS = {
    "actual and the outputs": lambda s: dict(actual=s.ys, **in_order_of(s, s.ys.index)),
    "the outputs": lambda s: in_order_of(s, s.ys.index),
}


@pytest.mark.parametrize("fields", list(SHUFFLED_FIELDS))
def test_the_logit_report_on_a_reordered_target_is_the_aligned_report(fields, readme, workdir,
                                                                        monkeypatch):
    aligned_lines, aligned_text = report_of(routine(readme), workdir / "aligned", monkeypatch)
    r = routine(readme, **SHUFFLED_FIELDS[fields](readme))
    lines, text = report_of(r, workdir / "shuffled", monkeypatch)
    assert "|Accuracy|0.9" in aligned_text  # the README's model: about 0.98
    assert text == aligned_text
    assert lines == aligned_lines


@pytest.mark.parametrize("actual", [lambda ys: ys, lambda ys: ys.to_frame()],
                         ids=["series", "frame"])
def test_a_reordered_target_beside_array_outputs_is_said_not_guessed(actual, readme, workdir,
                                                                     monkeypatch):
    # the array outputs may have been computed in the target's order or in
    # the table's: nothing that pairs them with the target is computed, but
    # what pairs the target with the table alone is
    aligned_lines, aligned_text = report_of(routine(readme), workdir / "aligned", monkeypatch)
    r = routine(readme, actual=actual(readme.ys))
    lines, text = report_of(r, workdir / "shuffled", monkeypatch)
    assert "|Accuracy|Not computed: `` ValueError: ValidationRoutine: actual is on the labels " \
           "of data in another order, predicted read by position" in text
    assert "|Log Loss|Not computed: `` ValueError: ValidationRoutine: actual is on the labels " \
           "of data in another order, predicted_probability read by position" in text
    assert ("pd.Series(np.ravel(predicted), index=X.index), or, if data is not in the order "
            "predicted was computed in, pass data in that order.") in text
    assert "|Accuracy|0.9" in aligned_text
    # the sections on the table and the target alone are the aligned ones
    for title in ["## Correlation with Target", "## Mutual Information Test"]:
        assert section(text, title) == section(aligned_text, title)


def section(text, title):
    start = text.index(title)
    return text[start:text.index("\n#", start + 1)]


def test_the_getters_pair_what_they_read_by_the_tables_labels(readme):
    aligned = routine(readme)
    r = routine(readme, actual=readme.ys, **in_order_of(readme, readme.ys.index))
    for getter in ["get_accuracy", "get_precision", "get_recall", "get_f1_score", "get_log_loss",
                   "get_r_square_cox_snell", "get_r_square_mcfadden", "get_hl_test"]:
        same(getattr(r, getter)(), getattr(aligned, getter)())
    r.target_type = aligned.target_type = "categorical"
    pd.testing.assert_frame_equal(r.get_target_correlation(), aligned.get_target_correlation())
    # a field assigned after construction is read the same way
    r = routine(readme)
    r.actual = readme.ys
    r.predicted_probability = in_order_of(readme, readme.ys.index)["predicted_probability"]
    for getter in ["get_log_loss", "get_r_square_mcfadden"]:
        same(getattr(r, getter)(), getattr(aligned, getter)())
    # beside the array predictions kept from construction, the reordered target
    # pairs with nothing
    assert r.get_accuracy() is None
    # a series on other labels pairs by position, as before
    r = routine(readme, actual=readme.y_test.reset_index(drop=True))
    same(r.get_accuracy(), aligned.get_accuracy())
