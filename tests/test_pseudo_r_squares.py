"""The pseudo R squares of a fitted logistic model: a routine that holds the
model's probabilities scores what the model predicted (its own intercept
included); one without them works from the coefficients, which also survive
scores far beyond the range of e^s."""
import contextlib
import io
import re
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from varquel.validations.routines import logit_report
from varquel.validations.routines.validator_core import BaseRoutine, ValidationRoutine
from varquel.validations.stats import stats as S
from readme_cells import README, blocks, half_a_unit
from textbook_logit import textbook_setup

MISSING = " -> Parameter Missing : "
PROB = "predicted_probability - Data series that is the probability of class"
ACT = "actual - Ground truth for Prediction"
WEIGHT = "weight - weight of the trained model"


def by_definition(probability, actual):
    """McFadden and Cox-Snell from the Bernoulli log-likelihood of the clipped
    probabilities against the share of 1s."""
    p = np.clip(np.asarray(probability, dtype=float), 1e-15, 1 - 1e-15)
    y = np.asarray(actual, dtype=float)
    n, share = len(y), y.mean()
    model = np.sum(y * np.log(p) + (1 - y) * np.log(1 - p))
    null = n * (share * np.log(share) + (1 - share) * np.log(1 - share))
    return 1 - model / null, 1 - np.exp(2 * (null - model) / n)


@pytest.fixture(scope="module")
def readme_model():
    """The README's model, fitted by the README's first cell: an intercept of its own."""
    namespace = {"__name__": "__main__"}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(blocks("python")[0], "<README python block 1>", "exec"), namespace)
    return namespace["model"], namespace["X_test"], namespace["y_test"]


def readme_routine(model, X_test, y_test, **fields):
    proba = model.predict_proba(X_test)
    return ValidationRoutine(predicted=model.predict(X_test), actual=y_test, data=X_test,
                             predicted_probability=proba[:, 1], two_class_probability=proba,
                             weight=model.coef_.T, **fields)


def test_the_readme_report_shows_the_pseudo_r_squares_of_the_probabilities(
        readme_model, tmp_path, monkeypatch, capsys):
    model, X_test, y_test = readme_model
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(logit_report, "display", lambda shown: None)
    # the definition, from the very model the report scores
    mcfadden, cox_snell = by_definition(model.predict_proba(X_test)[:, 1], y_test)

    readme_routine(model, X_test, y_test, print_report=True).logit_report()
    console = capsys.readouterr().out
    markdown = next((tmp_path / "Reports").glob("*.md")).read_text()
    for label, expected in [("R square mcfadden", mcfadden), ("R square cox snell", cox_snell)]:
        row = r"\| %s\s*\|\s*(\S+)\s*\|" % label
        shown = re.search(row, console).group(1)
        written = re.search(r"\|%s\|([^|]+)\|" % label, markdown).group(1)
        # the console rounds to the digits it shows; the Markdown keeps them all
        assert abs(float(shown) - expected) <= half_a_unit(shown) * (1 + 1e-9), label
        assert float(written) == pytest.approx(expected, rel=1e-9), label
        # the row the README prints for this example, to the digits it shows: the
        # README's fit converges, so every machine agrees far beyond them
        in_readme = re.search(row, README).group(1)
        assert abs(float(in_readme) - expected) <= half_a_unit(in_readme), (label, in_readme)


def test_the_getters_score_the_probabilities_whatever_the_weight(readme_model):
    model, X_test, y_test = readme_model
    expected = by_definition(model.predict_proba(X_test)[:, 1], y_test)
    for weight in (model.coef_.T, model.coef_[0], None, "not a weight"):
        routine = readme_routine(model, X_test, y_test)
        routine.weight = weight
        with mock.patch("builtins.print") as printed:
            got = (routine.get_r_square_mcfadden(), routine.get_r_square_cox_snell())
        assert got == pytest.approx(expected, rel=1e-9)
        assert printed.call_count == 0


# the probabilities as a flat vector, a column, or both classes (class 1 second),
# with 0 and 1 among them: they are clipped as the log loss clips them
P = np.array([0.0, 0.2, 0.35, 0.6, 0.9, 1.0, 0.45, 0.7])
Y = np.array([0, 0, 1, 1, 1, 1, 0, 0])


@pytest.mark.parametrize("probability", [P, P.reshape(-1, 1), np.column_stack([1 - P, P]),
                                         list(P), pd.Series(P, index=range(10, 18))],
                         ids=["flat", "column", "two-classes", "list", "series"])
