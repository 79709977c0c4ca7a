"""Gini index and model searches (varquel.code_generation: score_snippets,
label_tuning, value_tuning)."""
import ast
import builtins
import inspect
import linecache
import pathlib
import pickle
import subprocess
import sys
import warnings
from unittest import mock

import numpy as np
import pandas as pd
import pytest
import sklearn.model_selection
from sklearn.datasets import make_classification, make_regression
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import r2_score
from sklearn.model_selection import ParameterSampler, RandomizedSearchCV, train_test_split
from threadpoolctl import threadpool_limits
from xgboost import XGBClassifier, XGBRegressor

from readme_cells import readme_says
from search_stand_ins import (VERDICT_CASES, patch_search_library, patch_table_recorder, verdict_line,
                              zero_score)
from varquel.code_generation import label_tuning as lt
from varquel.code_generation import score_snippets as ss
from varquel.code_generation import value_tuning as vt

pytestmark = pytest.mark.filterwarnings("ignore")


@pytest.fixture(autouse=True, scope="module")
def one_thread_per_fit():
    # The boosted fits run on tiny tables, where OpenMP threads competing for
    # a busy machine cost far more than they give. The search workers already
    # run one thread each.
    with threadpool_limits(1):
        yield

SNIPPETS = pathlib.Path(__file__).resolve().parents[1] / "src" / "varquel" / "code_generation" / "snippets"

CLASSIFICATION = [
    "search_xgb_classification",
    "search_random_forest_classification",
    "search_logistic_regression_classification",
]
REGRESSION = ["search_xgb_regression", "search_random_forest_regression", "search_linear_regression"]
MODULE_OF = {"gini_index": ss, **{n: lt for n in CLASSIFICATION}, **{n: vt for n in REGRESSION}}
ALL = list(MODULE_OF)


def snippet_file(name):
    module = MODULE_OF[name].__name__.rsplit(".", 1)[1]
    (path,) = (SNIPPETS / module).glob("*_" + name + ".py")
    return path


def text_of(name):
    return inspect.getsource(getattr(MODULE_OF[name], name))


def run_text(name, namespace=None):
    """Defines the function from its text alone, as a fresh notebook cell would."""
    namespace = {} if namespace is None else namespace
    exec(text_of(name), namespace)
    return namespace[name]


def verdict(capsys):
    return capsys.readouterr().out.splitlines()


# ------------------------------------------------------------- the modules


@pytest.mark.parametrize(
    "module,names",
    [(ss, ["gini_index"]), (lt, ["gini_index"] + CLASSIFICATION), (vt, REGRESSION)],
)
def test_module_namespaces(module, names):
    assert [k for k in vars(module) if not k.startswith("__")] == names
    assert module.__doc__ is None
    for name in names:
        assert inspect.isfunction(getattr(module, name))
    # the searches take the very Gini function of its own module
    assert lt.gini_index is ss.gini_index


@pytest.mark.parametrize(
    "module,allowed",
    [
        ("score_snippets", set()),
        ("value_tuning", set()),
        ("label_tuning", {"varquel.code_generation.score_snippets"}),
    ],
)
def test_loading_imports_no_library(module, allowed):
    code = (
        "import sys\n"
        "before = set(sys.modules)\n"
        "import varquel.code_generation.{0}\n"
        "libs = {{'numpy', 'pandas', 'scipy', 'sklearn', 'xgboost', 'IPython'}}\n"
        "new = set(sys.modules) - before\n"
        "print(sorted(m for m in new if m.split('.')[0] in libs))\n"
        "print(sorted(m for m in new if m.startswith('varquel.code_generation.')))\n"
    ).format(module)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    libs, own = out.stdout.splitlines()
    assert libs == "[]"
    assert set(eval(own)) == {"varquel.code_generation." + module} | allowed


