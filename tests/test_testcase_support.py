"""The TestCase support of the compiled self-check modules.

Two subjects: the measure self-check module as shipped (class shape, imports,
call-time name lookup, fixtures), and a small probe module compiled here from
tests/native/testcase_probe.cpp that uses the helpers no shipped module of
this package exercises yet (decorated checks, fixtures, bare assert).
"""

import concurrent.futures
import importlib
import inspect
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import types
import unittest

import numpy as np
import pytest
from scipy.stats import binom

import varquel.validation_tests.selfcheck_measures as measures

ROOT = pathlib.Path(__file__).resolve().parent.parent

CHECKS = [
    "test_accuracy", "test_precision", "test_recall", "test_f1_score",
    "test_r_square_cox_snell", "test_r_square_mcfadden", "test_f_test", "test_log_loss",
    "test_r_square", "test_r_square_adjusted", "test_mae", "test_mse", "test_rmse",
    "test_dunn_index", "test_silhoutte_score", "test_check_sparsity", "test_check_correlation",
    "test_mutual_information_classification", "test_mutual_information_regression",
    "test_chi_square", "test_hl_test", "test_kurtosis_check", "test_skew_check",
    "test_rating_metrics", "test_ranking_metrics",
]  # fmt: skip

MEASURES = [name[len("test_"):] for name in CHECKS]

# the three import statements, in order
IMPORTED = [
    "accuracy", "precision", "recall", "f1_score", "log_loss", "r_square",
    "r_square_adjusted", "check_sparsity", "check_correlation", "chi_square",
    "r_square_cox_snell", "r_square_mcfadden", "f_test", "mse", "mae", "rmse", "dunn_index",
    "silhoutte_score", "mutual_information_classification", "mutual_information_regression",
    "hl_test", "kurtosis_check", "skew_check", "rating_metrics", "ranking_metrics",
]  # fmt: skip


def run_checks(cls, *names):
    suite = unittest.TestSuite(cls(name) for name in names)
    result = unittest.TestResult()
    suite.run(result)
    return result


def run_python(code, *flags, cwd=None, path=()):
    env = dict(os.environ, MPLBACKEND="Agg")
    if path:
        env["PYTHONPATH"] = os.pathsep.join([*path, env.get("PYTHONPATH", "")])
    return subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, cwd=cwd, env=env, timeout=600,
    )  # fmt: skip


def python_recipe(last_step):
    """The logistic fixture written out in Python."""
    np.random.seed(1)
    n = 25
    X = np.hstack(
        [
            np.array([1 for _ in range(n)]).reshape(n, 1),
            np.random.normal(0.0, 1.0, n).reshape(n, 1),
            np.random.normal(0.0, 1.0, n).reshape(n, 1),
        ]
    )
    z = np.dot(X, np.array([1.0, 2.0, 3.0])) + np.random.normal(0.0, 1.0, n)
    out = {"n": n, "X": X, "z": z, "p": None, "y": None, "weight": None}
    if last_step >= 5:
        out["p"] = 1.0 / (1.0 + np.exp(-z))
    if last_step >= 6:
        out["y"] = binom.rvs(1, out["p"])
    if last_step >= 7:
        out["weight"] = np.array([[0.75293624], [1.10997014], [1.04548006]])
    return out


def same_rng_state(a, b):
    return all(np.array_equal(x, y) for x, y in zip(a, b))


# ------------------------------------------------- the shipped check class


def test_check_class_shape():
    assert measures.SelfcheckMeasures.__bases__ == (unittest.TestCase,)
    assert measures.SelfcheckMeasures.__module__ == "varquel.validation_tests.selfcheck_measures"
    assert measures.SelfcheckMeasures.__qualname__ == "SelfcheckMeasures"
    assert measures.SelfcheckMeasures.__doc__ == (
        "Test cases for stats class goes within this class as individual functions"
    )
    # (running a suite leaves unittest's own marks on the class, so look at functions)
    own = [k for k, v in vars(measures.SelfcheckMeasures).items() if callable(v)]
    assert own == CHECKS  # definition order; no setUp or tearDown of its own
    loaded = unittest.defaultTestLoader.getTestCaseNames(measures.SelfcheckMeasures)
    assert sorted(loaded) == sorted(CHECKS)


