"""What a routine knows of its row fields (the labels of their rows, the
getters' causes) goes with its copies, deep copies and pickles; the getters
read each field as it is at the call, edits in place included; and labelled
row fields are paired with each other where the table carries none of their
labels, or said where that cannot be known."""
import copy
import copyreg
import os
import pickle
import types
from unittest import mock

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import log_loss
from sklearn.model_selection import train_test_split

from varquel.validations.routines import forest_report, logit_report, ols_report
from varquel.validations.routines.validator_core import ValidationRoutine
from varquel.validations.stats import stats as S

pytestmark = pytest.mark.filterwarnings("ignore")
REPORT_MODULES = [logit_report, forest_report, ols_report]  # see conftest's workdir

UNCERTAIN = "reordered or reset, how their rows pair cannot be known"


class NotebookRoutine(ValidationRoutine):
    """A user's own routine, with a getter of its own."""

    def get_error_rate(self):
        accuracy = self.get_accuracy()
        return None if accuracy is None else 1 - accuracy


@pytest.fixture(scope="module")
def split():
    """The README's breast-cancer split, scaled by the training mean and std,
    and its LogisticRegression; Xr and yr the test rows reset to 0 ... n-1."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    mean, std = X_train.mean(), X_train.std()
    X_train, X_test = (X_train - mean) / std, (X_test - mean) / std
    model = LogisticRegression().fit(X_train, y_train)
    proba = model.predict_proba(X_test)
    return types.SimpleNamespace(
        X_test=X_test, y_test=y_test, model=model, y_pred=model.predict(X_test),
        p=proba[:, 1], proba=proba, Xr=X_test.reset_index(drop=True),
        yr=y_test.reset_index(drop=True), ys=y_test.sample(frac=1, random_state=1))


def outputs_on_labels(s, order):
    """The model's outputs as series (and a frame) on the table's labels, in
    the order of `order`."""
    rows = s.X_test.index
    return dict(predicted=pd.Series(s.y_pred, index=rows).loc[order],
                predicted_probability=pd.Series(s.p, index=rows).loc[order],
                two_class_probability=pd.DataFrame(s.proba, index=rows).loc[order])


def aligned(s, **fields):
    """The routine on the split as the README builds it: every row value in
    the table's order."""
    args = dict(predicted=s.y_pred, actual=s.y_test, data=s.X_test, predicted_probability=s.p,
                two_class_probability=s.proba)
    args.update(fields)
    return ValidationRoutine(**args)


def result(r, getter):
    """What a getter gives, with its printing muted and its figure closed: a
    chart as "drawn"."""
    np.random.seed(0)  # the mutual information's jitter
    with mock.patch("builtins.print"):
        got = getattr(r, getter)()
    plt.close("all")
    if got is None:
        return None
    if got is plt or isinstance(got, (list, plt.Axes)):
        return "drawn"
    return got


def same(got, expected):
    if expected is None or isinstance(expected, str):
        assert got == expected
    elif isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    else:
        assert got == pytest.approx(expected, rel=1e-9)


# ---------------------------------------------------- copies and pickles

COPIES = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": lambda r: pickle.loads(pickle.dumps(r)),
}

CASES = {  # name: (fields from the split, the accuracy the routine gives)
    # labels 0 ... n-1 in order beside a shuffle of them: cannot be known
    "shuffled target, reset table": (
        lambda s: dict(predicted=s.y_pred, actual=s.yr.sample(frac=1, random_state=1),
                       data=s.Xr, predicted_probability=s.p),
        None),
    # a reordered target beside array outputs: said
    "reordered target, array outputs": (
        lambda s: dict(predicted=s.y_pred, actual=s.ys, data=s.X_test, predicted_probability=s.p),
        None),
    # every row value on the table's labels in one other order: computed
    "outputs in the target's order": (
        lambda s: dict(actual=s.ys, data=s.X_test, **outputs_on_labels(s, s.ys.index)),
        184 / 188),
}

COPY_GETTERS = ["get_accuracy", "get_error_rate", "get_log_loss", "get_r_square_mcfadden",
                "get_hl_test", "get_auc", "get_roc", "get_confusion_matrix",
                "get_target_correlation"]


