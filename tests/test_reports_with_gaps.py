"""The three validation reports on a real routine whose feature table has
gaps: a result that cannot be computed is written as such and the report
runs to its end; a feature table that is not a data frame is refused first."""
import os
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from varquel.validations.routines import forest_report, logit_report, ols_report
from varquel.validations.routines.validator_core import ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")

MODULES = {"logit_report": logit_report, "forest_report": forest_report,
           "ols_report": ols_report}
REPORT_MODULES = tuple(MODULES.values())  # see conftest's workdir
STEMS = {"logit_report": "Logistic_regression_report",
         "forest_report": "Tree_based_classification_report",
         "ols_report": "Linear_regression_report"}
LAST_CONSOLE_LINE = {
    "logit_report": "\tTips : When AUC=0.5, the classifier is either predicting random class or "
                    "constant class for all the data points.        ",
    "forest_report": "Tips : When AUC=0.5, the classifier is either predicting random class or "
                     "constant class for all the data points.        ",
    "ols_report": "2. A relation plot will be useful in finding significant relations between "
                  "features and target.",
}
LAST_HEADER = {"logit_report": "## AUC Curve :", "forest_report": "## AUC Curve :",
               "ols_report": "## Relational Plots :"}
NOT_COMPUTED = " could not be computed"


def routine_with_a_gap(report, data=None):
    """A fitted model's routine; its feature table has column "gappy" half empty."""
    rng = np.random.RandomState(5)
    n = 120
    X = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n),
                      "gappy": rng.normal(size=n), "c1": rng.randint(0, 2, n)})
    signal = X.x1 - 0.5 * X.x2 + 0.3 * X.c1
    if report == "ols_report":
        y = signal + rng.normal(scale=0.3, size=n)
        model = LinearRegression().fit(X, y)
        fields = {}
    else:
        y = (signal + rng.normal(scale=0.5, size=n) > 0).astype(int)
        model = LogisticRegression().fit(X, y)
        proba = model.predict_proba(X)
        fields = dict(predicted_probability=proba[:, 1], two_class_probability=proba,
                      weight=model.coef_.T)
    gaps = X.copy()
    gaps.loc[::2, "gappy"] = np.nan
    return ValidationRoutine(predicted=model.predict(X), actual=y,
                             data=gaps if data is None else data(gaps), print_report=True,
                             **fields)


@pytest.mark.parametrize("report", list(MODULES))
def test_a_half_empty_column_is_named_and_the_report_runs_to_its_end(report, workdir):
    routine = routine_with_a_gap(report)
    with mock.patch("builtins.print") as printed, mock.patch.object(plt, "show"):
        assert getattr(routine, report)() is None
    lines = [c.args[0] for c in printed.call_args_list if c.args]
    texts = [line for line in lines if isinstance(line, str)]
    assert any("\033[1mgappy\033[0m has more than 40 percentage missing values" in t
               for t in texts)
    # the mutual information cannot be computed with gaps: said so, with the
    # library's own reason, not printed as None
    (mutual_information,) = [t for t in texts if t.startswith("The mutual information table")]
    assert mutual_information.startswith(
        "The mutual information table" + NOT_COMPUTED + ": its inputs are missing or "
        "unusable (see the messages printed by the report, if any). Cause: ValueError: ")
    assert "NaN" in mutual_information and "\n" not in mutual_information
    assert None not in lines
    assert texts[-1] == LAST_CONSOLE_LINE[report]

    (md,) = [name for name in os.listdir(workdir / "Reports") if name.endswith(".md")]
    assert md.startswith(STEMS[report])
    text = (workdir / "Reports" / md).read_text()
    assert "The columns ``gappy`` has more than 40 percentage missing values" in text
    assert "The mutual information table" + NOT_COMPUTED in text
    assert mutual_information.split("Cause: ")[1].join(["Cause: `` ", " ``\n"]) in text
    assert "|None|" not in text and "\nNone" not in text
    assert LAST_HEADER[report] in text and "could not be drawn" not in text
    MODULES[report].display.assert_called_once()


@pytest.mark.parametrize("report", list(MODULES))
@pytest.mark.parametrize("data", [lambda df: df.to_numpy(), lambda df: None,
                                  lambda df: df.to_dict("list")],
                         ids=["array", "none", "dict"])
def test_a_feature_table_that_is_not_a_data_frame_is_refused_first(report, data, workdir):
    routine = routine_with_a_gap(report, data=data)
    routine.markdown_report = True
    with mock.patch("builtins.print") as printed, \
            pytest.raises(ValueError, match="^data must be a data frame"):
        getattr(routine, report)()
    printed.assert_not_called()
    assert not (workdir / "Reports").exists()
    assert plt.get_fignums() == []
    # either report alone refuses it as well
    routine.print_report = False
    with pytest.raises(ValueError, match="^data must be a data frame"):
        getattr(routine, report)()
    assert not (workdir / "Reports").exists()