@pytest.mark.parametrize("name", CHECKS)
def test_check_methods_look_like_python_functions(name):
    func = vars(measures.SelfcheckMeasures)[name]
    assert isinstance(func, types.FunctionType)
    assert func.__name__ == name
    assert func.__qualname__ == f"SelfcheckMeasures.{name}"
    assert func.__module__ == measures.SelfcheckMeasures.__module__
    assert func.__doc__ is None
    assert func.__annotations__ == {}
    assert str(inspect.signature(func)) == "(self)"
    bound = getattr(measures.SelfcheckMeasures(name), name)
    assert str(inspect.signature(bound)) == "()"
    assert bound() is None


def test_module_names_in_binding_order():
    names = [k for k in vars(measures) if not k.startswith("__")]
    assert sorted(IMPORTED) == sorted(MEASURES)
    assert names == IMPORTED + [
        "unittest", "TestCase", "np", "pd", "make_blobs", "binom",
        "FEATURE_COLUMNS", "SelfcheckMeasures",
    ]  # fmt: skip
    assert measures.FEATURE_COLUMNS == (slice(None), slice(1, None))
    assert measures.TestCase is unittest.TestCase
    import varquel.validations.stats as stats_pkg

    for name in MEASURES:
        assert getattr(measures, name) is getattr(stats_pkg, name)


def test_loader_accepts_a_check_by_dotted_name():
    suite = unittest.defaultTestLoader.loadTestsFromName(
        "varquel.validation_tests.selfcheck_measures.SelfcheckMeasures.test_mse"
    )
    assert [t.id() for t in suite] == [
        "varquel.validation_tests.selfcheck_measures.SelfcheckMeasures.test_mse"
    ]


# ------------------------------------------------ call-time name lookup


def test_missing_measure_is_a_name_error(monkeypatch):
    monkeypatch.delattr(measures, "f_test")
    result = run_checks(measures.SelfcheckMeasures, "test_f_test", "test_mse")
    assert result.testsRun == 2 and not result.failures
    [(case, trace)] = result.errors
    assert case.id().endswith("test_f_test")
    assert "NameError: name 'f_test' is not defined" in trace


def test_rebound_measure_is_used_with_predicted_first(monkeypatch):
    calls = []
    real = measures.precision

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(measures, "precision", spy)
    assert run_checks(measures.SelfcheckMeasures, "test_precision").wasSuccessful()
    [(args, kwargs)] = calls
    assert kwargs == {}
    predicted, actual = args
    assert type(predicted) is list and type(actual) is list
    assert actual == [1] * 10 + [0] * 10
    assert predicted == [1] * 9 + [0, 1, 1] + [0] * 8

    # and a wrong value is a failure of the check, not an error
    monkeypatch.setattr(measures, "precision", lambda predicted, actual: 0.9)
    result = run_checks(measures.SelfcheckMeasures, "test_precision")
    assert len(result.failures) == 1 and not result.errors
    assert "0.9 != 0.8181818181818182" in result.failures[0][1]


@pytest.mark.parametrize(
    "check, measure, short",
    [
        ("test_dunn_index", "dunn_index", [("a", "b", 4.136022466359078)]),
        ("test_f_test", "f_test", (0.04621072088724584,)),
        ("test_kurtosis_check", "kurtosis_check", [["b", 2.0765817465431935]]),
    ],
)
def test_short_result_is_an_index_error(monkeypatch, check, measure, short):
    monkeypatch.setattr(measures, measure, lambda *args: short)
    result = run_checks(measures.SelfcheckMeasures, check)
    assert not result.failures
    assert len(result.errors) == 1 and "IndexError" in result.errors[0][1]


# ------------------------------------------------------------ fixtures


