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

import joblib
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


# ------------------------------------------- joblib, and every other copier

def handed_back(routine):
    """A cached step that gives back the routine it was handed."""
    return routine


def joblib_copy(compress):
    def copier(r, folder):
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"routine-{compress}.joblib"
        joblib.dump(r, path, compress=compress)
        return joblib.load(path)
    return copier


def memory_copy(r, folder):
    """The routine as joblib.Memory gives it back from its cache: the first
    call computes and stores, the second loads what was stored."""
    cached = joblib.Memory(folder / "cache", verbose=0).cache(handed_back)
    cached(r)
    return cached(r)


# joblib writes each numpy array on its own, outside the pickle memo: an
# array held twice in a state loads as two arrays
EVERY_COPIER = {
    "copy": lambda r, folder: copy.copy(r),
    "deepcopy": lambda r, folder: copy.deepcopy(r),
    "pickle": lambda r, folder: pickle.loads(pickle.dumps(r)),
    "pickle protocol 0": lambda r, folder: pickle.loads(pickle.dumps(r, protocol=0)),
    "joblib": joblib_copy(0),
    "joblib compress=3": joblib_copy(3),
    "joblib.Memory": memory_copy,
}
JOBLIB_COPIERS = ["joblib", "joblib compress=3", "joblib.Memory"]

# name: (fields from the split, the accuracy the routine gives, and two
# assignments, each (field, value, the accuracy then): one whose field a copy
# must read as assigned, never on the entry it had (which reads it wrong or
# says), and one beside which the other fields must still be read on theirs)
ROUTINES = {
    # labelled outputs without data, the target sorted: paired by label.
    # Read on the sorted labels, the target assigned as an array gives 0.5426
    "labelled, no data": (
        lambda s: dict(predicted=pd.Series(s.y_pred, index=s.X_test.index),
                       actual=s.y_test.sort_index(),
                       predicted_probability=pd.Series(s.p, index=s.X_test.index)),
        184 / 188,
        [("actual", lambda s: s.y_test.to_numpy(), 184 / 188),
         ("predicted_probability", lambda s: pd.Series(s.p, index=s.X_test.index), 184 / 188)]),
    # labels 0 ... n-1 in order beside a shuffle of them: said
    "shuffled target, reset table": (
        lambda s: dict(predicted=s.y_pred, actual=s.yr.sample(frac=1, random_state=1),
                       data=s.Xr, predicted_probability=s.p, two_class_probability=s.proba),
        None,
        [("actual", lambda s: s.yr.to_numpy(), 184 / 188),
         ("predicted", lambda s: s.y_pred.copy(), None)]),
}
ROUTINE_GETTERS = ["get_accuracy", "get_precision", "get_log_loss", "get_r_square_mcfadden",
                   "get_hl_test", "get_auc", "get_roc", "get_ks_plot", "get_confusion_matrix",
                   "get_calibration_curve"]
CHANGES = {  # id: (when a field is assigned, which of the routine's two assignments)
    "as built": (None, None),
    "assigned before the state, read as assigned": ("before", 0),
    "assigned before the state, the others on their entries": ("before", 1),
    "assigned after the restore, read as assigned": ("after", 0),
    "assigned after the restore, the others on their entries": ("after", 1),
}


@pytest.mark.parametrize("change", list(CHANGES))
@pytest.mark.parametrize("case", list(ROUTINES))
@pytest.mark.parametrize("how", list(EVERY_COPIER))
def test_every_copier_gives_the_originals_figures_and_fields_assigned_stay_assigned(
        how, case, change, split, tmp_path):
    fields, accuracy, assignments = ROUTINES[case]
    when, which = CHANGES[change]
    r = ValidationRoutine(**fields(split))
    assert result(r, "get_accuracy") == (accuracy and pytest.approx(accuracy, rel=1e-12))
    if when is not None:
        name, value, accuracy = assignments[which]
    if when == "before":
        setattr(r, name, value(split))
    c = EVERY_COPIER[how](r, tmp_path)
    assert type(c) is ValidationRoutine and list(vars(c)) == list(vars(r))
    if when == "after":
        for routine in (r, c):
            setattr(routine, name, value(split))
    assert result(r, "get_accuracy") == (accuracy and pytest.approx(accuracy, rel=1e-12))
    for getter in ROUTINE_GETTERS:
        same(result(c, getter), result(r, getter))