def test_label_tuning_fails_to_load_without_the_gini_function():
    code = (
        "import sys\n"
        "sys.modules['varquel.code_generation.score_snippets'] = type(sys)('stand-in')\n"
        "try:\n"
        "    import varquel.code_generation.label_tuning\n"
        "except ImportError as e:\n"
        "    print(type(e).__name__, e.name)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split()[0] == "ImportError"


# ------------------------------------------------------- the snippet texts


@pytest.mark.parametrize("name", ALL)
def test_source_is_the_embedded_text(name):
    text = text_of(name)
    assert text == snippet_file(name).read_text()
    assert text.startswith("def " + name + "(")
    assert text.endswith("\n") and not text.endswith("\n\n")
    f = getattr(MODULE_OF[name], name)
    assert f.__doc__ is None
    assert f.__module__ == MODULE_OF[name].__name__


def test_source_survives_checkcache():
    linecache.checkcache()
    assert text_of("gini_index") == snippet_file("gini_index").read_text()


SEARCH_PARAMS = ["X_train", "X_test", "y_train", "y_test"]


@pytest.mark.parametrize(
    "name,want",
    [("gini_index", [("actual",), ("predicted_probability",)])]
    + [
        (n, [(p,) for p in SEARCH_PARAMS]
         + [("train_gini_threshold", 0.7), ("oot_gini_threshold", 0.7), ("n_iter", 25), ("cv", 5)])
        for n in CLASSIFICATION
    ]
    + [
        (n, [(p,) for p in SEARCH_PARAMS]
         + [("train_r2_threshold", 0.7), ("oot_r2_threshold", 0.7), ("n_iter", 25), ("cv", 5)])
        for n in REGRESSION
    ],
)
def test_parameters_and_defaults(name, want):
    params = list(inspect.signature(getattr(MODULE_OF[name], name)).parameters.values())
    assert [p.name for p in params] == [w[0] for w in want]
    for p, w in zip(params, want):
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        if len(w) == 1:
            assert p.default is inspect.Parameter.empty
        else:
            assert p.default == w[1] and type(p.default) is type(w[1])


def import_names(func):
    out = []
    for node in func.body:
        if not isinstance(node, (ast.Import, ast.ImportFrom)):
            break
        if isinstance(node, ast.ImportFrom):
            out += [node.module + "." + a.name for a in node.names]
        else:
            out += [a.name + (" as " + a.asname if a.asname else "") for a in node.names]
    return out


def classification_imports(model):
    return [model, "sklearn.model_selection.RandomizedSearchCV", "numpy as np", "pandas as pd"]


def regression_imports(model, numpy=True):
    return [model, "sklearn.model_selection.RandomizedSearchCV", "sklearn.metrics.r2_score"] + (
        ["numpy as np"] if numpy else []
    ) + ["pandas as pd"]


IMPORTS = {
    "gini_index": ["sklearn.metrics"],
    "search_xgb_classification": classification_imports("xgboost.XGBClassifier"),
    "search_random_forest_classification": classification_imports("sklearn.ensemble.RandomForestClassifier"),
    "search_logistic_regression_classification": classification_imports(
        "sklearn.linear_model.LogisticRegression"
    ),
    "search_xgb_regression": regression_imports("xgboost.XGBRegressor"),
    "search_random_forest_regression": regression_imports("sklearn.ensemble.RandomForestRegressor"),
    "search_linear_regression": regression_imports("sklearn.linear_model.LinearRegression", numpy=False),
}


@pytest.mark.parametrize("name", ALL)
def test_imports_come_first_inside_the_body_and_nowhere_else(name):
    (func,) = ast.parse(text_of(name)).body
    assert import_names(func) == IMPORTS[name]
    every = [n for n in ast.walk(func) if isinstance(n, (ast.Import, ast.ImportFrom))]
    assert sum(len(n.names) for n in every) == len(IMPORTS[name])


def free_names(func):
    """Names the body reads without binding them itself."""
    bound = {a.arg for a in func.args.args}
    read = set()
    for node in ast.walk(func):
        if isinstance(node, ast.Name):
            (bound if isinstance(node.ctx, ast.Store) else read).add(node.id)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            bound |= {(a.asname or a.name).split(".")[0] for a in node.names}
    return read - bound - set(dir(builtins))


BODY_NAMES = {"RandomizedSearchCV", "pd", "params", "clf", "df_cv", "best_model", "max_value", "i", "model",
              "output_df", "results_column"}


@pytest.mark.parametrize("name", CLASSIFICATION + REGRESSION)
def test_body_names(name):
    (func,) = ast.parse(text_of(name)).body
    names = {n.id for n in ast.walk(func) if isinstance(n, ast.Name)}
    names |= {(a.asname or a.name) for n in ast.walk(func) if isinstance(n, (ast.Import, ast.ImportFrom))
              for a in n.names}
    family = {"train_gini", "test_gini", "test_gini_score"} if name in CLASSIFICATION else {
        "train_r2", "test_r2", "test_r2_score", "r2_score"}
    assert BODY_NAMES | family <= names
    assert ("np" in names) == (name != "search_linear_regression")
    # only the classification searches take a name from outside: gini_index
    assert free_names(func) == ({"gini_index"} if name in CLASSIFICATION else set())


# ---------------------------------------------------------------- Gini index


def logit(p):
    p = np.asarray(p, dtype=float)
    return np.log(p / (1 - p))


GINI_CASES = [
    # (actual, score, expected)
    ([0, 0, 1, 1, 0, 1], [0.1, 0.2, 0.8, 0.9, 0.3, 0.7], 1.0),
    ([0, 0, 1, 1, 0, 1], [0.9, 0.8, 0.2, 0.1, 0.7, 0.3], -1.0),
    ([0, 1, 0, 1, 1], [0.5] * 5, 0.0),
    ([0, 1, 0, 1, 1], [1] * 5, 0.0),
    ([0, 1, 0, 1, 1, 0], [0, 1, 0, 1, 1, 0], 1.0),
    ([0, 1, 0, 1, 1, 0], [1, 0, 1, 0, 0, 1], -1.0),
    # TPR 3/4 and FPR 1/4 give TPR - FPR
    ([1, 1, 1, 1, 0, 0, 0, 0], [1, 1, 1, 0, 1, 0, 0, 0], 0.5),
    # labels other than 0/1 and a series
    (pd.Series([-1, 1, -1, 1]), np.array([-2.0, 3.0, 0.5, 0.25]), 0.5),
]


@pytest.mark.parametrize("actual,score,expected", GINI_CASES)
def test_gini_values_from_module_and_text(actual, score, expected):
    got = ss.gini_index(actual, score)
    assert isinstance(got, float)
    assert got == pytest.approx(expected, abs=1e-12)
    assert run_text("gini_index")(actual=actual, predicted_probability=score) == got


def test_gini_ranks_scores_only():
    rng = np.random.RandomState(0)
    actual = rng.randint(0, 2, 200)
    p = np.clip(0.3 * actual + rng.uniform(0, 0.7, 200), 0.01, 0.99)
    assert ss.gini_index(actual, p) == pytest.approx(ss.gini_index(actual, logit(p)), abs=1e-12)
    assert ss.gini_index(actual, p) == pytest.approx(ss.gini_index(actual, p ** 3), abs=1e-12)


def test_gini_leaves_arguments_alone():
    actual = np.array([0, 1, 1, 0])
    score = [0.3, 0.6, 0.2, 0.1]
    ss.gini_index(actual, score)
    assert actual.tolist() == [0, 1, 1, 0] and score == [0.3, 0.6, 0.2, 0.1]


@pytest.mark.parametrize(
    "actual,score",
    [([0, 1, 2, 1], [0.1, 0.2, 0.3, 0.4]), ([0, 1, 1], [0.1, 0.2])],
    ids=["three classes", "lengths differ"],
)
def test_gini_library_errors_pass_through(actual, score):
    with pytest.raises(ValueError):
        ss.gini_index(actual, score)


def test_gini_of_one_class_warns_and_is_not_a_number():
    with pytest.warns(Warning):
        got = ss.gini_index([1, 1, 1], [0.2, 0.4, 0.9])
    assert np.isnan(got)


# -------------------------------------------- what a search hands its library


class Stop(Exception):
    pass


def record_search(monkeypatch, name, **extra):
    """Runs a search up to the fit of its search object and returns what the
    search object was created and fitted with."""
    seen = {}

    class Recorder:
        def __init__(self, **kwargs):
            seen["init"] = kwargs

        def fit(self, *args, **kwargs):
            seen["fit"] = (args, kwargs)
            raise Stop

    monkeypatch.setattr(sklearn.model_selection, "RandomizedSearchCV", Recorder)
    data = tuple(object() for _ in range(4))
    with pytest.raises(Stop):
        getattr(MODULE_OF[name], name)(*data, **extra)
    return data, seen


WHOLE_ESTIMATORS = [50, 162, 275, 387, 500, 500, 611, 722, 833, 944, 1055, 1166, 1277, 1388, 1500]
BOOSTED_GRID = {
    "learning_rate": [0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 0.1, 0.1, 0.2, 0.3, 0.4, 0.5],
    "n_estimators": WHOLE_ESTIMATORS,
    "subsample": [0.5, 0.625, 0.75, 0.875, 1.0, 1],
    "min_child_weight": [0.0, 0.25, 0.5, 0.75, 1.0]
    + [1 + k * 199 / 9 for k in range(10)]
    + [200.0, 300.0, 400.0, 500.0, 600.0],
    "max_depth": [3, 4, 5],
    "scale_pos_weight": [1, 0.5, 0.875, 1.25, 1.625, 2.0, 2.0, 11.0, 20.0],
    "random_state": [42],
}
FOREST_GRID = {
    "n_estimators": WHOLE_ESTIMATORS,
    "min_samples_split": [0.1, 0.325, 0.55, 0.775, 1.0, 2, 24, 46, 68, 90, 112, 134, 156, 178, 200,
                          200, 300, 400, 500, 600],
    "max_depth": [None, 1, 4, 8, 11, 15],
    "random_state": [42],
}
LOGISTIC_GRID = {
    "solver": ["newton-cg", "lbfgs", "sag", "saga"],
    "penalty": ["none", "l2"],
    "C": [1e-5 * (10 ** (8 / 9)) ** k for k in range(10)],
    "fit_intercept": [True, False],
}
LINEAR_GRID = {"fit_intercept": [True, False], "normalize": [True, False]}

MEMBERS = {
    # name: (estimator, grid, scoring, early stopping on the test table)
    "search_xgb_classification": (
        XGBClassifier(eval_metric="logloss", use_label_encoder=False, seed=42), BOOSTED_GRID, "roc_auc", True),
    "search_random_forest_classification": (RandomForestClassifier(random_state=42), FOREST_GRID, "roc_auc", False),
    "search_logistic_regression_classification": (
        LogisticRegression(random_state=42), LOGISTIC_GRID, "roc_auc", False),
    "search_xgb_regression": (
        XGBRegressor(eval_metric="mae", use_label_encoder=False, seed=42), BOOSTED_GRID, "r2", True),
    "search_random_forest_regression": (RandomForestRegressor(random_state=42), FOREST_GRID, "r2", False),
    "search_linear_regression": (LinearRegression(), LINEAR_GRID, "r2", False),
}


@pytest.mark.parametrize("name", list(MEMBERS))
def test_search_object_grid_and_fit_arguments(monkeypatch, name):
    estimator, grid, scoring, early = MEMBERS[name]
    (X_train, X_test, y_train, y_test), seen = record_search(monkeypatch, name, n_iter=7, cv=3)
    init = seen["init"]
    assert list(init) == ["estimator", "param_distributions", "random_state", "n_iter", "scoring", "verbose",
                          "cv", "n_jobs"]
    assert type(init["estimator"]) is type(estimator)
    assert init["estimator"].get_params() == estimator.get_params()
    assert (init["random_state"], init["n_iter"], init["scoring"], init["verbose"], init["cv"], init["n_jobs"]) == (
        42, 7, scoring, 0, 3, -1)

    got = init["param_distributions"]
    assert list(got) == list(grid)
    for key, want in grid.items():
        values = got[key]
        assert type(values) is list
        assert len(values) == len(want), key
        for v, w in zip(values, want):
            if isinstance(w, float):
                assert v == pytest.approx(w, rel=1e-12), key
            else:
                assert v == w, key
        # whole runs stay Python ints (2 and 2.0 mean different things to a forest)
        assert [type(v) for v in values] == [type(v) for v in want], key

    args, kwargs = seen["fit"]
    assert args[0] is X_train and args[1] is y_train and len(args) == 2
    if early:
        assert kwargs == {"early_stopping_rounds": 10, "eval_set": [(X_test, y_test)], "verbose": 0}
        assert kwargs["eval_set"][0][0] is X_test and kwargs["eval_set"][0][1] is y_test
    else:
        assert kwargs == {}


def test_logistic_grid_constants(monkeypatch):
    _, seen = record_search(monkeypatch, "search_logistic_regression_classification")
    c = seen["init"]["param_distributions"]["C"]
    # the ends are set exactly; the points between are powers, which libraries
    # may round differently in the last bit
    assert c[0] == 1e-5 and c[-1] == 1e3 and c[6] == pytest.approx(2.154434690031882, rel=1e-12)


@pytest.mark.parametrize(
    "name,first",
    [
        ("search_random_forest_classification",
         {"random_state": 42, "n_estimators": 162, "min_samples_split": 24, "max_depth": 15}),
        ("search_random_forest_regression",
         {"random_state": 42, "n_estimators": 162, "min_samples_split": 24, "max_depth": 15}),
        ("search_logistic_regression_classification",
         {"solver": "lbfgs", "penalty": "none", "fit_intercept": False, "C": 2.154434690031882}),
        ("search_linear_regression", {"normalize": True, "fit_intercept": True}),
    ],
)
def test_first_candidate_with_the_default_n_iter(monkeypatch, name, first):
    _, seen = record_search(monkeypatch, name)
    init = seen["init"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        sampled = next(iter(ParameterSampler(init["param_distributions"], init["n_iter"],
                                             random_state=init["random_state"])))
    want = dict(first)
    if "C" in want:  # a power: see the grid constants
        assert sampled.pop("C") == pytest.approx(want.pop("C"), rel=1e-12)
    assert sampled == want


# ------------------------------------------------------------- the verdict


@pytest.mark.parametrize("rows, bars, success", VERDICT_CASES)
@pytest.mark.parametrize("name", CLASSIFICATION + REGRESSION)
def test_success_needs_one_candidate_above_both_bars(monkeypatch, capsys, name, rows, bars, success):
    score = patch_search_library(monkeypatch, name, rows)
    monkeypatch.setattr(lt, "gini_index", score)
    _, summary, by_script, _ = getattr(MODULE_OF[name], name)("train", "test", "y_train", "y_test", *bars)
    assert len(summary) == len(rows) and by_script == "by script"
    assert verdict(capsys) == [verdict_line(name, bars, success)]


# ------------------------------------------------------------ real searches


@pytest.fixture(scope="module")
def classification_data():
    X, y = make_classification(n_samples=120, n_features=4, n_informative=3, n_redundant=0, random_state=0)
    X = pd.DataFrame(X, columns=["a", "b", "c", "d"])
    return train_test_split(X, pd.Series(y, name="label"), test_size=0.4, random_state=0)


@pytest.fixture(scope="module")
def regression_data():
    X, y = make_regression(n_samples=150, n_features=3, noise=5.0, random_state=0)
    X = pd.DataFrame(X, columns=["a", "b", "c"])
    return train_test_split(X, y, test_size=0.4, random_state=0)


def shifted_line(test_slope=5.3):
    """Train rows follow y = 2x + 5, test rows y = test_slope * x: the models
    with an intercept win on the training table, those without on the test
    table (for a positive slope) - no single candidate wins both."""
    rng = np.random.RandomState(3)
    x_train, x_test = rng.uniform(1, 2, 40), rng.uniform(1, 2, 30)
    y_train = 2 * x_train + 5 + rng.normal(scale=0.1, size=40)
    y_test = test_slope * x_test + rng.normal(scale=0.1, size=30)
    return pd.DataFrame({"x": x_train}), pd.DataFrame({"x": x_test}), y_train, y_test


def frozen(data):
    return pickle.dumps(data)


@pytest.fixture(scope="module")
def linear_run():
    data = shifted_line()
    before = frozen(data)
    result = vt.search_linear_regression(*data)
    assert frozen(data) == before  # the caller's tables and targets are left alone
    return data, result


def test_linear_search_summary(linear_run):
    (X_train, X_test, y_train, y_test), (best, summary, by_script, clf) = linear_run
    assert isinstance(clf, RandomizedSearchCV) and clf.n_jobs == -1
    assert by_script is clf.best_estimator_
    # four combinations whatever n_iter says
    assert list(summary.columns) == ["train_r2", "test/oot_r2"] + list(clf.cv_results_)
    assert sorted(summary.index) == [0, 1, 2, 3]
    assert summary["test/oot_r2"].is_monotonic_decreasing
    assert summary.loc[0, "params"] == {"normalize": True, "fit_intercept": True}
    for label, row in summary.iterrows():
        assert row["params"] == clf.cv_results_["params"][label]
        assert row["mean_test_score"] == clf.cv_results_["mean_test_score"][label]
        model = LinearRegression(**row["params"]).fit(X_train, y_train)
        assert row["train_r2"] == pytest.approx(r2_score(y_train, model.predict(X_train)), rel=1e-9)
        assert row["test/oot_r2"] == pytest.approx(r2_score(y_test, model.predict(X_test)), rel=1e-9)
    # normalize is ignored without an intercept
    no_intercept = summary[[not p["fit_intercept"] for p in summary["params"]]]
    assert len(no_intercept) == 2 and no_intercept["test/oot_r2"].nunique() == 1


def test_best_by_test_score_is_the_first_of_a_tie(linear_run):
    _, (best, summary, _, _) = linear_run
    top = summary[summary["test/oot_r2"] == summary["test/oot_r2"].iloc[0]]
    assert len(top) == 2
    first = summary.loc[min(top.index), "params"]
    assert isinstance(best, LinearRegression)
    assert {k: best.get_params()[k] for k in first} == first
    assert hasattr(best, "coef_")


def test_grid_smaller_than_n_iter_warns():
    with pytest.warns(UserWarning, match="n_iter"):
        vt.search_linear_regression(*shifted_line(), n_iter=25, cv=2)


def test_no_candidate_above_both_bars_gives_the_failure_line(linear_run, capsys):
    data, (_, summary, _, _) = linear_run
    # the intercept models pass on train only, the others on test only
    assert (summary["train_r2"] > 0.7).any() and (summary["test/oot_r2"] > 0.7).any()
    assert not ((summary["train_r2"] > 0.7) & (summary["test/oot_r2"] > 0.7)).any()
    capsys.readouterr()
    vt.search_linear_regression(*data, cv=2)
    assert verdict(capsys) == ["No linear regression models were found that surpasses the given threshold"]


@pytest.mark.parametrize(
    "train_shift,test_shift,success",
    [
        (1e-9, 1e-9, True),
        # a score equal to its threshold does not pass
        (0.0, 1e-9, False),
        (1e-9, 0.0, False),
    ],
)
def test_threshold_is_strict(linear_run, capsys, train_shift, test_shift, success):
    data, (_, summary, _, _) = linear_run
    top = summary.iloc[0]  # the best test score, with a poor training score
    train_threshold, oot_threshold = top["train_r2"] - train_shift, top["test/oot_r2"] - test_shift
    capsys.readouterr()
    vt.search_linear_regression(*data, train_r2_threshold=train_threshold, oot_r2_threshold=oot_threshold, cv=2)
    assert verdict(capsys) == [verdict_line("search_linear_regression", (train_threshold, oot_threshold), success)]


def test_no_positive_test_score_gives_no_best_model(capsys):
    data = shifted_line(test_slope=-5.3)
    best, summary, by_script, clf = vt.search_linear_regression(*data, cv=2)
    assert best is None
    assert (summary["test/oot_r2"] < 0).all()
    assert by_script is clf.best_estimator_ and len(summary) == 4
    assert verdict(capsys) == ["No linear regression models were found that surpasses the given threshold"]


def test_linear_text_behaves_as_the_callable(linear_run, capsys):
    data, (_, summary, _, _) = linear_run
    capsys.readouterr()
    best, got, _, _ = run_text("search_linear_regression")(*data)
    timing = [c for c in summary.columns if c.endswith("_time")]
    pd.testing.assert_frame_equal(got.drop(columns=timing), summary.drop(columns=timing))
    assert verdict(capsys) == ["No linear regression models were found that surpasses the given threshold"]
    run_text("search_linear_regression")(*data, train_r2_threshold=-2, oot_r2_threshold=0.9)
    assert verdict(capsys) == [verdict_line("search_linear_regression", (-2, 0.9), True)]


def gini_of(model, X, y):
    return ss.gini_index(y, model.predict(X))


@pytest.fixture(scope="module")
def logistic_run(classification_data):
    before = frozen(classification_data)
    result = lt.search_logistic_regression_classification(*classification_data, cv=2)
    assert frozen(classification_data) == before
    return result


def test_logistic_search_summary(classification_data, logistic_run):
    X_train, X_test, y_train, y_test = classification_data
    best, summary, by_script, clf = logistic_run
    assert list(summary.columns) == ["train_gini", "test/oot_gini"] + list(clf.cv_results_)
    assert sorted(summary.index) == list(range(25))
    assert summary["test/oot_gini"].is_monotonic_decreasing
    params = dict(summary.loc[0, "params"])
    assert params.pop("C") == pytest.approx(2.154434690031882, rel=1e-12)  # see the grid constants
    assert params == {"solver": "lbfgs", "penalty": "none", "fit_intercept": False}
    assert by_script is clf.best_estimator_ and clf.scoring == "roc_auc"
    # candidates are refitted from their setting alone and scored on hard labels
    for label, row in summary.iterrows():
        if row["params"]["solver"] in ("sag", "saga"):
            continue  # these draw random numbers and carry no random state
        model = LogisticRegression(**row["params"]).fit(X_train, y_train)
        assert row["train_gini"] == gini_of(model, X_train, y_train)
        assert row["test/oot_gini"] == gini_of(model, X_test, y_test)
    # the best candidate by test score: the first in candidate order among the top
    assert isinstance(best, LogisticRegression) and best.random_state is None
    top = summary[summary["test/oot_gini"] == summary["test/oot_gini"].max()]
    first = summary.loc[min(top.index), "params"]
    assert {k: best.get_params()[k] for k in first} == first
    assert gini_of(best, X_test, y_test) == summary["test/oot_gini"].max() > 0


def test_logistic_verdict_uses_both_thresholds(classification_data, logistic_run, capsys):
    _, summary, _, _ = logistic_run
    # one candidate's two scores; sag and saga refits are not repeatable
    row = summary[[p["solver"] in ("newton-cg", "lbfgs") for p in summary["params"]]].iloc[0]
    train_t = row["train_gini"] - 0.01
    oot_t = row["test/oot_gini"] - 0.01
    capsys.readouterr()
    lt.search_logistic_regression_classification(*classification_data, train_gini_threshold=train_t,
                                                  oot_gini_threshold=oot_t, n_iter=25, cv=2)
    assert verdict(capsys) == [
        "Search script was able to find logistic regression models above {} train and {} test/oot_threshold".format(
            train_t, oot_t)
    ]


def test_one_class_test_target_gives_no_best_model(classification_data, capsys):
    X_train, X_test, y_train, _ = classification_data
    one_class = pd.Series(np.ones(len(X_test), dtype=int), index=X_test.index)
    best, summary, _, _ = lt.search_logistic_regression_classification(X_train, X_test, y_train, one_class,
                                                                       n_iter=3, cv=2)
    assert best is None
    assert summary["test/oot_gini"].isna().all() and summary["train_gini"].notna().all()
    assert verdict(capsys) == ["No logistic regression models were found that surpasses the given threshold"]


def test_classification_text_needs_the_gini_function(classification_data):
    search = run_text("search_logistic_regression_classification")
    with pytest.raises(NameError, match="gini_index"):
        search(*classification_data, n_iter=2, cv=2)
    namespace = {}
    run_text("gini_index", namespace)
    search = run_text("search_logistic_regression_classification", namespace)
    best, summary, _, _ = search(*classification_data, n_iter=3, cv=2)
    want = lt.search_logistic_regression_classification(*classification_data, n_iter=3, cv=2)[1]
    timing = [c for c in want.columns if c.endswith("_time")]
    pd.testing.assert_frame_equal(summary.drop(columns=timing), want.drop(columns=timing))


def test_forest_that_cannot_split_scores_zero(classification_data, capsys):
    # both sampled settings ask for more rows per split than there are
    best, summary, by_script, _ = lt.search_random_forest_classification(*classification_data, n_iter=2, cv=2)
    assert [p["min_samples_split"] for p in summary["params"]] == [200, 400]
    assert (summary[["train_gini", "test/oot_gini"]] == 0.0).all().all()
    assert best is None and isinstance(by_script, RandomForestClassifier)
    assert verdict(capsys) == ["No random forest models were found that surpasses the given threshold"]


def test_forest_regression_scores_and_constant_candidates(regression_data, capsys):
    X_train, X_test, y_train, y_test = regression_data
    best, summary, _, clf = vt.search_random_forest_regression(*regression_data, n_iter=4, cv=2)
    assert list(summary.columns) == ["train_r2", "test/oot_r2"] + list(clf.cv_results_)
    assert summary["test/oot_r2"].is_monotonic_decreasing
    for label, row in summary.iterrows():
        model = RandomForestRegressor(**row["params"]).fit(X_train, y_train)
        assert row["test/oot_r2"] == pytest.approx(r2_score(y_test, model.predict(X_test)), rel=1e-9)
        if row["params"]["min_samples_split"] > len(X_train):
            # a forest that cannot split predicts one value everywhere
            assert row["test/oot_r2"] <= 0 and row["train_r2"] <= 0
    learnt = summary[[p["min_samples_split"] == 24 for p in summary["params"]]]
    assert len(learnt) == 1 and learnt.index[0] == summary.index[0] and learnt["test/oot_r2"].iloc[0] > 0
    assert isinstance(best, RandomForestRegressor) and best.get_params()["min_samples_split"] == 24
    assert best.random_state == 42
    lines = verdict(capsys)
    assert len(lines) == 1 and "random forest models" in lines[0]


@pytest.mark.parametrize(
    "name,data,metric,default_metric,word",
    [
        ("search_xgb_classification", "classification_data", "logloss", "logloss", "xgboost"),
        ("search_xgb_regression", "regression_data", "mae", "rmse", "xgb"),
    ],
)
def test_boosted_search_stops_early_on_the_test_table(request, capsys, name, data, metric, default_metric, word):
    data = request.getfixturevalue(data)
    # the third sampled setting is the one with a small min_child_weight
    best, summary, by_script, clf = getattr(MODULE_OF[name], name)(*data, n_iter=3, cv=2)
    score = "gini" if "classification" in name else "r2"
    assert list(summary.columns) == ["train_" + score, "test/oot_" + score] + list(clf.cv_results_)
    # the search's own estimator watches its metric on the test table and stops early
    history = by_script.evals_result()["validation_0"]
    assert list(history) == [metric]
    assert len(history[metric]) < by_script.get_params()["n_estimators"]
    assert by_script.best_iteration is not None
    # a candidate gets its setting only: the library's default metric and no seed
    assert best is not None and best.get_params()["min_child_weight"] == 0.5
    assert best.get_params()["eval_metric"] is None and "seed" not in best.get_params()
    assert best.get_params()["random_state"] == 42
    assert list(best.evals_result()["validation_0"]) == [default_metric]
    assert best.best_iteration is not None
    lines = verdict(capsys)
    assert len(lines) == 1 and word + " models" in lines[0]


# ------------------------------------------------- the test table's columns

TRAIN_TABLE = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0], "c": [7.0, 8.0, 9.0]})


