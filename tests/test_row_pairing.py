"""Within one call every check, measure, chart and report pairs the same rows,
and a pairing that cannot be known is said, not guessed: a series on the
table's labels in another order is read in the table's order, an array or a
list by position, labels 0 ... n-1 beside a shuffle of them are refused, and
so is a reordered series beside a value read by position."""
import os
import types
from unittest import mock

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split

from varquel.validations.routines import ols_report
from varquel.validations.routines.validator_core import ValidationRoutine
from varquel.validations.stats import stats as S
from varquel.validations.stats import target_assoc as T

pytestmark = pytest.mark.filterwarnings("ignore")
REPORT_MODULES = [ols_report]  # see conftest's workdir

UNCERTAIN = "reordered or reset, how their rows pair cannot be known"
UNPAIRED = "read by position: the two cannot be paired"


# ------------------------------------------------ a shuffled whole table


def shuffled(loader):
    X, y = loader(return_X_y=True, as_frame=True)
    df = X.assign(target=y).sample(frac=1, random_state=0)  # labels 0 ... n-1, shuffled
    return df[list(X.columns)], df["target"]


TARGETS = {
    "the frame's series": lambda y: y,
    "array": lambda y: y.to_numpy(),
    "list": lambda y: y.tolist(),
}


@pytest.fixture(scope="module")
def cancer():
    return shuffled(load_breast_cancer)


@pytest.mark.parametrize("target", list(TARGETS))
def test_a_shuffled_table_is_judged_on_its_own_rows(target, cancer):
    X, y = cancer
    given = TARGETS[target](y)
    reset = X.reset_index(drop=True), y.to_numpy()
    expected = T.correlation_with_target(*reset, "auto-2", "categorical")
    assert "texture error" in expected["Columns to Remove"][0]
    assert "mean radius" not in expected["Columns to Remove"][0]
    pd.testing.assert_frame_equal(
        T.correlation_with_target(X, given, "auto-2", "categorical"), expected)
    if target != "list":  # check_correlation reads a target with a shape
        assert S.check_correlation(X, given, 0.8, 5) == S.check_correlation(*reset, 0.8, 5)
    r = ValidationRoutine(actual=given, data=X)
    r.target_type = "categorical"
    pd.testing.assert_frame_equal(r.get_target_correlation(), expected)


def test_the_linear_family_on_a_shuffled_table(workdir):
    X, y = shuffled(load_diabetes)
    expected = ValidationRoutine(actual=y.to_numpy(), data=X.reset_index(drop=True),
                                 correlation_threshold=0.5)
    expected.target_type = "numeric"
    for given in (y, y.to_numpy()):
        r = ValidationRoutine(actual=given, data=X, correlation_threshold=0.5)
        r.target_type = "numeric"
        got = r.get_target_correlation()
        assert "bmi" not in got["Columns to Remove"][0]
        pd.testing.assert_frame_equal(got, expected.get_target_correlation())


def test_a_reset_target_beside_the_shuffled_table_is_said(cancer, workdir):
    X, y = cancer
    reset = y.reset_index(drop=True)
    for call in (lambda: T.correlation_with_target(X, reset, "auto-2", "categorical"),
                 lambda: S.check_correlation(X, reset, 0.8, 5)):
        with pytest.raises(ValueError, match=UNCERTAIN) as raised:
            call()
        assert "actual.loc[data.index]" in str(raised.value) or \
            "target.loc[dataframe.index]" in str(raised.value)
        assert ".to_numpy()" in str(raised.value)
    # the routine: built without a word, the getters give None, the report says why
    fit = LinearRegression().fit(X, y)
    r = ValidationRoutine(predicted=fit.predict(X), actual=reset, data=X,
                          print_report=True, markdown_report=False)
    assert r.get_r_square() is None and r.get_target_correlation() is None
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        r.ols_report()
    said = [str(c.args[0]) for c in printed.call_args_list
            if c.args and UNCERTAIN in str(c.args[0])]
    assert said and all("actual.loc[data.index]" in line for line in said)