@pytest.mark.parametrize(
    "check, measure, last_step",
    [
        ("test_r_square_cox_snell", "r_square_cox_snell", 7),
        ("test_r_square_mcfadden", "r_square_mcfadden", 7),
        ("test_mutual_information_classification", "mutual_information_classification", 6),
        ("test_mutual_information_regression", "mutual_information_regression", 4),
        ("test_hl_test", "hl_test", 6),
    ],
)
def test_logistic_fixture_matches_the_python_recipe(monkeypatch, check, measure, last_step):
    seen = {}
    real = getattr(measures, measure)

    def spy(*args):
        seen["args"] = args
        seen["state"] = np.random.get_state()  # before the measure draws anything
        return real(*args)

    monkeypatch.setattr(measures, measure, spy)
    np.random.seed(12345)  # whatever ran before must not matter
    assert run_checks(measures.SelfcheckMeasures, check).wasSuccessful()

    want = python_recipe(last_step)
    assert same_rng_state(seen["state"], np.random.get_state())
    args = seen["args"]
    if last_step == 7:
        weight, X, y = args
        np.testing.assert_array_equal(weight, want["weight"])
        np.testing.assert_array_equal(X, want["X"])
        np.testing.assert_array_equal(y, want["y"])
        assert X.dtype == np.float64
    else:
        dd = args[0]
        assert list(dd.columns) == [0, 1] and list(dd.index) == list(range(25))
        np.testing.assert_array_equal(dd.values, want["X"][:, 1:])
        target = args[1]
        np.testing.assert_array_equal(target, want["z"] if last_step == 4 else want["y"])
    if last_step == 6:
        assert int(want["y"].sum()) == 16


def test_blob_labels_equal_the_generator_labels(monkeypatch):
    seen = {}
    monkeypatch.setattr(
        measures, "silhoutte_score", lambda f, p: seen.update(f=f, p=p) or 0.8598566135362431
    )
    assert run_checks(measures.SelfcheckMeasures, "test_silhoutte_score").wasSuccessful()
    from sklearn.datasets import make_blobs

    features, target = make_blobs(
        n_samples=50, n_features=3, centers=4, cluster_std=0.65, shuffle=True, random_state=1
    )
    np.testing.assert_array_equal(seen["f"], features)
    np.testing.assert_array_equal(seen["p"], target)


# ------------------------------------------------------ guarded imports

STATS = "varquel.validations.stats"


