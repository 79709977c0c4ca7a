"""The enactment module: the helper's construction and its four column
removals, and the three enactments (run phase, refit and before-and-after
report), with the two report protections: earlier files are never replaced,
and a chart that could not be drawn is neither saved nor linked."""
import inspect
import os
import re
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import mdutils
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn import metrics

from varquel.validations import remedy
from varquel.validations import stats

pytestmark = pytest.mark.filterwarnings("ignore")

DT = "_05_03_2024__14-07-09"
REPORT_MODULES = (remedy,)  # see the workdir fixture
REC = "Recommendations enacted"
NO_CHANGES = "No changes are recommended by Varquel."
METRIC_CHANGE = "Change in metrics :"
VIS_CHANGE = "Visualization change :"
BEFORE_AFTER = "Before\\After"
SPARSE = ("The columns ``{}`` have been removed since they contain more than 40 percentage of "
          "sparse values.")
VIF = "The columns ``{}`` have been removed since they have vif factors above the recommended range"
PEARSON = ("The columns ``{}`` have been removed since they have high correlation between the "
           "features themselves.")
TARGET = ("The columns ``{}`` have been removed since they have very weak correlation with the "
          "target that does not help in the linear relationship of the model.")
LINEAR_TARGET = ("The columns `{}`` have been removed since they have very weak correlation with "
                 "the target that does not help in the linear relationship of the model.")
BEFORE_TAG = '<img align="left" src="{}" title="Before" width = "450" height = "450"/>'
AFTER_TAG = '<img align="left" src="{}" title="After" width = "450" height = "450"/>'
NOT_DRAWN = "could not be drawn"

CLASSIFIER_METRICS = [("Accuracy", "get_accuracy"), ("Precision", "get_precision"),
                      ("Recall", "get_recall"), ("F1 Score", "get_f1_score"),
                      ("Log loss", "get_log_loss")]
CLASSIFIER_CHARTS = [("confusion", "get_confusion_matrix"), ("ks", "get_ks_plot"),
                     ("roc", "get_roc"), ("auc", "get_auc")]
CLASSIFIER_BEFORE_KEYS = ["predicted", "actual", "predicted_probability", "two_class_probability",
                          "weight", "data", "markdown_report"]

FAMILIES = {
    "logistic": dict(
        method="logistic_enact", target_type="categorical",
        stem="./Enacting_Reports/Logistic_regression_enact_report",
        title="Varquel Enact Report for Logistic Regression",
        metrics=CLASSIFIER_METRICS + [("R square cox snell", "get_r_square_cox_snell"),
                                      ("R square mcfadden", "get_r_square_mcfadden")],
        charts=CLASSIFIER_CHARTS, spacers={"ks", "roc"}, coefficients=True,
        before_keys=CLASSIFIER_BEFORE_KEYS, after_keys=CLASSIFIER_BEFORE_KEYS,
        removals=["remove_columns_sparsity", "remove_columns_correlation"]),
    "tree": dict(
        method="tree_classification_enact", target_type="categorical",
        stem="./Enacting_Reports/Tree_enact_report",
        title="Varquel Enact Report for Tree based classification Regression",
        metrics=CLASSIFIER_METRICS, charts=CLASSIFIER_CHARTS, spacers={"ks", "roc"},
        coefficients=False,
        before_keys=CLASSIFIER_BEFORE_KEYS, after_keys=CLASSIFIER_BEFORE_KEYS,
        removals=["remove_columns_sparsity"]),
    "linear": dict(
        method="linear_enact", target_type="numeric",
        stem="./Enacting_Reports/Linear_regression_enact_report",
        title="Varquel Enact Report for Linear Regression",
        metrics=[("R square", "get_r_square"), ("R square adjusted", "get_r_square_adjusted"),
                 ("Mean squared error", "get_mse"), ("Mean absolute error", "get_mae"),
                 ("Root mena squared error", "get_rmse")],
        charts=[("residual", "get_residual_plot")], spacers=set(), coefficients=True,
        before_keys=["predicted", "actual", "data", "markdown_report"],
        after_keys=["predicted", "actual", "weight", "data", "markdown_report"],
        removals=["remove_columns_sparsity", "remove_columns_correlation", "remove_skew",
                  "remove_kurtosis"]),
}


def png(word, side, stamp=DT):
    return f"./Enacting_Reports/{word}_{side}{stamp}.png"


@pytest.fixture
def events():
    return []


class Model:
    """A fitted-model stand-in that logs its calls. `fit` returns itself
    unless told otherwise."""

    def __init__(self, log, n_features=3, fit_result="self"):
        self.log = log
        self._coef = np.arange(1.0, n_features + 1).reshape(1, -1)
        self.fit_result = fit_result

    def predict(self, X):
        self.log.append(("predict", list(X.columns)))
        return np.zeros(len(X))

    def predict_proba(self, X):
        self.log.append(("predict_proba", list(X.columns)))
        return np.column_stack([np.full(len(X), 0.25), np.full(len(X), 0.75)])

    @property
    def coef_(self):
        self.log.append(("coef_",))
        return self._coef

    def fit(self, X, y):
        self.log.append(("fit", list(X.columns), y))
        return self if self.fit_result == "self" else self.fit_result


def tables(n=10):
    X_train = pd.DataFrame({"a": np.arange(n, dtype=float), "b": np.arange(n) % 3 * 1.0,
                            "c": np.ones(n)})
    X_test = X_train.copy() + 0.5
    y_train = pd.Series(np.arange(n) % 2)
    y_test = pd.Series((np.arange(n) + 1) % 2)
    return X_train, y_train, X_test, y_test


# ----------------------------------------------------------- the module


def test_module_binds_imports_constants_and_classes_in_order():
    names = [n for n in vars(remedy) if not n.startswith("__")]
    assert names == ["os", "datetime", "plt", "np", "pd", "display", "Markdown", "MdUtils",
                     "ValidationRoutine", "pearson_constant", "vif_constant",
                     "target_correlation_constant", "constant_title_rec_enact",
                     "constant_no_changes", "constant_title_metric_change",
                     "constant_title_vis_change", "constant_title_before_after",
                     "constant_sent_sparse", "EnactHelper", "Enact"]
    from varquel.validations.routines import ValidationRoutine
    assert remedy.ValidationRoutine is ValidationRoutine
    assert remedy.plt is plt and remedy.MdUtils is mdutils.MdUtils
    assert (remedy.pearson_constant, remedy.vif_constant, remedy.target_correlation_constant) \
        == ("Pearson", "VIF", "Target Correlation")
    assert remedy.constant_title_rec_enact == REC
    assert remedy.constant_no_changes == NO_CHANGES
    assert remedy.constant_title_metric_change == METRIC_CHANGE
    assert remedy.constant_title_vis_change == VIS_CHANGE
    assert remedy.constant_title_before_after == "Before\\After"
    assert len(remedy.constant_title_before_after) == 12
    assert remedy.constant_sent_sparse == SPARSE


def test_classes_methods_signatures_and_docstrings():
    assert remedy.EnactHelper.__bases__ == (object,)
    assert remedy.Enact.__bases__ == (remedy.EnactHelper,)
    assert remedy.EnactHelper.__module__ == remedy.Enact.__module__ == "varquel.validations.remedy"
    assert [n for n in vars(remedy.EnactHelper) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "remove_columns_sparsity", "remove_columns_correlation", "remove_skew",
        "remove_kurtosis"]
    assert [n for n in vars(remedy.Enact) if not n.startswith("__")] == [
        "logistic_enact", "linear_enact", "tree_classification_enact"]
    assert "__init__" not in vars(remedy.Enact)
    assert str(inspect.signature(remedy.Enact)) == (
        "(X_train, y_train, X_test, y_test, model, correlation_threshold=0.8, vif_factor=5, "
        "probability_threshold=0.5, detect_type='auto-2')")
    for name in ["remove_columns_sparsity", "logistic_enact"]:
        method = getattr(remedy.Enact, name)
        assert inspect.isfunction(method) and str(inspect.signature(method)) == "(self)"
    ind = "\n        "
    assert remedy.EnactHelper.remove_columns_sparsity.__doc__ == (
        ind + "This function removes the columns that have greater than 40 percent of sparse "
        "values and stores the new data in the object." + ind
        + ":return: List - name of sparse columns" + ind)
    assert remedy.EnactHelper.remove_columns_correlation.__doc__ == (
        ind + "This function removes the columns that have high correlation within themselves as "
        "well as columns that have very less correlation with the target and stores the new data "
        "in the object." + ind + ":return: List - list of lists with name of sparse columns with "
        "respect to different correlation methods" + ind)
    assert remedy.EnactHelper.remove_skew.__doc__ == (
        ind + "This function removes the column that has skewed values which affect the "
        "regression" + ind + ":return: List - list of column names" + ind)
    assert remedy.EnactHelper.remove_kurtosis.__doc__ == (
        ind + "This function removes the column that has kurtosis values higher than the "
        "recommended range which affect the regression" + ind
        + ":return: List - list of column names" + ind)
    assert remedy.Enact.logistic_enact.__doc__ == (
        ind + "This function implements the recommendation given by Varquel for the logistic "
        "regression model and stores and generates a new enact report which is displayed to the "
        "user of the changes made and the imporevements in metrics and visualizations." + ind)
    assert remedy.Enact.linear_enact.__doc__ == (
        ind + "This function implements the recommendation given by Varquel for the linear "
        "regression type models and stores and generates a new enact report which is displayed "
        "to the user of the changes made and improvement in metrics and visualizations." + ind)
    assert remedy.Enact.tree_classification_enact.__doc__ == (
        ind + "This function implements the recommendation given by Varquel for the "
        "classification type models and stores and generates a new enact report which is "
        "displayed to the user of the changes made and improvement in metrics and "
        "visualizations." + ind)


# ------------------------------------------------------------ construction


def test_construction_calls_the_model_in_order_and_stores_the_fields(workdir, monkeypatch,
                                                                     fixed_now):
    log = []
    clock = mock.Mock(side_effect=lambda: (log.append(("now",)), fixed_now.now())[1])
    monkeypatch.setattr(remedy, "datetime", mock.Mock(now=clock))
    X_train, y_train, X_test, y_test = tables()
    model = Model(log)
    h = remedy.Enact(X_train, y_train, X_test, y_test, model)
    assert log == [("predict", ["a", "b", "c"]), ("predict_proba", ["a", "b", "c"]),
                   ("predict_proba", ["a", "b", "c"]), ("coef_",), ("now",)]
    assert list(vars(h)) == [
        "X_train", "y_train", "X_test", "y_test", "prediction", "predicted_probability",
        "two_class_probability", "weight", "model", "correlation_threshold",
        "probability_threshold", "detect_type", "vif_factor", "dt_string", "enact_report_path"]
    assert h.X_train is X_train and h.y_train is y_train and h.X_test is X_test
    assert h.y_test is y_test and h.model is model
    assert h.predicted_probability.tolist() == [0.75] * 10
    assert h.two_class_probability.shape == (10, 2)
    assert h.weight.shape == (3, 1)
    assert (h.correlation_threshold, h.vif_factor, h.probability_threshold, h.detect_type) == \
        (0.8, 5, 0.5, "auto-2")
    assert type(h.vif_factor) is int
    assert h.dt_string == DT
    assert h.enact_report_path == "./Enacting_Reports"
    assert not hasattr(h, "target_type")
    assert os.listdir(workdir) == []


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), dict(correlation_threshold=0.90, vif_factor=500), (0.90, 500, 0.5, "auto-2")),
    ((0.7, 10), {}, (0.7, 10, 0.5, "auto-2")),
    ((0.7, 10, 0.1, "datatype"), {}, (0.7, 10, 0.1, "datatype")),
])
def test_settings_by_position_and_keyword(args, kwargs, expected, workdir):
    X_train, y_train, X_test, y_test = tables()
    h = remedy.EnactHelper(X_train, y_train, X_test, y_test, Model([]), *args, **kwargs)
    assert (h.correlation_threshold, h.vif_factor, h.probability_threshold, h.detect_type) == \
        expected


