"""A refusal of a pairing names fixes that work in the call that gives it,
each under its condition, and the reports write such a cause whole; a report
on no rows writes its pseudo R squares as not computed. Each fix is taken
from the message as written and followed in the call that gave it."""
import os
import re
import warnings
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.cluster import KMeans
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

from varquel import _report_probe as probe
from varquel.training.automl import autofit_chain as ac
from varquel.validations import remedy
from varquel.validations.routines import forest_report, logit_report, ols_report
from varquel.validations.routines.validator_core import ValidationRoutine
from varquel.validations.stats import stats as S
from varquel.validations.stats import target_assoc as T

pytestmark = pytest.mark.filterwarnings("ignore")
REPORT_MODULES = (logit_report, forest_report, ols_report, remedy)  # see conftest's workdir

UNCERTAIN = "how their rows pair cannot be known"
UNPAIRED = "the two cannot be paired"


@pytest.fixture(scope="module")
def cancer():
    """The README's breast-cancer split, scaled, its model, and the test rows
    reset (labels 0 ... n-1 in order) and shuffled (those labels reordered)."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    mean, std = X_train.mean(), X_train.std()
    X_train, X_test = (X_train - mean) / std, (X_test - mean) / std
    model = LogisticRegression().fit(X_train, y_train)
    reset = X_test.reset_index(drop=True)
    return dict(X_train=X_train, y_train=y_train, X_test=X_test, y_test=y_test, model=model,
                shuffled=reset.sample(frac=1, random_state=1),
                y_reset=y_test.reset_index(drop=True))


def parse_uncertain(message):
    """The fixes of an uncertain pairing as written: the one for a value that
    kept its labels, and those for one of the two reset, each a function of
    (value, table) giving the (value, table) to pass."""
    names = re.search(r"the row labels of (\w+) and of (\w+) are", message)
    name, table = names.groups()
    kept = re.search(r"If \w+ kept its labels, pass (\S+);", message).group(1)
    reset = re.search(r"if one of the two was reset, pass (.*)\.$", message).group(1)

    def follow(expression):
        def fix(value, data):
            return eval(expression, {"np": np, "pd": pd}, {name: value, table: data})
        return fix

    fixes = {"kept": [lambda v, d: (follow(kept)(v, d), d)], "reset": []}
    for option in reset.split(", or "):
        option = option.removesuffix(", read by position")
        if " with " in option:
            on_value, on_table = option.split(" with ")
            fixes["reset"].append(lambda v, d, a=on_value, b=on_table:
                                  (follow(a)(v, d), follow(b)(v, d)))
        else:
            fixes["reset"].append(lambda v, d, a=option: (follow(a)(v, d), d))
    return fixes


def states(c):
    """The two ways into an uncertain pairing beside the shuffled table: a
    target that kept its labels (its rows pair by label), and one reset
    after the table was shuffled (its rows pair by position)."""
    table = c["shuffled"]
    return {"kept": c["y_reset"],
            "reset": c["y_reset"].loc[table.index].reset_index(drop=True)}


def enact_accuracy(c, table, target, workdir):
    """The before accuracy an enactment on (table, target) as its test pair
    writes."""
    model = clone(c["model"]).fit(c["X_train"], c["y_train"])
    with mock.patch("builtins.print"):
        remedy.Enact(c["X_train"], c["y_train"], table, target, model,
                     correlation_threshold=0.9, vif_factor=500).logistic_enact()
    (path,) = (workdir / "Enacting_Reports").glob("*.md")
    (line,) = [l for l in path.read_text().splitlines() if l.startswith("``Accuracy`` : ")]
    for old in (workdir / "Enacting_Reports").iterdir():
        old.unlink()
    return float(line.removeprefix("``Accuracy`` : ").split(" -> ")[0])


def automl_accuracy(c, table, target, monkeypatch):
    """The accuracy of the AutoML pipeline's report routine on (table, target)
    as its test pair, against the returned model's predictions of table."""
    import autosklearn.classification
    built = []
    monkeypatch.setattr(ac, "ValidationRoutine", lambda **kw: built.append(kw) or mock.Mock())
    # one model whatever the run, so that two runs' figures compare
    monkeypatch.setattr(autosklearn.classification.AutoSklearnClassifier, "_make_model",
                        lambda self, run: LogisticRegression())
    with mock.patch("builtins.print"):
        ac.generate_varquel_pipeline(c["X_train"], c["y_train"], table, target,
                                     classification=True)
    (kw,) = built
    return ValidationRoutine(predicted=kw["predicted"], actual=kw["actual"]).get_accuracy()