def recorded_tables(monkeypatch, name, X_train, X_test):
    seen = patch_table_recorder(monkeypatch, name)
    monkeypatch.setattr(lt, "gini_index", zero_score)
    getattr(MODULE_OF[name], name)(X_train, X_test, "y_train", "y_test")
    return seen


@pytest.mark.parametrize("name", CLASSIFICATION + REGRESSION)
def test_a_reordered_test_table_is_scored_in_the_training_order(monkeypatch, name):
    X_test = pd.DataFrame({"c": [0.7], "a": [0.1], "b": [0.4]}, index=[10])
    seen = recorded_tables(monkeypatch, name, TRAIN_TABLE, X_test)
    # the models take columns by position: every table reaches them in the training order
    assert all(list(X.columns) == ["a", "b", "c"] for _, X in seen)
    on_test = [(use, X) for use, X in seen if list(X.index) == [10]]
    uses = {use for use, _ in on_test}
    assert uses == ({"predict", "eval_set"} if "xgb" in name else {"predict"})
    for _, X in on_test:
        pd.testing.assert_frame_equal(X, X_test[["a", "b", "c"]])
    assert list(X_test.columns) == ["c", "a", "b"]  # the caller's table is left alone


@pytest.mark.parametrize(
    "X_train,X_test",
    [
        (TRAIN_TABLE, TRAIN_TABLE.iloc[:1]),
        # names in the same order, even twice, are used as they are
        (TRAIN_TABLE.set_axis(["a", "a", "b"], axis=1), TRAIN_TABLE.iloc[:1].set_axis(["a", "a", "b"], axis=1)),
        # tables other than data frames: nothing to compare
        (TRAIN_TABLE, TRAIN_TABLE.iloc[:1].to_numpy()),
        (TRAIN_TABLE.to_numpy(), TRAIN_TABLE.iloc[:1][["c", "a", "b"]]),
    ],
    ids=["same order", "same order twice", "array test table", "array training table"],
)
@pytest.mark.parametrize("name", ["search_xgb_classification", "search_linear_regression"])
def test_a_test_table_in_order_or_without_names_is_used_as_it_is(monkeypatch, name, X_train, X_test):
    seen = recorded_tables(monkeypatch, name, X_train, X_test)
    assert all(X is X_train or X is X_test for _, X in seen)
    assert ("predict", True) in [(use, X is X_test) for use, X in seen]