@pytest.mark.parametrize("y_train, two_classes", [
    (["no", "yes", "no", "yes"], True),
    ([0, 1, 1, 1], True),
    ([1, 1, 1, 1], False),
    ([0, 1, 2, 1], False),
])
def test_probabilities_only_for_a_two_class_training_target(y_train, two_classes, workdir):
    X_train, _, X_test, y_test = tables(4)
    log = []
    h = remedy.EnactHelper(X_train, pd.Series(y_train), X_test, pd.Series([7, 7, 7, 7]),
                           Model(log))
    assert hasattr(h, "predicted_probability") is two_classes
    assert hasattr(h, "two_class_probability") is two_classes
    assert [e[0] for e in log].count("predict_proba") == (2 if two_classes else 0)


def test_construction_failures(workdir):
    X_train, y_train, X_test, y_test = tables()
    with pytest.raises(TypeError):
        remedy.EnactHelper(X_train, y_train, X_test, y_test)
    with pytest.raises(TypeError):
        remedy.EnactHelper(X_train, y_train, X_test, y_test, Model([]), 1, 2, 3, 4, 5)
    # a regression target with two values and a model without class probabilities
    reg = LinearRegression().fit(X_train, y_train)
    with pytest.raises(AttributeError, match="predict_proba"):
        remedy.EnactHelper(X_train, y_train, X_test, y_test, reg)

    class NoTranspose(Model):
        coef_ = None

    with pytest.raises(AttributeError, match="transpose"):
        remedy.Enact(X_train, y_train, X_test, y_test, NoTranspose([]))
    assert os.listdir(workdir) == []


@pytest.mark.parametrize("as_array", [lambda X: X.to_numpy(), lambda X: X.to_numpy().tolist()])
def test_a_test_table_that_is_not_a_data_frame_beside_one_is_refused(as_array, workdir):
    X_train, y_train, X_test, y_test = tables()
    log = []
    test = as_array(X_test)
    with pytest.raises(TypeError, match=r"X_test .* but X_test is a (numpy\.ndarray|builtins"
                                        r"\.list) and X_train a pandas\.core\.frame\.DataFrame"):
        remedy.Enact(X_train, y_train, test, y_test, Model(log))
    assert log == [] and os.listdir(workdir) == []


def test_a_model_without_coefficients_has_weight_none(workdir):
    X_train, y_train, X_test, y_test = tables()

    class NoCoefficients:
        def predict(self, X):
            return np.zeros(len(X))

        def predict_proba(self, X):
            return np.zeros((len(X), 2))

    h = remedy.Enact(X_train, y_train, X_test, y_test, NoCoefficients())
    assert h.weight is None
    assert list(vars(h))[7:9] == ["weight", "model"]


# ------------------------------------------------------------------ removals


def helper(X_train, X_test=None, y_train=None, cls=remedy.EnactHelper, **settings):
    X_test = X_train.copy() if X_test is None else X_test
    n = 0 if X_train is None else len(X_train)
    y_train = pd.Series(np.arange(n) % 2) if y_train is None else y_train
    return cls(X_train, y_train, X_test, y_train, Model([]), **settings)


def sparse_frame():
    return pd.DataFrame({
        "a": np.arange(10.0),
        "all_missing": [np.nan] * 10,
        "forty": [np.nan] * 4 + list(range(6)),          # exactly 40 %: stays
        "fifty": [np.nan] * 5 + list(range(5)),          # more than 40 %
        "d": np.arange(10.0) ** 2,
    })


def test_sparsity_removal_drops_from_both_tables_and_leaves_the_callers_alone(workdir):
    X_train = sparse_frame()
    X_test = sparse_frame() + 1
    train_copy, test_copy = X_train.copy(), X_test.copy()
    h = helper(X_train, X_test)
    result = h.remove_columns_sparsity()
    assert result == ["all_missing", "fifty"]
    assert list(h.X_train.columns) == list(h.X_test.columns) == ["a", "forty", "d"]
    assert h.X_train is not X_train and h.X_test is not X_test
    pd.testing.assert_frame_equal(X_train, train_copy)
    pd.testing.assert_frame_equal(X_test, test_copy)
    pd.testing.assert_frame_equal(h.X_test, test_copy[["a", "forty", "d"]])
    # a second call finds nothing more and changes nothing
    reduced = h.X_train
    assert h.remove_columns_sparsity() == "Empty_list"
    assert h.X_train is reduced


def test_sparsity_removal_without_sparse_columns_keeps_the_same_tables(workdir):
    X_train = sparse_frame()[["a", "forty", "d"]]
    h = helper(X_train)
    X_test = h.X_test
    assert h.remove_columns_sparsity() == "Empty_list"
    assert h.X_train is X_train and h.X_test is X_test


def test_sparsity_removal_test_table_without_the_column(workdir):
    X_train = sparse_frame()
    X_test = X_train.drop(columns=["fifty"])
    h = helper(X_train, X_test)
    with pytest.raises(KeyError):
        h.remove_columns_sparsity()
    assert h.X_train is X_train and h.X_test is X_test


def test_sparsity_removal_of_a_missing_table_says_the_check_could_not_run(workdir):
    h = helper(None, X_test=sparse_frame(), y_train=pd.Series(np.arange(10) % 2))
    with mock.patch("builtins.print") as printed, pytest.raises(
            ValueError, match=r"^The sparsity check could not run on the training table, so it "
                             r"removed nothing: the training table is missing \(X_train is "
                             r"None\)$"):
        h.remove_columns_sparsity()
    assert printed.call_args_list == [
        mock.call("Sparsity -> Parameter Missing : data - used as features for model")]
    assert h.X_train is None


class CannedRoutine:
    """A routine stand-in: logs its keyword construction and fields, and
    answers each getter from the plan of its construction number."""

    def __init__(self, log, plan):
        self.log, self.plan = log, plan
        self.count = 0

    def __call__(self, **kwargs):
        index = self.count
        self.count += 1
        log, plan = self.log, self.plan

        class Routine:
            def __init__(self):
                self.kwargs = kwargs
                log.append(("routine", index, list(kwargs)))

            def __getattr__(self, name):
                if not name.startswith("get_"):
                    raise AttributeError(name)

                def getter():
                    log.append(("get", index, name))
                    if name == "get_target_correlation":
                        log.append(("target_type", index, self.__dict__.get("target_type")))
                    value = plan[index][name]
                    return value() if callable(value) else value

                return getter

        return Routine()


def target_table(cells):
    return pd.DataFrame({"Method used": ["m"] * len(cells), "Columns to Remove": cells})


def five_columns():
    return pd.DataFrame({c: np.arange(6.0) + i for i, c in enumerate("abcde")})


def test_correlation_removal_three_passes_on_the_shrinking_table(workdir, events, monkeypatch):
    routine = CannedRoutine(events, [
        {"get_intra_correlation": {"Pearson": ["b"], "VIF": ["x"], "Target Correlation": ["y"]}},
        {"get_intra_correlation": {"Pearson": ["z"], "VIF": ["c"], "Target Correlation": ["y"]}},
        {"get_target_correlation": target_table(["d", "a"])},
    ])
    monkeypatch.setattr(remedy, "ValidationRoutine", routine)
    X_train = five_columns()
    h = helper(X_train, correlation_threshold=0.9, vif_factor=7, probability_threshold=0.1,
               detect_type="datatype")
    h.target_type = "categorical"
    result = h.remove_columns_correlation()
    assert result == {"Pearson": ["b"], "VIF": ["c"], "Target Correlation": ["d", "a"]}
    assert list(result) == ["Pearson", "VIF", "Target Correlation"]
    assert type(result) is dict
    assert list(h.X_train.columns) == list(h.X_test.columns) == ["e"]
    keys = ["data", "actual", "correlation_threshold", "vif_factor", "probability_threshold",
            "detect_type"]
    assert events == [("routine", 0, keys), ("get", 0, "get_intra_correlation"),
                      ("routine", 1, keys), ("get", 1, "get_intra_correlation"),
                      ("routine", 2, keys), ("get", 2, "get_target_correlation"),
                      ("target_type", 2, "categorical")]
    assert list(X_train.columns) == list("abcde")


def test_correlation_pass_routines_see_the_reduced_table(workdir, monkeypatch):
    seen = []

    def routine(**kwargs):
        seen.append((list(kwargs["data"].columns), kwargs["actual"] is h.y_train,
                     kwargs["correlation_threshold"], kwargs["vif_factor"],
                     kwargs["probability_threshold"], kwargs["detect_type"]))
        r = mock.Mock()
        r.get_intra_correlation.return_value = {"Pearson": ["b"] if len(seen) == 1 else "Empty_list",
                                                "VIF": ["c"], "Target Correlation": "Empty_list"}
        r.get_target_correlation.return_value = target_table([])
        return r

    monkeypatch.setattr(remedy, "ValidationRoutine", routine)
    h = helper(five_columns())
    h.target_type = "numeric"
    assert h.remove_columns_correlation() == {"Pearson": ["b"], "VIF": ["c"],
                                              "Target Correlation": "Empty_list"}
    assert seen == [(list("abcde"), True, 0.8, 5, 0.5, "auto-2"),
                    (list("acde"), True, 0.8, 5, 0.5, "auto-2"),
                    (list("ade"), True, 0.8, 5, 0.5, "auto-2")]


def uncorrelated(n=60, seed=3):
    rng = np.random.RandomState(seed)
    return pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n),
                         "c": rng.normal(size=n)})


def class_of_the_sum(X):
    """A class target that every column of `uncorrelated` helps to tell."""
    return pd.Series(((X["a"] + X["b"] + X["c"]) > 0).astype(int))


def test_correlation_removal_on_real_routines(workdir):
    X = uncorrelated()
    y = class_of_the_sum(X)
    h = helper(X, y_train=y)
    h.target_type = "categorical"
    X_test = h.X_test
    assert h.remove_columns_correlation() == {
        "Pearson": "Empty_list", "VIF": "Empty_list", "Target Correlation": "Empty_list"}
    assert h.X_train is X and h.X_test is X_test

    # the later of a correlated pair goes
    X = uncorrelated()
    X.insert(1, "a2", X["a"] * 2 + 0.01 * uncorrelated(seed=4)["a"])
    h = helper(X, y_train=y)
    h.target_type = "categorical"
    assert h.remove_columns_correlation() == {
        "Pearson": ["a2"], "VIF": "Empty_list", "Target Correlation": "Empty_list"}
    assert list(h.X_train.columns) == list(h.X_test.columns) == ["a", "b", "c"]
    assert list(X.columns) == ["a", "a2", "b", "c"]


