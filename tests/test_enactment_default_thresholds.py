"""A logistic enactment with the default thresholds on the README's
breast-cancer split: the centred inflation factors leave it columns to refit
on, so it completes, and what it keeps and removes is pinned here."""
import os
import re
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from varquel.validations import remedy

pytestmark = pytest.mark.filterwarnings("ignore")
REPORT_MODULES = (remedy,)  # see conftest's workdir

# Each decision lies well away from its bound: the same columns go when any of
# the three thresholds is moved by a millionth of itself either way.
VIF_REMOVED = ["mean radius", "mean smoothness", "mean compactness", "mean fractal dimension",
               "compactness error", "fractal dimension error", "worst smoothness",
               "worst symmetry", "worst fractal dimension"]
PEARSON_REMOVED = ["mean perimeter", "mean area", "mean concavity", "mean concave points",
                   "perimeter error", "area error", "concavity error", "worst radius",
                   "worst texture", "worst perimeter", "worst area", "worst compactness",
                   "worst concavity", "worst concave points"]
TARGET_REMOVED = ["texture error", "smoothness error", "symmetry error"]
KEPT = ["mean texture", "mean symmetry", "radius error", "concave points error"]


def test_a_logistic_enactment_with_the_default_thresholds_completes(workdir):
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    train_before, test_before = X_train.copy(), X_test.copy()
    model = LogisticRegression(solver="liblinear").fit(X_train, y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model)
    assert (e.correlation_threshold, e.vif_factor, e.probability_threshold) == (0.8, 5, 0.5)
    with mock.patch("builtins.print") as printed:
        e.logistic_enact()
    assert printed.call_count == 0  # every getter had what it needs

    assert list(e.X_train.columns) == list(e.X_test.columns) == KEPT
    assert e.model is model and model.n_features_in_ == len(KEPT)
    assert model.coef_.shape == (1, len(KEPT))
    assert X_train.equals(train_before) and X_test.equals(test_before)

    (report,) = [p for p in os.listdir(workdir / "Enacting_Reports") if p.endswith(".md")]
    text = (workdir / "Enacting_Reports" / report).read_text()
    removed = {reason: names.split(",") for names, reason in re.findall(
        r"The columns ``(.+?)`` have been removed since they have (\w+ \w+)", text)}
    assert removed == {"vif factors": VIF_REMOVED, "high correlation": PEARSON_REMOVED,
                       "very weak": TARGET_REMOVED}
    assert sorted(VIF_REMOVED + PEARSON_REMOVED + TARGET_REMOVED + KEPT) == sorted(X.columns)
    # before and after, each chart saved and linked
    charts = re.findall(r'src="\./Enacting_Reports/([^"]+)"', text)
    assert len(charts) == 8 and all((workdir / "Enacting_Reports" / c).is_file() for c in charts)
    assert "could not be drawn" not in text
    assert plt.get_fignums() == []