OTHER_NAMES = {
    "a name missing": ["a", "b"],
    "an extra name": ["a", "b", "c", "d"],
    "a name renamed": ["c", "a", "x"],
    "a name twice": ["b", "a", "a"],
    "positions for names": [0, 1, 2],
}


@pytest.mark.parametrize("columns", list(OTHER_NAMES.values()), ids=list(OTHER_NAMES))
@pytest.mark.parametrize("name", CLASSIFICATION + REGRESSION)
def test_a_test_table_with_other_names_is_refused_before_the_search(monkeypatch, name, columns):
    X_test = pd.DataFrame([range(len(columns))], columns=columns, dtype=float)
    search = mock.Mock()
    monkeypatch.setattr(sklearn.model_selection, "RandomizedSearchCV", search)
    with pytest.raises(ValueError, match="X_test"):
        getattr(MODULE_OF[name], name)(TRAIN_TABLE, X_test, "y_train", "y_test")
    search.assert_not_called()


def test_the_six_searches_check_the_test_table_alike_and_say_so():
    def check(name):
        text = text_of(name)
        return text[text.index("    import pandas as pd\n"):text.index("    params = {")]
    assert len({check(name) for name in CLASSIFICATION + REGRESSION}) == 1
    assert "X_test" in check("search_linear_regression")
    assert readme_says("a search scores the test table in the training table's column order; a test "
                       "table with other names is refused with a `ValueError` that names `X_test`, "
                       "before the search runs.")