@pytest.mark.parametrize("cls", [ValidationRoutine, NotebookRoutine])
@pytest.mark.parametrize("case", list(CASES))
@pytest.mark.parametrize("how", list(COPIES))
def test_a_copy_gives_every_getter_what_the_original_gives(how, case, cls, split):
    fields, accuracy = CASES[case]
    r = cls(**fields(split))
    r.target_type = "categorical"
    c = COPIES[how](r)
    assert type(c) is cls and list(vars(c)) == list(vars(r))
    assert result(r, "get_accuracy") == (accuracy and pytest.approx(accuracy, rel=1e-12))

    def all_same():
        for getter in [g for g in COPY_GETTERS if hasattr(r, g)]:
            same(result(c, getter), result(r, getter))

    all_same()
    # and it follows the rules as the original does when a field is assigned
    for routine in (r, c):
        routine.data = routine.data.sort_index()
    all_same()
    for routine in (r, c):
        routine.actual = split.ys
    all_same()


def test_a_copy_of_a_copy_and_of_a_routine_that_failed_keeps_the_record(split):
    fields, _ = CASES["reordered target, array outputs"]
    r = NotebookRoutine(**fields(split))
    assert result(r, "get_accuracy") is None
    c = pickle.loads(pickle.dumps(copy.deepcopy(copy.copy(r))))
    assert result(c, "get_accuracy") is None
    # the copy's own fields: replaced there, the original keeps its record
    c.actual = split.y_test.to_numpy()
    assert result(c, "get_accuracy") == pytest.approx(184 / 188, rel=1e-12)
    assert result(r, "get_accuracy") is None


def report_of(r, report, folder, monkeypatch):
    """The console lines and the Markdown document of a report written in `folder`."""
    folder.mkdir()
    monkeypatch.chdir(folder)
    np.random.seed(0)  # the mutual information's jitter
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        getattr(r, report)()
    plt.close("all")
    lines = [str(c.args[0]) for c in printed.call_args_list if c.args]
    (md,) = [p for p in os.listdir(folder / "Reports") if p.endswith(".md")]
    return lines, (folder / "Reports" / md).read_text()


@pytest.mark.parametrize("report", ["logit_report", "forest_report", "ols_report"])
def test_a_pickled_routine_writes_the_originals_report(report, split, workdir, monkeypatch):
    s = split
    r = ValidationRoutine(predicted=s.y_pred, actual=s.yr.sample(frac=1, random_state=1),
                          data=s.Xr.iloc[:, :6], predicted_probability=s.p,
                          two_class_probability=s.proba, print_report=True)
    lines, text = report_of(r, report, workdir / "original", monkeypatch)
    assert UNCERTAIN in text and any(UNCERTAIN in line for line in lines)
    assert report_of(pickle.loads(pickle.dumps(r)), report, workdir / "pickled",
                     monkeypatch) == (lines, text)


class OldPickle:
    """A routine pickled as its fields alone, as earlier releases stored it."""

    def __init__(self, routine):
        self.routine = routine

    def __reduce__(self):
        return copyreg._reconstructor, (type(self.routine), object, None), dict(
            vars(self.routine))


def test_a_routine_pickled_as_its_fields_alone_still_loads(split):
    r = NotebookRoutine(predicted=split.y_pred, actual=split.y_test, data=split.X_test)
    loaded = pickle.loads(pickle.dumps(OldPickle(r)))
    assert type(loaded) is NotebookRoutine and list(vars(loaded)) == list(vars(r))
    assert result(loaded, "get_accuracy") == pytest.approx(184 / 188, rel=1e-12)


# ------------------------------------------------------ edits in place


def missing_first(s):
    p = s.p.copy()
    p[0] = np.nan
    return pd.Series(p, index=s.X_test.index)


def fill_missing(r):
    r.predicted_probability[np.isnan(r.predicted_probability)] = 0.5


EDITS = {  # name: (fields, edit in place, getter, the figure after the edit)
    "target flipped": (
        lambda s: dict(predicted=s.y_pred, actual=s.y_test, data=s.X_test),
        lambda r: r.actual.__setitem__(slice(None), 1 - r.actual),
        "get_accuracy", lambda s: 4 / 188),
    # stored in the table's order: its rows are the table's, not those given
    "reordered target flipped": (
        lambda s: dict(actual=s.ys, data=s.X_test,
                       predicted=outputs_on_labels(s, s.ys.index)["predicted"]),
        lambda r: r.actual.__setitem__(slice(None), 1 - r.actual),
        "get_accuracy", lambda s: 4 / 188),
    "missing probability filled": (
        lambda s: dict(actual=s.y_test, data=s.X_test, predicted_probability=missing_first(s)),
        fill_missing,
        "get_log_loss", lambda s: log_loss(s.y_test, np.r_[0.5, s.p[1:]])),
}


