import datetime
import os
import sys
from unittest import mock

import pytest

os.environ.setdefault("MPLBACKEND", "Agg")

# Test-only stand-ins (the AutoML library cannot be installed on this Python);
# first on the path so they are importable before any module that binds them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubs"))


class FixedNow:
    """The reports' clock stopped at 5 March 2024, 14:07:09: every report file
    is stamped "_05_03_2024__14-07-09"."""

    @staticmethod
    def now():
        return datetime.datetime(2024, 3, 5, 14, 7, 9)


@pytest.fixture
def fixed_now():
    """The stopped clock, for a test that patches a module's `datetime` itself."""
    return FixedNow


@pytest.fixture(autouse=True)
def closed_figures():
    """Every test starts with no open figure and leaves none behind, and the
    matplotlib settings it changes (a theme set by a chart) are put back."""
    import matplotlib
    import matplotlib.pyplot as plt

    plt.close("all")
    with matplotlib.rc_context():
        yield
    plt.close("all")


@pytest.fixture(autouse=True)
def print_put_back():
    """A test that leaves print or the standard streams replaced fails itself,
    rather than a test that happens to run after it on the same worker."""
    import builtins

    before = builtins.print, sys.stdout, sys.stderr
    yield
    after = builtins.print, sys.stdout, sys.stderr
    assert all(a is b for a, b in zip(after, before)), "print or a standard stream left replaced"


@pytest.fixture
def workdir(request, tmp_path, monkeypatch):
    """tmp_path as the working folder, for tests whose reports write files.
    The report modules that the test file lists in REPORT_MODULES stamp their
    files with the stopped clock, and what they would show in a notebook goes
    to a mock `display` (a test reads it back as `module.display`)."""
    monkeypatch.chdir(tmp_path)
    for module in getattr(request.module, "REPORT_MODULES", ()):
        monkeypatch.setattr(module, "datetime", FixedNow)
        monkeypatch.setattr(module, "display", mock.Mock())
    return tmp_path


@pytest.fixture(scope="session")
def wine():
    """Two wine cultivars, 0 and 1, six columns, split in two (the tests read
    it and never change it)."""
    from sklearn.datasets import load_wine
    from sklearn.model_selection import train_test_split

    X, y = load_wine(return_X_y=True, as_frame=True)
    keep = y < 2
    X, y = X[keep].iloc[:, :6], y[keep]
    return train_test_split(X, y, test_size=0.4, random_state=10)