@pytest.mark.parametrize("target_type", [None, "none of the two", "Numeric"])
def test_correlation_removal_with_an_unknown_target_type_names_the_known_ones(workdir,
                                                                              target_type):
    X = uncorrelated()
    X.insert(1, "a2", X["a"] * 2 + 0.01 * uncorrelated(seed=4)["a"])
    h = helper(X, y_train=class_of_the_sum(X))
    h.target_type = target_type
    X_test = h.X_test
    with pytest.raises(ValueError, match="target-correlation check could not run.*"
                                         "target_type must be 'numeric' or 'categorical'"):
        h.remove_columns_correlation()
    assert h.X_train is X and h.X_test is X_test


def test_correlation_removal_without_target_type_raises_and_keeps_the_tables(workdir):
    X = uncorrelated()
    X.insert(1, "a2", X["a"] * 2 + 0.01 * uncorrelated(seed=4)["a"])
    h = helper(X)
    X_test = h.X_test
    with pytest.raises(ValueError, match="target-correlation check could not run.*"
                                         "target_type must be 'numeric' or 'categorical'"):
        h.remove_columns_correlation()
    assert h.X_train is X and h.X_test is X_test


def test_correlation_removal_on_the_breast_cancer_data(workdir):
    from sklearn.datasets import load_breast_cancer
    from sklearn.model_selection import train_test_split
    data = load_breast_cancer()
    X = pd.DataFrame(data.data, columns=data.feature_names)
    X_train, X_test, y_train, y_test = train_test_split(X, pd.Series(data.target),
                                                        test_size=0.33, random_state=42)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    h = remedy.EnactHelper(X_train, y_train, X_test, y_test, model, correlation_threshold=0.90,
                           vif_factor=500)
    h.target_type = "categorical"
    assert h.remove_columns_correlation() == {
        "Pearson": ["mean perimeter", "mean area", "mean concave points", "perimeter error",
                    "area error", "worst radius", "worst texture", "worst perimeter",
                    "worst area", "worst concave points"],
        "VIF": "Empty_list",
        "Target Correlation": ["mean fractal dimension", "texture error", "smoothness error",
                               "compactness error", "concavity error", "symmetry error",
                               "fractal dimension error", "worst fractal dimension"]}
    assert h.X_train.shape[1] == h.X_test.shape[1] == 12
    assert X_train.shape[1] == 30


@pytest.mark.parametrize("method, getter, value_column, ranking, flagged", [
    ("remove_skew", "get_skew_check", "Skew",
     [["a", 2.5], ["b", 1.96], ["c", 1.0], ["n", float("nan")], ["d", -1.96], ["e", -1.97]],
     ["a", "n", "e"]),
    ("remove_kurtosis", "get_kurtosis_check", "Kurtosis",
     [["b", 2.01], ["a", 2], ["c", 0.0], ["d", -2], ["e", -2.5]],
     ["b", "e"]),
    ("remove_skew", "get_skew_check", "Skew", [["a", 1.0], ["b", -1.0]], "Empty_list"),
    ("remove_skew", "get_skew_check", "Skew", [], "Empty_list"),
])
def test_skew_and_kurtosis_bounds(method, getter, value_column, ranking, flagged, workdir,
                                  events, monkeypatch):
    monkeypatch.setattr(remedy, "ValidationRoutine", CannedRoutine(events, [{getter: ranking}]))
    X = five_columns().rename(columns={"c": "n"}).assign(c=1.0)
    h = helper(X)
    X_test = h.X_test
    assert getattr(h, method)() == flagged
    assert events == [("routine", 0, ["data"]), ("get", 0, getter)]
    if flagged == "Empty_list":
        assert h.X_train is X and h.X_test is X_test
    else:
        kept = [c for c in X.columns if c not in flagged]
        assert list(h.X_train.columns) == list(h.X_test.columns) == kept


def test_skew_and_kurtosis_on_real_routines(workdir):
    X = pd.DataFrame({"skewed": [0.0] * 19 + [100.0], "flat": np.arange(20.0),
                      "holey": [np.nan] + list(range(19)), "heavy": [-5.0] + [0.0] * 18 + [5.0]})
    h = helper(X)
    # heavy has skew 0 and kurtosis 7; holey's values are NaN
    assert h.remove_skew() == ["skewed", "holey"]
    assert h.remove_skew() == "Empty_list"
    assert h.remove_kurtosis() == ["heavy"]
    assert list(h.X_train.columns) == list(h.X_test.columns) == ["flat"]
    assert list(X.columns) == ["skewed", "flat", "holey", "heavy"]


def test_skew_removal_of_a_table_without_columns_finds_nothing(workdir):
    X_train = pd.DataFrame(index=range(3))
    h = helper(X_train, X_test=pd.DataFrame({"n": [1.0, 2.0, 3.0]}), y_train=pd.Series([0, 1, 0]))
    with mock.patch("builtins.print") as printed:
        assert h.remove_skew() == "Empty_list"
    assert printed.call_count == 0
    assert h.X_train is X_train


TEXT_TABLE = pd.DataFrame({"t": ["x", "y", "z"], "n": [1.0, 5.0, 100.0], "u": ["p", "q", "r"]})


@pytest.mark.parametrize("method, check, X_train, cause, printed_lines", [
    ("remove_skew", "The skew check", TEXT_TABLE, "columns that are not numeric: t,u", []),
    ("remove_kurtosis", "The kurtosis check", TEXT_TABLE, "columns that are not numeric: t,u",
     []),
    ("remove_skew", "The skew check", None, "the training table is missing",
     ["Skew Check -> Parameter Missing : data - used as features for model"]),
    ("remove_kurtosis", "The kurtosis check", None, "the training table is missing",
     ["Kurtosis Check -> Parameter Missing : data - used as features for model"]),
])
def test_a_ranking_that_cannot_be_made_is_not_an_empty_one(method, check, X_train, cause,
                                                           printed_lines, workdir):
    h = helper(X_train, X_test=pd.DataFrame({"n": [1.0, 2.0, 3.0]}), y_train=pd.Series([0, 1, 0]))
    X_test = h.X_test
    with mock.patch("builtins.print") as printed, pytest.raises(ValueError) as failure:
        getattr(h, method)()
    message = str(failure.value)
    assert message.startswith(check + " could not run on the training table")
    assert cause in message
    assert [c.args[0] for c in printed.call_args_list] == printed_lines
    assert h.X_train is X_train and h.X_test is X_test


def test_a_failed_ranking_names_the_measures_error(workdir, events, monkeypatch):
    # the getter hides the error; the removal asks the measure for it
    monkeypatch.setattr(remedy, "ValidationRoutine",
                        CannedRoutine(events, [{"get_kurtosis_check": None}]))
    X = pd.DataFrame({"a": [1.0, 2.0, 4.0], "b": [object(), 1, 2]})
    h = helper(X)
    with pytest.raises(ValueError, match="kurtosis check could not run.*TypeError") as failure:
        h.remove_kurtosis()
    assert "not numeric: b" in str(failure.value)
    assert h.X_train is X


def test_kurtosis_removal_test_table_without_the_column(workdir):
    X = pd.DataFrame({"heavy": [-5.0] + [0.0] * 18 + [5.0], "flat": np.arange(20.0)})
    X_test = X[["flat"]]
    h = helper(X, X_test=X_test)
    with pytest.raises(KeyError):
        h.remove_kurtosis()
    assert h.X_train is X and h.X_test is X_test


# ------------------------------------------------------------ enactments


def draw():
    plt.figure(figsize=(1, 1))
    plt.plot([0, 1], [1, 0])
    return plt


class RecordingPlt:
    def __init__(self, log):
        self.log = log

    def savefig(self, *args, **kwargs):
        # every chart is saved whole, its labels inside the picture
        assert kwargs == {"bbox_inches": "tight"}
        self.log.append(("savefig",) + args)
        plt.savefig(*args, **kwargs)

    def close(self, *args):
        self.log.append(("close",) + args)
        plt.close(*args)


def recording_mdutils(log):
    class Recording:
        def __init__(self, **kwargs):
            log.append(("MdUtils", kwargs))
            self._real = mdutils.MdUtils(**kwargs)

        def __getattr__(self, name):
            real = getattr(self._real, name)

            def call(*args, **kwargs):
                log.append((name,) + args + tuple(kwargs.items()))
                return real(*args, **kwargs)

            return call

    return Recording


def canned_results(family, metric_values, charts=draw):
    values = dict(zip([g for _, g in FAMILIES[family]["metrics"]], metric_values))
    values.update({g: charts for _, g in FAMILIES[family]["charts"]})
    return values


def stub_removals(enact, log, results):
    """Removal stand-ins on the object: each logs itself, drops its names
    (when a list) from both tables and returns its result."""
    for name, result in results.items():
        def removal(name=name, result=result):
            log.append(("remove", name))
            names = result if isinstance(result, list) else []
            if isinstance(result, dict):
                names = [n for v in result.values() if isinstance(v, list) for n in v]
            enact.X_train = enact.X_train.drop(names, axis=1)
            enact.X_test = enact.X_test.drop(names, axis=1)
            return result
        setattr(enact, name, removal)


def wide_tables(n=8):
    cols = ["s1", "s2", "v1", "p1", "t1", "t2", "k1", "q1", "keep"]
    X_train = pd.DataFrame({c: np.arange(n, dtype=float) + i for i, c in enumerate(cols)})
    y = pd.Series(np.arange(n) % 2)
    return X_train, y, X_train + 0.5, y.copy()


REMOVAL_RESULTS = {
    "remove_columns_sparsity": ["s1", "s2"],
    "remove_columns_correlation": {"Pearson": ["p1"], "VIF": ["v1"],
                                   "Target Correlation": ["t1", "t2"]},
    "remove_skew": ["k1"],
    "remove_kurtosis": ["q1"],
}

RECOMMENDATION_LINES = {
    "logistic": [SPARSE.format("s1,s2"), VIF.format("v1"), PEARSON.format("p1"),
                 TARGET.format("t1,t2")],
    "tree": [SPARSE.format("s1,s2")],
    "linear": [SPARSE.format("s1,s2"), VIF.format("v1"), PEARSON.format("p1"),
               LINEAR_TARGET.format("t1,t2"),
               "The columns ``k1`` have been removed since their skewness lies outside the "
               "recommended range of -1.96 to 1.96.",
               "The columns ``q1`` have been removed since their kurtosis lies outside the "
               "recommended range of -2 to 2."],
}


def setup_enactment(family, events, monkeypatch, results=None, before=None, after=None,
                    fit_result="self"):
    f = FAMILIES[family]
    n_metrics = len(f["metrics"])
    before = [0.5 + i / 100 for i in range(n_metrics)] if before is None else before
    after = [0.75 + i / 100 for i in range(n_metrics)] if after is None else after
    routine = CannedRoutine(events, [canned_results(family, before),
                                     canned_results(family, after)])
    monkeypatch.setattr(remedy, "ValidationRoutine", routine)
    monkeypatch.setattr(remedy, "plt", RecordingPlt(events))
    monkeypatch.setattr(remedy, "MdUtils", recording_mdutils(events))
    X_train, y_train, X_test, y_test = wide_tables()
    model = Model(events, n_features=X_train.shape[1], fit_result=fit_result)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    events.clear()
    if results is None:
        results = {name: REMOVAL_RESULTS[name] for name in f["removals"]}
    stub_removals(e, events, results)
    return e, routine, (X_train, X_test)