def test_without_the_measures_the_module_loads_silently_and_every_check_errors(tmp_path):
    proc = run_python(
        f"""
        import sys, unittest
        import varquel.validations
        sys.modules["{STATS}"] = None  # the package cannot be found
        import varquel.validation_tests.selfcheck_measures as m
        names = {MEASURES!r}
        assert not any(hasattr(m, n) for n in names)
        assert m.np.__name__ == "numpy" and m.binom is not None
        suite = unittest.defaultTestLoader.loadTestsFromModule(m)
        result = unittest.TestResult()
        suite.run(result)
        assert result.testsRun == 25 and not result.failures, result.failures
        assert len(result.errors) == 25
        for case, trace in result.errors:
            measure = case.id().rsplit(".", 1)[1][len("test_"):]
            assert f"NameError: name '{{measure}}' is not defined" in trace, trace
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == ""


def test_a_missing_measure_name_fails_the_import_after_the_libraries(tmp_path):
    proc = run_python(
        f"""
        import sys, types
        import varquel.validations
        fake = types.ModuleType("{STATS}")
        for n in {MEASURES!r}:
            if n != "dunn_index":
                setattr(fake, n, lambda *a: None)
        sys.modules["{STATS}"] = fake
        assert "sklearn.datasets" not in sys.modules
        try:
            import varquel.validation_tests.selfcheck_measures
        except ModuleNotFoundError:
            raise SystemExit("ModuleNotFoundError must not be what is raised")
        except ImportError as e:
            print(type(e).__name__, e)
        # the library imports ran before the error went on
        print("sklearn.datasets" in sys.modules, "scipy.stats" in sys.modules)
        print("varquel.validation_tests.selfcheck_measures" in sys.modules)
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    first, second, third = proc.stdout.splitlines()
    assert first.startswith("ImportError cannot import name 'dunn_index' from")
    assert second == "True True"
    assert third == "False"


def test_a_missing_library_fails_the_import_with_its_own_error(tmp_path):
    proc = run_python(
        """
        import sys
        sys.modules["sklearn.datasets"] = None
        try:
            import varquel.validation_tests.selfcheck_measures
        except BaseException as e:
            print(type(e).__name__, e.name)
        """,
        cwd=tmp_path,
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ModuleNotFoundError sklearn.datasets"


# ------------------------------------------------------ the probe module


def _compile(compiler, args):
    proc = subprocess.run([compiler, *args], capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr[-4000:])


@pytest.fixture(scope="session")
def probe_dir(tmp_path_factory):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler to build the probe module")
    import pybind11

    out = tmp_path_factory.mktemp("probe")
    flags = [
        "-O0", "-std=c++17", "-fPIC", "-fvisibility=hidden", "-ffp-contract=off",
        f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}",
        f"-I{ROOT / 'src' / 'native'}",
    ]  # fmt: skip
    sources = sorted((ROOT / "src" / "native").glob("*.cpp")) + [
        ROOT / "tests" / "native" / "testcase_probe.cpp"
    ]
    objects = [out / f"{src.stem}.o" for src in sources]
    with concurrent.futures.ThreadPoolExecutor() as pool:
        jobs = [
            pool.submit(_compile, compiler, [*flags, "-c", str(src), "-o", str(obj)])
            for src, obj in zip(sources, objects)
        ]
        for job in jobs:
            job.result()
    target = out / f"testcase_probe{sysconfig.get_config_var('EXT_SUFFIX')}"
    _compile(compiler, ["-shared", *map(str, objects), "-o", str(target)])
    return out


@pytest.fixture(scope="session")
def probe(probe_dir):
    sys.path.insert(0, str(probe_dir))
    try:
        return importlib.import_module("testcase_probe")
    finally:
        sys.path.remove(str(probe_dir))


def test_probe_under_the_unittest_runner(probe):
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(probe.Probe)
    assert sorted(t._testMethodName for t in suite) == [
        "test_bare_assert_false", "test_patched", "test_plain", "test_setup_again",
    ]  # fmt: skip
    probe.TRACE.clear()
    result = unittest.TestResult()
    suite.run(result)
    assert result.testsRun == 4 and not result.errors, result.errors
    [(case, trace)] = result.failures
    assert case._testMethodName == "test_bare_assert_false"
    assert trace.rstrip().endswith("AssertionError")
    # fixtures run around every check, in the runner's (sorted) order
    assert probe.TRACE == [
        "setUp", "tearDown",
        "setUp", "test_patched", "tearDown",
        "setUp", "test_plain", "tearDown",
        "setUp", "setUp", "tearDown",
    ]  # fmt: skip
    assert builtins_print_untouched()


def builtins_print_untouched():
    import builtins

    return builtins.print.__module__ == "builtins"


def test_probe_method_attributes(probe):
    cls = probe.Probe
    setup = vars(cls)["setUp"]
    assert isinstance(setup, types.FunctionType)
    assert setup.__annotations__ == {"return": None}
    assert str(inspect.signature(setup)) == "(self) -> None"
    assert str(inspect.signature(cls("test_plain").setUp)) == "() -> None"

    plain = vars(cls)["test_plain"]
    assert plain.__doc__ == "A documented check."
    assert cls("test_plain").shortDescription() == "A documented check."

    patched = vars(cls)["test_patched"]
    assert isinstance(patched, types.FunctionType)  # what mock.patch makes
    assert len(patched.patchings) == 1
    assert patched.__name__ == "test_patched"
    assert patched.__qualname__ == "Probe.test_patched"
    assert patched.__module__ == "testcase_probe"
    assert str(inspect.signature(patched)) == "(self, mock_print)"
    assert str(inspect.signature(patched.__wrapped__)) == "(self, mock_print)"


def test_probe_runs_under_pytest_and_python_O(probe_dir, tmp_path):
    (tmp_path / "test_probe_cases.py").write_text("from testcase_probe import Probe\n")
    proc = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-o", "addopts=",
         "--rootdir", str(tmp_path), str(tmp_path / "test_probe_cases.py")],
        capture_output=True, text=True, cwd=tmp_path, timeout=600,
        env=dict(os.environ, PYTHONPATH=str(probe_dir)),
    )  # fmt: skip
    assert "1 failed, 3 passed" in proc.stdout, proc.stdout + proc.stderr
    assert "test_bare_assert_false" in proc.stdout

    # with assertions off the bare assert neither fails nor evaluates
    proc = run_python(
        """
        import unittest, testcase_probe as t
        assert not t.assertions_enabled()
        assert t.bare_assert(False) is False
        r = unittest.TestResult()
        unittest.defaultTestLoader.loadTestsFromTestCase(t.Probe).run(r)
        print(r.testsRun, len(r.failures), len(r.errors))
        """,
        "-O", cwd=tmp_path, path=[str(probe_dir)],
    )  # fmt: skip
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["4", "0", "0"]


