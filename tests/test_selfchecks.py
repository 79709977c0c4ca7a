"""Runs the shipped self-check modules under pytest, and through the launcher.

pytest does not discover compiled modules, so the TestCase classes of each
self-check module are imported here, where pytest collects them. To add a
module, add its name to SELFCHECK_MODULES.

A module may collect checks whose names do not start with ``test`` through its
``load_tests`` hook (selfcheck_autofit does). pytest ignores that hook and
collects only test_* methods, so such checks are collected here through a
subclass that gives each of them a test_* alias.
"""

import importlib
import os
import subprocess
import sys
import unittest

import pytest

from readme_cells import readme_says

SELFCHECK_MODULES = [
    "selfcheck_measures",
    "selfcheck_charts",
    "selfcheck_core",
    "selfcheck_snippets",
    "selfcheck_remedy",
    "selfcheck_assoc",
    "selfcheck_autofit",
    "selfcheck_affinity",
]

PACKAGE = "varquel.validation_tests"


def _case_classes(module):
    return [
        obj
        for obj in vars(module).values()
        if isinstance(obj, type)
        and issubclass(obj, unittest.TestCase)
        and obj.__module__ == module.__name__
    ]


def _hooked_names(module, cls):
    """Checks of cls that the module's own collection adds beyond test_*."""
    suite = unittest.defaultTestLoader.loadTestsFromModule(module)
    pending = [suite]
    names = []
    while pending:
        for item in pending.pop():
            if isinstance(item, unittest.TestSuite):
                pending.append(item)
            elif type(item) is cls and not item._testMethodName.startswith("test"):
                names.append(item._testMethodName)
    return names


def _for_pytest(module, cls):
    extra = _hooked_names(module, cls)
    if not extra:
        return cls
    aliases = {f"test_{name}": getattr(cls, name) for name in extra}
    return type(cls.__name__, (cls,), {"__module__": __name__, **aliases})


for _name in SELFCHECK_MODULES:
    _module = importlib.import_module(f"{PACKAGE}.{_name}")
    for _cls in _case_classes(_module):
        # collected by pytest under a name that says where the class comes from
        globals()[f"{_name}__{_cls.__name__}"] = _for_pytest(_module, _cls)
del _name, _module, _cls


@pytest.fixture(autouse=True)
def _in_temporary_directory(tmp_path, monkeypatch):
    # Some checks leave files where they run (the enactment reports under
    # ./Enacting_Reports, the AutoML reports under ./Reports); give every check a fresh, empty working directory.
    monkeypatch.chdir(tmp_path)


STUBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubs")


def _launch(*args, **kwargs):
    # the test-only AutoML stand-in must be importable in the child too
    path = os.pathsep.join(p for p in (STUBS, os.environ.get("PYTHONPATH")) if p)
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=path)
    return subprocess.run(
        [sys.executable, "-m", f"{PACKAGE}.run", *args],
        capture_output=True,
        text=True,
        env=env,
        timeout=600,
        **kwargs,
    )


@pytest.mark.parametrize("name", SELFCHECK_MODULES)
def test_launcher_runs_module(name, tmp_path):
    module = importlib.import_module(f"{PACKAGE}.{name}")
    count = unittest.defaultTestLoader.loadTestsFromModule(module).countTestCases()
    proc = _launch(name, "-v", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert f"Ran {count} test{'s' if count != 1 else ''} in" in proc.stderr
    assert proc.stderr.rstrip().endswith("OK")


def test_launcher_runs_one_check_by_name(tmp_path):
    proc = _launch(
        "selfcheck_measures", "-v", "SelfcheckMeasures.test_f_test", cwd=tmp_path
    )
    assert proc.returncode == 0, proc.stderr
    assert "test_f_test" in proc.stderr
    assert "Ran 1 test" in proc.stderr


@pytest.mark.parametrize("patterns", [("no_such_check",), ("no_such_check", "nor_this")])
def test_launcher_fails_when_no_check_is_selected(patterns, tmp_path):
    # a mistyped pattern must not read as a passing self-check
    assert readme_says('the launcher says "no check matched" and exits with status 5')
    options = [arg for pattern in patterns for arg in ("-k", pattern)]
    proc = _launch("selfcheck_measures", *options, cwd=tmp_path)
    assert proc.returncode == 5, proc.stderr
    assert proc.stderr.startswith("no check matched")
    assert "Ran " not in proc.stderr and "OK" not in proc.stderr


def test_launcher_runs_the_checks_a_pattern_selects(tmp_path):
    proc = _launch("selfcheck_measures", "-k", "f_test", cwd=tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert "Ran 1 test" in proc.stderr
    assert "no check matched" not in proc.stderr


@pytest.mark.parametrize(
    "args",
    [
        (),
        ("-v",),
        ("os",),
        ("selfcheck_nothing",),
        ("selfcheck_measures.SelfcheckMeasures",),
        ("../selfcheck_measures",),
    ],
)
def test_launcher_refuses_other_names(args, tmp_path):
    proc = _launch(*args, cwd=tmp_path)
    assert proc.returncode == 2
    assert "usage: python -m varquel.validation_tests.run" in proc.stderr
    assert "selfcheck_measures" in proc.stderr  # lists what it can run
    assert "Ran " not in proc.stderr


@pytest.mark.parametrize("flag", ["-h", "--help"])
def test_launcher_help_prints_the_usage_alone(flag, tmp_path):
    proc = _launch(flag, cwd=tmp_path)
    assert proc.returncode == 0
    assert proc.stdout.startswith("usage: python -m varquel.validation_tests.run MODULE")
    assert "selfcheck_measures" in proc.stdout
    assert proc.stderr == ""


def test_launcher_names_a_missing_library_in_one_line(tmp_path):
    # the AutoML library is hidden from the child, whether it (or the
    # stand-in, which is on the path) could be imported or not
    script = (
        "import sys, runpy\n"
        "sys.modules['autosklearn'] = None\n"
        "sys.argv = ['run', 'selfcheck_autofit']\n"
        f"runpy.run_module('{PACKAGE}.run', run_name='__main__')\n"
    )
    path = os.pathsep.join(p for p in (STUBS, os.environ.get("PYTHONPATH")) if p)
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=path)
    proc = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600,
    )
    assert proc.returncode != 0
    assert proc.stderr == "selfcheck_autofit needs the autosklearn library, which is not installed\n"
    assert proc.stdout == ""


def test_launcher_exit_status_reports_failures(tmp_path):
    # a failing check must make the launcher fail: run it with a broken measure
    script = (
        "import sys, runpy\n"
        "import varquel.validation_tests.selfcheck_measures as m\n"
        "m.accuracy = lambda predicted, actual: 0.5\n"
        "sys.argv = ['run', 'selfcheck_measures', 'SelfcheckMeasures.test_accuracy']\n"
        "runpy.run_module('varquel.validation_tests.run', run_name='__main__')\n"
    )
    proc = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path, timeout=600
    )
    assert proc.returncode == 1
    assert "FAILED (failures=1)" in proc.stderr
    assert "0.5 != 0.85" in proc.stderr