def routine_figure(c, table, target):
    """The routine's accuracy; its data checks must run on the table passed."""
    r = ValidationRoutine(predicted=c["model"].predict(table), actual=target, data=table)
    assert r.get_intra_correlation() is not None and r.get_check_sparsity() is not None
    return r.get_accuracy()


# each call that can give the message, as (call, value, table) -> its figure
CALLS = {
    "hl_test": lambda c, table, target, **_: S.hl_test(
        table, target, c["model"].predict_proba(table)[:, 1])[0],
    "check_correlation": lambda c, table, target, **_: S.check_correlation(table, target),
    "correlation_with_target": lambda c, table, target, **_: T.correlation_with_target(
        table, target, "auto-2", "categorical"),
    "helper_pearson": lambda c, table, target, **_: T.helper_pearson(
        table["worst concave points"], target, 0.7),
    "routine": lambda c, table, target, **_: routine_figure(c, table, target),
    "Enact": lambda c, table, target, workdir, **_: enact_accuracy(c, table, target, workdir),
    "AutoML": lambda c, table, target, monkeypatch, **_: automl_accuracy(c, table, target,
                                                                         monkeypatch),
}


def markdown_causes(workdir, words):
    """The causes holding `words` that the Markdown reports under workdir
    write, each read back from its code span; the reports are then removed."""
    causes = []
    for path in sorted((workdir / "Reports").glob("*.md")):
        causes += re.findall(r"`` (\w+Error: [^`]*" + re.escape(words) + r"[^`]*) ``",
                             path.read_text())
    for path in (workdir / "Reports").iterdir():
        path.unlink()
    return causes


def message_of(call, c, table, value, workdir, **kw):
    """The message the call gives on (table, value): raised, or for the
    routine the cause its report writes."""
    if call == "routine":
        r = ValidationRoutine(predicted=c["model"].predict(table), actual=value, data=table)
        assert r.get_accuracy() is None
        with mock.patch("builtins.print"):
            r.logit_report()
        causes = set(markdown_causes(workdir, UNCERTAIN))
        assert len(causes) == 1
        return causes.pop().removeprefix("ValueError: ")
    with pytest.raises(ValueError, match=UNCERTAIN) as raised:
        CALLS[call](c, table, value, workdir=workdir, **kw)
    return str(raised.value)


def same(got, expected):
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected, check_exact=False, rtol=1e-9)
    elif isinstance(expected, dict):
        assert got == expected
    else:
        assert got == pytest.approx(expected, rel=1e-9)


@pytest.mark.parametrize("state", ["kept", "reset"])
@pytest.mark.parametrize("call", list(CALLS))
def test_each_fix_of_an_uncertain_pairing_works_where_it_is_named(call, state, cancer, workdir,
                                                                  monkeypatch):
    c = cancer
    table = c["shuffled"]
    value = states(c)[state]
    # the same rows, each with its own target
    expected = CALLS[call](c, table.reset_index(drop=True),
                           c["y_reset"].loc[table.index].reset_index(drop=True),
                           workdir=workdir, monkeypatch=monkeypatch)
    message = message_of(call, c, table, value, workdir=workdir, monkeypatch=monkeypatch)
    fixes = parse_uncertain(message)[state]
    assert fixes
    for fix in fixes:
        fixed_value, fixed_table = fix(value, table)
        same(CALLS[call](c, fixed_table, fixed_value, workdir=workdir, monkeypatch=monkeypatch),
             expected)


# ------------------------------ a reordered value beside one read by position


def parse_unpaired(message):
    """The two fixes of a value read by position beside a reordered one: the
    expression that gives it the labels of its rows X, and the table named
    to pass in its order where it is not."""
    found = re.search(r"Give (\w+) the labels of the rows X it was computed on, (.+?), or, if "
                      r"(\w+) is not in the order (\w+) was computed in, pass (\w+) in that "
                      r"order\.$", message)
    positional, labelled, table, again, passed = found.groups()
    assert again == positional and passed == table

    def label(value, X):
        return eval(labelled, {"np": np, "pd": pd}, {positional: value, "X": X})
    return positional, label