@pytest.mark.parametrize("report, how", [("logit_report", how) for how in JOBLIB_COPIERS] +
                         [("forest_report", "joblib"), ("ols_report", "joblib compress=3")])
def test_a_routine_saved_with_joblib_writes_the_originals_report(report, how, split, workdir,
                                                                 monkeypatch):
    s = split
    rows = s.X_test.index
    routines = {
        # said, with the fix named
        "shuffled target, reset table": ValidationRoutine(
            predicted=s.y_pred, actual=s.yr.sample(frac=1, random_state=1),
            data=s.Xr.iloc[:, :6], predicted_probability=s.p, two_class_probability=s.proba,
            print_report=True),
        "labelled outputs, reset table, target sorted": ValidationRoutine(
            predicted=pd.Series(s.y_pred, index=rows), actual=s.y_test.sort_index(),
            data=s.Xr.iloc[:, :6], predicted_probability=pd.Series(s.p, index=rows),
            two_class_probability=pd.DataFrame(s.proba, index=rows), print_report=True),
        # computed: every output on the table's labels, the table sorted since
        "labelled outputs, table sorted": ValidationRoutine(
            predicted=pd.Series(s.y_pred, index=rows), actual=s.y_test,
            data=s.X_test.iloc[:, :6], predicted_probability=pd.Series(s.p, index=rows),
            two_class_probability=pd.DataFrame(s.proba, index=rows), print_report=True),
    }
    routines["labelled outputs, table sorted"].data = s.X_test.iloc[:, :6].sort_index()
    for k, (case, r) in enumerate(routines.items()):
        lines, text = report_of(r, report, workdir / f"original{k}", monkeypatch)
        if case != "labelled outputs, table sorted":
            assert any("Cause: ValueError: ValidationRoutine:" in line for line in lines)
        c = EVERY_COPIER[how](r, workdir / f"saved{k}")
        assert report_of(c, report, workdir / f"copy{k}", monkeypatch) == (lines, text), case


class SlottedRoutine(ValidationRoutine):
    """A user's routine that keeps a note of its own in a slot."""
    __slots__ = ("owner",)


class SlottedTarget(ValidationRoutine):
    """A user's routine whose target is held in a slot, not in its __dict__."""
    __slots__ = ("owner", "actual")


@pytest.mark.parametrize("cls", [SlottedRoutine, SlottedTarget])
@pytest.mark.parametrize("how", list(EVERY_COPIER))
def test_a_subclass_with_slots_keeps_their_values_in_every_copy(how, cls, split, tmp_path):
    fields, accuracy, _ = ROUTINES["labelled, no data"]
    r = cls(**fields(split))
    r.owner = ["the validation team"]
    c = EVERY_COPIER[how](r, tmp_path)
    assert type(c) is cls and c.owner == r.owner and list(vars(c)) == list(vars(r))
    assert (c.owner is r.owner) == (how == "copy")
    for getter in ["get_accuracy", "get_log_loss", "get_auc"]:
        same(result(c, getter), result(r, getter))
    assert result(c, "get_accuracy") == pytest.approx(accuracy, rel=1e-12)


def test_a_copy_leaves_the_originals_record_as_it_was(split):
    # copy.copy hands __setstate__ the original's own objects
    fields, _, assignments = ROUTINES["labelled, no data"]
    r = ValidationRoutine(**fields(split))
    getters = ("get_accuracy", "get_log_loss", "get_auc")
    figures = [result(r, g) for g in getters]
    for c in (copy.copy(r), copy.deepcopy(r)):
        c.__setstate__(r.__getstate__())  # a state handed over again
        for name, value, _ in assignments:
            setattr(c, name, value(split))
        # built again on other fields: a record of its own
        c.__init__(**ROUTINES["shuffled target, reset table"][0](split))
        assert result(c, "get_accuracy") is None
    r.__setstate__(r.__getstate__())  # handed back to the routine it was taken from
    assert [result(r, g) for g in getters] == figures
    assert result(r, "get_accuracy") == pytest.approx(184 / 188, rel=1e-12)


