"""The ordinary path is quiet: the package imports in a notebook kernel
without a warning, and the classifier reports and enactments on a plain
numeric table pass on no library's deprecation warning."""
import os
import subprocess
import sys
import warnings
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression

from varquel.validations import remedy
from varquel.validations.graphs import graphs
from varquel.validations.routines import forest_report, logit_report, validator_core
from varquel.validations.routines.validator_core import ValidationRoutine

REPORT_MODULES = (logit_report, forest_report, remedy)  # see conftest's workdir
MODELS = {"logistic": lambda: LogisticRegression(max_iter=5000),
          "forest": lambda: RandomForestClassifier(n_estimators=20, random_state=0)}


def deprecations(run):
    """The deprecation and future warnings that `run()` lets through."""
    with warnings.catch_warnings(record=True) as caught, mock.patch("builtins.print"), \
            mock.patch.object(plt, "show"):
        warnings.simplefilter("always")
        run()
    return [f"{w.category.__name__}: {w.message}" for w in caught
            if issubclass(w.category, (DeprecationWarning, FutureWarning))]


@pytest.mark.parametrize("report, model", [("logit_report", "logistic"),
                                           ("forest_report", "forest")])
def test_a_classifier_report_passes_on_no_deprecation(report, model, wine, workdir):
    X_train, X_test, y_train, y_test = wine
    fitted = MODELS[model]().fit(X_train, y_train)
    proba = fitted.predict_proba(X_test)
    routine = ValidationRoutine(predicted=fitted.predict(X_test), actual=y_test, data=X_test,
                                predicted_probability=proba[:, 1], two_class_probability=proba,
                                print_report=True)
    assert deprecations(getattr(routine, report)) == []
    assert len(list((workdir / "Reports").glob("roc_curve*.png"))) == 1


@pytest.mark.parametrize("method, model", [("logistic_enact", "logistic"),
                                           ("tree_classification_enact", "forest")])
def test_a_classifier_enactment_passes_on_no_deprecation(method, model, wine, workdir):
    X_train, X_test, y_train, y_test = wine
    enact = remedy.Enact(X_train, y_train, X_test, y_test,
                         MODELS[model]().fit(X_train, y_train))
    with mock.patch.object(validator_core, "roc", wraps=graphs.roc) as roc:
        assert deprecations(getattr(enact, method)) == []
    assert roc.call_count >= 1  # the chart library's ROC chart was drawn


# tqdm's automatic progress bar takes the notebook's widget bar when the
# kernel's shell module is loaded (and no Qt console or Spyder says
# otherwise), and warns when the widgets are not installed.
IN_A_KERNEL = """
import ipykernel.zmqshell
import varquel.validations.stats
import tqdm.auto
import tqdm.notebook
print(issubclass(tqdm.auto.tqdm, tqdm.notebook.tqdm))
"""


def test_the_package_imports_in_a_notebook_kernel_without_a_warning():
    env = {k: v for k, v in os.environ.items()
           if not (k in ("QT_API", "PYTHONWARNINGS") or k.startswith("SPYDER"))}
    done = subprocess.run([sys.executable, "-c", IN_A_KERNEL], env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout == "True\n"  # the widget bar: the notebook path was taken