def model_calls(columns):
    """What the refreshing of the helper's model values asks of the refitted
    model, in the constructor's order (the stand-in tables' training target
    has two classes, so every family takes the probabilities)."""
    return [("predict", columns), ("predict_proba", columns), ("predict_proba", columns),
            ("coef_",)]


def expected_events(family, lines, before, after, kept, stamp=DT):
    f = FAMILIES[family]
    # the before routine reads the helper's fields: the model is not asked
    ev = [("routine", 0, f["before_keys"])]
    ev += [("get", 0, g) for _, g in f["metrics"]]
    for word, g in f["charts"]:
        ev += [("get", 0, g), ("savefig", png(word, "before", stamp)), ("close",)]
    ev += [("remove", name) for name in f["removals"]]
    ev += [("fit", kept, None)] + model_calls(kept)
    ev += [("MdUtils", {"file_name": f["stem"] + stamp, "title": f["title"]}),
           ("new_header", ("level", 1), ("title", REC))]
    if not lines:
        return ev + [("new_paragraph", NO_CHANGES), ("create_md_file",)]
    ev += [("new_line", line) for line in lines]
    ev += [("new_header", ("level", 1), ("title", METRIC_CHANGE))]
    ev += [("routine", 1, f["after_keys"])]
    ev += [("get", 1, g) for _, g in f["metrics"]]
    # a stand-in getter's None leaves no cause: "Not computed" alone
    shown = ["Not computed" if v is None else v for v in before + after]
    ev += [("new_line", f"``{label}`` : {b} -> {a}")
           for (label, _), b, a in zip(f["metrics"], shown[:len(before)], shown[len(before):])]
    for word, g in f["charts"]:
        ev += [("get", 1, g), ("savefig", png(word, "after", stamp)), ("close",)]
    ev += [("new_header", ("level", 1), ("title", VIS_CHANGE)),
           ("new_header", ("level", 2), ("title", BEFORE_AFTER))]
    for word, _ in f["charts"]:
        ev += [("new_line", BEFORE_TAG.format(png(word, "before", stamp))
                + AFTER_TAG.format(png(word, "after", stamp)))]
        if word in f["spacers"]:
            ev += [("new_line",)]
    ev += [("close",), ("new_line",), ("close",), ("create_md_file",)]
    return ev


def normalise(events):
    # the fit's target is checked separately; keep the columns only
    return [e[:2] + (None,) if e[0] == "fit" else e for e in events]


@pytest.mark.parametrize("family", ["logistic", "tree", "linear"])
def test_enactment_runs_every_step_in_order(family, workdir, events, monkeypatch):
    f = FAMILIES[family]
    n = len(f["metrics"])
    before = [6 / 7] + [None] + [0.5 + i for i in range(n - 2)]
    after = [0.9] + [0.25 + i for i in range(n - 2)] + [None]
    e, routine, (X_train, X_test) = setup_enactment(family, events, monkeypatch,
                                                    before=before, after=after)
    prediction, model, y_train = e.prediction, e.model, e.y_train
    assert getattr(e, f["method"])() is None

    removed = {"logistic": ["s1", "s2", "v1", "p1", "t1", "t2"], "tree": ["s1", "s2"],
               "linear": ["s1", "s2", "v1", "p1", "t1", "t2", "k1", "q1"]}[family]
    kept = [c for c in X_train.columns if c not in removed]
    assert normalise(events) == expected_events(family, RECOMMENDATION_LINES[family], before,
                                                after, kept)
    first_metric = f"``{f['metrics'][0][0]}`` : 0.8571428571428571 -> 0.9"
    assert ("new_line", first_metric) in events
    assert [x for x in events if x[0] == "fit"][0][2] is y_train
    assert e.target_type == f["target_type"]
    assert e.model is model
    assert os.path.isdir(workdir / "Enacting_Reports")
    md = workdir / (f["stem"] + DT + ".md")
    assert md.is_file()
    assert remedy.display.call_count == 1
    assert remedy.display.call_args[0][0].filename == f["stem"] + DT + ".md"
    for word, _ in f["charts"]:
        assert (workdir / png(word, "before")).is_file()
        assert (workdir / png(word, "after")).is_file()
    # the caller's tables are untouched; the helper holds reduced copies
    assert list(X_train.columns) == list(wide_tables()[0].columns)
    assert list(e.X_train.columns) == list(e.X_test.columns) == kept
    assert plt.get_fignums() == []


VALUE_FIELDS = ["prediction", "predicted_probability", "two_class_probability", "weight"]


@pytest.mark.parametrize("family", ["logistic", "tree", "linear"])
def test_routines_read_the_fields_which_follow_the_refitted_model(family, workdir, events,
                                                                  monkeypatch):
    f = FAMILIES[family]
    built = []
    n = len(f["metrics"])
    real = CannedRoutine(events, [canned_results(family, [1] * n),
                                  canned_results(family, [2] * n)])

    def routine(**kwargs):
        built.append(kwargs)
        return real(**kwargs)

    e, _, (X_train, X_test) = setup_enactment(family, events, monkeypatch)
    monkeypatch.setattr(remedy, "ValidationRoutine", routine)
    fields = dict(vars(e))
    getattr(e, f["method"])()
    before, after = built
    # the before routine gets the very values the helper holds
    assert before["predicted"] is fields["prediction"]
    assert before["actual"] is fields["y_test"] and before["data"] is X_test
    assert before["markdown_report"] is False
    kept = {"logistic": ["k1", "q1", "keep"], "tree": list(X_train.columns[2:]),
            "linear": ["keep"]}[family]
    # after the refit the fields hold the refitted model's answers on the
    # reduced test table, and the after routine reads them
    refreshed = {name: getattr(e, name) for name in VALUE_FIELDS}
    assert list(vars(e)) == list(fields) + ["target_type"]  # same places in __dict__
    assert all(refreshed[name] is not fields[name] for name in VALUE_FIELDS)
    assert refreshed["predicted_probability"].tolist() == [0.75] * 8
    assert refreshed["two_class_probability"].shape == (8, 2)
    assert refreshed["weight"].shape == (9, 1)
    assert after["predicted"] is refreshed["prediction"]
    assert after["data"] is e.X_test and list(after["data"].columns) == kept
    assert after["actual"] is fields["y_test"] and after["markdown_report"] is False
    if family == "linear":
        assert "predicted_probability" not in before and "weight" not in before
        assert after["weight"] is refreshed["weight"]
        return
    for name in ["predicted_probability", "two_class_probability"]:
        assert before[name] is fields[name] and after[name] is refreshed[name]
    if family == "logistic":
        assert before["weight"] is fields["weight"] and after["weight"] is refreshed["weight"]
    else:
        # the tree-based routines use no coefficients
        assert before["weight"] is None and after["weight"] is None


@pytest.mark.parametrize("family", ["logistic", "tree", "linear"])
def test_nothing_removed_writes_the_short_report(family, workdir, events, monkeypatch):
    f = FAMILIES[family]
    results = {name: ({"Pearson": "Empty_list", "VIF": "Empty_list",
                       "Target Correlation": "Empty_list"}
                      if name == "remove_columns_correlation" else "Empty_list")
               for name in f["removals"]}
    e, routine, (X_train, _) = setup_enactment(family, events, monkeypatch, results=results)
    getattr(e, f["method"])()
    n = len(f["metrics"])
    assert normalise(events) == expected_events(
        family, [], [0.5 + i / 100 for i in range(n)], None, list(X_train.columns))
    assert routine.count == 1  # no after routine
    text = (workdir / (f["stem"] + DT + ".md")).read_text()
    assert text == f"\n{f['title']}\n{'=' * len(f['title'])}\n\n# {REC}\n\n\n{NO_CHANGES}"
    assert remedy.display.call_count == 1
    # the report links no chart, so none is kept
    files = sorted(os.listdir(workdir / "Enacting_Reports"))
    assert files == [f["stem"][19:] + DT + ".md"]


def test_written_report_text(workdir, events, monkeypatch):
    e, _, _ = setup_enactment("linear", events, monkeypatch, before=[0.5, 0.25, 2, 1, None],
                              after=[0.75, 0.5, 1.5, 0.5, 1.25])
    e.linear_enact()
    text = (workdir / ("./Enacting_Reports/Linear_regression_enact_report" + DT + ".md")).read_text()
    pair = BEFORE_TAG.format(png("residual", "before")) + AFTER_TAG.format(png("residual", "after"))
    lines = "  \n".join(RECOMMENDATION_LINES["linear"])
    assert text == (
        "\nVarquel Enact Report for Linear Regression\n"
        "==========================================\n\n"
        f"# {REC}\n  \n{lines}\n"
        f"# {METRIC_CHANGE}\n  \n``R square`` : 0.5 -> 0.75  \n"
        "``R square adjusted`` : 0.25 -> 0.5  \n``Mean squared error`` : 2 -> 1.5  \n"
        "``Mean absolute error`` : 1 -> 0.5  \n"
        # a None of a stand-in getter, which leaves no cause
        "``Root mena squared error`` : Not computed -> 1.25\n"
        f"# {VIS_CHANGE}\n\n## Before\\After\n  \n{pair}  \n")


def test_a_non_text_column_name_stops_the_report(workdir, events, monkeypatch):
    e, _, _ = setup_enactment("tree", events, monkeypatch,
                              results={"remove_columns_sparsity": [3]})
    e.X_train[3] = 1.0  # the stub drops it
    e.X_test[3] = 1.0
    with pytest.raises(TypeError):
        e.tree_classification_enact()
    assert not (workdir / ("./Enacting_Reports/Tree_enact_report" + DT + ".md")).exists()
    assert remedy.display.call_count == 0


def test_report_not_found_after_writing_is_not_shown(workdir, events, monkeypatch):
    e, _, _ = setup_enactment("tree", events, monkeypatch)
    fake_os = mock.Mock()
    fake_os.listdir.return_value = ["Enacting_Reports"]
    fake_os.path.isfile.return_value = False
    (workdir / "Enacting_Reports").mkdir()
    monkeypatch.setattr(remedy, "os", fake_os)
    assert e.tree_classification_enact() is None
    assert fake_os.mock_calls == [mock.call.listdir(), mock.call.path.isfile(
        "./Enacting_Reports/Tree_enact_report" + DT + ".md")]
    assert remedy.display.call_count == 0


@pytest.mark.parametrize("entry", [None, "dir", "file"])
def test_report_directory(entry, workdir, events, monkeypatch):
    e, _, _ = setup_enactment("linear", events, monkeypatch)
    target = workdir / "Enacting_Reports"
    if entry == "dir":
        target.mkdir()
        (target / "other.txt").write_text("kept")
    elif entry == "file":
        target.write_text("a plain file")
    if entry == "file":
        with pytest.raises(OSError):
            e.linear_enact()
        assert target.read_text() == "a plain file"
        assert e.target_type == "numeric"
        assert "remove" not in [x[0] for x in events]
        return
    e.linear_enact()
    assert (target / ("residual_before" + DT + ".png")).is_file()
    if entry == "dir":
        assert (target / "other.txt").read_text() == "kept"