# ------------------------------------- two row values, one by label, one not


@pytest.fixture(scope="module")
def split():
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    return types.SimpleNamespace(X_test=X_test, y_test=y_test, predicted=model.predict(X_test),
                                 proba=model.predict_proba(X_test))


def test_the_routine_says_when_it_cannot_know_how_two_row_values_pair(split):
    s = split
    sorted_X = s.X_test.sort_index()
    right = ValidationRoutine(predicted=s.predicted, actual=s.y_test, data=s.X_test,
                              predicted_probability=s.proba[:, 1])
    assert right.get_accuracy() > 0.9
    for slip in (dict(predicted=s.predicted, actual=s.y_test, data=sorted_X),
                 dict(predicted=pd.Series(s.predicted), actual=s.y_test, data=sorted_X),
                 # the opposite slip cannot be told apart from the one above
                 dict(predicted=s.predicted, actual=s.y_test.sample(frac=1, random_state=0),
                      data=s.X_test)):
        assert ValidationRoutine(**slip).get_accuracy() is None
    r = ValidationRoutine(predicted=s.predicted, actual=s.y_test, data=sorted_X,
                          predicted_probability=pd.Series(s.proba[:, 1]))
    assert r.get_log_loss() is None and r.get_hl_test() is None
    # every row value on the labels of its rows: read in data's order
    on_labels = dict(predicted=pd.Series(s.predicted, index=s.X_test.index),
                     predicted_probability=pd.Series(s.proba[:, 1], index=s.X_test.index),
                     two_class_probability=pd.DataFrame(s.proba, index=s.X_test.index))
    r = ValidationRoutine(actual=s.y_test, data=sorted_X, **on_labels)
    for getter in ("get_accuracy", "get_log_loss", "get_hl_test"):
        assert getattr(r, getter)() == pytest.approx(getattr(right, getter)(), rel=1e-9), getter
    assert right.get_log_loss() < 0.2
    # what the user sees of the fields is as before: arrays in data's order
    np.testing.assert_array_equal(r.actual, s.y_test.loc[sorted_X.index].to_numpy())
    np.testing.assert_array_equal(ValidationRoutine(predicted=s.predicted).predicted,
                                  s.predicted)


def test_a_table_assigned_later_is_paired_by_the_labels_the_fields_came_with(split, workdir):
    s = split
    r = ValidationRoutine(predicted=s.predicted, actual=s.y_test, data=s.X_test,
                          print_report=True, markdown_report=False)
    r.target_type = "categorical"
    expected = r.get_target_correlation()
    accuracy = r.get_accuracy()
    r.data = s.X_test.sort_index()
    pd.testing.assert_frame_equal(r.get_target_correlation(), expected)
    # the array predictions were read in the table's old order
    assert r.get_accuracy() is None
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        r.ols_report()
    said = [str(c.args[0]) for c in printed.call_args_list
            if c.args and "has no row labels" in str(c.args[0])]
    assert said and "assign every row field again in data's order" in said[0]
    r.predicted = pd.Series(s.predicted, index=s.X_test.index)
    assert r.get_accuracy() == pytest.approx(accuracy, rel=1e-12)
    # the same table again, or one in the order it had: as before
    r.predicted = s.predicted
    r.data = s.X_test.copy()
    assert r.get_accuracy() == pytest.approx(accuracy, rel=1e-12)


def test_a_target_assigned_before_the_table_is_not_mixed_with_old_predictions():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    model = LinearRegression().fit(X_train, y_train)
    r = ValidationRoutine(predicted=model.predict(X_test), actual=y_test.to_numpy(), data=X_test)
    assert r.get_r_square() > 0.3
    r.actual = y_test
    r.data = X_test.sort_index()
    assert r.get_r_square() is None


MEASURES = {  # name: call(table, first row value, second row value)
    "hl_test": lambda X, a, b: S.hl_test(X, a, b),
    "dunn_index": lambda X, a, b: S.dunn_index(X.iloc[:, :4], (b > 0.5).astype(int), a),
}