def test_real_searches_score_a_reordered_test_table_as_one_in_order(regression_data, classification_data,
                                                                    logistic_run):
    X_train, X_test, y_train, y_test = regression_data
    in_order = vt.search_linear_regression(X_train, X_test, y_train, y_test, cv=2)
    reordered = vt.search_linear_regression(X_train, X_test[["c", "b", "a"]], y_train, y_test, cv=2)
    want, got = in_order[1], reordered[1]
    assert got.index.tolist() == want.index.tolist()
    assert got["test/oot_r2"].tolist() == pytest.approx(want["test/oot_r2"].tolist(), rel=1e-9)
    assert got["test/oot_r2"].min() > 0.9
    assert reordered[0].get_params() == in_order[0].get_params()

    X_train, X_test, y_train, y_test = classification_data
    _, want, _, _ = logistic_run
    _, got, _, _ = lt.search_logistic_regression_classification(X_train, X_test[["d", "c", "b", "a"]],
                                                                 y_train, y_test, cv=2)
    repeatable = [label for label in want.index if want.loc[label, "params"]["solver"] in ("newton-cg", "lbfgs")]
    assert got.loc[repeatable, "test/oot_gini"].tolist() == pytest.approx(
        want.loc[repeatable, "test/oot_gini"].tolist(), rel=1e-9)
    assert want["test/oot_gini"].max() > 0.5

    # the boosted search watches the test table while it fits, in the training order too (it used to
    # fail every fit)
    _, summary, by_script, _ = lt.search_xgb_classification(X_train, X_test[["b", "a", "d", "c"]], y_train,
                                                            y_test, n_iter=1, cv=2)
    assert len(summary) == 1 and summary["test/oot_gini"].notna().all()
    assert list(by_script.feature_names_in_) == ["a", "b", "c", "d"] and by_script.best_iteration is not None