class EarlierBuild:
    """A routine as an earlier build saved it: its class and the state that
    build gave, which the routine's __setstate__ is handed on load."""

    def __init__(self, cls, state):
        self.cls, self.state = cls, state

    def __reduce__(self):
        return copyreg._reconstructor, (self.cls, object, None), self.state


def earlier_state(r, format, labels=None):
    fields = dict(vars(r))
    if format == "fields alone":  # a plain class without a state of its own
        return fields
    if format == "fields and slots":  # Python's own state of a class with __slots__
        return fields, {"owner": r.owner}
    # fields beside the record of their rows (data had no labels): per field
    # the object stored (the field itself, where not assigned since), the
    # labels it came with, read by position, put in data's order; and the causes
    def entry(name, positional):
        return getattr(r, name), labels.get(name), positional, False

    return fields, {"rows": {
        "data": None,
        "predicted": entry("predicted", False),
        "predicted_probability": entry("predicted_probability", False),
        "two_class_probability": entry("two_class_probability", True),
        "actual": entry("actual", False),
        "cluster_centroids": entry("cluster_centroids", True),
    }, "causes": {"get_precision": "ValueError: an earlier cause"}}


LOADERS = {
    "pickle": lambda obj, folder: pickle.loads(pickle.dumps(obj)),
    "joblib": joblib_copy(0),
}


@pytest.mark.parametrize("loader", list(LOADERS))
@pytest.mark.parametrize("format", ["fields alone", "fields and slots", "fields and record"])
def test_a_routine_saved_by_an_earlier_build_still_loads(format, loader, split, tmp_path):
    s = split
    if format == "fields and record":  # the labelled routine: its record pairs it
        fields, _, _ = ROUTINES["labelled, no data"]
        given = fields(s)
        r = NotebookRoutine(**given)
        state = earlier_state(r, format, {name: given[name].index for name in given})
    else:  # no record: the README's routine, every field in the table's order
        r = (SlottedRoutine if format == "fields and slots" else NotebookRoutine)(
            predicted=s.y_pred, actual=s.y_test, data=s.X_test, predicted_probability=s.p)
        if format == "fields and slots":
            r.owner = "the validation team"
        state = earlier_state(r, format)
    loaded = LOADERS[loader](EarlierBuild(type(r), state), tmp_path)
    assert type(loaded) is type(r) and list(vars(loaded)) == list(vars(r))
    if format == "fields and slots":
        assert loaded.owner == "the validation team"
    assert result(loaded, "get_accuracy") == pytest.approx(184 / 188, rel=1e-12)
    assert result(loaded, "get_log_loss") == pytest.approx(log_loss(s.y_test, s.p), rel=1e-9)
    # what it loaded it carries on: a copy of the copy pairs its rows alike
    again = joblib_copy(3)(loaded, tmp_path)
    assert result(again, "get_accuracy") == pytest.approx(184 / 188, rel=1e-12)


def test_a_state_of_another_version_is_refused_in_words(split):
    r = NotebookRoutine(predicted=split.y_pred, actual=split.y_test, data=split.X_test)
    mark, version, *rest = r.__getstate__()
    later = copy.copy(r)
    with pytest.raises(ValueError, match="NotebookRoutine was saved by another build of varquel "
                                         r"\(state version 3\)"):
        later.__setstate__((mark, version + 1, *rest))


# ------------------------------- data reordered after construction, labels held twice