@pytest.mark.parametrize("name", list(MEASURES))
def test_a_measure_refuses_a_reordered_series_beside_a_value_read_by_position(name, split):
    s = split
    X, y, p = s.X_test, s.y_test, s.proba[:, 1]
    measure = MEASURES[name]
    expected = measure(X, y.to_numpy(), p)
    labelled_p = pd.Series(p, index=X.index)
    for table, target, probability in [(X.sort_index(), y, p),        # the slip
                                       (X, y.sort_index(), p),        # right by luck: refused
                                       (X.sort_index(), y.to_numpy(), labelled_p)]:
        with pytest.raises(ValueError, match=UNPAIRED) as raised:
            measure(table, target, probability)
        assert "pd.Series(np.ravel(" in str(raised.value)
        assert "), index=X.index)" in str(raised.value)
    # both on the table's labels, in any order: paired by label
    got = measure(X.sort_index(), y.sample(frac=1, random_state=1),
                  labelled_p.sample(frac=1, random_state=2))
    if name == "hl_test":
        assert got == pytest.approx(expected, rel=1e-9)
    else:
        assert [row[2:] for row in got] == [pytest.approx(row[2:], rel=1e-9) for row in expected]


# -------------------------------------- every reader of a row value, one table


def small():
    """40 rows on the labels 0 ... 39 in order (the uncertain side) and the
    same rows on labels 100 ... 139 (no doubt)."""
    rng = np.random.RandomState(0)
    X = pd.DataFrame({"a": rng.normal(size=40), "b": rng.normal(size=40)})
    y = pd.Series((X.a + rng.normal(scale=0.5, size=40) > 0).astype(int))
    p = pd.Series(1 / (1 + np.exp(-2 * X.a)))
    return X, y, p


READERS = {  # name: call(table, target); each reads one row value beside a table
    "correlation_with_target": lambda X, y: T.correlation_with_target(X, y, "auto-2",
                                                                       "categorical"),
    "check_correlation": lambda X, y: S.check_correlation(X, y, 0.8, 5),
    "mutual_information_classification": lambda X, y: S.mutual_information_classification(X, y),
    "mutual_information_regression": lambda X, y: S.mutual_information_regression(X, y),
    "r_square_cox_snell": lambda X, y: S.r_square_cox_snell(np.array([1.0, -0.5]), X, y),
    "r_square_mcfadden": lambda X, y: S.r_square_mcfadden(np.array([1.0, -0.5]), X, y),
    "full_log_likelihood": lambda X, y: S.full_log_likelihood(np.array([1.0, -0.5]), X, y),
    "silhoutte_score": lambda X, y: S.silhoutte_score(X, y),
    "dunn_index": lambda X, y: S.dunn_index(X, y, y),
    "hl_test": lambda X, y: S.hl_test(
        X, y, pd.Series(np.linspace(0.05, 0.95, len(X)), index=X.index).loc[y.index], g=4),
    "helper_pearson": lambda X, y: T.helper_pearson(X["a"], y, 0.5),
    "helper_anova": lambda X, y: T.helper_anova(X["a"], y, 0.05),
}


@pytest.mark.parametrize("name", list(READERS))
def test_every_reader_follows_the_rules(name):
    X, y, _ = small()
    read = READERS[name]
    labelled = X.set_axis(range(100, 140))
    order = np.random.RandomState(1).permutation(40)
    mixed = y.set_axis(labelled.index).iloc[order]  # the table's labels, another order
    # a reordered series is read in the table's order
    np.random.seed(0)
    expected = read(labelled, y.set_axis(labelled.index))
    np.random.seed(0)
    assert repr(read(labelled, mixed)) == repr(expected)
    # an array by position
    if name != "hl_test" and not name.startswith("helper"):  # these take series
        np.random.seed(0)
        assert repr(read(labelled, y.to_numpy())) == repr(expected)
    # labels 0 ... n-1 beside a shuffle of them: refused, whichever side is shuffled
    with pytest.raises(ValueError, match=UNCERTAIN):
        read(X, y.iloc[order])
    with pytest.raises(ValueError, match=UNCERTAIN):
        read(X.iloc[order], y)


