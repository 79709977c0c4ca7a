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

from readme_cells import readme_says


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


# ------------------------------------------------ the number of groups asked for

SIXTY_FRAME = pd.DataFrame({"f": np.zeros(60)})


@pytest.mark.parametrize("whole", [10.0, np.float64(10.0), np.int64(10), np.float32(10)],
                         ids=["float", "numpy-float", "numpy-int", "float32"])
def test_a_whole_number_of_groups_in_another_type_reads_as_that_number(whole):
    assert readme_says("a whole number of 2 or more (`10.0` reads as 10); a bool, a fraction "
                       "or a number below 2 is refused with an error that names `g`")
    assert S.hl_test(SIXTY_FRAME, SIXTY_TARGET, SIXTY, whole) == pytest.approx(
        S.hl_test(SIXTY_FRAME, SIXTY_TARGET, SIXTY, 10), rel=1e-12)


@pytest.mark.parametrize("g, error, said", [
    (0, ValueError, "at least 2"),
    (1, ValueError, "at least 2"),
    (-2, ValueError, "at least 2"),
    (1.0, ValueError, "at least 2"),
    (2.5, ValueError, "whole number"),
    (float("nan"), ValueError, "whole number"),
    (float("inf"), ValueError, "whole number"),
    (True, TypeError, "bool"),
    (np.bool_(True), TypeError, "bool"),
    ("10", TypeError, "str"),
    (None, TypeError, "NoneType"),
    ([4, 6], TypeError, "list"),
], ids=["zero", "one", "negative", "one-float", "fraction", "nan", "inf", "bool", "numpy-bool",
        "text", "none", "list"])
def test_a_number_of_groups_it_cannot_take_is_refused_by_name(g, error, said):
    with pytest.raises(error, match=r"^hl_test: g\b") as raised:
        S.hl_test(SIXTY_FRAME, SIXTY_TARGET, SIXTY, g)
    assert said in str(raised.value)


@pytest.mark.parametrize("g", [2, 2.0])
def test_two_groups_keep_their_statistic_and_a_p_value_that_is_not_a_number(g):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        stat, p = S.hl_test(SIXTY_FRAME, SIXTY_TARGET, SIXTY, g)
    order = np.argsort(SIXTY, kind="stable")
    low, high = order[:30], order[30:]

    def cells(rows):
        events, expected = SIXTY_TARGET[rows].sum(), SIXTY[rows].sum()
        n = len(rows)
        return (events - expected) ** 2 / expected + \
            ((n - events) - (n - expected)) ** 2 / (n - expected)

    assert stat == pytest.approx(cells(low) + cells(high), rel=1e-9)
    assert np.isnan(p)