@pytest.mark.parametrize("edit", list(EDITS))
def test_a_getter_reads_a_field_as_edited_in_place(edit, split):
    fields, change, getter, expected = EDITS[edit]
    r = ValidationRoutine(**fields(split))
    before = result(r, getter)
    change(r)
    got = result(r, getter)
    assert got == pytest.approx(expected(split), rel=1e-9) and got != before


# -------------------------------------- labelled fields beside each other

# `aligned` stands for the figure of the README's aligned routine, None for
# a pairing that is said; getters not named are not looked at
PAIRINGS = {
    "no data, the target sorted": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(),
                       predicted_probability=pd.Series(s.p, index=s.X_test.index)),
        dict(get_accuracy="aligned", get_log_loss="aligned", get_r_square_mcfadden="aligned",
             get_auc="aligned", get_calibration_curve="aligned")),
    # the commonest wrap: predicted on 0 ... n-1 sits outside the labels the
    # other two hold in different orders
    "no data, predictions wrapped without labels": (
        lambda s: dict(predicted=pd.Series(s.y_pred), actual=s.y_test.sort_index(),
                       predicted_probability=pd.Series(s.p, index=s.X_test.index)),
        dict(get_accuracy=None, get_confusion_matrix=None, get_log_loss="aligned")),
    "no data, array probabilities": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(), predicted_probability=s.p),
        dict(get_accuracy="aligned", get_log_loss=None, get_auc=None,
             get_r_square_mcfadden=None)),
    "no data, two sets each in two orders": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(),
                       predicted_probability=pd.Series(s.p).sample(frac=1, random_state=2),
                       two_class_probability=pd.DataFrame(s.proba)),
        dict(get_accuracy="aligned", get_log_loss=None, get_roc=None)),
    "no data, aligned series beside arrays": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index), actual=s.y_test,
                       predicted_probability=s.p, two_class_probability=s.proba),
        dict(get_accuracy="aligned", get_log_loss="aligned", get_roc="aligned")),
    "reset table, the target sorted": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(), data=s.Xr,
                       predicted_probability=pd.Series(s.p, index=s.X_test.index)),
        dict(get_accuracy=None, get_log_loss=None, get_hl_test=None,
             get_target_correlation=None, get_intra_correlation=None)),
    "array table, the target sorted": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(), data=s.X_test.to_numpy(),
                       predicted_probability=s.p),
        dict(get_accuracy=None, get_log_loss=None, get_mutual_information_classification=None)),
    "reset table, aligned series": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index), actual=s.y_test,
                       data=s.Xr, predicted_probability=pd.Series(s.p, index=s.X_test.index)),
        dict(get_accuracy="aligned", get_log_loss="aligned", get_hl_test="aligned",
             get_target_correlation="aligned", get_r_square_mcfadden="aligned")),
}


@pytest.mark.parametrize("case", list(PAIRINGS))
def test_labelled_fields_are_paired_with_each_other_or_said(case, split):
    fields, expected = PAIRINGS[case]
    r = ValidationRoutine(**fields(split))
    right = aligned(split)
    r.target_type = right.target_type = "categorical"
    for getter, figure in expected.items():
        got = result(r, getter)
        if figure is None:
            assert got is None, getter
        else:
            assert got is not None, getter
            same(got, result(right, getter))
    assert result(right, "get_accuracy") == pytest.approx(184 / 188, rel=1e-12)


def test_a_regression_on_series_fields_without_data_is_paired_by_label():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    predicted = LinearRegression().fit(X_train, y_train).predict(X_test)
    right = ValidationRoutine(predicted=predicted, actual=y_test)
    r = ValidationRoutine(predicted=pd.Series(predicted, index=X_test.index),
                          actual=y_test.sort_index())
    assert right.get_r_square() > 0.4
    for getter in ["get_r_square", "get_mse", "get_mae", "get_rmse"]:
        assert getattr(r, getter)() == pytest.approx(getattr(right, getter)(), rel=1e-9), getter