ROUTINE_GETTERS = ["get_accuracy", "get_log_loss", "get_r_square_mcfadden", "get_hl_test",
                   "get_auc", "get_roc", "get_dunn_index", "get_silhoutte_score",
                   "get_target_correlation", "get_intra_correlation",
                   "get_mutual_information_classification", "get_data_relation"]


@pytest.mark.parametrize("getter", ROUTINE_GETTERS)
def test_every_getter_follows_the_rules(getter):
    X, y, p = small()
    X = X.set_axis(range(100, 140))
    y, p = y.set_axis(X.index), p.set_axis(X.index)
    predicted = (p > 0.5).astype(int)
    clusters = (X.a > 0).astype(int)
    order = np.random.RandomState(1).permutation(40)

    def routine(data=X, **fields):
        given = dict(predicted=predicted, actual=y, predicted_probability=p,
                     two_class_probability=pd.concat([1 - p, p], axis=1),
                     cluster_centroids=clusters)
        given.update(fields)
        r = ValidationRoutine(data=data, **given)
        r.target_type = "categorical"
        return r

    def value(r):
        np.random.seed(0)
        got = getattr(r, getter)()
        plt.close("all")
        return None if got is None else ("drawn" if got is plt else repr(got))

    expected = value(routine())
    assert expected is not None
    # every row value on the table's labels, the table in another order
    assert value(routine(data=X.iloc[order])) == value(
        routine(**{k: v.iloc[order] for k, v in dict(
            predicted=predicted, actual=y, predicted_probability=p,
            cluster_centroids=clusters).items()}, data=X.iloc[order]))
    shuffled = {"actual": y.iloc[order]}
    assert value(routine(**shuffled,
                         predicted=predicted.iloc[order],
                         predicted_probability=p.iloc[order],
                         two_class_probability=pd.concat([1 - p, p], axis=1).iloc[order],
                         cluster_centroids=clusters.iloc[order])) == expected
    # arrays, by position, in the table's order
    assert value(routine(**{k: v.to_numpy() for k, v in dict(
        predicted=predicted, actual=y, predicted_probability=p,
        cluster_centroids=clusters).items()})) == expected
    # labels 0 ... n-1 beside a shuffle of them: said
    reset = X.reset_index(drop=True)
    fields = dict(predicted=predicted, actual=y, predicted_probability=p,
                  two_class_probability=pd.concat([1 - p, p], axis=1), cluster_centroids=clusters)
    assert value(routine(data=reset.iloc[order],
                         **{k: v.reset_index(drop=True) for k, v in fields.items()})) is None
    # a reordered target beside the others by position: said where they meet
    alone = getter in ("get_target_correlation", "get_intra_correlation",
                       "get_mutual_information_classification", "get_data_relation",
                       "get_silhoutte_score")
    got = value(routine(actual=y.iloc[order], predicted=predicted.to_numpy(),
                        predicted_probability=p.to_numpy(),
                        two_class_probability=np.c_[1 - p, p],
                        cluster_centroids=clusters.to_numpy()))
    assert (got == expected) if alone else (got is None)


# ----------------------------------------------------------- small gaps


@pytest.mark.parametrize("empty", [[], ()], ids=["list", "tuple"])
def test_a_row_field_assigned_later_with_no_rows_is_missing(empty, printed):
    r = ValidationRoutine(predicted=[1, 0, 1], actual=[1, 0, 0])
    r.predicted = empty
    for getter, label in [("get_accuracy", "Accuracy"), ("get_precision", "Precision"),
                          ("get_recall", "Recall"), ("get_f1_score", "F1 score")]:
        printed.reset_mock()
        assert getattr(r, getter)() is None
        assert [c.args[0] for c in printed.call_args_list] == [
            label + " -> Parameter Missing : prediction - Predicted data series by the model"]