def unpaired_routine(c, value, table, name="predicted"):
    fields = dict(predicted=c["model"].predict(c["X_test"]), actual=c["y_test"], data=table)
    fields[name] = value
    return ValidationRoutine(**fields)


def routine_cause(r, workdir):
    with mock.patch("builtins.print"):
        r.logit_report()
    causes = set(markdown_causes(workdir, UNPAIRED))
    assert len(causes) == 1
    return causes.pop().removeprefix("ValueError: ")


def pointed(c):
    """Points of four columns of the test rows, their clusters (an array in
    the points' order) and their known classes (a series on their labels)."""
    points = c["X_test"][["mean radius", "mean texture", "mean smoothness", "mean symmetry"]]
    clusters = KMeans(n_clusters=2, n_init=10, random_state=0).fit(points).labels_
    return points, clusters


# name -> (the positional value, the figure of (value, table), the message of
# (value, table)); the slip is the table sorted, the rows computed on X_test
UNPAIRED_CALLS = {
    "routine, predicted an array": (
        lambda c: c["model"].predict(c["X_test"]),
        lambda c, v, t: unpaired_routine(c, v, t).get_accuracy(),
        lambda c, v, t, workdir: routine_cause(unpaired_routine(c, v, t), workdir)),
    "routine, predicted a series on other labels": (
        lambda c: pd.Series(c["model"].predict(c["X_test"])),
        lambda c, v, t: unpaired_routine(c, v, t).get_accuracy(),
        lambda c, v, t, workdir: routine_cause(unpaired_routine(c, v, t), workdir)),
    "hl_test": (
        lambda c: c["model"].predict_proba(c["X_test"])[:, 1],
        lambda c, v, t: S.hl_test(t, c["y_test"], v)[0],
        lambda c, v, t, workdir: str(pytest.raises(ValueError, S.hl_test, t, c["y_test"],
                                                   v).value)),
    "dunn_index": (
        lambda c: pointed(c)[1],
        lambda c, v, t: S.dunn_index(t[pointed(c)[0].columns], v, c["y_test"]),
        lambda c, v, t, workdir: str(pytest.raises(
            ValueError, S.dunn_index, t[pointed(c)[0].columns], v, c["y_test"]).value)),
}


@pytest.mark.parametrize("call", list(UNPAIRED_CALLS))
def test_each_fix_of_a_reordered_value_beside_a_positional_one_works(call, cancer, workdir):
    c = cancer
    make, figure, message_of = UNPAIRED_CALLS[call]
    value, slipped = make(c), c["X_test"].sort_index()
    expected = figure(c, np.asarray(value), c["X_test"])
    message = message_of(c, value, slipped, workdir)
    assert UNPAIRED in message
    name, label = parse_unpaired(message)
    # the value given the labels of its rows; or the table in the value's order
    for fixed_value, table in ((label(value, c["X_test"]), slipped), (value, c["X_test"])):
        got = figure(c, fixed_value, table)
        if isinstance(expected, list):
            assert [g[:2] for g in got] == [e[:2] for e in expected]
            np.testing.assert_allclose([g[2:] for g in got], [e[2:] for e in expected],
                                       rtol=1e-9)
        else:
            assert got == pytest.approx(expected, rel=1e-9)


def test_a_table_already_in_the_values_order_is_mended_by_its_labels(cancer, workdir):
    c = cancer
    predicted = c["model"].predict(c["X_test"])
    shuffled_target = c["y_test"].sample(frac=1, random_state=0)
    r = ValidationRoutine(predicted=predicted, actual=shuffled_target, data=c["X_test"])
    with mock.patch("builtins.print"):
        r.logit_report()
    (message,) = set(markdown_causes(workdir, UNPAIRED))
    # the table is in predicted's order: only the first fix applies, and works
    _, label = parse_unpaired(message.removeprefix("ValueError: "))
    fixed = ValidationRoutine(predicted=label(predicted, c["X_test"]), actual=shuffled_target,
                              data=c["X_test"])
    assert fixed.get_accuracy() == pytest.approx(
        ValidationRoutine(predicted=predicted, actual=c["y_test"]).get_accuracy(), rel=1e-9)