def test_directory_is_created_from_the_field(workdir, events, monkeypatch):
    e, _, _ = setup_enactment("tree", events, monkeypatch)
    fake_os = mock.Mock()
    fake_os.listdir.return_value = ["Reports"]
    fake_os.mkdir.side_effect = lambda p: os.mkdir("Enacting_Reports")
    monkeypatch.setattr(remedy, "os", fake_os)
    e.enact_report_path = "./somewhere"
    e.tree_classification_enact()
    assert fake_os.mock_calls[:2] == [mock.call.listdir(), mock.call.mkdir("./somewhere")]


@pytest.mark.parametrize("method", ["logistic_enact", "tree_classification_enact"])
def test_classifier_enactment_needs_a_two_class_training_target(method, workdir):
    X_train, _, X_test, y_test = tables(9)
    log = []
    model = Model(log)
    e = remedy.Enact(X_train, pd.Series(np.arange(9) % 3), X_test, y_test, model)
    log.clear()
    with pytest.raises(ValueError, match=r"y_train holds the labels \[0, 1, 2\]"):
        getattr(e, method)()
    # known before anything changes: no directory, no target type, no model call
    assert not (workdir / "Enacting_Reports").exists()
    assert not hasattr(e, "target_type")
    assert e.X_train is X_train and e.X_test is X_test and e.model is model and log == []


def test_refit_keeps_what_fit_returns(workdir, events, monkeypatch):
    other = Model([], n_features=9)
    e, _, _ = setup_enactment("linear", events, monkeypatch, fit_result=other,
                              results={n: "Empty_list" if n != "remove_columns_correlation"
                                       else {"Pearson": "Empty_list", "VIF": "Empty_list",
                                             "Target Correlation": "Empty_list"}
                                       for n in FAMILIES["linear"]["removals"]})
    e.linear_enact()
    assert e.model is other
    # the helper's model values now come from the model that fit returned
    assert [x[0] for x in other.log] == ["predict", "predict_proba", "predict_proba", "coef_"]

    events.clear()
    e, _, _ = setup_enactment("tree", events, monkeypatch, fit_result=None)
    handed_over = e.model
    with pytest.raises(AttributeError):
        e.tree_classification_enact()
    # the enactment failed, so the helper holds the model it had
    assert e.model is handed_over
    assert not (workdir / ("./Enacting_Reports/Tree_enact_report" + DT + ".md")).exists()


class TwoPartError(Exception):
    """An error type that cannot be made from one message."""

    def __init__(self, code, detail):
        super().__init__(code, detail)


@pytest.mark.parametrize("family, error, renamed", [
    ("tree", RuntimeError("the solver refused"),
     "The model could not be refitted on the 7 columns left in the training table after the "
     "enactment removed 2 columns (s1, s2): the solver refused"),
    ("linear", KeyError("s1"),
     "The model could not be refitted on the 1 column left in the training table after the "
     "enactment removed 8 columns (s1, s2, v1, p1, t1 and 3 more): 's1'"),
    ("tree", TwoPartError(3, "no"), None),
    ("tree", MemoryError(), None),
    ("tree", KeyboardInterrupt(), None),
], ids=["RuntimeError", "KeyError", "two-part error", "MemoryError", "interrupt"])
def test_a_failed_refit_names_the_columns_removed_in_the_librarys_error_type(
        family, error, renamed, workdir, events, monkeypatch):
    e, _, (X_train, _) = setup_enactment(family, events, monkeypatch)

    def refuse(X, y):
        raise error

    e.model.fit = refuse
    with pytest.raises(BaseException) as raised:
        getattr(e, FAMILIES[family]["method"])()
    if renamed is None:
        assert raised.value is error
    else:
        assert type(raised.value) is type(error) and raised.value.__cause__ is error
        assert raised.value.args == (renamed,)
    assert e.X_train is X_train
    assert list(workdir.glob("Enacting_Reports/*")) == []


# ------------------------------------------------- real models, real routines


class ZeroFilled:
    """A model that reads missing values as 0, so that sparse columns can be
    part of its training table."""

    def fit(self, X, y):
        return super().fit(X.fillna(0), y)

    def predict(self, X):
        return super().predict(X.fillna(0))


class ZeroFilledLogit(ZeroFilled, LogisticRegression):
    def predict_proba(self, X):
        return super().predict_proba(X.fillna(0))


class ZeroFilledLinear(ZeroFilled, LinearRegression):
    pass


def split(X, y, n_train):
    return X.iloc[:n_train], y.iloc[:n_train], X.iloc[n_train:], y.iloc[n_train:]


def metric_lines(text):
    return {m[0]: (m[1], m[2]) for m in re.findall(r"``(.+?)`` : (\S+) -> (\S+)", text)}


def read_back(texts):
    """A metric line's before and after texts as numbers: the test computes
    them its own way (its own column selection, fit or formula), which may
    round differently in the last bits."""
    return [float(t) for t in texts]


def classifier_data(n=120, seed=0):
    rng = np.random.RandomState(seed)
    a, c = rng.normal(size=n), rng.normal(size=n)
    X = pd.DataFrame({"a": a, "a_twin": a + rng.normal(scale=0.05, size=n), "c": c,
                      "sparse": np.where(rng.uniform(size=n) < 0.6, np.nan, c)})
    y = pd.Series((a + 0.5 * c + rng.normal(scale=0.7, size=n) > 0).astype(int))
    return split(X, y, 80)


@pytest.mark.parametrize("method", ["logistic_enact", "tree_classification_enact"])
def test_real_classifier_enactment(method, workdir):
    X_train, y_train, X_test, y_test = classifier_data()
    train_copy, test_copy = X_train.copy(), X_test.copy()
    model = ZeroFilledLogit().fit(X_train, y_train)
    predicted = model.predict(X_test)
    probability = model.predict_proba(X_test)[:, 1]
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    with mock.patch("builtins.print"):
        getattr(e, method)()

    stem = "Logistic_regression_enact_report" if method == "logistic_enact" else \
        "Tree_enact_report"
    text = (workdir / "Enacting_Reports" / (stem + DT + ".md")).read_text()
    kept = list(e.X_train.columns)
    assert "sparse" not in kept
    if method == "tree_classification_enact":
        assert kept == ["a", "a_twin", "c"]
    else:
        assert "a_twin" not in kept
    assert list(e.X_test.columns) == kept
    assert e.model is model and model.n_features_in_ == len(kept)
    pd.testing.assert_frame_equal(X_train, train_copy)
    pd.testing.assert_frame_equal(X_test, test_copy)

    after = model.predict(X_test[kept])
    expected = {
        "Accuracy": (metrics.accuracy_score(y_test, predicted),
                     metrics.accuracy_score(y_test, after)),
        "Precision": (metrics.precision_score(y_test, predicted),
                      metrics.precision_score(y_test, after)),
        # of the probabilities, before and after
        "Log loss": (metrics.log_loss(y_test, probability),
                     metrics.log_loss(y_test, model.predict_proba(X_test[kept])[:, 1])),
    }
    found = metric_lines(text)
    assert len(found) == (7 if method == "logistic_enact" else 5)
    for label, values in expected.items():
        assert read_back(found[label]) == pytest.approx(list(values), rel=1e-9), label
    if method == "logistic_enact":
        # of the probabilities too: 1 - LLmodel / LLnull, LLmodel = -N x their log loss
        share = y_test.mean()
        null = len(y_test) * (share * np.log(share) + (1 - share) * np.log(1 - share))
        assert [float(v) for v in found["R square mcfadden"]] == pytest.approx(
            [1 + len(y_test) * v / null for v in expected["Log loss"]], rel=1e-9)
    for word in ["confusion", "ks", "roc", "auc"]:
        for side in ["before", "after"]:
            path = workdir / "Enacting_Reports" / f"{word}_{side}{DT}.png"
            assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
            assert f'src="./Enacting_Reports/{word}_{side}{DT}.png"' in text
    assert NOT_DRAWN not in text
    assert plt.get_fignums() == []


def test_real_linear_enactment(workdir):
    rng = np.random.RandomState(1)
    n = 150
    a, b, c = rng.normal(size=n), rng.normal(size=n), rng.normal(size=n)
    skewed = rng.exponential(size=n) ** 3
    X = pd.DataFrame({"a": a, "b": b, "a_twin": a + rng.normal(scale=0.05, size=n),
                      "skewed": skewed, "c": c,
                      "sparse": np.where(rng.uniform(size=n) < 0.5, np.nan, b)})
    y = pd.Series(3 * a + 0.1 * b + rng.normal(size=n))
    X_train, y_train, X_test, y_test = split(X, y, 100)
    model = ZeroFilledLinear().fit(X_train, y_train)
    predicted = model.predict(X_test)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    with mock.patch("builtins.print"):
        e.linear_enact()

    text = (workdir / "Enacting_Reports" / ("Linear_regression_enact_report" + DT + ".md")) \
        .read_text()
    kept = list(e.X_train.columns)
    assert kept == ["a"]
    assert SPARSE.format("sparse") in text
    removed_in_text = re.findall(r"The columns `{1,2}(.+?)`` have been removed", text)
    removed = [name for names in removed_in_text for name in names.split(",")]
    assert sorted(removed + kept) == sorted(X.columns)
    assert model.n_features_in_ == len(kept)

    after = model.predict(X_test[kept])
    found = metric_lines(text)
    assert read_back(found["R square"]) == pytest.approx(
        [metrics.r2_score(y_test, predicted), metrics.r2_score(y_test, after)], rel=1e-9)
    assert read_back(found["R square adjusted"]) == pytest.approx(
        [stats.r_square_adjusted(predicted, y_test, 6),
         stats.r_square_adjusted(after, y_test, len(kept))], rel=1e-9)
    assert read_back(found["Mean absolute error"]) == pytest.approx(
        [metrics.mean_absolute_error(y_test, predicted),
         metrics.mean_absolute_error(y_test, after)], rel=1e-9)
    for side in ["before", "after"]:
        assert (workdir / "Enacting_Reports" / f"residual_{side}{DT}.png").is_file()
    assert plt.get_fignums() == []


# ---------------------------------------------------- earlier files stay intact


def reports(workdir):
    return {p.name: p.read_bytes() for p in (workdir / "Enacting_Reports").iterdir()}


def test_a_second_enactment_through_one_object_keeps_the_first(workdir, events, monkeypatch):
    first_results = dict(REMOVAL_RESULTS, remove_kurtosis="Empty_list")
    e, routine, _ = setup_enactment("linear", events, monkeypatch, results=first_results)
    e.linear_enact()
    first = reports(workdir)
    # the second run gets fresh routines and removal results
    routine.count = 0
    stub_removals(e, events, {"remove_columns_sparsity": ["keep"],
                              "remove_columns_correlation": {
                                  "Pearson": "Empty_list", "VIF": "Empty_list",
                                  "Target Correlation": "Empty_list"},
                              "remove_skew": "Empty_list", "remove_kurtosis": "Empty_list"})
    events.clear()
    e.linear_enact()
    now = reports(workdir)
    assert {name: now[name] for name in first} == first
    second = DT + "_2"
    assert sorted(set(now) - set(first)) == sorted([
        "Linear_regression_enact_report" + second + ".md", "residual_after" + second + ".png",
        "residual_before" + second + ".png"])
    assert e.dt_string == DT
    text = now["Linear_regression_enact_report" + second + ".md"].decode()
    assert re.findall(r'src="(.*?)"', text) == [png("residual", "before", second),
                                                png("residual", "after", second)]
    assert remedy.display.call_args[0][0].filename == \
        "./Enacting_Reports/Linear_regression_enact_report" + second + ".md"
    assert [x[1] for x in events if x[0] == "savefig"] == [png("residual", "before", second),
                                                           png("residual", "after", second)]