def test_the_probabilities_are_read_as_the_log_loss_reads_them(probability):
    routine = BaseRoutine(actual=pd.Series(Y), predicted_probability=probability)
    mcfadden, cox_snell = by_definition(P, Y)
    assert np.isfinite(mcfadden) and np.isfinite(cox_snell)
    assert routine.get_r_square_mcfadden() == pytest.approx(mcfadden, rel=1e-12)
    assert routine.get_r_square_cox_snell() == pytest.approx(cox_snell, rel=1e-12)
    # the same log-likelihood as the routine's log loss (half the targets are 1s)
    null = len(Y) * np.log(0.5)
    assert routine.get_r_square_mcfadden() == pytest.approx(
        1 - (-len(Y) * routine.get_log_loss()) / null, rel=1e-9)


@pytest.mark.parametrize("probability, actual, lines", [
    (P, None, [ACT]),
    (np.array([]), Y, [PROB]),
    (P[:5], Y, []),  # lengths differ: no value, and nothing is missing
    (P[:1], Y, []),
    (np.column_stack([P, P, P]), Y, []),
])
def test_unusable_probabilities_give_no_value(probability, actual, lines):
    routine = BaseRoutine(actual=Y, weight=[1.0], data=pd.DataFrame({"a": Y}),
                          predicted_probability=probability)
    routine.actual = actual
    for getter, label in [("get_r_square_mcfadden", "R square mcfadden"),
                          ("get_r_square_cox_snell", "R square cox snell")]:
        with mock.patch("builtins.print") as printed:
            assert getattr(routine, getter)() is None
        assert [c.args[0] for c in printed.call_args_list] == [label + MISSING + t
                                                              for t in lines]


def test_without_probabilities_the_coefficients_are_scored():
    data = pd.DataFrame({"const": np.ones(8), "x": np.linspace(-1, 1, 8)})
    w = np.array([[0.1], [1.5]])
    routine = BaseRoutine(actual=Y, weight=w, data=data)
    assert routine.get_r_square_mcfadden() == S.r_square_mcfadden(w, data, Y)
    assert routine.get_r_square_cox_snell() == S.r_square_cox_snell(w, data, Y)
    routine.weight = None
    with mock.patch("builtins.print") as printed:
        assert routine.get_r_square_mcfadden() is None
    printed.assert_called_once_with("R square mcfadden" + MISSING + WEIGHT)


@pytest.mark.parametrize("with_probability", [True, False])
def test_the_textbook_setup_agrees_with_statsmodels_either_way(with_probability):
    import statsmodels.api as sm

    X, y = textbook_setup(3)
    model = LogisticRegression(penalty="none", fit_intercept=False, max_iter=1000).fit(X, y)
    fields = {"predicted_probability": model.predict_proba(X)[:, 1]} if with_probability else {}
    routine = ValidationRoutine(predicted=model.predict(X), actual=y, data=X,
                                weight=model.coef_.T, **fields)
    textbook = sm.Logit(y, X).fit(disp=0)
    assert routine.get_r_square_mcfadden() == pytest.approx(textbook.prsquared, abs=1e-6)
    assert routine.get_r_square_cox_snell() == pytest.approx(
        1 - np.exp(2 * (textbook.llnull - textbook.llf) / len(y)), abs=1e-6)


# ------------------------------------------------ scores beyond e^s's range

def separable(scale):
    """Two classes split at x = 0, and a weight that separates them at `scale`."""
    x = np.array([-3.0, -2.0, -1.5, -1.0, -0.5, 0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    data = np.column_stack([np.ones(len(x)), x])
    y = (x > 0).astype(int)
    return np.array([[0.0], [scale]]), data, y


@pytest.mark.parametrize("scale", [5.0, 400.0, 2000.0, 1e6])
def test_large_scores_give_the_defined_pseudo_r_squares(scale):
    w, data, y = separable(scale)
    s = (data @ w).ravel()
    assert (np.abs(s) > 710).any() == (scale > 200)
    # every row on its side: each contributes -ln(1 + e^-|s|)
    model = -np.sum(np.log1p(np.exp(-np.abs(s))))
    share = y.mean()
    null = len(y) * (share * np.log(share) + (1 - share) * np.log(1 - share))
    # each term is taken as y s - ln(1 + e^s): a tiny difference of terms of size |s|
    # (a margin of 1e-12 of the summed magnitudes, far above any last-bit rounding)
    margin = 1e-12 * np.abs(s).sum()
    assert S.full_log_likelihood(w, data, y) == pytest.approx(model, rel=1e-9, abs=margin)
    assert S.r_square_mcfadden(w, data, y) == pytest.approx(
        1 - model / null, rel=1e-9, abs=margin / abs(null))
    assert S.r_square_cox_snell(w, data, y) == pytest.approx(
        1 - np.exp(2 * (null - model) / len(y)), rel=1e-9, abs=2 * margin / len(y))
    # the wrong side costs its whole score, finite too
    flipped = S.full_log_likelihood(-w, data, y)
    assert np.isfinite(flipped) and flipped == pytest.approx(
        -np.sum(np.abs(s) + np.log1p(np.exp(-np.abs(s)))), rel=1e-12)