def test_class_probabilities_are_labelled_as_a_frame(cancer, workdir):
    c = cancer
    proba = c["model"].predict_proba(c["X_test"])
    fields = dict(predicted=pd.Series(c["model"].predict(c["X_test"]), index=c["X_test"].index),
                  actual=c["y_test"], data=c["X_test"].sort_index())
    r = ValidationRoutine(two_class_probability=proba, **fields)
    assert r.get_roc() is None
    with mock.patch("builtins.print"):
        r.logit_report()
    (message,) = set(markdown_causes(workdir, UNPAIRED))
    name, label = parse_unpaired(message.removeprefix("ValueError: "))
    assert name == "two_class_probability"
    labelled = label(proba, c["X_test"])
    assert isinstance(labelled, pd.DataFrame)
    assert ValidationRoutine(two_class_probability=labelled, **fields).get_roc() is not None


# ------------------------------------- a series on labels its table does not carry
#
# hl_test and check_correlation pair a series with their table by label and
# refuse one on labels the table does not carry. Its values by position are
# right only where it is in the table's row order, which a table shuffled and
# then reset, or a target sorted on its old labels, is not: each fix is named
# under its condition, and followed where that condition holds.

OTHER_LABELS = re.compile(
    r"^(\w+): (\w+) is a series whose row labels are not those of (\w+); .*If \2 is in the "
    r"row order of \3, pass (.+?), read by position; if \2 kept the labels of its rows, pass "
    r"(.+?), T being \3 as it was before its labels were replaced \(by reset_index, say\)\.$")


def other_labels(c, case):
    """(T, the table as passed, target, probability, the value refused, the
    conditions that hold of it): T is the table on the labels the refused
    series kept; the other row value is an array in T's order."""
    X_test, y_test, model = c["X_test"], c["y_test"], c["model"]
    shuffled = X_test.sample(frac=1, random_state=0)
    if case == "table shuffled, then reset":
        T, target, p_on = shuffled, y_test, None
    elif case == "target sorted on its labels":
        T, target, p_on = X_test, y_test.sort_index(), None
    elif case == "aligned, table reset":
        T, target, p_on = X_test, y_test, None
    else:  # "probabilities on their labels, table shuffled, then reset"
        T, target, p_on = shuffled, y_test.loc[shuffled.index].to_numpy(), X_test
    p = model.predict_proba(T)[:, 1]
    if p_on is not None:
        p = pd.Series(model.predict_proba(p_on)[:, 1], index=p_on.index)
    refused = "predicted_probability" if p_on is not None else "target_data"
    in_order = case == "aligned, table reset"
    return T, T.reset_index(drop=True), target, p, refused, in_order


TARGET_CASES = ["table shuffled, then reset", "target sorted on its labels",
                "aligned, table reset"]
OTHER_LABEL_CASES = ([("hl_test", case) for case in TARGET_CASES] +
                     [("hl_test", "probabilities on their labels, table shuffled, then reset")] +
                     [("check_correlation", case) for case in TARGET_CASES])


@pytest.mark.parametrize("call, case", OTHER_LABEL_CASES)
def test_a_series_on_labels_its_table_lacks_names_each_fix_under_its_condition(call, case,
                                                                              cancer):
    c = cancer
    T, passed, target, p, refused, in_order = other_labels(c, case)
    if call == "check_correlation":
        refused = "actual"
    # the same rows, each with its own target and probability, by position
    aligned = (c["y_test"].loc[T.index].to_numpy(),
               c["model"].predict_proba(T)[:, 1])
    if call == "hl_test":
        def figure(target, p):
            return S.hl_test(passed, target, p)[0]
        expected = figure(*aligned)
    else:
        def figure(target, p):
            return S.check_correlation(passed, target)
        expected = figure(aligned[0], None)
    assert expected is not None
    with pytest.raises(ValueError) as raised:
        figure(target, p)
    message = str(raised.value)
    who, name, table, by_position, by_labels = OTHER_LABELS.match(message).groups()
    assert (who, name, table) == (call, refused,
                                  "feature_data" if call == "hl_test" else "data")
    values = {"target_data": target, "actual": target, "predicted_probability": p}

    def followed(fix):
        value = eval(fix, {"np": np, "pd": pd}, {name: values[name], "T": T})
        return figure(**{"target": value if name != "predicted_probability" else target,
                         "p": value if name == "predicted_probability" else p})

    # each series kept the labels of its rows: the fix on T's rows holds
    same(followed(by_labels), expected)
    if in_order:
        same(followed(by_position), expected)
    elif call == "hl_test":
        # out of the table's order, the values by position pair wrong rows:
        # the reason that fix is named under its condition alone
        assert followed(by_position) > 10 * expected
    else:
        assert followed(by_position) != expected