def test_tree_after_logistic_keeps_the_logistic_charts(workdir, events, monkeypatch):
    e, routine, _ = setup_enactment("logistic", events, monkeypatch)
    e.logistic_enact()
    first = reports(workdir)
    routine.count = 0
    routine.plan = [canned_results("tree", [1] * 5), canned_results("tree", [2] * 5)]
    stub_removals(e, events, {"remove_columns_sparsity": ["keep"]})
    e.tree_classification_enact()
    now = reports(workdir)
    assert {name: now[name] for name in first} == first
    assert "Tree_enact_report" + DT + "_2.md" in now
    assert "Tree_enact_report" + DT + ".md" not in now
    assert len(now) == len(first) * 2


def test_an_unrelated_file_of_an_after_chart_name_moves_the_stamp(workdir, events, monkeypatch):
    (workdir / "Enacting_Reports").mkdir()
    (workdir / png("roc", "after")).write_bytes(b"someone else's chart")
    e, _, _ = setup_enactment("tree", events, monkeypatch)
    e.tree_classification_enact()
    assert (workdir / png("roc", "after")).read_bytes() == b"someone else's chart"
    assert not (workdir / png("roc", "before")).exists()
    assert (workdir / png("roc", "before", DT + "_2")).is_file()
    assert (workdir / ("./Enacting_Reports/Tree_enact_report" + DT + "_2.md")).is_file()


# ------------------------------------------------ charts that cannot be drawn


def failing_after_opening():
    plt.figure()  # the chart function opened its figure, then failed
    return None


def test_undrawn_charts_are_neither_saved_nor_linked(workdir, events, monkeypatch):
    e, routine, _ = setup_enactment("logistic", events, monkeypatch)
    routine.plan[0]["get_ks_plot"] = None
    routine.plan[1]["get_auc"] = failing_after_opening
    routine.plan[0]["get_confusion_matrix"] = None
    routine.plan[1]["get_confusion_matrix"] = failing_after_opening
    e.logistic_enact()

    saved_and_closed = [x for x in events if x[0] in ("savefig", "close")]
    assert saved_and_closed == [
        ("savefig", png("roc", "before")), ("close",), ("savefig", png("auc", "before")),
        ("close",), ("savefig", png("ks", "after")), ("close",),
        ("savefig", png("roc", "after")), ("close",),
        ("close",), ("close",)]  # the two closing calls after the last pair
    saved = [x[1] for x in saved_and_closed if x[0] == "savefig"]
    assert sorted(p for p in os.listdir(workdir / "Enacting_Reports") if p.endswith(".png")) \
        == sorted(os.path.basename(p) for p in saved)
    text = (workdir / ("./Enacting_Reports/Logistic_regression_enact_report" + DT + ".md")) \
        .read_text()
    vis = text[text.index("## Before\\After"):]
    before_missing = ("The before chart could not be drawn: its inputs are missing or unusable "
                      "(see the messages printed, if any).")
    after_missing = before_missing.replace("before", "after")
    roc_pair = BEFORE_TAG.format(png("roc", "before")) + AFTER_TAG.format(png("roc", "after"))
    assert [line.rstrip() for line in vis.split("\n")] == [
        "## Before\\After", "",
        before_missing, after_missing,                           # confusion: neither drawn
        AFTER_TAG.format(png("ks", "after")), before_missing, "",  # ks: after only
        roc_pair, "",                                            # roc: both
        BEFORE_TAG.format(png("auc", "before")), after_missing,  # auc: before only
        ""]
    # only the enactment's own figures were closed; the failed ones are gone too
    assert plt.get_fignums() == []


def test_a_failed_chart_closes_only_its_own_figure(workdir, events, monkeypatch):
    results = {"remove_columns_sparsity": "Empty_list"}
    e, routine, _ = setup_enactment("tree", events, monkeypatch, results=results)
    routine.plan[0]["get_roc"] = failing_after_opening
    routine.plan[0]["get_auc"] = None
    earlier = plt.figure().number
    e.tree_classification_enact()
    assert plt.get_fignums() == [earlier]
    assert [x for x in events if x[0] in ("savefig", "close")] == [
        ("savefig", png("confusion", "before")), ("close",),
        ("savefig", png("ks", "before")), ("close",)]


# ------------------------------------------------- the README's data, as a user runs it


def breast_cancer_split():
    from sklearn.datasets import load_breast_cancer
    from sklearn.model_selection import train_test_split
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    return train_test_split(X, y, test_size=0.33, random_state=42)


def diabetes_split():
    from sklearn.datasets import load_diabetes
    from sklearn.model_selection import train_test_split
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    return train_test_split(X, y, test_size=0.33, random_state=42)


def enacting_files(workdir):
    """The files in ./Enacting_Reports; none when a failed enactment took away
    the directory it had made."""
    folder = workdir / "Enacting_Reports"
    return sorted(os.listdir(folder)) if folder.exists() else []


def report_text(workdir, stem, stamp=DT):
    return (workdir / "Enacting_Reports" / (stem + stamp + ".md")).read_text()


class ZeroFilledForest(ZeroFilled, RandomForestClassifier):
    def predict_proba(self, X):
        return super().predict_proba(X.fillna(0))


def test_forest_enactment_on_the_breast_cancer_split(workdir):
    X_train, X_test, y_train, y_test = breast_cancer_split()
    rng = np.random.RandomState(7)
    # a sparse column for the enactment to remove; the forest reads its gaps as 0
    X_train = X_train.assign(gappy=np.where(rng.uniform(size=len(X_train)) < 0.6, np.nan, 1.0))
    X_test = X_test.assign(gappy=np.where(rng.uniform(size=len(X_test)) < 0.6, np.nan, 1.0))
    model = ZeroFilledForest(n_estimators=10, random_state=0).fit(X_train, y_train)
    predicted = model.predict(X_test)
    probability = model.predict_proba(X_test)[:, 1]
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    assert e.weight is None
    with mock.patch("builtins.print") as printed:
        e.tree_classification_enact()
    assert printed.call_count == 0  # every getter had what it needs

    kept = list(X_train.columns[:-1])
    assert list(e.X_train.columns) == list(e.X_test.columns) == kept
    assert e.model is model and model.n_features_in_ == 30
    after = model.predict(X_test[kept])
    text = report_text(workdir, "Tree_enact_report")
    assert SPARSE.format("gappy") in text
    found = metric_lines(text)
    assert sorted(found) == sorted(label for label, _ in CLASSIFIER_METRICS)
    for label, measure in [("Accuracy", metrics.accuracy_score),
                           ("Recall", metrics.recall_score)]:
        assert read_back(found[label]) == pytest.approx(
            [measure(y_test, predicted), measure(y_test, after)], rel=1e-9)
    # the log loss of the probabilities, before and after
    assert read_back(found["Log loss"]) == pytest.approx(
        [metrics.log_loss(y_test, probability),
         metrics.log_loss(y_test, model.predict_proba(X_test[kept])[:, 1])], rel=1e-9)
    assert NOT_DRAWN not in text
    for word in ["confusion", "ks", "roc", "auc"]:
        for side in ["before", "after"]:
            assert (workdir / png(word, side)).read_bytes()[:4] == b"\x89PNG"
    assert plt.get_fignums() == []


def test_forest_enactment_without_removals(workdir):
    X_train, X_test, y_train, y_test = breast_cancer_split()
    model = RandomForestClassifier(n_estimators=5, random_state=0).fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    e.tree_classification_enact()
    assert NO_CHANGES in report_text(workdir, "Tree_enact_report")
    assert e.X_train is X_train and e.model is model


def test_a_second_enactment_reports_the_true_before_values(workdir):
    # the first enactment keeps bmi and bp; the second, with a stricter
    # threshold, removes bp
    X_train, X_test, y_train, y_test = diabetes_split()
    e = remedy.Enact(X_train, y_train, X_test, y_test, LinearRegression().fit(X_train, y_train),
                     correlation_threshold=0.4, vif_factor=10)
    e.linear_enact()
    assert list(e.X_train.columns) == ["bmi", "bp"]
    first = metric_lines(report_text(workdir, "Linear_regression_enact_report"))
    e.correlation_threshold = 0.5
    e.linear_enact()
    assert list(e.X_train.columns) == ["bmi"]
    second = metric_lines(report_text(workdir, "Linear_regression_enact_report", DT + "_2"))
    # before the second change stands the model the first one left
    assert {label: b for label, (b, _) in second.items()} == \
        {label: a for label, (_, a) in first.items()}
    refit_on_two = LinearRegression().fit(X_train[["bmi", "bp"]], y_train)
    assert float(first["R square"][1]) == pytest.approx(metrics.r2_score(
        y_test, refit_on_two.predict(X_test[["bmi", "bp"]])), rel=1e-9)


def test_a_second_logistic_enactment_has_its_pseudo_r_squares(workdir):
    X_train, X_test, y_train, y_test = breast_cancer_split()
    model = LogisticRegression(solver="liblinear").fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                     vif_factor=500)
    e.logistic_enact()
    first = metric_lines(report_text(workdir, "Logistic_regression_enact_report"))
    assert e.X_train.shape[1] == 12
    e.correlation_threshold = 0.8
    with mock.patch("builtins.print") as printed:
        e.logistic_enact()
    assert printed.call_count == 0  # no getter lacked its inputs
    second = metric_lines(report_text(workdir, "Logistic_regression_enact_report", DT + "_2"))
    for label in ["R square cox snell", "R square mcfadden", "Accuracy", "Log loss"]:
        assert second[label][0] == first[label][1] != "None", label


def test_a_forest_enactment_on_a_frame_with_integer_labels(workdir):
    X_train, X_test, y_train, y_test = breast_cancer_split()
    X_train, X_test = (pd.DataFrame(X.to_numpy()) for X in (X_train, X_test))
    X_train[3] = np.where(np.arange(len(X_train)) % 2 == 0, np.nan, X_train[3])  # half empty
    model = ZeroFilledForest(n_estimators=5, random_state=0).fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    e.tree_classification_enact()
    kept = [c for c in range(30) if c != 3]
    assert list(e.X_train.columns) == list(e.X_test.columns) == kept
    assert SPARSE.format("3") in report_text(workdir, "Tree_enact_report")


@pytest.mark.parametrize("method, ranking", [
    ("remove_columns_sparsity", None),
    ("remove_skew", [[1, 5.0], [0, 0.5], [2, -3.0]]),
    ("remove_kurtosis", [[2, 9.0], [0, 0.5], [1, 0.0]]),
])
def test_integer_labels_are_dropped_by_their_reported_names(method, ranking, workdir, events,
                                                            monkeypatch):
    X = pd.DataFrame(np.arange(30.0).reshape(10, 3))
    X.iloc[:6, 1 if ranking is None else 0] = np.nan
    if ranking is not None:
        getter = "get_skew_check" if method == "remove_skew" else "get_kurtosis_check"
        monkeypatch.setattr(remedy, "ValidationRoutine", CannedRoutine(events, [{getter: ranking}]))
    h = helper(X)
    removed = getattr(h, method)()
    expected = {"remove_columns_sparsity": ["1"], "remove_skew": ["1", "2"],
                "remove_kurtosis": ["2"]}[method]
    assert removed == expected
    kept = [c for c in X.columns if str(c) not in expected]
    assert list(h.X_train.columns) == list(h.X_test.columns) == kept