def test_r_square_adjusted_reads_a_0d_array_as_its_number():
    predicted, actual = [1.0, 2.0, 3.1, 3.9, 5.2], [1, 2, 3, 4, 5]
    with pytest.raises(ValueError, match="must not be negative"):
        S.r_square_adjusted(predicted, actual, np.array(-1))
    assert S.r_square_adjusted(predicted, actual, np.array(2)) == \
        pytest.approx(S.r_square_adjusted(predicted, actual, 2), rel=1e-12)


@pytest.fixture
def printed():
    with mock.patch("builtins.print") as p:
        yield p


# ------------------------------------------------ labels held more than once

REPEATED = "a label held twice does not tell its rows apart, so how their rows pair cannot be known"


def doubled(values):
    """Rows put together from two parts, each labelled 0 ... n-1."""
    half = len(values) // 2
    return pd.concat([values.iloc[:half].reset_index(drop=True),
                      values.iloc[half:].reset_index(drop=True)])


def test_labels_held_twice_in_another_order_pair_no_row(split, workdir):
    """The routine, the measures and a construction: a value on its table's
    labels, some held twice, in another order, is said (the builds before:
    0.5532 without a word); in the table's order, or on other labels, it
    pairs row for row or by position as before."""
    s = split
    X, y = doubled(s.X_test), doubled(s.y_test)
    shuffled = y.sample(frac=1, random_state=0)
    right = ValidationRoutine(predicted=s.predicted, actual=s.y_test, data=s.X_test)
    expected = right.get_accuracy()
    assert expected > 0.95
    r = ValidationRoutine(predicted=s.predicted, actual=shuffled, data=X,
                          print_report=True, markdown_report=False)
    assert r.get_accuracy() is None and r.get_r_square() is None
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        r.ols_report()
    said = [str(c.args[0]) for c in printed.call_args_list if c.args and REPEATED in str(c.args[0])]
    assert said and "Pass actual in data's order" in said[0]
    # the fix, as written; labels in data's order, or other labels: as before
    for given in (dict(actual=y, data=X), dict(actual=y.reset_index(drop=True), data=X),
                  dict(actual=y, data=X.reset_index(drop=True))):
        assert ValidationRoutine(predicted=s.predicted, **given).get_accuracy() == \
            pytest.approx(expected, rel=1e-12)
    # two row values on those labels in two orders, no table
    labelled = pd.Series(s.predicted, index=X.index)
    assert ValidationRoutine(predicted=labelled, actual=shuffled).get_accuracy() is None
    assert ValidationRoutine(predicted=labelled, actual=y).get_accuracy() == \
        pytest.approx(expected, rel=1e-12)
    # the measures
    p = s.proba[:, 1]
    for call in (lambda t: S.hl_test(X, t, p), lambda t: S.check_correlation(X, t, 0.8, 5),
                 lambda t: T.correlation_with_target(X, t, "auto-2", "categorical")):
        with pytest.raises(ValueError, match=REPEATED):
            call(shuffled)
        call(y)


def test_a_construction_on_labels_held_twice_says_so_and_bootstrap_tables_enact(wine, workdir):
    from varquel.validations import remedy

    X_train, X_test, y_train, y_test = wine
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    Xd, yd = doubled(X_train), doubled(y_train)
    with pytest.raises(ValueError, match="Enact: y_train holds the row labels of X_train in "
                                         "another order, some of them more than once"):
        remedy.Enact(Xd, yd.iloc[::-1], X_test, y_test, model)
    # bootstrap tables, each with its own targets
    Xb, Xbt = X_train.sample(frac=1, replace=True, random_state=0), \
        X_test.sample(frac=1, replace=True, random_state=1)
    e = remedy.Enact(Xb, y_train.loc[Xb.index], Xbt, y_test.loc[Xbt.index], model, 0.95, 500)
    with mock.patch.object(remedy, "display"):
        e.logistic_enact()
    kept = list(e.model.feature_names_in_)
    by_hand = LogisticRegression(max_iter=5000).fit(Xb[kept], y_train.loc[Xb.index])
    np.testing.assert_allclose(e.model.predict_proba(Xbt[kept]),
                               by_hand.predict_proba(Xbt[kept]), atol=1e-4)


