"""A feature column may be called "Target": the correlation check puts the
target beside the features under a label no column holds, so a column is
judged the same whatever it is called, by the check, the routine's getter
and the enactment's correlation removal."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from varquel.validations import remedy
from varquel.validations import stats as S
from varquel.validations.routines.validator_core import ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")


def features(n=120, seed=10):
    """"a" and its near copy "b" (Pearson and VIF flag), "c" that the target
    follows, and "noise", which the target check flags as uncorrelated."""
    rng = np.random.RandomState(seed)
    a = rng.normal(size=n)
    X = pd.DataFrame({"a": a, "b": a + 0.2 * rng.normal(size=n), "c": rng.normal(size=n),
                      "noise": rng.normal(size=n)})
    y = X["a"] + X["c"] + 0.3 * rng.normal(size=n)
    return X, y


RENAMES = {
    "noise": {"noise": "Target"},
    "first column": {"a": "Target"},
    "the next labels taken too": {"noise": "Target", "c": "Target_2", "a": "Target_3"},
    "beside other labels": {"noise": "Target", "c": 0, "b": "target"},
}


def renamed(result, rename):
    """A check's result with the flagged names as the renamed table gives them."""
    return {key: names if names == "Empty_list" else [str(rename.get(n, n)) for n in names]
            for key, names in result.items()}


def test_the_fixture_flags_under_every_key():
    X, y = features()
    assert S.check_correlation(X, y) == {"Pearson": ["b"], "VIF": ["a", "b"],
                                         "Target Correlation": ["noise"]}


@pytest.mark.parametrize("name", list(RENAMES))
def test_a_column_is_judged_the_same_under_any_name(name):
    X, y = features()
    rename = RENAMES[name]
    table = X.rename(columns=rename)
    kept = table.copy()
    for actual in (y, y.to_numpy()):
        for threshold in (0.4, 0.99):
            expected = renamed(S.check_correlation(X, actual, threshold), rename)
            assert S.check_correlation(table, actual, threshold) == expected
    pd.testing.assert_frame_equal(table, kept)  # the caller's table is left as it was
    routine = ValidationRoutine(data=table, actual=y, correlation_threshold=0.4, vif_factor=5)
    assert routine.get_intra_correlation() == renamed(S.check_correlation(X, y, 0.4), rename)


def test_a_target_named_column_still_refuses_a_missing_target():
    X, _ = features()
    with pytest.raises(ValueError, match="no target was given"):
        S.check_correlation(X.rename(columns={"noise": "Target"}), None)


def test_the_enactments_correlation_removal_keeps_a_column_named_target(workdir):
    X, y = features()
    rename = RENAMES["noise"]

    def removal(table):
        model = LinearRegression().fit(table, y)
        helper = remedy.EnactHelper(table, y, table.copy(), y, model,
                                    correlation_threshold=0.5, vif_factor=5)
        helper.target_type = "numeric"
        return helper.remove_columns_correlation(), list(helper.X_train.columns)

    result, columns = removal(X)
    # "b" goes with "a", and the target pass takes "noise"
    assert (result["Pearson"], result["Target Correlation"], columns) == (["b"], ["noise"],
                                                                          ["a", "c"])
    assert removal(X.rename(columns=rename)) == (renamed(result, rename),
                                                 [rename.get(c, c) for c in columns])