@pytest.fixture(scope="module")
def bootstrap():
    """The split with a ones column first, a LogisticRegression without an
    intercept of its own fitted on the training rows, and a bootstrap table
    of the test rows: labels held twice, in no order."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    mean, std = X_train.mean(), X_train.std()
    X0, X1 = ((t - mean) / std for t in (X_train, X_test))
    X0.insert(0, "const", 1.0)
    X1.insert(0, "const", 1.0)
    model = LogisticRegression(fit_intercept=False).fit(X0, y_train)
    T = X1.sample(frac=1, replace=True, random_state=0)
    assert not T.index.is_unique
    return types.SimpleNamespace(T=T, y_test=y_test, model=model)


def built_on(b, table):
    """The routine as a notebook builds it on a table: arrays in its order."""
    r = ValidationRoutine(predicted=b.model.predict(table),
                          actual=b.y_test.loc[table.index].to_numpy(), data=table,
                          weight=b.model.coef_.T, print_report=True)
    r.target_type = "categorical"
    return r


# every getter of the routine that pairs rows (charts included); each reads
# an array field, which was read in the order data had
PAIRING_GETTERS = ["get_accuracy", "get_precision", "get_recall", "get_f1_score",
                   "get_log_loss", "get_r_square_cox_snell", "get_r_square_mcfadden",
                   "get_r_square", "get_mse", "get_intra_correlation", "get_target_correlation",
                   "get_mutual_information_classification", "get_confusion_matrix",
                   "get_residual_plot", "get_data_relation"]
HELD_TWICE = ("has no row labels and is read in the order data had when the routine was built, "
              "but data now holds those rows in another order, some of its row labels more than "
              "once: a label held twice does not tell its rows apart, so labels given to {0} "
              "would not pair it either. Put data back in the order it had (assign again the "
              "table the routine was built with), or assign every row field again in data's "
              "order, the target included.")

def alike(got, expected, getter):
    """The same result, a figure of the same rows in another order within
    a margin."""
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected, check_exact=False, rtol=1e-9)
    elif isinstance(expected, (dict, str)):
        assert got == expected, getter
    else:
        assert np.asarray(got, dtype=float) == pytest.approx(np.asarray(expected, dtype=float),
                                                             rel=1e-9), getter


REORDERS = {  # how data comes to hold its rows in another order
    "sorted, assigned": lambda r, T: setattr(r, "data", T.sort_index()),
    "reversed, assigned": lambda r, T: setattr(r, "data", T.iloc[::-1]),
    "sorted in place": lambda r, T: r.data.sort_index(inplace=True),
}


@pytest.mark.parametrize("how", list(REORDERS))
def test_a_data_whose_labels_repeat_reordered_after_construction_is_said(how, bootstrap):
    """The builds before read the arrays by position beside the reordered
    table: McFadden -4.771 for 0.8948, with no word."""
    b = bootstrap
    r = built_on(b, b.T.copy())
    before = {g: result(r, g) for g in PAIRING_GETTERS}
    assert before["get_r_square_mcfadden"] == pytest.approx(0.8948, abs=5e-4)
    assert all(v is not None for v in before.values())
    REORDERS[how](r, b.T)
    assert [g for g in PAIRING_GETTERS if result(r, g) is not None] == []
    # what reads data alone is computed, as on labels held once
    assert result(r, "get_check_sparsity") is not None


@pytest.mark.parametrize("how", list(EVERY_COPIER))
def test_every_copy_of_a_routine_on_labels_held_twice_says_the_reorder(how, bootstrap,
                                                                        tmp_path):
    b = bootstrap
    sorted_T = b.T.sort_index()
    r = built_on(b, b.T)
    expected = result(r, "get_r_square_mcfadden")
    before = EVERY_COPIER[how](r, tmp_path / "before")  # copied, then reordered
    for routine in (r, before):
        routine.data = sorted_T
    after = EVERY_COPIER[how](r, tmp_path / "after")  # reordered, then copied
    for routine in (r, before, after):
        assert result(routine, "get_r_square_mcfadden") is None
        assert result(routine, "get_accuracy") is None
        routine.data = b.T  # put back in the order it had
        assert result(routine, "get_r_square_mcfadden") == pytest.approx(expected, rel=1e-9)


def test_each_fix_the_reorder_of_labels_held_twice_names_works_as_written(bootstrap, workdir,
                                                                         monkeypatch):
    b = bootstrap
    r = built_on(b, b.T)
    expected = {g: result(r, g) for g in PAIRING_GETTERS}
    sorted_T = b.T.sort_index()
    r.data = sorted_T
    # each report writes the cause whole, console and document, beside no figure
    for k, report in enumerate(["logit_report", "forest_report", "ols_report"]):
        lines, text = report_of(r, report, workdir / f"said{k}", monkeypatch)
        for name in ("predicted", "actual"):
            assert HELD_TWICE.format(name) in text, (report, name)
        assert any(HELD_TWICE.format("actual") in line for line in lines), report
        if report == "logit_report":
            (row,) = [line for line in "\n".join(lines).splitlines()
                      if line.startswith("| R square cox snell")]
            assert "Not computed" in row and "Close to 1" in row
    r.target_type = "categorical"  # as the numeric target of ols_report left it
    # labels given to the fields are refused again: they do not tell the rows apart
    labelled = copy.copy(r)
    labelled.predicted = pd.Series(b.model.predict(b.T), index=b.T.index)
    labelled.actual = b.y_test.loc[b.T.index]
    assert result(labelled, "get_r_square_mcfadden") is None
    assert result(labelled, "get_accuracy") is None
    # put data back in the order it had
    back = copy.copy(r)
    back.data = b.T
    for g in PAIRING_GETTERS:
        alike(result(back, g), expected[g], g)
    # assign every row field again in data's order, the target included
    r.predicted = b.model.predict(sorted_T)
    assert result(r, "get_accuracy") is None  # the target still in the old order
    r.actual = b.y_test.loc[sorted_T.index].to_numpy()
    for g in PAIRING_GETTERS:
        got = result(r, g)
        if g == "get_mutual_information_classification":  # its jitter follows the row order
            assert isinstance(got, pd.DataFrame) and got.shape == expected[g].shape
        else:
            alike(got, expected[g], g)
    lines, text = report_of(r, "logit_report", workdir / "mended", monkeypatch)
    assert "has no row labels" not in text and "Not computed" not in text


def test_a_table_on_the_same_labels_0_to_n_1_cannot_be_told_from_the_rows_read(bootstrap):
    """Guard of what the README says: a data under the labels 0 ... n-1 the
    fields were read with, holding the same rows in another order or other
    rows, is read as it is, wrongly; the fields assigned again with it give
    its own figures."""
    b = bootstrap
    T = b.T.reset_index(drop=True)
    target = b.y_test.loc[b.T.index].to_numpy()
    r = ValidationRoutine(predicted=b.model.predict(T), actual=target, data=T,
                          weight=b.model.coef_.T)
    expected = result(r, "get_r_square_mcfadden")
    by_radius = T.sort_values("mean radius").index
    others = {  # the table, and the target of its rows
        "sorted, assigned": (T.sort_values("mean radius", ignore_index=True),
                             target[by_radius]),
        "sorted in place": (T.copy(), target[by_radius]),
        "other rows": (T.iloc[::2].reset_index(drop=True).reindex(range(len(T)),
                                                                  method="ffill"),
                       None),
    }
    for case, (other, rows_target) in others.items():
        routine = copy.copy(r)
        if case == "sorted in place":
            other.sort_values("mean radius", ignore_index=True, inplace=True)
            routine.data = other
            other = other.copy()
        routine.data = other
        assert result(routine, "get_r_square_mcfadden") != pytest.approx(expected, abs=0.05), \
            case
        if rows_target is None:
            rows_target = target[np.repeat(np.arange(0, len(T), 2), 2)[:len(T)]]
        routine.predicted = b.model.predict(other)  # the fields again with it
        routine.actual = rows_target
        assert result(routine, "get_r_square_mcfadden") == pytest.approx(
            S.r_square_mcfadden(b.model.coef_.T, other, rows_target), rel=1e-9), case
    # reordered and relabelled at once, on labels held twice: read by position,
    # as a table reset in its order is
    r = built_on(b, b.T.copy())
    r.data.sort_index(inplace=True, ignore_index=True)
    assert result(r, "get_r_square_mcfadden") < 0  # -4.771: rows paired wrongly
    r.predicted = b.model.predict(r.data)
    r.actual = b.y_test.loc[b.T.sort_index().index].to_numpy()
    assert result(r, "get_r_square_mcfadden") == pytest.approx(0.8948, abs=5e-4)
