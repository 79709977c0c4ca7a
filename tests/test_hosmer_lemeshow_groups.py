"""Hosmer-Lemeshow with no more rows than groups asked for: the quantile bins
that hold no row are no groups, and the degrees of freedom follow the groups
that hold rows."""
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.stats import chi2

from varquel.validations.routines.validator_core import BaseRoutine
from varquel.validations.stats import stats as S


def singletons(prob, target):
    """Every row a group of its own: each adds (y - p)^2 / (p (1 - p))."""
    return float(np.sum((target - prob) ** 2 / (prob * (1 - prob))))


EIGHT = np.arange(1, 9) / 10
EIGHT_TARGET = np.array([0, 0, 1, 0, 0, 1, 0, 1])
SIXTY = np.linspace(0.02, 0.97, 60)
SIXTY_TARGET = (np.random.RandomState(4).uniform(size=60) < SIXTY).astype(int)


@pytest.mark.parametrize("prob, target, g", [
    (EIGHT, EIGHT_TARGET, 10),  # the default on 8 rows: 10 bins, 2 of them empty
    (EIGHT, EIGHT_TARGET, 8),  # as many bins as rows: none empty, the same groups
    (SIXTY, SIXTY_TARGET, 1000),
    (SIXTY, SIXTY_TARGET, 60),
], ids=["8-rows-g10", "8-rows-g8", "60-rows-g1000", "60-rows-g60"])
def test_only_the_groups_that_hold_rows_count(prob, target, g):
    frame = pd.DataFrame({"f": np.zeros(len(prob))})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        stat, p = S.hl_test(frame, target, prob, g)
    expected = singletons(prob, target)
    assert stat == pytest.approx(expected, rel=1e-12)
    assert p == pytest.approx(chi2.sf(expected, len(prob) - 2), rel=1e-9)


def test_eight_rows_with_the_default_groups():
    routine = BaseRoutine(actual=EIGHT_TARGET, data=pd.DataFrame({"f": np.zeros(8)}),
                          predicted_probability=EIGHT)
    stat, p = routine.get_hl_test()
    assert stat == pytest.approx(7.611111111111111, rel=1e-12)
    assert p == pytest.approx(0.26800054, abs=1e-8)  # 6 degrees of freedom, not 8 (0.472)
