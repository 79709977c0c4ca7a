"""Enactments after columns were removed by hand: the before values are those
of the model as it was handed over, measured on the test table it was scored
on, and a refit on fewer columns is reported as the change it is."""
import re
from unittest import mock

import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer, load_diabetes, make_regression
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import r2_score
from sklearn.model_selection import train_test_split

from varquel.validations import remedy
from varquel.validations.routines import ValidationRoutine

pytestmark = [pytest.mark.filterwarnings("ignore"), pytest.mark.usefixtures("workdir")]
REPORT_MODULES = (remedy,)  # see conftest's workdir

NO_CHANGES = "No changes are recommended by Varquel."
BY_HAND = ("The columns ``{}`` had been removed before this enactment, so the refitted model no "
           "longer uses them.")


def report(workdir, stem):
    (path,) = (workdir / "Enacting_Reports").glob(stem + "*.md")
    return path.read_text()


def change(text, label):
    """The before and after values of one metric line."""
    before, after = re.search(r"``" + label + r"`` : (\S+) -> (\S+)", text).groups()
    return float(before), float(after)


def adjusted(r2, n, p):
    return 1 - (1 - r2) * (n - 1) / (n - p - 1)


def test_linear_before_values_are_those_of_the_model_handed_over(workdir):
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.4, random_state=10)
    model = LinearRegression().fit(X_train, y_train)
    handed_over = model.predict(X_test)
    # the thresholds keep both remaining columns: the enactment removes nothing itself
    helper = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.5)
    keep = ["bmi", "s5"]
    helper.X_train, helper.X_test = helper.X_train[keep], helper.X_test[keep]
    helper.linear_enact()

    text = report(workdir, "Linear_regression_enact_report")
    assert NO_CHANGES not in text
    removed = [c for c in X.columns if c not in keep]
    assert BY_HAND.format(",".join(removed)) in text
    n = len(y_test)
    before, after = change(text, "R square")
    assert before == pytest.approx(r2_score(y_test, handed_over), rel=1e-9)
    refitted = r2_score(y_test, model.predict(X_test[keep]))
    assert after == pytest.approx(refitted, rel=1e-9)
    before, after = change(text, "R square adjusted")
    # the 10-feature model's, not the 2-feature count
    assert before == pytest.approx(adjusted(r2_score(y_test, handed_over), n, 10), rel=1e-9)
    assert after == pytest.approx(adjusted(refitted, n, 2), rel=1e-9)
    assert list(model.feature_names_in_) == keep


def test_logistic_pseudo_r_squares_before_are_computed_on_the_table_scored(workdir):
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    whole = ValidationRoutine(
        predicted=model.predict(X_test), actual=y_test, data=X_test,
        predicted_probability=model.predict_proba(X_test)[:, 1],
        two_class_probability=model.predict_proba(X_test), weight=model.coef_.T)
    expected = {"R square cox snell": whole.get_r_square_cox_snell(),
                "R square mcfadden": whole.get_r_square_mcfadden(),
                "Log loss": whole.get_log_loss()}
    helper = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                          vif_factor=500)
    keep = ["mean radius", "mean texture", "worst smoothness"]
    helper.X_train, helper.X_test = helper.X_train[keep], helper.X_test[keep]
    helper.logistic_enact()

    text = report(workdir, "Logistic_regression_enact_report")
    assert BY_HAND.format(",".join(c for c in X.columns if c not in keep)) in text
    for label, value in expected.items():
        before, _ = change(text, label)
        assert before == pytest.approx(value, rel=1e-9), label


def test_values_taken_after_a_refit_belong_to_the_reduced_table(workdir):
    """A second enactment starts from the first one's refit: its before
    values are the refitted model's, on the table it was refitted on."""
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.4, random_state=10)
    model = LinearRegression().fit(X_train, y_train)
    helper = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.5)
    keep = ["bmi", "s5"]
    helper.X_train, helper.X_test = helper.X_train[keep], helper.X_test[keep]
    helper.linear_enact()
    refitted = r2_score(y_test, model.predict(X_test[keep]))
    helper.dt_string = "_second"
    with mock.patch.object(remedy, "ValidationRoutine", wraps=ValidationRoutine) as made:
        helper.linear_enact()

    # the first routine built is the before routine
    before_routine = made.call_args_list[0].kwargs
    assert list(before_routine["data"].columns) == keep
    assert r2_score(y_test, before_routine["predicted"]) == pytest.approx(refitted, rel=1e-9)
    # nothing removed, and the model kept its columns
    text = report(workdir, "Linear_regression_enact_report_second")
    assert text.rstrip().endswith(NO_CHANGES)


def test_columns_added_by_hand_are_reported_as_a_change(workdir):
    X, y = make_regression(n_samples=300, n_features=3, n_informative=3, noise=10, random_state=0)
    X, y = pd.DataFrame(X, columns=["a", "b", "c"]), pd.Series(y)
    X_train, X_test, y_train, y_test = X.iloc[:200], X.iloc[200:], y.iloc[:200], y.iloc[200:]
    model = LinearRegression().fit(X_train[["a", "b"]], y_train)
    handed_over = r2_score(y_test, model.predict(X_test[["a", "b"]]))
    # the three columns are independent and each tells of the target: none is removed
    helper = remedy.Enact(X_train[["a", "b"]], y_train, X_test[["a", "b"]], y_test, model,
                          correlation_threshold=0.25)
    helper.X_train, helper.X_test = X_train, X_test
    helper.linear_enact()

    text = report(workdir, "Linear_regression_enact_report")
    assert ("The model has been refitted on the columns ``a,b,c``, which differ from those it "
            "was scored on before this enactment.") in text
    before, after = change(text, "R square adjusted")
    assert before == pytest.approx(adjusted(handed_over, 100, 2), rel=1e-9)
    assert after == pytest.approx(adjusted(r2_score(y_test, model.predict(X_test)), 100, 3),
                                  rel=1e-9)