def test_integer_labels_in_the_correlation_removal(workdir):
    X = uncorrelated()
    X.insert(1, "a2", X["a"] * 2 + 0.01 * uncorrelated(seed=4)["a"])
    y = class_of_the_sum(X)
    X.columns = range(4)
    h = helper(X, y_train=y)
    h.target_type = "categorical"
    assert h.remove_columns_correlation()["Pearson"] == ["1"]
    assert list(h.X_train.columns) == list(h.X_test.columns) == [0, 2, 3]


def test_a_reported_name_that_is_a_label_itself_wins(workdir, events, monkeypatch):
    X = pd.DataFrame({1: np.arange(5.0), "1": np.arange(5.0) ** 3})
    monkeypatch.setattr(remedy, "ValidationRoutine",
                        CannedRoutine(events, [{"get_skew_check": [["1", 9.0], [1, 0.0]]}]))
    h = helper(X)
    assert h.remove_skew() == ["1"]
    assert list(h.X_train.columns) == [1]


# ------------------------------------------------- removals that would leave nothing


def test_sparsity_removal_that_would_leave_no_column(workdir):
    X = pd.DataFrame({"a": [np.nan] * 6 + [1.0] * 4, "b": [np.nan] * 5 + [1.0] * 5})
    h = helper(X)
    with pytest.raises(ValueError, match="Removing the sparse columns would leave no feature "
                                         r"column.*\(a,b\).*40 percent"):
        h.remove_columns_sparsity()
    assert h.X_train is X


@pytest.mark.parametrize("plan, message", [
    ([{"get_intra_correlation": {"Pearson": ["b"], "VIF": "Empty_list"}},
      {"get_intra_correlation": {"Pearson": "Empty_list", "VIF": ["a", "c", "d", "e"]}}],
     r"The VIF pass .* would leave no feature column.*raise vif_factor \(now 7\)"),
    ([{"get_intra_correlation": {"Pearson": ["b"], "VIF": "Empty_list"}},
      {"get_intra_correlation": {"Pearson": "Empty_list", "VIF": ["c"]}},
      {"get_target_correlation": target_table(["a,d", "e"])}],
     r"The target-correlation pass .* \(a,d,e\)\. .*lower correlation_threshold \(now 0\.9\) "
     r"or raise probability_threshold \(now 0\.1\)"),
    ([{"get_intra_correlation": {"Pearson": list("abcde"), "VIF": "Empty_list"}}],
     r"The Pearson pass .*raise correlation_threshold \(now 0\.9\)"),
])
def test_correlation_removal_that_would_leave_no_column(plan, message, workdir, events,
                                                        monkeypatch):
    monkeypatch.setattr(remedy, "ValidationRoutine", CannedRoutine(events, plan))
    X = five_columns()
    h = helper(X, correlation_threshold=0.9, vif_factor=7, probability_threshold=0.1)
    h.target_type = "categorical"
    X_test = h.X_test
    with pytest.raises(ValueError, match=message):
        h.remove_columns_correlation()
    # all or nothing: the passes before the failing one are undone too
    assert h.X_train is X and h.X_test is X_test


def test_skew_removal_that_would_leave_no_column(workdir):
    X = pd.DataFrame({"s": [0.0] * 19 + [100.0], "t": [0.0] * 18 + [50.0, 100.0]})
    h = helper(X)
    with pytest.raises(ValueError, match=r"skewness lies outside -1\.96 to 1\.96 would leave "
                                         r"no feature column.*\(s,t\)"):
        h.remove_skew()
    assert h.X_train is X


def everything_written(workdir):
    return {p: p.read_bytes() for p in (workdir / "Enacting_Reports").iterdir()}


@pytest.mark.parametrize("family, split, thresholds", [
    ("linear", diabetes_split, r"lower correlation_threshold \(now 0\.8\)"),
])
def test_default_thresholds_on_the_readme_data_fail_before_the_refit(family, split, thresholds,
                                                                     workdir):
    X_train, X_test, y_train, y_test = split()
    model = (LogisticRegression(solver="liblinear") if family == "logistic"
             else LinearRegression()).fit(X_train, y_train)
    coefficients = model.coef_.copy()
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    with pytest.raises(ValueError, match="would leave no feature column.*" + thresholds):
        getattr(e, FAMILIES[family]["method"])()
    assert e.X_train is X_train and e.X_test is X_test
    assert e.model is model and np.array_equal(model.coef_, coefficients)
    assert enacting_files(workdir) == []  # no report, and the before charts are gone
    assert remedy.display.call_count == 0
    assert plt.get_fignums() == []


def test_an_enactment_whose_removals_leave_nothing_restores_the_tables(workdir, events,
                                                                       monkeypatch):
    e, _, (X_train, X_test) = setup_enactment(
        "logistic", events, monkeypatch,
        results={"remove_columns_sparsity": ["s1", "s2", "v1", "p1"],
                 "remove_columns_correlation": {"Pearson": ["t1", "t2", "k1", "q1", "keep"],
                                                "VIF": "Empty_list",
                                                "Target Correlation": "Empty_list"}})
    with pytest.raises(ValueError, match="The enactment would leave no feature column.*"
                                         r"correlation_threshold \(now 0\.8\), vif_factor \(now 5\)"
                                         r" and probability_threshold \(now 0\.5\)"):
        e.logistic_enact()
    assert e.X_train is X_train and e.X_test is X_test
    assert "fit" not in [x[0] for x in events]
    assert enacting_files(workdir) == []


# ------------------------------------------------- failed enactments leave nothing behind


@pytest.mark.parametrize("fail_at", ["removal", "refreshed values", "after chart", "document"])
def test_a_failed_enactment_removes_only_its_own_files(fail_at, workdir, events, monkeypatch):
    e, routine, _ = setup_enactment("logistic", events, monkeypatch)
    e.logistic_enact()  # an earlier report of the same object stays whole
    (workdir / "Enacting_Reports" / "notes.txt").write_text("the user's own")
    earlier = everything_written(workdir)

    routine.count = 0
    stub_removals(e, events, {"remove_columns_sparsity": ["k1"],
                              "remove_columns_correlation": {
                                  "Pearson": "Empty_list", "VIF": "Empty_list",
                                  "Target Correlation": "Empty_list"}})
    if fail_at == "removal":
        def failing():
            raise KeyError("no such column")
        e.remove_columns_correlation = failing
    elif fail_at == "refreshed values":
        e.model.predict = mock.Mock(side_effect=RuntimeError("model broke"))
    elif fail_at == "after chart":
        def broken():
            raise OSError("disk full")
        routine.plan[1]["get_roc"] = lambda: (draw(), broken())
    else:  # the last write: the document is written whole, then its writing fails
        recording = remedy.MdUtils

        def failing_document(**kwargs):
            document = recording(**kwargs)

            def create_md_file():
                document._real.create_md_file()
                raise OSError("disk full")

            document.create_md_file = create_md_file
            return document

        monkeypatch.setattr(remedy, "MdUtils", failing_document)
    with pytest.raises((KeyError, RuntimeError, OSError)):
        e.logistic_enact()
    assert everything_written(workdir) == earlier
    if fail_at == "removal":
        assert list(e.X_train.columns) == ["k1", "q1", "keep"]  # as the first enactment left it


def test_a_failed_save_leaves_no_partial_file(workdir, events, monkeypatch):
    e, _, _ = setup_enactment("linear", events, monkeypatch)

    class HalfWritingPlt(RecordingPlt):
        def savefig(self, path, **kwargs):
            if "after" in path:
                open(path, "wb").write(b"\x89PN")
                raise OSError("disk full")
            super().savefig(path, **kwargs)

    monkeypatch.setattr(remedy, "plt", HalfWritingPlt(events))
    with pytest.raises(OSError):
        e.linear_enact()
    assert enacting_files(workdir) == []


# ------------------------------------------------------------- the caller's figures


@pytest.mark.parametrize("family", ["logistic", "tree", "linear"])
def test_the_callers_figures_stay_open(family, workdir, events, monkeypatch):
    e, _, _ = setup_enactment(family, events, monkeypatch)
    mine = plt.figure()
    other = plt.figure()
    plt.figure(mine.number)  # the current one when the enactment starts
    getattr(e, FAMILIES[family]["method"])()
    assert plt.get_fignums() == [mine.number, other.number]


def test_the_callers_figure_survives_a_real_linear_enactment(workdir):
    X_train, X_test, y_train, y_test = diabetes_split()
    mine = plt.figure()
    plt.plot([1, 2], [3, 4])
    e = remedy.Enact(X_train, y_train, X_test, y_test, LinearRegression().fit(X_train, y_train),
                     correlation_threshold=0.4, vif_factor=10)
    e.linear_enact()
    assert plt.get_fignums() == [mine.number]
    assert len(mine.axes[0].lines) == 1


# ---------------------------------------------------- a check that could not run


def test_a_linear_enactment_over_a_text_column_reports_no_false_all_clear(workdir, events,
                                                                           monkeypatch):
    X_train = pd.DataFrame({"n": np.arange(8.0) ** 2, "t": list("abcdefgh")})
    y = pd.Series(np.arange(8.0))
    log = []
    model = Model(log, n_features=2)
    e = remedy.Enact(X_train, y, X_train.copy(), y.copy(), model)
    stub_removals(e, events, {"remove_columns_sparsity": "Empty_list",
                              "remove_columns_correlation": {
                                  "Pearson": "Empty_list", "VIF": "Empty_list",
                                  "Target Correlation": "Empty_list"}})
    with mock.patch("builtins.print"), \
            pytest.raises(ValueError, match="skew check could not run.*not numeric: t"):
        e.linear_enact()
    assert enacting_files(workdir) == []
    assert e.X_train is X_train and "fit" not in [x[0] for x in log]


# ------------------------------- removals by hand, failed refits, one column left


def forest_split_with_a_gappy_column():
    X_train, X_test, y_train, y_test = breast_cancer_split()
    rng = np.random.RandomState(7)
    X_train = X_train.assign(gappy=np.where(rng.uniform(size=len(X_train)) < 0.6, np.nan, 1.0))
    X_test = X_test.assign(gappy=np.where(rng.uniform(size=len(X_test)) < 0.6, np.nan, 1.0))
    return X_train, X_test, y_train, y_test


def logistic_by_hand():
    X_train, X_test, y_train, y_test = breast_cancer_split()
    model = LogisticRegression(solver="liblinear").fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                     vif_factor=500)
    e.target_type = "categorical"
    e.remove_columns_correlation()
    e.correlation_threshold = 0.8  # the enactment then removes more
    return e, "Accuracy", metrics.accuracy_score


def linear_by_hand():
    X_train, X_test, y_train, y_test = diabetes_split()
    e = remedy.Enact(X_train, y_train, X_test, y_test, LinearRegression().fit(X_train, y_train),
                     correlation_threshold=0.4, vif_factor=10)
    e.remove_skew()
    return e, "R square", metrics.r2_score