def test_probe_bare_assert(probe):
    assert probe.assertions_enabled()
    assert probe.bare_assert(1) is True
    with pytest.raises(AssertionError) as info:
        probe.bare_assert(0)
    assert info.value.args == ()
    with pytest.raises(ValueError, match="ambiguous"):
        probe.bare_assert(np.array([1, 2]))


def test_probe_item_indexes_through_python(probe):
    assert probe.item([10, 20], 1) == 20
    assert probe.item((10, 20), -1) == 20
    with pytest.raises(IndexError):
        probe.item([10], 1)
    with pytest.raises(KeyError):
        probe.item({}, 0)


@pytest.mark.parametrize(
    "guarded_error, always_error, raised, trace",
    [
        (None, None, None, ["guarded", "guarded done", "always"]),
        (ModuleNotFoundError("gone"), None, None, ["guarded", "always"]),
        (ImportError("no name"), None, ImportError, ["guarded", "always"]),
        (KeyError("k"), None, KeyError, ["guarded", "always"]),
        (KeyboardInterrupt(), None, KeyboardInterrupt, ["guarded", "always"]),
        (None, ModuleNotFoundError("lib"), ModuleNotFoundError, ["guarded", "guarded done", "always"]),
        (ModuleNotFoundError("gone"), RuntimeError("late"), RuntimeError, ["guarded", "always"]),
    ],
)
def test_probe_guarded_imports(probe, guarded_error, always_error, raised, trace):
    seen = []
    if raised is None:
        probe.guarded(guarded_error, always_error, seen)
    else:
        with pytest.raises(raised) as info:
            probe.guarded(guarded_error, always_error, seen)
        assert type(info.value) is raised
        assert info.value is (always_error if always_error is not None else guarded_error)
    assert seen == trace


def test_probe_guarded_imports_error_in_finally_keeps_the_first_as_context(probe):
    first, second = ImportError("no name"), RuntimeError("late")
    with pytest.raises(RuntimeError) as info:
        probe.guarded(first, second, [])
    assert info.value is second
    assert info.value.__context__ is first


@pytest.mark.parametrize("last_step", [4, 6, 7])
def test_probe_logistic_fixture(probe, last_step):
    np.random.seed(99)
    got = probe.logistic(last_step)
    state = np.random.get_state()
    want = python_recipe(last_step)
    assert same_rng_state(state, np.random.get_state())  # same draws, same order
    assert got["n"] == 25 and type(got["n"]) is int
    for key in ("X", "z", "p", "y", "weight"):
        if want[key] is None:
            assert got[key] is None, key
        else:
            np.testing.assert_array_equal(got[key], want[key])
            assert got[key].dtype == want[key].dtype
    assert (got["X"][:, 0] == 1.0).all()
