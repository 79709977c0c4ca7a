"""The AutoML and recommender self-check modules as shipped: their classes,
their imports, how the AutoML module collects checks not named test_*, what
each check hands the code under check, and what makes a check fail.

The checks themselves run (and must pass) in test_selfchecks.py; here the
checked classes and functions are swapped for recorders or faulty stand-ins.
"""

import collections
import inspect
import os
import random
import re
import subprocess
import sys
import textwrap
import types
import unittest

import autosklearn.classification
import autosklearn.regression
import pandas as pd
import pytest
from cornac.models import BPR

import varquel.training.automl.autofit_chain as autofit_chain
import varquel.training.recommsys.affinity as affinity
import varquel.validation_tests.selfcheck_affinity as affinity_checks
import varquel.validation_tests.selfcheck_autofit as autofit_checks

AUTOFIT = "varquel.validation_tests.selfcheck_autofit"
AFFINITY = "varquel.validation_tests.selfcheck_affinity"
STUBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubs")

PIPES_CHECKS = ["selfcheck_autofit_pipe_class", "selfcheck_autofit_pipe_reg", "test_generate_pipeline"]


@pytest.fixture(autouse=True)
def in_tmp_dir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the AutoML report step writes under ./Reports


def run_checks(cls, *names):
    result = unittest.TestResult()
    unittest.TestSuite(cls(name) for name in names).run(result)
    return result


def run_python(args, cwd, stubs=True):
    env = dict(os.environ, MPLBACKEND="Agg")
    env["PYTHONPATH"] = STUBS if stubs else ""
    return subprocess.run(
        [sys.executable, *args], capture_output=True, text=True, cwd=cwd, env=env, timeout=600
    )


# ------------------------------------------------------ module frames


@pytest.mark.parametrize(
    "module, name, methods",
    [
        (autofit_checks, "TestPipes", PIPES_CHECKS),
        (affinity_checks, "SelfcheckAffinity", ["test_train_affinity"]),
    ],
)
def test_check_class_shape(module, name, methods):
    cls = getattr(module, name)
    assert cls.__bases__ == (unittest.TestCase,)
    assert cls.__module__ == module.__name__ and cls.__qualname__ == name
    assert cls.__doc__ is None
    assert [k for k, v in vars(cls).items() if callable(v)] == methods  # no setUp, no tearDown
    for method in methods:
        func = vars(cls)[method]
        assert isinstance(func, types.FunctionType)
        assert func.__qualname__ == f"{name}.{method}" and func.__doc__ is None
        assert str(inspect.signature(func)) == "(self)" and func.__annotations__ == {}


def test_autofit_module_names_in_binding_order():
    names = [k for k in vars(autofit_checks) if not k.startswith("__")]
    assert names == [
        "TestCase", "auto_class", "auto_reg", "pd", "load_boston", "load_breast_cancer",
        "train_test_split", "aml", "TestPipes", "load_tests",
    ]  # fmt: skip
    assert autofit_checks.auto_class is autosklearn.classification
    assert autofit_checks.auto_reg is autosklearn.regression
    assert autofit_checks.aml is autofit_chain


def test_affinity_module_names_in_binding_order():
    names = [k for k in vars(affinity_checks) if not k.startswith("__")]
    assert names == [
        "TestCase", "unittest", "cornac", "BPR", "pd", "random", "AffinityExperiment",
        "TrainAffinityModel", "SelfcheckAffinity",
    ]  # fmt: skip
    assert affinity_checks.BPR is BPR and affinity_checks.random is random
    assert affinity_checks.TrainAffinityModel is affinity.TrainAffinityModel
    assert affinity_checks.AffinityExperiment is affinity.AffinityExperiment


# ------------------------------------------ collecting TestPipes' checks


def _ids(suite):
    out = []
    for item in suite:
        out.extend(_ids(item) if isinstance(item, unittest.TestSuite) else [item.id()])
    return out


