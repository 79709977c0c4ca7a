"""The routine object: construction, the getters and the report entry points."""
import inspect
import os
import subprocess
import sys
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import varquel.validations.routines as package
from varquel.validations.routines import validator_core as vc
from varquel.validations.routines.validator_core import BaseRoutine, ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")

FIELDS_IN_STORE_ORDER = [
    "predicted", "predicted_probability", "two_class_probability", "actual", "weight", "data",
    "sample1", "sample2", "cluster_centroids", "cluster_k_values", "cluster_train",
    "cluster_k_iteration", "no_of_features", "correlation_threshold", "probability_threshold",
    "vif_factor", "detect_type", "markdown_report", "print_report",
]

PARAMETERS = [
    ("predicted", None), ("actual", None), ("weight", None), ("data", None),
    ("predicted_probability", None), ("two_class_probability", None), ("sample1", None),
    ("sample2", None), ("cluster_centroids", None), ("correlation_threshold", 0.8),
    ("probability_threshold", 0.5), ("vif_factor", 5), ("detect_type", "auto-2"),
    ("cluster_k_values", None), ("cluster_k_iteration", None), ("cluster_train", True),
    ("markdown_report", True), ("print_report", False),
]

GETTERS = [
    "get_accuracy", "get_precision", "get_recall", "get_f1_score", "get_r_square_cox_snell",
    "get_r_square_mcfadden", "get_f_test", "get_log_loss", "get_r_square",
    "get_r_square_adjusted", "get_mse", "get_mae", "get_rmse", "get_dunn_index",
    "get_silhoutte_score", "get_intra_correlation", "get_target_correlation",
    "get_check_sparsity", "get_hl_test", "get_mutual_information_classification",
    "get_confusion_matrix", "get_mutual_information_regression", "get_chi_square",
    "get_ks_plot", "get_roc", "get_auc", "get_calibration_curve", "get_residual_plot",
    "get_elbow", "get_skew_check", "get_kurtosis_check", "get_data_relation",
]

INIT_DOC = """
        Initialize the object with values required for functions

        :param predicted: DataSeries - Binary Values that are predicted by the model
        :param predicted_probability: DataSeries - Probability of a class predicted by model
        :param two_class_probability: DataSeries - Probability of the two class predicted by model
        :param actual: DataSeries - Ground truth value for the data
        :param weight: Array - Weight of the model trained
        :param data: DataFrame -Data i.e features that are used for training
        :param sample1: Data series
        :param sample2: Data series
        :param cluster_centroids: DataSeries - Cluster labels predicted by the clustering model
        :param detect_type: String - (auto-x/datatype  x indicates the unique number to have for a categorical column)
        :param cluster_k_values: List - list of k values chosen for clustering
        :param cluster_k_iteration: List - list of error value for each k values
        :param cluster_train: Boolean - (True/False) Whether the model should be trained or not for elbow plot
        :param markdown_report: Boolean - (True/False) Whether the report is stored and displayed in markdown or not
        :param print_report: Boolean - (True/False) Whether the report should be printed using default print statements
        """


@pytest.fixture
def printed():
    with mock.patch("builtins.print") as p:
        yield p


def lines(printed):
    return [c.args[0] for c in printed.call_args_list]


