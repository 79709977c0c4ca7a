"""The adjusted R square where the test table has no more rows than features
+ 1: the correction then divides by zero or by a negative count, so the
measure is not defined. It is NaN, and the reports and the enactment report
say why instead of printing a number that reads as meeting the advice."""
import os
import re
import warnings
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import numpy as np
import pytest
from sklearn.datasets import load_diabetes
from sklearn.linear_model import LinearRegression

from varquel.validations import remedy, stats
from varquel.validations.routines import ols_report
from varquel.validations.routines import ValidationRoutine

from enact_tables import split
from readme_cells import readme_says

REPORT_MODULES = (remedy, ols_report)  # see conftest's workdir
pytestmark = pytest.mark.filterwarnings("ignore")

PREDICTED = np.arange(8.0)
ACTUAL = PREDICTED + np.array([0.1, -0.2, 0.3, 0.0, 0.1, -0.1, 0.2, 0.05])


def formula(predicted, actual, p):
    n = len(predicted)
    return 1 - (1 - stats.r_square(predicted, actual)) * (n - 1) / (n - p - 1)


@pytest.mark.parametrize("p", [7, 8, 10, np.int64(7), 7.0, 9.5],
                         ids=["N-1", "N", "N+2", "numpy-int", "float", "past-N"])
def test_no_degrees_of_freedom_give_nan_without_a_warning(p):
    assert readme_says("which is NaN where there are no more rows than `p` + 1 (the measure is "
                       "not defined there; the reports say so in its place)")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert np.isnan(stats.r_square_adjusted(PREDICTED, ACTUAL, p))


@pytest.mark.parametrize("p", [0, 1, 6, np.int64(6), 6.5])
def test_values_with_degrees_of_freedom_left_are_as_before(p):
    value = stats.r_square_adjusted(PREDICTED, ACTUAL, p)
    assert value == pytest.approx(formula(PREDICTED, ACTUAL, p), rel=1e-12)
    assert value <= 1


def test_p_none_still_raises_the_arithmetic_type_error():
    with pytest.raises(TypeError):
        stats.r_square_adjusted(PREDICTED, ACTUAL, None)


@pytest.fixture(scope="module")
def diabetes():
    X_train, X_test, y_train, y_test = split(load_diabetes)
    return X_train, X_test, y_train, y_test, LinearRegression().fit(X_train, y_train)


UNDEFINED = "Not computed: not defined for {} rows and 10 features (it needs at least 12 rows)"


@pytest.mark.parametrize("rows", [8, 11])
def test_the_linear_report_says_the_measure_is_not_defined_for_too_few_rows(diabetes, rows,
                                                                           workdir):
    _, X_test, _, y_test, model = diabetes
    X, y = X_test.iloc[:rows], y_test.iloc[:rows]
    routine = ValidationRoutine(predicted=model.predict(X), actual=y, data=X,
                                print_report=True)
    with mock.patch("builtins.print") as printed:
        routine.ols_report()
    said = UNDEFINED.format(rows)
    (table,) = [c.args[0] for c in printed.call_args_list
                if c.args and "R square adjusted" in str(c.args[0])]
    assert said in table
    (markdown,) = (workdir / "Reports").glob("*.md")
    text = markdown.read_text()
    assert f"|R square adjusted|{said}|>0.8|" in text
    # the other figures keep the console's six significant digits beside
    # the text cell; the Markdown keeps them whole
    cells = {line.split("|")[1].strip(): line.split("|")[2].strip()
             for line in table.splitlines()[2:]}
    for label, getter in [("R square", "get_r_square"), ("Mean squared error", "get_mse"),
                          ("Mean absolute error", "get_mae"),
                          ("Root mean squared error", "get_rmse")]:
        value = float(getattr(routine, getter)())
        assert cells[label] == format(value, "g")
        assert f"|{label}|{value!r}|" in text


def test_the_linear_report_shows_the_value_where_it_is_defined(diabetes, workdir):
    _, X_test, _, y_test, model = diabetes
    X, y = X_test.iloc[:12], y_test.iloc[:12]
    predicted = model.predict(X)
    ValidationRoutine(predicted=predicted, actual=y, data=X).ols_report()
    (markdown,) = (workdir / "Reports").glob("*.md")
    (cell,) = re.findall(r"\|R square adjusted\|(.*?)\|>0\.8\|", markdown.read_text())
    assert float(cell) == pytest.approx(formula(predicted, y, 10), rel=1e-9)


def test_the_enactment_report_says_the_before_value_is_not_defined(diabetes, workdir):
    """Eight test rows and ten features before; the three columns kept after
    leave the measure defined."""
    X_train, X_test, y_train, y_test, _ = diabetes
    model = LinearRegression().fit(X_train, y_train)
    X, y = X_test.iloc[:8], y_test.iloc[:8]
    enact = remedy.Enact(X_train, y_train, X, y, model, correlation_threshold=0.38)
    with mock.patch("builtins.print"):
        enact.linear_enact()
    assert list(enact.X_test.columns) == ["bmi", "bp", "s3"]
    (report,) = (workdir / "Enacting_Reports").glob("*.md")
    (line,) = [l for l in report.read_text().splitlines() if "R square adjusted" in l]
    before, after = line.removeprefix("``R square adjusted`` : ").rstrip().split(" -> ")
    assert before == UNDEFINED.format(8)
    assert float(after) == pytest.approx(formula(model.predict(enact.X_test), y, 3), rel=1e-9)


@pytest.mark.parametrize("p", [-1, -3, np.int64(-2), -0.5],
                         ids=["minus-one", "minus-three", "numpy-int", "fraction"])
def test_a_negative_number_of_features_is_refused_by_name(p):
    assert readme_says("a negative `p` is refused with a `ValueError`")
    with pytest.raises(ValueError, match=r"^r_square_adjusted: p\b.*negative"):
        stats.r_square_adjusted(PREDICTED, ACTUAL, p)