def test_module_load_collects_every_check_in_definition_order():
    suite = unittest.defaultTestLoader.loadTestsFromModule(autofit_checks)
    assert _ids(suite) == [f"{AUTOFIT}.TestPipes.{name}" for name in PIPES_CHECKS]
    # loading the class itself bypasses the module hook: only the test_* check
    direct = unittest.defaultTestLoader.loadTestsFromTestCase(autofit_checks.TestPipes)
    assert _ids(direct) == [f"{AUTOFIT}.TestPipes.test_generate_pipeline"]


def test_module_load_keeps_the_loaders_name_patterns():
    loader = unittest.TestLoader()
    loader.testNamePatterns = ["*pipe_reg*", "*generate*"]
    suite = loader.loadTestsFromModule(autofit_checks)
    assert _ids(suite) == [f"{AUTOFIT}.TestPipes.{name}" for name in PIPES_CHECKS[1:]]


@pytest.mark.parametrize(
    "args, ran",
    [
        (["-m", "unittest", "-v", AUTOFIT], 3),
        (["-m", "unittest", "-v", "-k", "pipe_class", AUTOFIT], 1),
        (["-m", "unittest", "-v", f"{AUTOFIT}.TestPipes.selfcheck_autofit_pipe_reg"], 1),
    ],
)
def test_unittest_runs_the_module_by_name(tmp_path, args, ran):
    proc = run_python(args, cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert f"Ran {ran} test{'s' if ran != 1 else ''} in" in proc.stderr


# ---------------------------------------------- unguarded module imports


@pytest.mark.parametrize(
    "module, setup, stubs, error",
    [
        (AUTOFIT, "", False, "ModuleNotFoundError autosklearn"),
        (AUTOFIT, "import sklearn.datasets; del sklearn.datasets.load_boston", True,
         "ImportError cannot import name 'load_boston' from 'sklearn.datasets'"),
        (AUTOFIT, 'sys.modules["varquel.training.automl.autofit_chain"] = None', True,
         "ModuleNotFoundError varquel.training.automl.autofit_chain"),
        (AFFINITY, 'sys.modules["cornac"] = None', True, "ModuleNotFoundError cornac"),
        (AFFINITY, "import varquel.training.recommsys.affinity as a; del a.AffinityExperiment",
         True, "ImportError cannot import name 'AffinityExperiment'"),
    ],
)  # fmt: skip
def test_a_failing_import_fails_the_whole_module(tmp_path, module, setup, stubs, error):
    code = f"""
        import sys
        {setup}
        try:
            import {module} as m
        except ImportError as e:
            print(type(e).__name__, e.name if type(e) is ModuleNotFoundError else e)
            print("{module}" in sys.modules)
        else:
            print("loaded")
        """
    proc = run_python(["-c", textwrap.dedent(code)], cwd=tmp_path, stubs=stubs)
    assert proc.returncode == 0, proc.stderr
    first, second = proc.stdout.splitlines()  # and nothing else printed
    assert first.startswith(error)
    assert second == "False"


# ------------------------------------------------------ the AutoML checks


class RecordingPipe(autofit_chain.AutomlPipe):
    """The real step, recording how the checks build and fit it."""

    made = []

    def __init__(self, *args, **kwargs):
        RecordingPipe.made.append([args, kwargs, None])
        autofit_chain.AutomlPipe.__init__(self, *args, **kwargs)

    def fit(self, *args, **kwargs):
        RecordingPipe.made[-1][2] = (args, kwargs)
        return autofit_chain.AutomlPipe.fit(self, *args, **kwargs)


def _undated(names, suffix=""):
    """Report file names without their "_%d_%m_%Y__%H-%M-%S" stamp and suffix."""
    stamp = re.compile(r"_\d\d_\d\d_\d{4}__\d\d-\d\d-\d\d\.(md|png)$")
    return [stamp.sub("", n) for n in names if n.endswith(suffix)]


def _aml_with(**replacements):
    return types.SimpleNamespace(**{**vars(autofit_chain), **replacements})


@pytest.mark.parametrize(
    "check, positional, keywords, rows, reports",
    [
        ("selfcheck_autofit_pipe_class", 5, {"time": 30}, (381, 188, 30), []),
        ("selfcheck_autofit_pipe_reg", 4, {"regression": True, "time": 30}, (339, 167, 13),
         ["Linear_regression_report", "relation_plot", "residual_plot"]),
    ],
)  # fmt: skip
def test_step_check_builds_and_fits_the_step(monkeypatch, check, positional, keywords, rows, reports):
    RecordingPipe.made = []
    monkeypatch.setattr(autofit_checks, "aml", _aml_with(AutomlPipe=RecordingPipe))
    result = run_checks(autofit_checks.TestPipes, check)
    assert result.wasSuccessful(), result.errors + result.failures

    [(args, kwargs, (fit_args, fit_kwargs))] = RecordingPipe.made
    assert len(args) == positional and kwargs == keywords and type(kwargs["time"]) is int
    X_train, y_train, X_test, y_test = args[:4]
    if positional == 5:
        assert args[4] is True  # the fifth positional parameter is the classification switch
    n_train, n_test, n_columns = rows
    assert X_train.shape == (n_train, n_columns) and X_test.shape == (n_test, n_columns)
    assert len(y_train) == n_train and len(y_test) == n_test
    assert isinstance(X_train, pd.DataFrame) and X_train.index[0] != 0  # split, not sliced
    assert fit_args[0] is X_train and fit_kwargs.keys() == {"y"} and fit_kwargs["y"] is y_train

    if reports:
        assert sorted(_undated(os.listdir("Reports"))) == reports
    else:
        assert not os.path.exists("Reports")


def _faulty_pipe(fit_result):
    class Faulty(autofit_chain.AutomlPipe):
        def fit(self, passer_variable, y=None):
            return fit_result(autofit_chain.AutomlPipe.fit(self, passer_variable, y))

    return Faulty


def _shorter(step):
    step.predicted = step.predicted[:-1]
    return step


def _shifted_targets(step):
    step.y_test = step.y_test + 1
    return step


def _changed_frame(step):
    step.X_train = step.X_train * 2
    return step


def _no_probability_row(step):
    step.probability = step.probability[1:]
    return step


@pytest.mark.parametrize(
    "check, fit_result, outcome",
    [
        ("selfcheck_autofit_pipe_class", lambda step: None, "failures"),
        ("selfcheck_autofit_pipe_reg", lambda step: None, "failures"),
        ("selfcheck_autofit_pipe_reg", _shorter, "failures"),
        ("selfcheck_autofit_pipe_class", _no_probability_row, "failures"),
        ("selfcheck_autofit_pipe_class", _changed_frame, "failures"),
        # assertAlmostEqual of two unequal lists cannot subtract them: an error
        ("selfcheck_autofit_pipe_reg", _shifted_targets, "errors"),
    ],
)
def test_a_misbehaving_step_fails_its_check(monkeypatch, check, fit_result, outcome):
    monkeypatch.setattr(autofit_checks, "aml", _aml_with(AutomlPipe=_faulty_pipe(fit_result)))
    result = run_checks(autofit_checks.TestPipes, check)
    assert len(result.failures) + len(result.errors) == 1, result.errors
    assert len(getattr(result, outcome)) == 1
    assert not os.path.exists("Reports")  # a failed regression check writes no report


def test_builder_check_calls_the_builder_per_task(monkeypatch):
    calls = []

    def recording(*args, **kwargs):
        calls.append((args, kwargs))
        return autofit_chain.generate_varquel_pipeline(*args, **kwargs)

    monkeypatch.setattr(autofit_checks, "aml", _aml_with(generate_varquel_pipeline=recording))
    result = run_checks(autofit_checks.TestPipes, "test_generate_pipeline")
    assert result.wasSuccessful(), result.errors + result.failures

    [(boston, k1), (cancer, k2)] = calls
    assert k1 == {"regression": True, "time": 30} and k2 == {"classification": True, "time": 30}
    # the builder's order: X_train, y_train, X_test, y_test
    assert [len(a) for a in boston] == [339, 339, 167, 167]
    assert [len(a) for a in cancer] == [381, 381, 188, 188]
    assert boston[0].shape[1] == 13 and cancer[0].shape[1] == 30
    # each pipeline fit ran its report step
    markdown = [n for n in _undated(os.listdir("Reports"), ".md")]
    assert sorted(markdown) == ["Linear_regression_report", "Tree_based_classification_report"]


@pytest.mark.parametrize(
    "result_for",
    [
        lambda regression: None,
        lambda regression: autosklearn.classification.AutoSklearnClassifier(),  # wrong kind
        lambda regression: (autosklearn.classification.AutoSklearnClassifier() if regression
                            else autosklearn.regression.AutoSklearnRegressor()),
    ],
)  # fmt: skip
def test_a_builder_returning_the_wrong_model_fails_the_check(monkeypatch, result_for):
    def builder(X_train, y_train, X_test, y_test, classification=False, regression=False, time=120):
        return result_for(regression)

    monkeypatch.setattr(autofit_checks, "aml", _aml_with(generate_varquel_pipeline=builder))
    result = run_checks(autofit_checks.TestPipes, "test_generate_pipeline")
    assert not result.errors and len(result.failures) == 1


def test_builder_check_accepts_subclasses_of_the_bound_classes(monkeypatch):
    class Regressor(autosklearn.regression.AutoSklearnRegressor):
        pass

    class Classifier(autosklearn.classification.AutoSklearnClassifier):
        pass

    def builder(X_train, y_train, X_test, y_test, classification=False, regression=False, time=120):
        return Regressor() if regression else Classifier()  # unfitted: only the class counts

    monkeypatch.setattr(autofit_checks, "aml", _aml_with(generate_varquel_pipeline=builder))
    result = run_checks(autofit_checks.TestPipes, "test_generate_pipeline")
    assert result.wasSuccessful(), result.errors + result.failures


# -------------------------------------------------- the recommender check


class RecordingTrainer(affinity.TrainAffinityModel):
    made = []

    def __init__(self, *args, **kwargs):
        RecordingTrainer.made.append({"args": args, "kwargs": kwargs, "predict": []})
        affinity.TrainAffinityModel.__init__(self, *args, **kwargs)

    def predict(self, *args, **kwargs):
        RecordingTrainer.made[-1]["predict"].append((args, kwargs))
        result = affinity.TrainAffinityModel.predict(self, *args, **kwargs)
        RecordingTrainer.made[-1]["result"] = result
        return result


def test_recommender_check_draws_its_table_and_trains(monkeypatch):
    RecordingTrainer.made = []
    monkeypatch.setattr(affinity_checks, "TrainAffinityModel", RecordingTrainer)
    state = random.getstate()
    try:
        random.seed(7)
        result = run_checks(affinity_checks.SelfcheckAffinity, "test_train_affinity")
        random.seed(7)
        expected = [[random.randint(10000, 50000) for _ in range(100)] for _ in range(2)]
        expected.append([random.randint(0, 10) for _ in range(100)])
    finally:
        random.setstate(state)
    assert result.wasSuccessful(), result.errors + result.failures

    [made] = RecordingTrainer.made
    model, df, user_column = made["args"]
    assert made["kwargs"] == {} and user_column == "user_id"
    assert type(model) is BPR
    assert list(df.columns) == ["user_id", "item_id", "rating"]
    assert list(df.index) == list(range(100))
    assert [df[c].tolist() for c in df.columns] == expected  # users, then items, then ratings
    assert made["predict"] == [((df["user_id"][2],), {})]
    assert list(made["result"]) == ["Items", "Confidence"]  # the user was found


@pytest.mark.parametrize(
    "prediction, passes",
    [
        ({404: "User not found"}, True),
        ({"Items": [1], "Confidence": [0.5]}, True),
        (collections.OrderedDict(Items=[1], Confidence=[0.5]), False),
        (collections.defaultdict(list), False),
        (pd.Series({"Items": [1]}), False),
        (None, False),
    ],
)
def test_recommender_check_wants_exactly_a_dict(monkeypatch, prediction, passes):
    class Trainer(affinity.TrainAffinityModel):
        def predict(self, user_idx, top_k=10):
            return prediction

    monkeypatch.setattr(affinity_checks, "TrainAffinityModel", Trainer)
    result = run_checks(affinity_checks.SelfcheckAffinity, "test_train_affinity")
    assert not result.errors, result.errors
    assert len(result.failures) == (0 if passes else 1)