# each case: (fields that are said, the fix the cause names, fields with the
# fix followed, the getters said that then give the aligned figure). The reports, which
# show the cause, need data: without it the cause is not looked at.
def sorted_table_in(s):
    return s.X_test.sort_index().reset_index(drop=True)


FIXES = {
    "data in predicted's order": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(), data=s.Xr,
                       predicted_probability=pd.Series(s.p, index=s.X_test.index)),
        "If data follows predicted, pass actual.loc[predicted.index]",
        lambda f: dict(f, actual=f["actual"].loc[f["predicted"].index]),
        ["get_accuracy", "get_hl_test", "get_log_loss"]),
    "data in actual's order": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(), data=sorted_table_in(s),
                       predicted_probability=pd.Series(s.p, index=s.X_test.index).sort_index()),
        "if actual, predicted.loc[actual.index]",
        lambda f: dict(f, predicted=f["predicted"].loc[f["actual"].index]),
        ["get_accuracy", "get_hl_test", "get_log_loss"]),
    "predictions wrapped, labels given": (
        lambda s: dict(predicted=pd.Series(s.y_pred), actual=s.y_test.sort_index(),
                       predicted_probability=pd.Series(s.p, index=s.X_test.index)),
        None,  # Give predicted the labels of its rows X, pd.Series(values, index=X.index)
        lambda f: dict(f, predicted=pd.Series(f["predicted"].to_numpy(),
                                              index=f["predicted_probability"].index)),
        ["get_accuracy", "get_confusion_matrix"]),
    "predictions wrapped in actual's order": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index).sort_index()
                       .reset_index(drop=True),
                       actual=s.y_test.sort_index(),
                       predicted_probability=pd.Series(s.p, index=s.X_test.index)),
        None,  # or if it follows actual, pass predicted_probability.loc[actual.index]
        lambda f: dict(f, predicted_probability=f["predicted_probability"].loc[
            f["actual"].index]),
        ["get_accuracy", "get_confusion_matrix"]),
    "two sets": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(),
                       predicted_probability=pd.Series(s.p).sample(frac=1, random_state=2),
                       two_class_probability=pd.DataFrame(s.proba)),
        None,  # Give every row value the labels of its rows X, pd.Series(values, index=X.index)
        lambda f: dict(f, predicted_probability=pd.Series(f["predicted_probability"].sort_index()
                                                          .to_numpy(),
                                                          index=f["predicted"].index),
                       two_class_probability=f["two_class_probability"].set_axis(
                           f["predicted"].index)),
        ["get_log_loss", "get_roc", "get_auc"]),
}


@pytest.mark.parametrize("case", list(FIXES))
def test_each_fix_a_pairing_cause_names_works_as_written(case, split, workdir, monkeypatch):
    said, fix, followed, getters = FIXES[case]
    fields = said(split)
    r = ValidationRoutine(print_report=True, **fields)
    right = aligned(split)
    if fix is not None:  # the cause, as the report gives it, whole
        lines, _ = report_of(r, "logit_report", workdir / "said", monkeypatch)
        causes = [line for line in lines if "Cause: ValueError: ValidationRoutine:" in line]
        assert causes and all(fix in cause and cause.endswith(".") for cause in causes)
    mended = ValidationRoutine(**followed(fields))
    for getter in getters:
        assert result(r, getter) is None, getter
        same(result(mended, getter), result(right, getter))


def test_dunn_index_pairs_its_two_row_values_by_the_same_rule(split):
    s = split
    X = s.X_test.iloc[:, :5]
    clusters = pd.Series(np.where(X.iloc[:, 0] > 0, 7, 3), index=X.index)
    expected = S.dunn_index(X.to_numpy(), clusters.to_numpy(), s.y_test.to_numpy())
    for points in (X.to_numpy(), X.reset_index(drop=True)):
        with pytest.raises(ValueError, match="are on one set of row labels in two "
                                             "orders") as said:
            S.dunn_index(points, clusters, s.y_test.sort_index())
        assert "If data_points follows cluster_centroids, pass " \
               "target.loc[cluster_centroids.index]" in str(said.value)
        # the fix it names, and aligned series: computed
        for target in (s.y_test.sort_index().loc[clusters.index], s.y_test):
            got = S.dunn_index(points, clusters, target)
            assert [row[2:] for row in got] == [pytest.approx(row[2:], rel=1e-9)
                                                for row in expected]