def tree_by_hand():
    X_train, X_test, y_train, y_test = forest_split_with_a_gappy_column()
    model = ZeroFilledForest(n_estimators=5, random_state=0).fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    assert e.remove_columns_sparsity() == ["gappy"]
    return e, "Accuracy", metrics.accuracy_score


@pytest.mark.parametrize("family, by_hand", [
    ("logistic", logistic_by_hand), ("linear", linear_by_hand), ("tree", tree_by_hand)])
def test_removals_by_hand_then_an_enactment(family, by_hand, workdir):
    e, label, measure = by_hand()
    handed_over = e.prediction
    n_before = e.X_train.shape[1]
    with mock.patch("builtins.print"):
        getattr(e, FAMILIES[family]["method"])()
    kept = list(e.X_train.columns)
    assert len(kept) <= n_before and e.model.n_features_in_ == len(kept)
    assert (len(kept) < n_before) == (family != "tree")
    # the fields follow the refitted model on the reduced test table
    assert e.prediction.tolist() == e.model.predict(e.X_test).tolist()
    text = report_text(workdir, FAMILIES[family]["stem"].split("/")[-1])
    found = metric_lines(text)
    if found:
        # the before value is the handed-over model's, as the constructor took it
        assert found[label] == (str(measure(e.y_test, handed_over)),
                                str(measure(e.y_test, e.prediction)))
    else:
        assert NO_CHANGES in text


class RefusingLogit(LogisticRegression):
    """Fits normally until told to refuse; a refused fit changes nothing."""
    refuse = False

    def fit(self, X, y):
        if self.refuse:
            raise RuntimeError("the solver refused")
        return super().fit(X, y)


def test_a_failed_refit_leaves_the_helper_as_it_was(workdir):
    X_train, X_test, y_train, y_test = breast_cancer_split()
    model = RefusingLogit(solver="liblinear").fit(X_train, y_train)
    coefficients = model.coef_.copy()
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                     vif_factor=500)
    fields = {name: getattr(e, name) for name in VALUE_FIELDS}
    model.refuse = True
    # the library's error type, with the columns removed named before its message
    with pytest.raises(RuntimeError, match=r"^The model could not be refitted on the 12 columns "
                                           r"left in the training table after the enactment "
                                           r"removed 18 columns \(mean perimeter, .* and 13 "
                                           r"more\): the solver refused$") as raised:
        e.logistic_enact()
    assert type(raised.value.__cause__) is RuntimeError
    assert str(raised.value.__cause__) == "the solver refused"
    assert e.X_train is X_train and e.X_test is X_test and e.model is model
    assert np.array_equal(model.coef_, coefficients)
    assert all(getattr(e, name) is fields[name] for name in VALUE_FIELDS)
    assert enacting_files(workdir) == []
    # a retry starts from where the first one did
    model.refuse = False
    e.logistic_enact()
    assert e.X_train.shape[1] == model.n_features_in_ == 12
    assert enacting_files(workdir)


def test_a_linear_enactment_of_a_regressor_without_coefficients(workdir):
    X_train, X_test, y_train, y_test = diabetes_split()
    model = RandomForestRegressor(n_estimators=5, random_state=0).fit(X_train, y_train)
    predicted = model.predict(X_test)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.4,
                     vif_factor=10)
    assert e.weight is None
    e.linear_enact()
    assert list(e.X_train.columns) == ["bmi", "bp"] and model.n_features_in_ == 2
    assert e.weight is None
    found = metric_lines(report_text(workdir, "Linear_regression_enact_report"))
    assert found["R square"] == (str(metrics.r2_score(y_test, predicted)),
                                 str(metrics.r2_score(y_test, model.predict(e.X_test))))


class PredictOnly:
    """A fitted model that cannot be refitted."""

    def __init__(self, log, n):
        self.log, self.n = log, n

    def predict(self, X):
        self.log.append("predict")
        return np.zeros(len(X))

    def predict_proba(self, X):
        self.log.append("predict_proba")
        return np.column_stack([np.full(len(X), 0.25), np.full(len(X), 0.75)])


@pytest.mark.parametrize("family", ["logistic", "tree", "linear"])
def test_an_enactment_that_must_fail_fails_before_it_changes_anything(family, workdir, events,
                                                                       monkeypatch):
    X_train, y_train, X_test, y_test = wide_tables()
    log = []
    e = remedy.Enact(X_train, y_train, X_test, y_test, PredictOnly(log, 9))
    log.clear()
    monkeypatch.setattr(remedy, "ValidationRoutine", CannedRoutine(events, []))
    with pytest.raises(AttributeError, match="'PredictOnly' object has no attribute 'fit'"):
        getattr(e, FAMILIES[family]["method"])()
    assert not (workdir / "Enacting_Reports").exists()
    assert not hasattr(e, "target_type")
    assert e.X_train is X_train and e.X_test is X_test
    assert events == [] and log == []  # no routine, no removal, no model call


def test_one_column_left_for_the_correlation_passes(workdir, events, monkeypatch):
    # the Pearson pass leaves one column: the VIF pass has nothing to regress on
    X = uncorrelated()[["a"]]
    X.insert(1, "a2", X["a"] * 2 + 0.01 * uncorrelated(seed=4)["a"])
    h = helper(X, y_train=pd.Series((X["a"] > 0).astype(int)))
    h.target_type = "categorical"
    assert h.remove_columns_correlation() == {
        "Pearson": ["a2"], "VIF": "Empty_list", "Target Correlation": "Empty_list"}
    assert list(h.X_train.columns) == list(h.X_test.columns) == ["a"]

    # one column from the start: only the target pass asks a routine
    monkeypatch.setattr(remedy, "ValidationRoutine", CannedRoutine(events, [
        {"get_target_correlation": target_table([])},
        {"get_target_correlation": target_table(["a"])}]))
    h = helper(uncorrelated()[["a"]])
    h.target_type = "categorical"
    assert h.remove_columns_correlation() == {
        "Pearson": "Empty_list", "VIF": "Empty_list", "Target Correlation": "Empty_list"}
    assert [x[2] for x in events if x[0] == "get"] == ["get_target_correlation"]
    with pytest.raises(ValueError, match="target-correlation pass .* would leave no feature "
                                         r"column.*\(a\)"):
        h.remove_columns_correlation()


def test_a_linear_enactment_of_a_one_feature_model(workdir):
    X_train, X_test, y_train, y_test = diabetes_split()
    X_train, X_test = X_train[["bmi"]], X_test[["bmi"]]
    model = LinearRegression().fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.4)
    with mock.patch("builtins.print") as printed:
        e.linear_enact()
    assert printed.call_count == 0
    assert NO_CHANGES in report_text(workdir, "Linear_regression_enact_report")
    assert e.X_train is X_train and model.n_features_in_ == 1


@pytest.mark.parametrize("family, split, thresholds", [
    ("logistic", breast_cancer_split, dict(correlation_threshold=0.9, vif_factor=500)),
    ("linear", diabetes_split, dict(correlation_threshold=0.4, vif_factor=10)),
])
def test_integer_labels_keep_the_columns_of_their_text_labelled_twin(family, split, thresholds,
                                                                     workdir):
    X_train, X_test, y_train, y_test = split()
    kept, lines = {}, {}
    for labels in ["text", "integer"]:
        if labels == "integer":
            X_train, X_test = (pd.DataFrame(X.to_numpy()) for X in (X_train, X_test))
            y_train, y_test = y_train.to_numpy(), y_test.to_numpy()
        model = (LogisticRegression(solver="liblinear") if family == "logistic"
                 else LinearRegression()).fit(X_train, y_train)
        e = remedy.Enact(X_train, y_train, X_test, y_test, model, **thresholds)
        with mock.patch("builtins.print"):
            getattr(e, FAMILIES[family]["method"])()
        assert list(e.X_test.columns) == list(e.X_train.columns)
        kept[labels] = [list(X_train.columns).index(c) for c in e.X_train.columns]
        text = report_text(workdir, FAMILIES[family]["stem"].split("/")[-1],
                           DT if labels == "text" else DT + "_2")
        lines[labels] = [re.search(r"`+([^`]+)``", line).group(1).split(",")
                         for line in text.splitlines() if "have been removed" in line]
    assert kept["integer"] == kept["text"] and len(kept["text"]) < X_train.shape[1]
    # the same recommendations, the integer labels named by their texts
    names = list((breast_cancer_split() if family == "logistic" else diabetes_split())[0].columns)
    assert lines["integer"] == [[str(names.index(n)) for n in line] for line in lines["text"]]
    assert len(lines["text"]) >= 2


def test_labels_that_read_the_same_as_text_stop_the_correlation_removal(workdir):
    X = uncorrelated()
    X.columns = [1, "1", "c"]
    h = helper(X, y_train=pd.Series((X[1] > 0).astype(int)))
    h.target_type = "categorical"
    with pytest.raises(ValueError, match=r"cannot tell the columns 1 and '1' apart"):
        h.remove_columns_correlation()
    assert h.X_train is X


@pytest.mark.parametrize("method, getter", [("remove_skew", "get_skew_check"),
                                            ("remove_kurtosis", "get_kurtosis_check")])
def test_removals_drop_by_the_rankings_own_labels(method, getter, workdir, events, monkeypatch):
    X = pd.DataFrame({1: np.arange(5.0) ** 3, "1": np.arange(5.0), "x": np.arange(5.0)})
    monkeypatch.setattr(remedy, "ValidationRoutine",
                        CannedRoutine(events, [{getter: [[1, 9.0], ["1", 0.0], ["x", 0.5]]}]))
    h = helper(X)
    assert getattr(h, method)() == ["1"]
    assert list(h.X_train.columns) == list(h.X_test.columns) == ["1", "x"]


def text_column_table():
    X = uncorrelated()
    return X.assign(t=list("pq") * 30)


def gappy_cell_table():
    X = uncorrelated()
    X.loc[0, "b"] = np.nan  # one cell: not sparse, and the correlation matrices skip it
    return X


@pytest.mark.parametrize("family, table, message", [
    ("logistic", text_column_table,
     r"^The correlation check of the Pearson pass could not run on the training table, so the "
     r"correlation removal removed nothing: TypeError: .*columns that are not numeric: t$"),
    ("linear", text_column_table,
     r"^The correlation check of the Pearson pass could not run.*not numeric: t$"),
    ("linear", gappy_cell_table,
     r"^The target-correlation check could not run on the training table, so the correlation "
     r"removal removed nothing: ValueError: .*NaN.*columns with missing values: b$"),
])
def test_a_check_that_could_not_run_stops_the_enactment_with_its_cause(family, table, message,
                                                                        workdir):
    X_train = table()
    y = (pd.Series((X_train["a"] > 0).astype(int)) if family == "logistic"
         else X_train["a"] * 3 + X_train["c"])
    log = []
    e = remedy.Enact(X_train, y, X_train.copy(), y.copy(), Model(log, n_features=4))
    log.clear()
    with mock.patch("builtins.print"), pytest.raises(ValueError, match=message):
        getattr(e, FAMILIES[family]["method"])()
    assert e.X_train is X_train and "fit" not in [x[0] for x in log]
    assert enacting_files(workdir) == []