class Token:
    """A field value that no library would accept: only identity matters."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return f"<{self.name}>"


# ------------------------------------------------------------- the module


def test_module_binds_its_names_in_load_order():
    assert [k for k in vars(vc) if not k.startswith("__")] == [
        "np", "logistic_routine", "linear_routine", "tree_routine",
        "calibration_curve_plot", "roc", "auc", "ks_chart", "elbow",
        "residual_plot", "data_relation", "confusion_matrix",
        "accuracy", "precision", "recall", "f1_score", "log_loss", "r_square",
        "r_square_adjusted", "check_sparsity", "check_correlation",
        "r_square_cox_snell", "r_square_mcfadden", "f_test", "mse", "mae", "rmse",
        "dunn_index", "silhoutte_score", "chi_square",
        "hl_test", "kurtosis_check", "skew_check", "mutual_information_classification",
        "mutual_information_regression",
        "correlation_with_target", "find_columns_type",
        "BaseRoutine", "ValidationRoutine",
    ]
    from varquel.validations.routines import forest_report, logit_report, ols_report
    from varquel.validations.stats import target_assoc

    assert vc.logistic_routine is logit_report.logit_report
    assert vc.linear_routine is ols_report.ols_report
    assert vc.tree_routine is forest_report.forest_report
    assert vc.correlation_with_target is target_assoc.correlation_with_target
    assert package.BaseRoutine is BaseRoutine
    assert package.ValidationRoutine is ValidationRoutine


def test_a_missing_name_fails_the_import_with_import_error():
    code = (
        "import sys, types\n"
        "sys.modules['varquel.validations.stats.target_assoc'] = "
        "types.ModuleType('varquel.validations.stats.target_assoc')\n"
        "try:\n"
        "    import varquel.validations.routines\n"
        "except ImportError as e:\n"
        "    cause = e.__cause__ or e\n"
        "    print(type(e).__name__, type(cause).__name__, cause)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={**os.environ, "MPLBACKEND": "Agg"}, check=True).stdout
    # the extension loader reports the failed initialisation, the cause names the name
    assert out.startswith("ImportError ImportError cannot import name 'correlation_with_target' from "
                          "'varquel.validations.stats.target_assoc'")


def test_classes_are_plain_python_classes():
    assert BaseRoutine.__mro__ == (BaseRoutine, object)
    assert ValidationRoutine.__bases__ == (BaseRoutine,)
    assert BaseRoutine.__module__ == ValidationRoutine.__module__ == vc.__name__
    assert BaseRoutine.__doc__ is None and ValidationRoutine.__doc__ is None
    assert "__init__" not in vars(ValidationRoutine)
    methods = [k for k in vars(BaseRoutine) if not k.startswith("__") or k == "__init__"]
    assert methods == ["__init__"] + GETTERS
    assert [k for k in vars(ValidationRoutine) if not k.startswith("__")] == [
        "logit_report", "ols_report", "forest_report"]
    for name in GETTERS:
        assert getattr(BaseRoutine, name).__doc__ is None
    for name in ["logit_report", "ols_report", "forest_report"]:
        assert getattr(ValidationRoutine, name).__doc__ is None


def test_constructor_signature_and_docstring():
    assert BaseRoutine.__init__.__doc__ == INIT_DOC
    sig = inspect.signature(BaseRoutine.__init__)
    params = list(sig.parameters.values())
    assert params[0].name == "self"
    assert [(p.name, p.default) for p in params[1:]] == PARAMETERS
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in params)
    assert type(sig.parameters["vif_factor"].default) is int
    assert list(inspect.signature(ValidationRoutine).parameters) == [n for n, _ in PARAMETERS]


# ----------------------------------------------------------- construction


def test_defaults():
    r = BaseRoutine()
    assert list(vars(r)) == FIELDS_IN_STORE_ORDER
    for name in ["predicted", "actual", "predicted_probability"]:
        value = getattr(r, name)
        assert isinstance(value, np.ndarray) and value.shape == () and value.item() is None
    for name in ["weight", "data", "two_class_probability", "sample1", "sample2",
                 "cluster_centroids", "cluster_k_values", "cluster_k_iteration", "no_of_features"]:
        assert getattr(r, name) is None
    assert (r.correlation_threshold, r.probability_threshold, r.detect_type) == (0.8, 0.5, "auto-2")
    assert r.vif_factor == 5 and type(r.vif_factor) is int
    assert r.cluster_train is True and r.markdown_report is True and r.print_report is False
    for absent in ["cat_columns", "target_type"]:
        with pytest.raises(AttributeError):
            getattr(r, absent)


def test_all_eighteen_parameters_by_position():
    values = [Token(n) for n, _ in PARAMETERS]
    r = ValidationRoutine(*values)
    given = dict(zip([n for n, _ in PARAMETERS], values))
    for name in ["predicted", "actual", "predicted_probability"]:
        assert getattr(r, name).item() is given[name]
    for name, value in given.items():
        if name not in ("predicted", "actual", "predicted_probability"):
            assert getattr(r, name) is value, name


def test_the_three_outputs_are_copied_and_the_rest_referenced():
    predicted = [1, 0, 1]
    probability = [0.9, 0.2, 0.7]
    actual = np.array([1, 0, 0])
    data = pd.DataFrame({"a": [1, 2, 3]})
    two = np.array([[0.1, 0.9], [0.8, 0.2], [0.3, 0.7]])
    r = BaseRoutine(predicted=predicted, actual=actual, data=data,
                    predicted_probability=probability, two_class_probability=two)
    predicted.append(0)
    actual[0] = 9
    assert r.predicted.tolist() == [1, 0, 1] and r.predicted.dtype == np.int64
    assert r.actual.tolist() == [1, 0, 0] and r.actual is not actual
    assert r.predicted_probability.dtype == np.float64
    assert r.data is data and r.two_class_probability is two
    r.predicted = None
    assert r.predicted is None  # a later assignment is stored as given


# a prediction of one column, as a model fitted on a one-column frame target
# gives it, and as users hold one
ONE_COLUMN_PREDICTIONS = {
    "n x 1 array": lambda v: np.array(v).reshape(-1, 1),
    "one-column frame": lambda v: pd.DataFrame({"price": v}),
    "n x 1 matrix": lambda v: np.matrix(v).T,
    "list of one-item lists": lambda v: [[x] for x in v],
}


@pytest.mark.parametrize("form", ONE_COLUMN_PREDICTIONS)
def test_a_prediction_of_one_column_is_stored_as_that_column(form):
    given = ONE_COLUMN_PREDICTIONS[form]([1.5, 2.0, 3.0])
    r = BaseRoutine(predicted=given, actual=pd.DataFrame({"price": [1.0, 2.0, 3.5]}))
    assert type(r.predicted) is np.ndarray and r.predicted.shape == (3,)
    assert r.predicted.tolist() == [1.5, 2.0, 3.0]
    assert r.get_mse() == pytest.approx(0.5 / 3, rel=1e-12)


def test_a_prediction_of_two_columns_is_stored_as_given():
    predicted = np.array([[1.0, 0.0], [2.0, 0.0], [3.0, 0.0]])
    r = BaseRoutine(predicted=predicted, actual=[1.0, 2.0, 3.5])
    assert r.predicted.shape == (3, 2) and r.predicted is not predicted
    np.testing.assert_array_equal(r.predicted, predicted)


@pytest.mark.parametrize(
    "data, expected",
    [
        (pd.DataFrame(np.zeros((167, 13))), 13),
        (np.zeros((4, 2)), 2),
        (pd.Series([1, 2, 3]), None),
        (np.array([1, 2, 3]), None),
        ([[1, 2], [3, 4]], None),
        (pd.DataFrame(index=range(3)), None),
        (None, None),
    ],
    ids=["frame", "2d-array", "series", "1d-array", "list", "no-columns", "none"],
)
def test_no_of_features(data, expected):
    r = BaseRoutine(data=data)
    assert r.no_of_features == expected
    if expected is not None:
        assert type(r.no_of_features) is int


def test_constructor_validates_nothing_and_detect_type_is_kept_as_text():
    r = BaseRoutine(detect_type="auto-4", correlation_threshold="high", vif_factor=-1)
    assert (r.detect_type, r.correlation_threshold, r.vif_factor) == ("auto-4", "high", -1)


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {"no_such_field": 1}), (tuple(range(19)), {}), ((1,), {"predicted": 1})],
    ids=["unknown-keyword", "nineteen-positional", "given-twice"],
)
def test_argument_errors_are_type_errors(args, kwargs):
    with pytest.raises(TypeError):
        BaseRoutine(*args, **kwargs)


def test_constructor_uses_np_at_call_time_and_lets_its_errors_through(monkeypatch):
    class FakeNp:
        @staticmethod
        def array(value):
            if value == "bad":
                raise ValueError("bad input")
            return ("made", value)

    monkeypatch.setattr(vc, "np", FakeNp)
    r = BaseRoutine(predicted=[1])
    assert r.predicted == ("made", [1]) and r.actual == ("made", None)
    with pytest.raises(ValueError, match="bad input"):
        BaseRoutine(actual="bad")


# --------------------------------------------------------- forwarding

# getter, module-level function, fields passed in order
FORWARDING = [
    ("get_accuracy", "accuracy", ["predicted", "actual"]),
    ("get_precision", "precision", ["predicted", "actual"]),
    ("get_recall", "recall", ["predicted", "actual"]),
    ("get_f1_score", "f1_score", ["predicted", "actual"]),
    ("get_r_square_cox_snell", "r_square_cox_snell", ["weight", "data", "actual"]),
    ("get_r_square_mcfadden", "r_square_mcfadden", ["weight", "data", "actual"]),
    ("get_f_test", "f_test", ["sample1", "sample2"]),
    ("get_log_loss", "log_loss", ["predicted", "actual"]),
    ("get_r_square", "r_square", ["predicted", "actual"]),
    ("get_r_square_adjusted", "r_square_adjusted", ["predicted", "actual", "no_of_features"]),
    ("get_mse", "mse", ["predicted", "actual"]),
    ("get_mae", "mae", ["predicted", "actual"]),
    ("get_rmse", "rmse", ["predicted", "actual"]),
    ("get_dunn_index", "dunn_index", ["data", "cluster_centroids", "actual"]),
    ("get_silhoutte_score", "silhoutte_score", ["data", "cluster_centroids"]),
    ("get_intra_correlation", "check_correlation",
     ["data", "actual", "correlation_threshold", "vif_factor"]),
    ("get_target_correlation", "correlation_with_target",
     ["data", "actual", "detect_type", "target_type", "probability_threshold",
      "correlation_threshold"]),
    ("get_check_sparsity", "check_sparsity", ["data"]),
    ("get_hl_test", "hl_test", ["data", "actual", "predicted_probability"]),
    ("get_mutual_information_classification", "mutual_information_classification",
     ["data", "actual"]),
    ("get_confusion_matrix", "confusion_matrix", ["predicted", "actual"]),
    ("get_mutual_information_regression", "mutual_information_regression", ["data", "actual"]),
    ("get_ks_plot", "ks_chart", ["two_class_probability", "actual"]),
    ("get_roc", "roc", ["two_class_probability", "actual"]),
    ("get_auc", "auc", ["predicted_probability", "actual"]),
    ("get_calibration_curve", "calibration_curve_plot", ["actual", "predicted_probability"]),
    ("get_residual_plot", "residual_plot", ["predicted", "actual"]),
    ("get_elbow", "elbow", ["data", "cluster_train", "cluster_k_values", "cluster_k_iteration"]),
    ("get_skew_check", "skew_check", ["data"]),
    ("get_kurtosis_check", "kurtosis_check", ["data"]),
    ("get_data_relation", "data_relation", ["data", "actual"]),
]


def test_every_getter_but_chi_square_is_in_the_forwarding_table():
    assert sorted(g for g, _, _ in FORWARDING) == sorted(set(GETTERS) - {"get_chi_square"})


@pytest.mark.parametrize("getter, function, fields", FORWARDING, ids=[f[0] for f in FORWARDING])
def test_getter_forwards_fields_by_position_to_the_rebound_name(getter, function, fields,
                                                                 monkeypatch, printed):
    r = ValidationRoutine()
    for name in fields:
        setattr(r, name, Token(name))
    result = object()
    fake = mock.Mock(return_value=result)
    monkeypatch.setattr(vc, function, fake)
    assert getattr(r, getter)() is result
    fake.assert_called_once_with(*[getattr(r, n) for n in fields])
    assert printed.call_count == 0
    with pytest.raises(TypeError):
        getattr(r, getter)(1)  # no argument besides the object


# small fixtures with known values


@pytest.fixture
def regression():
    return ValidationRoutine(predicted=[1, 2, 3, 5], actual=[1, 2, 3, 4],
                             data=pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0]}))


def test_regression_getters_on_a_small_fixture(regression, printed):
    r = regression
    assert r.no_of_features == 1
    assert r.get_r_square() == pytest.approx(0.8)
    assert r.get_mse() == pytest.approx(0.25)
    assert r.get_mae() == pytest.approx(0.25)
    assert r.get_rmse() == pytest.approx(0.5)
    assert r.get_r_square_adjusted() == pytest.approx(0.7)
    assert printed.call_count == 0


def test_f_test_getter_values():
    r = BaseRoutine(sample1=[1, 2, 1, 2, 1, 2, 1, 2, 1, 2], sample2=[1, 3, -1, 2, 1, 5, -1, 6, -1, 2])
    f, p = r.get_f_test()
    assert f == pytest.approx(0.04621072088724584)
    assert p == pytest.approx(0.9999534180083376)


def test_classification_getters_on_a_small_fixture():
    actual = [1, 1, 0, 0, 1, 0, 1, 1]
    predicted = [1, 0, 0, 1, 1, 0, 1, 1]
    r = BaseRoutine(predicted=predicted, actual=actual)
    assert r.get_accuracy() == pytest.approx(0.75)
    assert r.get_precision() == pytest.approx(0.8)
    assert r.get_recall() == pytest.approx(0.8)
    assert r.get_f1_score() == pytest.approx(0.8)
    assert r.get_log_loss() > 0


def test_data_quality_getters_on_a_small_fixture():
    data = pd.DataFrame({"a": [1, 2, 3, 4, 5, 6, 7], "b": [1, 2, 3, 4, 5, 100, 1000]})
    r = BaseRoutine(data=data)
    skew = r.get_skew_check()
    assert [s[0] for s in skew] == ["b", "a"]
    assert skew[0][1] == pytest.approx(2.002701895451172) and skew[1][1] == pytest.approx(0.0)
    kurt = r.get_kurtosis_check()
    assert kurt[0][0] == "b" and kurt[1][1] == pytest.approx(-1.25)
    assert r.get_check_sparsity() == "Empty_list"
    sparse = BaseRoutine(data=pd.DataFrame({"two": [1, None, None, 4, 5],
                                             "three": [None, None, None, 4, 5]}))
    assert sparse.get_check_sparsity() == ["three"]


def test_intra_correlation_uses_the_routine_threshold():
    rng = np.random.RandomState(0)
    x = rng.normal(size=200)
    data = pd.DataFrame({"x": x, "half": 0.5 * x + rng.normal(size=200) * 0.85,
                         "same": x + rng.normal(size=200) * 0.01})
    r = BaseRoutine(data=data, actual=x + rng.normal(size=200))
    assert r.get_intra_correlation()["Pearson"] == ["same"]


def test_target_correlation_needs_target_type(printed):
    rng = np.random.RandomState(1)
    data = pd.DataFrame({"a": rng.normal(size=60), "b": rng.normal(size=60)})
    r = BaseRoutine(data=data, actual=data["a"] * 2 + rng.normal(size=60) * 0.1)
    assert r.get_target_correlation() is None
    assert printed.call_count == 0
    r.target_type = "numeric"
    table = r.get_target_correlation()
    assert list(table.columns) == ["Method used", "Linearity relation with target", "Column Type",
                                   "Target Type", "Columns to Remove"]


def test_clustering_getters():
    rng = np.random.RandomState(2)
    data = pd.DataFrame(np.vstack([rng.normal(0, 0.3, (10, 2)), rng.normal(5, 0.3, (10, 2))]))
    labels = np.array([0] * 10 + [1] * 10)
    r = BaseRoutine(data=data, cluster_centroids=labels, actual=labels)
    dunn = r.get_dunn_index()
    assert len(dunn) == 4 and all(row[2] == row[3] for row in dunn)
    assert r.get_silhoutte_score() > 0.5


def test_chart_getter_returns_the_chart_and_leaves_a_new_figure(printed):
    rng = np.random.RandomState(3)
    actual = rng.randint(0, 2, 40)
    prob = np.clip(0.4 * actual + rng.uniform(0, 0.6, 40), 0, 1)
    r = BaseRoutine(actual=actual, predicted=(prob > 0.5).astype(int), predicted_probability=prob,
                    two_class_probability=np.column_stack([1 - prob, prob]))
    before = plt.figure().number
    assert r.get_auc() is plt
    assert plt.gcf().number > before
    assert r.get_residual_plot() is plt
    assert printed.call_count == 0


# ---------------------------------------------------------- chi square


@pytest.fixture
def categorical():
    return pd.DataFrame({"a": [1, 2, 1, 2, 1, 2, 1, 2], "b": [1, 1, 2, 2, 3, 3, 4, 4],
                         "c": [3, 3, 3, 1, 1, 1, 2, 2], "t": ["x", "y"] * 4})


def test_chi_square_types_stores_then_tests(categorical, printed):
    r = BaseRoutine(data=categorical[["a", "b", "c"]], detect_type="auto-4")
    r.cat_columns = ["old"]
    table = r.get_chi_square()
    assert r.cat_columns == ["a", "b", "c"]
    assert table[["Categorical Column 1", "Categorical Column 2"]].values.tolist() == [
        ["a", "b"], ["a", "c"], ["b", "c"]]
    r.detect_type = "datatype"
    r.data = categorical
    r.get_chi_square()
    assert r.cat_columns == ["t"]
    assert printed.call_count == 0


@pytest.mark.parametrize(
    "detect_type, expected_call",
    [("datatype", ("D",)), ("auto-2", ("D", 2)), ("auto-10", ("D", 10)), ("x-3", ("D", 3))],
)
def test_chi_square_typing_call(detect_type, expected_call, monkeypatch):
    calls = []

    def typing(*args):
        calls.append(args)
        return (["c1"], ["n1"])

    monkeypatch.setattr(vc, "find_columns_type", typing)
    monkeypatch.setattr(vc, "chi_square", lambda data, cat: ("chi", data, cat))
    r = BaseRoutine(detect_type=detect_type)
    r.data = "D"
    assert r.get_chi_square() == ("chi", "D", ["c1"])
    assert calls == [expected_call]
    assert type(calls[0][-1]) is (str if detect_type == "datatype" else int)


def test_chi_square_failures(categorical, monkeypatch, printed):
    r = BaseRoutine(data=categorical, detect_type="auto")
    assert r.get_chi_square() is None
    assert printed.call_count == 0 and not hasattr(r, "cat_columns")

    r = BaseRoutine(detect_type="auto-2")
    r.cat_columns = ["kept"]
    assert r.get_chi_square() is None
    assert lines(printed) == ["Chi square -> Parameter Missing : data - used as features for model"]
    assert r.cat_columns == ["kept"]

    printed.reset_mock()
    monkeypatch.setattr(vc, "find_columns_type", lambda *a: (["a"], ["b"], ["c"]))
    r = BaseRoutine(data=categorical)
    assert r.get_chi_square() is None and not hasattr(r, "cat_columns")

    def failing_test(data, cat):
        raise ValueError("no test")

    monkeypatch.setattr(vc, "find_columns_type", lambda *a: (["new"], []))
    monkeypatch.setattr(vc, "chi_square", failing_test)
    assert r.get_chi_square() is None
    assert r.cat_columns == ["new"]  # stored before the test ran
    assert printed.call_count == 0


# ------------------------------------------------- missing-parameter lines

PRED = "prediction - Predicted data series by the model"
ACT = "actual - Ground truth for Prediction"
FEAT = "data - used as features for model"
WHOLE = "data - Whole feature data used for the model"
CLUST = "data - Dataframe used for clustering model"
CENT = "cluster Centroids - Cluster labels predicted"
TWO = "two_class_probability - Data frame that is the probability of two class"
PROB = "predicted_probability - Data series that is the probability of class"


def miss(label, *texts):
    return [f"{label} -> Parameter Missing : {t}" for t in texts]


# every line of each getter, in order, as a routine built without arguments prints them
BARE_ROUTINE_LINES = {
    "get_accuracy": miss("Accuracy", PRED, ACT),
    "get_precision": miss("Precision", PRED, ACT),
    "get_recall": miss("Recall", PRED, ACT),
    "get_f1_score": miss("F1 score", PRED, ACT),
    "get_r_square_cox_snell": miss("R square cox snell", "weight - weight of the trained model",
                                   ACT, WHOLE),
    "get_r_square_mcfadden": miss("R square mcfadden", "weight - weight of the trained model",
                                  ACT, WHOLE),
    "get_f_test": ["F test -> Parameter Missing :Sample1 - data Series"],
    "get_log_loss": miss("Log Loss", PRED, ACT),
    "get_r_square": miss("R square", PRED, ACT),
    "get_r_square_adjusted": miss("R square adjusted", PRED, ACT),
    "get_mse": miss("Mean squared error", PRED, ACT),
    "get_mae": miss("Mean absolute error", PRED, ACT),
    "get_rmse": miss("Root mean squared error", PRED, ACT),
    "get_dunn_index": miss("Dunn index", CLUST, CENT, ACT),
    "get_silhoutte_score": miss("Silhoutte Score", CLUST, CENT),
    "get_intra_correlation": miss("Correlation", FEAT, ACT),
    "get_target_correlation": miss("Correlation with Target", FEAT, ACT),
    "get_check_sparsity": miss("Sparsity", FEAT),
    "get_hl_test": miss("Hl Test", FEAT, ACT,
                        "predicted_probability - Probability of a class by model"),
    "get_mutual_information_classification": miss("Mutual Information Classification", ACT, WHOLE),
    "get_confusion_matrix": miss("Confusion Matrix", PRED, ACT),
    "get_mutual_information_regression": miss("Mutual Information Regression", ACT, WHOLE),
    "get_chi_square": miss("Chi square", FEAT),
    "get_ks_plot": miss("KS plot", ACT, TWO),
    "get_roc": miss("ROC", ACT, TWO),
    "get_auc": miss("AUC", ACT, PROB),
    "get_calibration_curve": miss("Calibration Curve", ACT, PROB),
    "get_residual_plot": miss("Residual Plot", PRED, ACT),
    "get_elbow": miss("Elbow Plot", "data - Data used for training"),
    "get_skew_check": miss("Skew Check", FEAT),
    "get_kurtosis_check": miss("Kurtosis Check", FEAT),
    "get_data_relation": miss("Data relation", ACT, WHOLE),
}


def test_the_line_table_covers_every_getter():
    assert list(BARE_ROUTINE_LINES) == GETTERS


@pytest.mark.parametrize("getter", GETTERS)
def test_bare_routine_prints_each_missing_line_in_order(getter, printed):
    r = ValidationRoutine()
    assert getattr(r, getter)() is None
    assert printed.call_args_list == [mock.call(t) for t in BARE_ROUTINE_LINES[getter]]


HALF_EMPTY = pd.DataFrame({"a": [1.0, np.nan], "b": [2.0, 3.0]})
NO_ROWS = HALF_EMPTY.iloc[:0]


# a field of 0 rows is missing although these measures would give a number
# (NaN, or 0.0 with a warning) or a check "no sparse column" for it
@pytest.mark.parametrize("getter, fields, expected", [
    ("get_accuracy", dict(predicted=[], actual=[]), miss("Accuracy", PRED, ACT)),
    ("get_precision", dict(predicted=[], actual=[]), miss("Precision", PRED, ACT)),
    ("get_recall", dict(predicted=[], actual=[]), miss("Recall", PRED, ACT)),
    ("get_f1_score", dict(predicted=[], actual=[]), miss("F1 score", PRED, ACT)),
    ("get_accuracy", dict(predicted=pd.Series([1, 0])[:0], actual=pd.Series([1, 0])[:0]),
     miss("Accuracy", PRED, ACT)),
    ("get_check_sparsity", dict(data=NO_ROWS), miss("Sparsity", FEAT)),
], ids=["accuracy", "precision", "recall", "f1", "accuracy-series", "sparsity"])
def test_a_field_of_no_rows_is_missing(getter, fields, expected, printed):
    r = BaseRoutine(**fields)
    assert getattr(r, getter)() is None
    assert lines(printed) == expected


def test_rows_present_are_measured_as_before(printed):
    r = BaseRoutine(predicted=[1, 0, 1], actual=[1, 1, 1], data=HALF_EMPTY)
    assert r.get_accuracy() == pytest.approx(2 / 3, rel=1e-12)
    assert r.get_check_sparsity() == ["a"]
    assert printed.call_count == 0


def test_lines_go_through_the_print_installed_at_call_time():
    r = BaseRoutine()
    seen = []
    with mock.patch("builtins.print", side_effect=lambda *a, **k: seen.append((a, k))):
        r.get_auc()
    assert seen == [((line,), {}) for line in BARE_ROUTINE_LINES["get_auc"]]


# the log loss measures the probabilities when the routine holds them
LABELS = [1, 1, 0, 0, 1, 0, 1, 1]
PREDICTED = [1, 0, 0, 1, 1, 0, 1, 1]
PROBABILITIES = [0.9, 0.4, 0.2, 0.6, 0.8, 0.1, 0.7, 0.95]


@pytest.mark.parametrize("fields, scores", [
    (dict(predicted=PREDICTED, predicted_probability=PROBABILITIES), PROBABILITIES),
    (dict(predicted=None, predicted_probability=PROBABILITIES), PROBABILITIES),
    (dict(predicted=PREDICTED), PREDICTED),
    (dict(predicted=PREDICTED, predicted_probability=None), PREDICTED),
], ids=["both", "probabilities-only", "labels-only", "probabilities-none"])
def test_log_loss_of_the_probabilities_when_held(fields, scores, printed):
    from sklearn import metrics

    r = BaseRoutine(actual=LABELS, **fields)
    assert r.get_log_loss() == metrics.log_loss(LABELS, scores)
    assert printed.call_count == 0


def test_log_loss_of_the_probabilities_is_well_below_that_of_the_labels():
    r = BaseRoutine(predicted=PREDICTED, actual=LABELS, predicted_probability=PROBABILITIES)
    # minus the mean log of the probability given to the true class
    given = [0.9, 0.4, 0.8, 0.4, 0.8, 0.9, 0.7, 0.95]
    assert r.get_log_loss() == pytest.approx(-np.mean(np.log(given)), rel=1e-12)
    r.predicted_probability = None  # a field replaced later counts as absent too
    # two wrong hard labels, each clipped at 1e-15: about 2 * 34.5 / 8
    assert r.get_log_loss() == pytest.approx(2 * -np.log(1e-15) / 8, rel=1e-4)


@pytest.mark.parametrize("probability, actual, lines", [
    (np.array([]), LABELS, miss("Log Loss", PROB)),
    (np.array([]), None, miss("Log Loss", PROB, ACT)),
    (PROBABILITIES, None, miss("Log Loss", ACT)),
    (PROBABILITIES[:3], LABELS, []),  # lengths differ: nothing is missing
])
def test_log_loss_reports_the_inputs_it_used(probability, actual, lines, printed):
    r = BaseRoutine(predicted=PREDICTED, actual=LABELS, predicted_probability=probability)
    r.actual = actual
    assert r.get_log_loss() is None
    assert printed.call_args_list == [mock.call(t) for t in lines]


def fails(*args):
    raise ValueError("does not fit")


class ZeroRowsEqualToNone:
    shape = (0,)

    def __eq__(self, other):
        return other is None


# field values after a failure of the called function: which lines are printed
@pytest.mark.parametrize(
    "value, printed_line",
    [
        (np.array([1, 2]), False),
        (np.array([]), True),
        (pd.Series([], dtype=float), True),
        (pd.DataFrame({"a": []}), True),
        (np.array(None), True),
        (np.array(3), False),
        (None, True),
        ([], True),
        ((), True),
        ([1, 2], False),
        (0, False),
        ("", False),
    ],
    ids=["rows", "empty-array", "empty-series", "empty-frame", "0d-none", "0d-value", "none",
         "empty-list", "empty-tuple", "list", "number", "text"],
)
def test_two_stage_test_of_one_input(value, printed_line, monkeypatch, printed):
    monkeypatch.setattr(vc, "accuracy", fails)
    r = BaseRoutine(predicted=[1, 0], actual=[1, 0])
    r.actual = value
    assert r.get_accuracy() is None
    assert lines(printed) == (miss("Accuracy", ACT) if printed_line else [])


@pytest.mark.parametrize(
    "getter, function, nones, expected",
    [
        # without probabilities: the coefficients' inputs are tested
        ("get_r_square_mcfadden", "r_square_mcfadden", ["predicted_probability", "data", "actual"],
         miss("R square mcfadden", ACT, WHOLE)),
        ("get_r_square_cox_snell", "r_square_cox_snell", ["predicted_probability", "weight"],
         miss("R square cox snell", "weight - weight of the trained model")),
        ("get_mutual_information_regression", "mutual_information_regression", ["data", "actual"],
         miss("Mutual Information Regression", ACT, WHOLE)),
        ("get_auc", "auc", ["predicted_probability", "actual"], miss("AUC", ACT, PROB)),
        ("get_residual_plot", "residual_plot", ["actual", "predicted"],
         miss("Residual Plot", PRED, ACT)),
        ("get_roc", "roc", ["two_class_probability"], miss("ROC", TWO)),
        ("get_hl_test", "hl_test", ["predicted_probability"],
         miss("Hl Test", "predicted_probability - Probability of a class by model")),
        ("get_dunn_index", "dunn_index", ["actual"], miss("Dunn index", ACT)),
        ("get_r_square_adjusted", "r_square_adjusted", ["no_of_features"], []),
        ("get_target_correlation", "correlation_with_target", ["target_type", "detect_type"], []),
    ],
)
def test_only_the_missing_inputs_are_reported(getter, function, nones, expected, monkeypatch,
                                              printed):
    monkeypatch.setattr(vc, function, fails)
    r = BaseRoutine(predicted=[1, 0], actual=[1, 0], weight=[1.0], data=pd.DataFrame({"a": [1, 2]}),
                    predicted_probability=[0.4, 0.6], two_class_probability=[[0.6, 0.4]],
                    cluster_centroids=[0, 1])
    r.target_type = "numeric"
    for name in nones:
        setattr(r, name, None)
    assert getattr(r, getter)() is None
    assert lines(printed) == expected


def test_a_missing_name_is_a_silent_failure(monkeypatch, printed):
    monkeypatch.delattr(vc, "accuracy")
    r = BaseRoutine(predicted=[1, 0], actual=[1, 0])
    assert r.get_accuracy() is None
    assert printed.call_count == 0
    r.predicted = None
    assert r.get_accuracy() is None
    assert lines(printed) == miss("Accuracy", PRED)


def test_print_failing_in_the_first_stage_falls_back_to_the_second(monkeypatch):
    monkeypatch.setattr(vc, "accuracy", fails)
    r = BaseRoutine(predicted=[1, 0])
    r.actual = ZeroRowsEqualToNone()
    with mock.patch("builtins.print", side_effect=[OSError("closed"), None]) as p:
        assert r.get_accuracy() is None
    assert p.call_args_list == [mock.call(miss("Accuracy", ACT)[0])] * 2


def test_second_stage_is_unguarded(monkeypatch, printed):
    monkeypatch.setattr(vc, "accuracy", fails)
    r = BaseRoutine(predicted=[1, 0], actual=[1, 0])
    del r.actual
    with pytest.raises(AttributeError):
        r.get_accuracy()

    class AmbiguousNone:
        def __eq__(self, other):
            return np.array([True, False])

    r.actual = AmbiguousNone()
    with pytest.raises(ValueError, match="ambiguous"):
        r.get_accuracy()


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_interrupts_pass_through_a_getter(error, monkeypatch, printed):
    def interrupted(*args):
        raise error()

    monkeypatch.setattr(vc, "accuracy", interrupted)
    with pytest.raises(error):
        BaseRoutine().get_accuracy()
    assert printed.call_count == 0

    class Shape:
        @property
        def shape(self):
            raise error()

    monkeypatch.setattr(vc, "accuracy", fails)
    r = BaseRoutine()
    r.actual = Shape()
    with pytest.raises(error):
        r.get_accuracy()


# ------------------------------------------------------------- F-test


@pytest.mark.parametrize(
    "sample1, sample2, expected",
    [
        (None, None, ["F test -> Parameter Missing :Sample1 - data Series"]),
        (None, [1, 2, 3], ["F test -> Parameter Missing :Sample1 - data Series"]),
        ([1, 2, 3], None, ["F test -> Parameter Missing :Sample2 - data Series"]),
        ([1, 2, 3], ["a", "b"], []),
    ],
)
def test_f_test_lines(sample1, sample2, expected, printed):
    r = BaseRoutine(sample1=sample1, sample2=sample2)
    assert r.get_f_test() is None
    assert lines(printed) == expected


def test_f_test_none_tests_are_unguarded(monkeypatch, printed):
    monkeypatch.setattr(vc, "f_test", fails)
    r = BaseRoutine(sample1=pd.Series([1.0, 2.0]), sample2=[1, 2])
    with pytest.raises(ValueError):
        r.get_f_test()
    r = BaseRoutine(sample1=[1, 2], sample2=[1, 2])
    del r.sample2
    with pytest.raises(AttributeError):
        r.get_f_test()


# --------------------------------------------------------------- elbow

ELBOW_DATA = "Elbow Plot -> Parameter Missing : data - Data used for training"
ELBOW_K = "Elbow Plot -> Parameter Missing : cluster_k_values - K values for the model"
ELBOW_IT = "Elbow Plot -> Parameter Missing : cluster_k_iteration - Respective k iteration values"


@pytest.mark.parametrize(
    "fields, expected",
    [
        ({}, [ELBOW_DATA]),
        ({"cluster_train": False}, [ELBOW_DATA, ELBOW_K, ELBOW_IT]),
        ({"cluster_train": 0, "data": pd.DataFrame({"a": [1.0]}), "cluster_k_iteration": [1]},
         [ELBOW_K]),
        ({"cluster_train": False, "data": pd.DataFrame({"a": []}), "cluster_k_values": [1]},
         [ELBOW_DATA, ELBOW_IT]),
        ({"cluster_train": True, "data": pd.DataFrame({"a": [1.0, 2.0]})}, []),
    ],
)
def test_elbow_lines(fields, expected, monkeypatch, printed):
    monkeypatch.setattr(vc, "elbow", fails)
    r = BaseRoutine()
    for name, value in fields.items():
        setattr(r, name, value)
    assert r.get_elbow() is None
    assert lines(printed) == expected


def test_elbow_draws_from_given_lists_and_ignores_an_unknown_switch(printed):
    r = BaseRoutine(cluster_train=False, cluster_k_values=[1, 2, 3],
                    cluster_k_iteration=[9.0, 4.0, 3.0])
    assert r.get_elbow() is plt
    r.cluster_train = None
    assert r.get_elbow() is None
    assert printed.call_count == 0


def test_elbow_list_tests_are_unguarded(monkeypatch, printed):
    monkeypatch.setattr(vc, "elbow", fails)
    r = BaseRoutine(cluster_train=False, cluster_k_values=np.array([1, 2, 3]))
    r.data = pd.DataFrame({"a": [1.0]})
    with pytest.raises(ValueError, match="ambiguous"):
        r.get_elbow()


# --------------------------------------------------------- entry points


@pytest.mark.parametrize(
    "method, alias",
    [("logit_report", "logistic_routine"), ("ols_report", "linear_routine"),
     ("forest_report", "tree_routine")],
)
def test_entry_points_call_their_alias_with_the_routine(method, alias, monkeypatch):
    fake = mock.Mock(return_value="ignored")
    monkeypatch.setattr(vc, alias, fake)
    r = ValidationRoutine()
    assert getattr(r, method)() is None
    fake.assert_called_once_with(r)
    fake.side_effect = KeyError("from the report")
    with pytest.raises(KeyError):
        getattr(r, method)()


@pytest.mark.parametrize("method", ["logit_report", "ols_report", "forest_report"])
def test_entry_points_with_both_switches_off_do_nothing(method, tmp_path, monkeypatch, printed):
    monkeypatch.chdir(tmp_path)
    r = ValidationRoutine(markdown_report=False, print_report=False)
    assert getattr(r, method)() is None
    assert printed.call_count == 0 and list(tmp_path.iterdir()) == []
    assert not hasattr(r, "target_type")