# ------------------------------------------------- fixes in the value's shape
#
# A fix that labels a value through its values works whatever shape the value
# is held in: a value of one column (flat, n x 1, a one-column frame, a list
# of one-item lists) becomes a Series of np.ravel, one of more columns a
# frame. Each cause is read as a chart getter leaves it (the reports need
# data, and some of these routines have none) and followed as written.


def chart_cause(r, getter):
    """The cause a chart getter of `r` leaves, as a report's chart line gives
    it, without "ValueError: "; None where the chart was drawn."""
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        probe.show_chart(r, getter)
    plt.close("all")
    text = "\n".join(str(call.args[0]) for call in printed.call_args_list if call.args)
    found = re.search(r" Cause: ValueError: (.*)$", text, flags=re.S)
    return found.group(1) if found else None


def follow(expression, **names):
    return eval(expression, {"np": np, "pd": pd}, names)


def ks_lines(r):
    """The KS chart's lines, to compare two routines' charts."""
    axes = r.get_ks_plot()
    assert axes is not None
    lines = [np.asarray(line.get_xydata()) for line in axes.lines]
    plt.close("all")
    return lines


def same_lines(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        np.testing.assert_allclose(g, e, rtol=1e-9)


@pytest.fixture(scope="module")
def diabetes_nx1():
    """The README's diabetes split and a linear regression fitted on the
    target as a one-column frame: its predictions are n x 1."""
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    model = LinearRegression().fit(X_train, y_train.to_frame())
    return dict(X_test=X_test, y_test=y_test, model=model, predicted=model.predict(X_test))


def test_class_probabilities_outside_a_set_of_labels_are_labelled_as_a_frame(cancer):
    c = cancer
    X_test, model = c["X_test"], c["model"]
    proba = model.predict_proba(X_test)
    fields = dict(predicted=pd.Series(model.predict(X_test), index=X_test.index),
                  actual=c["y_test"].sort_index(), two_class_probability=proba)
    cause = chart_cause(ValidationRoutine(**fields), "get_ks_plot")
    found = re.search(r"Give two_class_probability the labels of its rows X, (.+?), or if it "
                      r"follows predicted, pass (\S+)\.$", cause)
    labelled, on_predicted = found.groups()
    assert labelled == "pd.DataFrame(np.asarray(two_class_probability), index=X.index)"
    expected = ks_lines(ValidationRoutine(actual=c["y_test"], two_class_probability=proba))
    mended = dict(fields, two_class_probability=follow(labelled, two_class_probability=proba,
                                                       X=X_test))
    same_lines(ks_lines(ValidationRoutine(**mended)), expected)
    mended = dict(fields, actual=follow(on_predicted, actual=fields["actual"],
                                        predicted=fields["predicted"]))
    same_lines(ks_lines(ValidationRoutine(**mended)), expected)


# each case: the routine's fields with the slip (data sorted, or a target
# held as one column on other labels), the value the cause names, and the
# getter that pairs it; the fixes followed must give the aligned figure
def nx1_prediction(d):
    return (dict(predicted=d["predicted"], actual=d["y_test"], data=d["X_test"].sort_index()),
            "predicted", "get_r_square")


def one_column_target(held):
    def case(c):
        target = held(c["y_test"].reset_index(drop=True).to_frame())
        return (dict(predicted=pd.Series(c["model"].predict(c["X_test"]),
                                         index=c["X_test"].index),
                     actual=target, data=c["X_test"].sort_index()),
                "actual", "get_accuracy")
    return case


ONE_COLUMN = {
    "n x 1 prediction": (nx1_prediction, "diabetes"),
    "one-column frame target": (one_column_target(lambda f: f), "cancer"),
    "n x 1 array target": (one_column_target(lambda f: f.to_numpy()), "cancer"),
    "target as a list of one-item lists": (one_column_target(lambda f: f.to_numpy().tolist()),
                                           "cancer"),
}


@pytest.mark.parametrize("case", list(ONE_COLUMN))
def test_a_value_of_one_column_held_as_rows_is_labelled_through_np_ravel(case, cancer,
                                                                         diabetes_nx1):
    make, split = ONE_COLUMN[case]
    s = cancer if split == "cancer" else diabetes_nx1
    fields, name, getter = make(s)
    X_test = s["X_test"]
    # the figure of the rows given in one order
    expected = getattr(ValidationRoutine(**dict(fields, **{name: np.ravel(fields[name])},
                                                data=X_test)), getter)()
    assert expected is not None
    r = ValidationRoutine(**fields)
    assert getattr(r, getter)() is None
    chart = "get_residual_plot" if getter == "get_r_square" else "get_confusion_matrix"
    cause = chart_cause(r, chart)
    assert UNPAIRED in cause
    said, label = parse_unpaired(cause)
    assert said == name
    assert f"pd.Series(np.ravel({name}), index=X.index)" in cause
    # its labels, on the value as the caller holds it; or data in its order
    for mended in (dict(fields, **{name: label(fields[name], X_test)}), dict(fields, data=X_test)):
        assert getattr(ValidationRoutine(**mended), getter)() == pytest.approx(expected,
                                                                               rel=1e-9)
    if case == "n x 1 prediction":
        assert round(expected, 4) == 0.5104


def test_every_value_of_two_sets_is_labelled_in_its_own_shape(cancer):
    c = cancer
    X_test, model = c["X_test"], c["model"]
    probability, proba = model.predict_proba(X_test)[:, 1], model.predict_proba(X_test)
    shuffled = pd.Series(probability).sample(frac=1, random_state=2)
    fields = dict(predicted=pd.Series(model.predict(X_test), index=X_test.index),
                  actual=c["y_test"].sort_index(), predicted_probability=shuffled,
                  two_class_probability=pd.DataFrame(proba))
    cause = chart_cause(ValidationRoutine(**fields), "get_ks_plot")
    found = re.search(r"Give every row value v the labels of its rows X, (.+?) for a value of "
                      r"one column, (.+?) for one of more\.$", cause)
    one, more = found.groups()
    # the rows each value was computed on, in its order
    rows = {"predicted": X_test, "actual": X_test.sort_index(),
            "predicted_probability": X_test.iloc[shuffled.index],
            "two_class_probability": X_test}
    mended = {name: follow(more if np.ndim(v) == 2 else one, v=v, X=rows[name])
              for name, v in fields.items()}
    assert isinstance(mended["two_class_probability"], pd.DataFrame)
    right = ValidationRoutine(predicted=model.predict(X_test), actual=c["y_test"],
                              predicted_probability=probability, two_class_probability=proba)
    r = ValidationRoutine(**mended)
    for getter in ("get_accuracy", "get_log_loss", "get_auc"):
        got, expected = getattr(r, getter)(), getattr(right, getter)()
        plt.close("all")
        if getter == "get_auc":
            assert got is not None
        else:
            assert got == pytest.approx(expected, rel=1e-9)
    same_lines(ks_lines(r), ks_lines(right))


# a routine built on the test rows whose data is then sorted: each field
# given without labels names its fix, in the shape it is held in
def data_sorted_later(s, predicted):
    fields = dict(predicted=predicted, actual=s["y_test"], data=s["X_test"])
    if "probability" in s:
        fields.update(predicted_probability=s["probability"], two_class_probability=s["proba"])
    r = ValidationRoutine(**fields)
    r.data = s["X_test"].sort_index()
    return r


DATA_ORDER = re.compile(r"(\w+) has no row labels and is read in the order data had when the "
                        r"routine was built, but data now holds those rows in another order\. "
                        r"Give \1 the labels of the rows X it was computed on, (.+?), or assign "
                        r"every row field again in data's order, the target included\.$")


@pytest.mark.parametrize("split", ["cancer", "diabetes, n x 1 prediction"])
def test_a_field_read_in_datas_old_order_names_fixes_that_work(split, cancer, diabetes_nx1,
                                                                workdir):
    if split == "cancer":
        proba = cancer["model"].predict_proba(cancer["X_test"])
        s = dict(cancer, probability=proba[:, 1], proba=proba)
        predicted = s["model"].predict(s["X_test"])
        charts = {"predicted": "get_confusion_matrix", "predicted_probability": "get_auc",
                  "two_class_probability": "get_ks_plot"}
        getters = ["get_accuracy", "get_log_loss", "get_recall"]
    else:
        s, predicted = diabetes_nx1, diabetes_nx1["predicted"]
        charts = {"predicted": "get_residual_plot"}
        getters = ["get_r_square", "get_mae"]
    X_test, model = s["X_test"], s["model"]
    right = ValidationRoutine(predicted=predicted, actual=s["y_test"], data=X_test,
                              predicted_probability=s.get("probability"),
                              two_class_probability=s.get("proba"))
    expected = {g: getattr(right, g)() for g in getters}
    if split == "cancer":
        expected_ks = ks_lines(right)
    # the labels of its rows, each field as the cause names it, on the value
    # the caller holds (an n x 1 array where the model gave one)
    r = data_sorted_later(s, predicted)
    assert all(getattr(r, g)() is None for g in getters)
    # the report writes each cause whole, in the console and the document
    r.print_report = True
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        (r.logit_report if split == "cancer" else r.ols_report)()
    r.print_report = False
    words = "has no row labels"
    written = set(markdown_causes(workdir, words)) | set(console_causes(printed, words))
    assert {DATA_ORDER.search(cause).group(1) for cause in written} == set(charts)
    held = {"predicted": predicted, "predicted_probability": s.get("probability"),
            "two_class_probability": s.get("proba")}
    for name, chart in charts.items():
        said, fix = DATA_ORDER.search(chart_cause(r, chart)).groups()
        assert said == name
        assert fix == (f"pd.DataFrame(np.asarray({name}), index=X.index)"
                       if name == "two_class_probability"
                       else f"pd.Series(np.ravel({name}), index=X.index)")
        setattr(r, name, follow(fix, **{name: held[name], "X": X_test}))
    for g in getters:
        assert getattr(r, g)() == pytest.approx(expected[g], rel=1e-9), g
    if split == "cancer":
        same_lines(ks_lines(r), expected_ks)
    # or every row field again in data's order, the target included
    r = data_sorted_later(s, predicted)
    now = r.data
    r.predicted = model.predict(now)
    if split == "cancer":
        r.predicted_probability = model.predict_proba(now)[:, 1]
        r.two_class_probability = model.predict_proba(now)
    half_done = getattr(r, getters[0])()  # the target still in the old order: said
    assert half_done is None
    r.actual = s["y_test"].loc[now.index].to_numpy()
    for g in getters:
        assert getattr(r, g)() == pytest.approx(expected[g], rel=1e-9), g
    # and the report names no pairing cause once the fields are mended
    with mock.patch("builtins.print"):
        (r.logit_report if split == "cancer" else r.ols_report)()
    assert markdown_causes(workdir, "labels") == []


# ---------------------------------------------------- the causes in the reports


def console_causes(printed, words):
    text = "\n".join(str(call.args[0]) for call in printed.call_args_list if call.args)
    return re.findall(r"(?:Cause: |Not computed: )(\w+Error: [^\n|]*" + re.escape(words)
                      + r"[^\n|]*?)\s*(?:\||$)", text, flags=re.M)


@pytest.mark.parametrize("report", ["logit_report", "forest_report", "ols_report"])
def test_a_pairing_cause_is_written_whole_and_its_fix_works(report, cancer, workdir):
    c = cancer
    table = c["shuffled"]
    # the common way in: the probabilities wrapped as a series beside the
    # shuffled table, on 0 ... n-1 in order
    probability = c["model"].predict_proba(table)[:, 1]
    fields = dict(predicted=c["model"].predict(table),
                  actual=c["y_reset"].loc[table.index].to_numpy(), data=table,
                  print_report=True)
    name = "predicted_probability"
    if report == "ols_report":
        name = "predicted"
        fields["predicted"] = pd.Series(fields["predicted"])
    else:
        fields.update(predicted_probability=pd.Series(probability),
                      two_class_probability=c["model"].predict_proba(table))
    r = ValidationRoutine(**fields)
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        getattr(r, report)()
    written = set(markdown_causes(workdir, UNCERTAIN)) | set(console_causes(printed,
                                                                            UNCERTAIN))
    (cause,) = written
    assert len(cause) > 300 and "\u2026" not in cause
    assert cause.endswith("data.reset_index(drop=True).")
    # each fix the cause names for a reset value, followed, gives the figure
    # of the same rows passed in one order
    getter = "get_mse" if report == "ols_report" else "get_log_loss"
    given = fields[name]
    expected = getattr(ValidationRoutine(**dict(fields, **{name: given.to_numpy()},
                                                data=table.reset_index(drop=True))), getter)()
    for fix in parse_uncertain(cause.removeprefix("ValueError: "))["reset"]:
        value, data = fix(given, table)
        got = getattr(ValidationRoutine(**dict(fields, **{name: value}, data=data)), getter)()
        assert got == pytest.approx(expected, rel=1e-9)
    if report != "ols_report":
        assert expected < 0.2  # the model's log loss, not that of misplaced rows


# ------------------------------------------------------------------ no rows


@pytest.mark.parametrize("probabilities", [True, False], ids=["probabilities", "weight"])
def test_a_logit_report_on_no_rows_writes_its_pseudo_r_squares_as_not_computed(
        probabilities, cancer, workdir):
    c = cancer
    fields = dict(predicted=np.array([], dtype=int), actual=c["y_test"].iloc[:0],
                  data=c["X_test"].iloc[:0], print_report=True)
    if probabilities:
        fields.update(predicted_probability=np.array([]),
                      two_class_probability=np.empty((0, 2)))
    else:
        fields.update(weight=c["model"].coef_.T)
    r = ValidationRoutine(**fields)
    # recorded, not raised: a getter takes a warning raised as an error for a
    # failure and would hide that numpy averaged an empty target
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"), \
            warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        r.logit_report()
    assert [str(w.message) for w in warned if issubclass(w.category, RuntimeWarning)] == []
    console = "\n".join(str(call.args[0]) for call in printed.call_args_list if call.args)
    (path,) = (workdir / "Reports").glob("*.md")
    markdown = path.read_text()
    for label in ("R square cox snell", "R square mcfadden"):
        for text in (console, markdown):
            (row,) = [line for line in text.splitlines() if label in line and "|" in line]
            assert "Not computed" in row and f"{label} -> Parameter Missing" in row, row
            assert "nan" not in row


def test_labelled_values_in_two_orders_beside_a_reset_table_are_said_whole(cancer, workdir):
    # the class probabilities and the cluster labels make the longest names
    # of this refusal: its cause passes the cut other causes get
    c = cancer
    X_test, model = c["X_test"], c["model"]
    proba = pd.DataFrame(model.predict_proba(X_test), index=X_test.index)
    clusters = pd.Series(model.predict(X_test), index=X_test.index).sort_index()
    fields = dict(predicted=model.predict(X_test), actual=c["y_test"].to_numpy(),
                  data=X_test.reset_index(drop=True), two_class_probability=proba,
                  cluster_centroids=clusters, print_report=True)
    r = ValidationRoutine(**fields)
    words = "are on one set of row labels in two orders"
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        r.logit_report()
    written = set(markdown_causes(workdir, words)) | set(console_causes(printed, words))
    (cause,) = written
    assert len(cause) > 300 and "\u2026" not in cause
    fix = ("If data follows two_class_probability, pass "
           "cluster_centroids.loc[two_class_probability.index]")
    assert fix in cause and cause.endswith(".")
    # the fix, followed as written: computed, as on the aligned rows
    mended = ValidationRoutine(**dict(fields, cluster_centroids=clusters.loc[proba.index]))
    aligned = ValidationRoutine(**dict(fields, cluster_centroids=clusters.loc[X_test.index]))
    assert r.get_silhoutte_score() is None
    expected = aligned.get_silhoutte_score()
    assert expected is not None
    assert mended.get_silhoutte_score() == pytest.approx(expected, rel=1e-9)