def relabelling(table, value):
    """The relabelling a refusal of labels held twice names."""
    return (f'{table}.reset_index(drop=True).rename(index="r{{}}".format), the same on {value}, '
            f"and {table}'s new labels to every other row value beside them.")


def console_lines(r):
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        r.ols_report()
    return [str(c.args[0]) for c in printed.call_args_list if c.args]


def test_the_relabelling_a_refusal_of_labels_held_twice_names_works_as_written(split, wine,
                                                                                workdir):
    """The refusal named "labels of their own"; the usual way, each side
    reset to 0 ... n-1, is refused in turn, as a reorder of those cannot be
    told from a reset. The labels it names now are not refused."""
    from varquel.validations import remedy

    s = split
    X, y = doubled(s.X_test), doubled(s.y_test)
    p = s.proba[:, 1]
    right = ValidationRoutine(predicted=s.predicted, actual=s.y_test, data=s.X_test)
    expected, expected_hl = right.get_accuracy(), S.hl_test(s.X_test, s.y_test.to_numpy(), p)
    r = ValidationRoutine(predicted=pd.Series(s.predicted, index=X.index),
                          actual=y.sample(frac=1, random_state=0), data=X, print_report=True,
                          markdown_report=False)
    said = [line for line in console_lines(r) if REPEATED in line]
    assert said and relabelling("data", "actual") in said[0]
    with pytest.raises(ValueError, match=REPEATED) as raised:
        S.hl_test(X, y.sample(frac=1, random_state=0), pd.Series(p, index=X.index))
    assert relabelling("feature_data", "target_data") in str(raised.value)

    def follow(relabel):
        Xn, yn = relabel(X), relabel(y)  # before either is reordered
        return Xn, yn.sample(frac=1, random_state=0), pd.Series(s.predicted, index=Xn.index), \
            pd.Series(p, index=Xn.index)

    # each reset to 0 ... n-1: refused as reordered or reset
    Xr, yr, pr, probability = follow(lambda v: v.reset_index(drop=True))
    assert ValidationRoutine(predicted=pr, actual=yr, data=Xr).get_accuracy() is None
    with pytest.raises(ValueError, match=UNCERTAIN):
        S.hl_test(Xr, yr, probability)
    # as named: paired by label
    Xn, yn, pn, probability = follow(lambda v: v.reset_index(drop=True).rename(index="r{}".format))
    assert ValidationRoutine(predicted=pn, actual=yn, data=Xn).get_accuracy() == \
        pytest.approx(expected, rel=1e-12)
    assert S.hl_test(Xn, yn, probability) == pytest.approx(expected_hl, rel=1e-9)
    # and the enactment's construction on a training table of labels held twice
    X_train, X_test, y_train, y_test = wine
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    Xd, yd = doubled(X_train), doubled(y_train)
    with pytest.raises(ValueError, match="some of them more than once") as raised:
        remedy.Enact(Xd, yd.iloc[::-1], X_test, y_test, model)
    assert relabelling("X_train", "y_train") in str(raised.value)
    Xn, yn = (v.reset_index(drop=True).rename(index="r{}".format) for v in (Xd, yd))
    e = remedy.Enact(Xn, yn.iloc[::-1], X_test, y_test, model, 0.95, 500)
    with mock.patch.object(remedy, "display"):
        e.logistic_enact()
    kept = list(e.model.feature_names_in_)
    by_hand = LogisticRegression(max_iter=5000).fit(Xd[kept], yd.to_numpy())
    np.testing.assert_allclose(e.model.predict_proba(X_test[kept]),
                               by_hand.predict_proba(X_test[kept]), atol=1e-4)