@pytest.mark.parametrize("name", CLASSIFICATION + REGRESSION)
def test_wrong_argument_counts_fail_before_anything_runs(name):
    f = getattr(MODULE_OF[name], name)
    with pytest.raises(TypeError):
        f(1, 2, 3)
    with pytest.raises(TypeError):
        f(1, 2, 3, 4, 5, 6, 7, 8, 9)
    with pytest.raises(TypeError):
        f(1, 2, 3, 4, threshold=0.5)


def test_search_texts_run_in_a_fresh_interpreter(classification_data, tmp_path):
    script = (
        "import pickle, sys, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "texts, data = pickle.load(sys.stdin.buffer)\n"
        "namespace = {}\n"
        "for text in texts:\n"
        "    exec(text, namespace)\n"
        "X_train, X_test, y_train, y_test = data\n"
        "out = namespace['search_logistic_regression_classification'](*data, n_iter=3, cv=2)[1]\n"
        "lin = namespace['search_linear_regression'](X_train, X_test, X_train['a'], X_test['a'], cv=2)[1]\n"
        "assert not any(m.startswith('varquel') for m in sys.modules)\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    pickle.dump((out[['train_gini', 'test/oot_gini']], lin['train_r2'].tolist()), f)\n"
    )
    texts = [snippet_file(n).read_text() for n in ("gini_index", "search_logistic_regression_classification",
                                                   "search_linear_regression")]
    result = tmp_path / "result.pickle"
    done = subprocess.run([sys.executable, "-c", script, str(result)],
                          input=pickle.dumps((texts, classification_data)), capture_output=True, check=True)
    # the searches' own verdict lines
    assert done.stdout.decode().splitlines() == [
        "No logistic regression models were found that surpasses the given threshold",
        "Search script was able to find linear regression models above 0.7 train and 0.7 test/oot_threshold",
    ]
    scores, linear = pickle.loads(result.read_bytes())
    want = lt.search_logistic_regression_classification(*classification_data, n_iter=3, cv=2)[1]
    pd.testing.assert_frame_equal(scores, want[["train_gini", "test/oot_gini"]])
    assert linear == pytest.approx([1.0] * 4)
