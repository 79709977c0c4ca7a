import inspect
import warnings
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from scipy.stats import binom, chi2, f as f_distribution
from sklearn.datasets import load_breast_cancer, make_blobs
from statsmodels.stats.outliers_influence import variance_inflation_factor
from statsmodels.tools.tools import add_constant

import varquel.validations.stats as package
from varquel.validations.stats import stats as S
from textbook_logit import textbook_setup

PUBLIC = [
    "accuracy", "precision", "recall", "f1_score", "log_loss", "r_square", "r_square_adjusted",
    "check_sparsity", "check_correlation", "chi_square", "r_square_cox_snell", "r_square_mcfadden",
    "f_test", "mse", "mae", "rmse", "dunn_index", "silhoutte_score",
    "mutual_information_classification", "mutual_information_regression", "hl_test",
    "kurtosis_check", "skew_check", "rating_metrics", "ranking_metrics",
]


# ------------------------------------------------------------------ module

def test_module_binds_names_in_order():
    names = [n for n in vars(S) if not n.startswith("__")]
    assert names == [
        "np", "pd", "scipy", "chisquare", "chi2", "chi2_contingency", "kurtosis", "skew",
        "metrics", "mutual_info_classif", "mutual_info_regression", "euclidean_distances",
        "LabelEncoder", "variance_inflation_factor", "tabulate", "recomm_metrics",
        "accuracy", "precision", "recall", "f1_score", "full_log_likelihood",
        "null_log_likelihood", "r_square_cox_snell", "r_square_mcfadden", "f_test", "log_loss",
        "r_square", "r_square_adjusted", "mse", "mae", "rmse", "_inter_cluster_distances",
        "DIAMETER_METHODS", "CLUSTER_DISTANCE_METHODS", "_cluster_distances_by_points",
        "_diameter", "_dunn", "dunn_index", "silhoutte_score", "check_sparsity",
        "check_correlation", "mutual_information_classification",
        "mutual_information_regression", "chi_square", "hl_test", "kurtosis_check",
        "skew_check", "rating_metrics", "ranking_metrics",
    ]
    assert S.DIAMETER_METHODS == ["mean_cluster", "farthest"]
    assert S.CLUSTER_DISTANCE_METHODS == ["nearest", "farthest"]
    assert S.__doc__ is None


def test_package_offers_exactly_the_public_functions():
    offered = {n for n, v in vars(package).items()
               if not n.startswith("_") and not inspect.ismodule(v)}
    assert offered == set(PUBLIC)
    for name in PUBLIC:
        assert getattr(package, name) is getattr(S, name)


def test_docstrings():
    for name in ("full_log_likelihood", "null_log_likelihood", "_cluster_distances_by_points"):
        assert getattr(S, name).__doc__ is None
    for name in PUBLIC + ["_inter_cluster_distances", "_diameter", "_dunn"]:
        doc = getattr(S, name).__doc__
        assert doc.startswith("\n    ") and doc.endswith("\n    "), name
    assert S.r_square_adjusted.__doc__.endswith(
        "    :param p: Number of independent features\n    :return: float value\n    ")
    assert ":return: tuple(f,p)" in S.f_test.__doc__


def test_helpers_are_looked_up_at_call_time(monkeypatch):
    monkeypatch.setattr(S, "r_square", lambda predicted, actual: 0.5)
    assert S.r_square_adjusted([1, 2, 3, 4, 5], [1, 2, 3, 4, 5], 2) == 1 - 0.5 * 4 / 2


# -------------------------------------------------------- model-fit metrics

PRED = [1] * 9 + [0, 1, 1] + [0] * 8
ACT = [1] * 10 + [0] * 10


@pytest.mark.parametrize("func, expected", [
    (S.accuracy, 0.85), (S.precision, 0.8181818181818182), (S.recall, 0.9),
    (S.f1_score, 0.8571428571428572), (S.log_loss, 5.180896418979623), (S.r_square, 0.4),
])
def test_classification_metrics(func, expected):
    assert func(PRED, ACT) == pytest.approx(expected, abs=1e-12)
    assert func(actual=ACT, predicted=PRED) == func(PRED, ACT)


def test_adjusted_r_square_and_hard_label_log_loss():
    assert S.r_square_adjusted(PRED, ACT, 5) == pytest.approx(0.18571428571428572, abs=1e-12)
    pred = [1] * 10 + [1] * 6 + [0] * 6 + [0] * 3
    act = [1] * 10 + [0] * 6 + [1] * 6 + [0] * 3
    assert S.log_loss(pred, act) == pytest.approx(16.578804572940374, abs=1e-12)
    assert S.accuracy(pred, act) == 0.52
    assert S.precision(pred, act) == S.recall(pred, act) == 0.625
    with pytest.raises(TypeError):
        S.r_square_adjusted(PRED, ACT, None)


def test_regression_metrics():
    pred = [-2, 1, -1, 0, -1, 1, 2, 2, 3, 3, 3, 5]
    act = [-3, -1, -2, 1, -1, 1, 2, 1, 3, 4, 3, 5]
    assert S.mse(pred, act) == 0.75
    assert S.mae(pred, act) == pytest.approx(7 / 12, abs=1e-12)
    assert S.rmse(pred, act) == pytest.approx(0.8660254037844386, abs=1e-12)


def test_metric_errors_reach_the_caller():
    with pytest.raises(ValueError):
        S.accuracy([1, 0], [1, 0, 1])
    with pytest.raises(TypeError):
        S.accuracy([1, 0])


# -------------------------------------------------------- pseudo R squares

@pytest.fixture
def logit():
    np.random.seed(1)
    n = 25
    x1, x2 = np.random.normal(size=n), np.random.normal(size=n)
    data = np.column_stack([np.ones(n), x1, x2])
    z = data @ np.array([1.0, 2.0, 3.0]) + np.random.normal(size=n)
    y = binom.rvs(1, 1 / (1 + np.exp(-z)))
    w = np.array([[0.75293624], [1.10997014], [1.04548006]])
    return w, data, y


def test_pseudo_r_squares(logit):
    w, data, y = logit
    w_before = w.copy()
    assert S.r_square_mcfadden(w, data, y) == pytest.approx(0.4822080860722394, abs=1e-12)
    assert S.r_square_cox_snell(w, data, y) == pytest.approx(0.4674971739265741, abs=1e-12)
    frame = pd.DataFrame(data)
    assert S.r_square_mcfadden(w, frame, y) == S.r_square_mcfadden(w, data, y)
    assert S.r_square_cox_snell(w.ravel(), frame, y) == S.r_square_cox_snell(w, data, y)
    np.testing.assert_array_equal(w, w_before)


def test_null_log_likelihood_is_that_of_the_best_intercept_only_model(logit):
    w, data, y = logit
    share = y.mean()  # 16 of 25
    expected = 25 * (share * np.log(share) + (1 - share) * np.log(1 - share))
    # a sum of 25 logarithms against a closed form: equal to about 1e-15, not to the bit
    assert S.null_log_likelihood(w, data, y) == pytest.approx(expected, rel=1e-12)
    # no other intercept does better, and the weights do not matter
    best = np.log(share / (1 - share))
    for intercept in (best - 0.1, best + 0.1, w[0, 0]):
        only = np.array([[intercept], [0.0], [0.0]])
        assert S.full_log_likelihood(only, data, y) < S.null_log_likelihood(w, data, y)
    assert S.null_log_likelihood(np.zeros((3, 1)), data, y) == S.null_log_likelihood(w, data, y)
    # Cox-Snell is the likelihood form, tied to McFadden through the two log-likelihoods
    full, null = S.full_log_likelihood(w, data, y), S.null_log_likelihood(w, data, y)
    assert S.r_square_cox_snell(w, data, y) == pytest.approx(1 - np.exp(2 * (null - full) / 25))
    assert S.r_square_mcfadden(w, data, y) == pytest.approx(1 - full / null)


def test_target_given_as_a_column_gives_the_same_pseudo_r_squares(logit):
    w, data, y = logit
    column = y.reshape(-1, 1)
    assert S.r_square_mcfadden(w, data, column) == S.r_square_mcfadden(w, data, y)
    assert S.r_square_cox_snell(w, data, column) == S.r_square_cox_snell(w, data, y)
    assert S.full_log_likelihood(w, data, column) == S.full_log_likelihood(w, data, y)
    assert S.null_log_likelihood(w, data, column) == S.null_log_likelihood(w, data, y)


def test_the_best_intercept_alone_scores_zero(logit):
    _, data, y = logit
    share = y.mean()
    w = np.array([[np.log(share / (1 - share))], [0.0], [0.0]])
    # two log-likelihoods computed by different formulas: their difference is
    # rounding, a few units in the last place, not exactly zero
    assert S.r_square_mcfadden(w, data, y) == pytest.approx(0.0, abs=1e-12)
    assert S.r_square_cox_snell(w, data, y) == pytest.approx(0.0, abs=1e-12)
    with pytest.raises(ValueError):
        S.r_square_mcfadden(np.ones((2, 1)), data, y)


@pytest.mark.parametrize("label", [0, 1])
def test_a_single_class_target_has_no_pseudo_r_square(logit, label):
    w, data, _ = logit
    y = np.full(25, label)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assert np.isnan(S.r_square_mcfadden(w, data, y))
        assert np.isnan(S.r_square_cox_snell(w, data, y))


@pytest.mark.parametrize("seed", [0, 7])
def test_pseudo_r_squares_are_the_textbook_values(seed):
    import statsmodels.api as sm

    X, y = textbook_setup(seed)
    fit = sm.Logit(y, X).fit(disp=0)
    w = fit.params.to_numpy()
    actual = y.to_numpy()
    n = len(y)
    # statsmodels fits its null model iteratively: agreement to about 1e-10
    assert S.r_square_mcfadden(w, X, actual) == pytest.approx(fit.prsquared, rel=1e-8)
    assert S.full_log_likelihood(w, X, actual) == pytest.approx(fit.llf, rel=1e-8)
    assert S.null_log_likelihood(w, X, actual) == pytest.approx(fit.llnull, rel=1e-8)
    assert S.r_square_cox_snell(w, X, actual) == pytest.approx(
        1 - np.exp(2 * (fit.llnull - fit.llf) / n), rel=1e-8)
    assert 0 < S.r_square_cox_snell(w, X, actual) < S.r_square_mcfadden(w, X, actual) + 1


def test_readme_setup_gives_the_textbook_values_through_the_routine():
    """The README's set-up: a ones column first and a model without an intercept
    of its own, its coefficients as `weight`."""
    import statsmodels.api as sm
    from sklearn.linear_model import LogisticRegression

    from varquel.validations.routines import ValidationRoutine

    X, y = textbook_setup(3)
    model = LogisticRegression(penalty="none", fit_intercept=False, max_iter=1000).fit(X, y)
    routine = ValidationRoutine(predicted=model.predict(X), actual=y, data=X,
                                weight=model.coef_.T)
    textbook = sm.Logit(y, X).fit(disp=0)
    assert routine.get_r_square_mcfadden() == pytest.approx(textbook.prsquared, abs=1e-6)
    assert routine.get_r_square_cox_snell() == pytest.approx(
        1 - np.exp(2 * (textbook.llnull - textbook.llf) / len(y)), abs=1e-6)


# ------------------------------------------------------ data-quality checks

def test_sparsity():
    table = pd.DataFrame({"a": [1, 0, 1, 1, 3], "b": [np.nan] * 4 + [1],
                          "c": [4, 0, 0, 0, 0], "d": [np.nan] * 3 + [0, 0],
                          0: [np.nan] * 5, "e": [np.nan, np.nan, 1, 1, 1]})
    before = table.copy()
    assert S.check_sparsity(table) == ["b", "d", "0"]  # 2 of 5 (40 percent) is not sparse
    assert S.check_sparsity(pd.DataFrame({"x": [1, 2], "y": [3, 4]})) == "Empty_list"
    pd.testing.assert_frame_equal(table, before)


def test_skew_and_kurtosis_rankings():
    table = pd.DataFrame({"a": [1, 2, 3, 4, 5, 6, 7], "b": [1, 2, 3, 4, 5, 100, 1000]})
    skew = S.skew_check(table)
    assert [e[0] for e in skew] == ["b", "a"] and type(skew[0]) is list
    assert skew[0][1] == pytest.approx(2.002701895451172, abs=1e-9)
    assert skew[1][1] == 0.0
    assert S.kurtosis_check(df=table) == [["b", pytest.approx(2.0765817465431935)], ["a", -1.25]]
    signed = pd.DataFrame({"neg": [0, 0, 0, 0, -10], "flat": [1, 2, 3, 4, 5],
                           1: [1, 2, 3, 4, 5], "pos": [0, 0, 0, 1, 3]})
    assert [e[0] for e in S.skew_check(signed)] == ["pos", "flat", 1, "neg"]  # ties keep order
    with_nan = pd.DataFrame({"x": [1.0, np.nan, 3.0], "y": [1.0, 2.0, 4.0], "z": [3.0, 2.0, 0.0]})
    ranked = S.skew_check(with_nan)
    assert [e[0] for e in ranked[:2]] == ["y", "z"] and np.isnan(ranked[2][1])
    assert S.skew_check(pd.DataFrame()) == []


CORR = pd.DataFrame({"a": [1, 0, 1, 1, 3], "b": [3, 0, 3, 3, 9],
                     "c": [4, 0, 0, 0, 0], "d": [1, 2, 8, 0, 0]})


def test_correlation_check_fixtures():
    table = CORR.copy()
    target = 0.2 * table.a + 0.3 * table.b - 0.2 * table.c + 5 * table.d
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = S.check_correlation(table, target)
    assert list(result) == ["Pearson", "VIF", "Target Correlation"]
    assert result == {"Pearson": ["b"], "VIF": ["a", "b"], "Target Correlation": "Empty_list"}
    pd.testing.assert_frame_equal(table, CORR)
    small = CORR[["a", "c", "d"]]
    assert S.check_correlation(small, 0.2 * small.a - 0.2 * small.c, 0.4, 5) == {
        "Pearson": "Empty_list", "VIF": "Empty_list", "Target Correlation": ["d"]}


def test_correlation_check_leaves_columns_without_numbers_out_without_a_warning():
    # a categorical column stays out of the correlations, as pandas 1.5 leaves
    # it out by default (with a deprecation warning the user cannot act on)
    table = pd.DataFrame({"a": [1, 0, 1, 1, 3, 2, 0, 4], "b": [3, 0, 3, 3, 9, 5, 1, 11],
                          "c": [4, 0, 0, 0, 0, 1, 2, 0], "d": [1, 2, 8, 0, 0, 3, 1, 1]})
    target = 0.2 * table.a + 0.3 * table.b - 0.2 * table.c + 5 * table.d
    graded = table.assign(grade=pd.Categorical([1, 2, 1, 2, 3, 3, 1, 2]))
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        result = S.check_correlation(graded, target)
    assert result == S.check_correlation(table, target) == {
        "Pearson": ["b"], "VIF": ["a", "b"], "Target Correlation": ["a"]}


def centred_vifs(frame):
    """statsmodels' factor of each column against the other columns plus an intercept."""
    exog = add_constant(frame.values, has_constant="add")
    return [variance_inflation_factor(exog, i + 1) for i in range(frame.shape[1])]


def test_vif_is_taken_against_the_other_columns_plus_an_intercept():
    # two nearly uncorrelated columns far from the origin: about 1 centred, about 20 without
    rng = np.random.RandomState(0)
    a = rng.normal(size=300)
    table = pd.DataFrame({"a": a + 5, "b": 0.09 * a + rng.normal(size=300) + 5})
    assert abs(table.corr().loc["a", "b"]) < 0.15
    assert max(centred_vifs(table)) < 1.1
    assert S.check_correlation(table, a, 0.9, 5)["VIF"] == "Empty_list"
    assert S.check_correlation(table, a, 0.9, 1.0)["VIF"] == ["a", "b"]


def factors_the_package_computes(monkeypatch):
    """Records every inflation factor the package's own calls compute."""
    seen = []
    real = S.variance_inflation_factor

    def recording(exog, i):
        seen.append(real(exog, i))
        return seen[-1]

    monkeypatch.setattr(S, "variance_inflation_factor", recording)
    return seen


def test_vif_flags_the_breast_cancer_columns_statsmodels_finds_above_the_bound(monkeypatch):
    data = load_breast_cancer()
    table = pd.DataFrame(data.data, columns=data.feature_names)
    factors = centred_vifs(table)
    assert min(factors) > 4  # every uncentred factor is above 24
    for bound in [5, 10, float(np.median(factors)), 500]:
        # far from every factor: statsmodels' matrix here is laid out differently
        # from the package's, which may change the last bits
        assert min(abs(f - bound) for f in factors) > 1e-6 * bound, bound
        want = [c for c, f in zip(table.columns, factors) if f > bound]
        got = S.check_correlation(table, data.target, 0.9, bound)["VIF"]
        assert got == (want or "Empty_list"), bound
    # a factor equal to the bound does not flag: the bound is the package's own
    # top factor, then just above and just below it
    seen = factors_the_package_computes(monkeypatch)
    S.check_correlation(table, data.target, 0.9, 5)
    assert seen == pytest.approx(factors, rel=1e-9)
    top = max(seen)
    name = table.columns[seen.index(top)]
    for bound, flagged in [(top, False), (top * (1 + 1e-9), False), (top * (1 - 1e-9), True)]:
        got = S.check_correlation(table, data.target, 0.9, bound)["VIF"]
        assert (name in got) is flagged, bound


def test_correlation_check_bounds_and_signs():
    x = np.arange(10.0)
    table = pd.DataFrame({"x": x, "neg": -x + np.r_[0.3, 0, 0, 0, 0, 0, 0, 0, 0, -0.3],
                          "Target": np.sin(x)})
    result = S.check_correlation(table, x * 2, pearson_threshold=0.9, vif_factor=1e9)
    assert result["Pearson"] == ["neg"]  # a strong negative correlation flags too
    # a feature named "Target" is judged like any other: sin(x) hardly follows x
    assert result["Target Correlation"] == ["Target"]
    # the bound is strict: at the correlation the package takes (pandas' of this
    # very table, which holds a "Target" column), then just above and just below it
    r = table.corr().abs().loc["x", "neg"]
    for bound, flagged in [(r, "Empty_list"), (r * (1 + 1e-9), "Empty_list"),
                           (r * (1 - 1e-9), ["neg"])]:
        assert S.check_correlation(table, x, pearson_threshold=bound)["Pearson"] == flagged, bound
    with pytest.raises(ValueError, match="no target was given"):
        S.check_correlation(CORR, None)


def correlation_check_part_by_part(data, actual, threshold, vif_factor=5):
    """The check as its three parts read, each with a correlation pass of its own."""
    corr = data.corr().abs()
    upper = corr.where(np.triu(np.ones(corr.shape), k=1).astype(bool))
    pearson = [str(c) for c in upper.columns if (upper[c] > threshold).any()]
    matrix = data.copy(deep=True).dropna().values
    exog = np.hstack([np.ones((len(matrix), 1)), matrix])  # the intercept first, never reported
    vif = [str(c) for i, c in enumerate(data.columns)
           if S.variance_inflation_factor(exog, i + 1) > vif_factor]
    with_target = data.copy()
    label = "Target"  # the target goes under a label no feature holds
    while label in data.columns:
        label += "_"
    with_target[label] = actual
    target_corr = with_target.corr().abs()[label]
    weak = target_corr.between(-0.11, 0.11, inclusive="both")
    target = [str(label) for label, flag in zip(target_corr.index, weak.values) if flag]
    return {"Pearson": pearson or "Empty_list", "VIF": vif or "Empty_list",
            "Target Correlation": target or "Empty_list"}


def correlation_tables():
    rng = np.random.default_rng(4)
    base = rng.normal(size=30)
    plain = pd.DataFrame({"a": base, "b": base + rng.normal(size=30) * 0.4,
                          "c": rng.normal(size=30), 7: -base + rng.normal(size=30)})
    gaps = plain.copy()
    gaps.loc[rng.random(30) < 0.3, "b"] = np.nan
    gaps.loc[rng.random(30) < 0.3, 7] = np.nan
    return {
        "plain": (plain, base + rng.normal(size=30)),
        "missing values and a missing target": (gaps, np.where(rng.random(30) < 0.2, np.nan,
                                                               base)),
        "an empty column": (plain.assign(empty=np.nan), pd.Series(base)),
        "a constant column, text and whole numbers": (
            plain.assign(one=1.0, t=rng.choice(["u", "v"], 30), n=rng.integers(0, 3, 30)),
            rng.integers(0, 2, 30)),
        "a feature named Target": (plain.assign(Target=rng.normal(size=30)), base),
    }


@pytest.mark.parametrize("name", list(correlation_tables()))
def test_correlation_check_matches_its_parts_done_one_by_one(name, monkeypatch):
    data, actual = correlation_tables()[name]
    # a stand-in for the inflation factor, which needs complete rows: it lets
    # the other two parts show on tables with missing values
    def stand_in(matrix, i):
        assert (matrix[:, 0] == 1).all() and i >= 1  # asked about a column, not the intercept
        return 3.0 + 2 * i

    monkeypatch.setattr(S, "variance_inflation_factor", stand_in)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        corr = data.corr().abs().values
        # bounds just below and just above every correlation, never at one: the
        # two ways may differ in the last bits there
        pairs = sorted({v for v in corr[np.triu_indices(len(corr), k=1)] if np.isfinite(v)})
        for threshold in [0.4] + [v * (1 + side * 1e-9) for v in pairs for side in (-1, 1)]:
            assert min(abs(v - threshold) for v in pairs) > 1e-10 * threshold, threshold
            expected = correlation_check_part_by_part(data, actual, threshold)
            assert S.check_correlation(data, actual, threshold) == expected, threshold


def test_correlation_check_takes_one_correlation_pass_when_it_can(monkeypatch):
    calls = []
    corr = pd.DataFrame.corr

    def counted(self, *args, **kwargs):
        calls.append(1)
        return corr(self, *args, **kwargs)

    monkeypatch.setattr(pd.DataFrame, "corr", counted)
    tables = correlation_tables()
    for name, passes in [("plain", 1), ("missing values and a missing target", 1),
                         ("a feature named Target", 1)]:
        calls.clear()
        S.check_correlation(*tables[name])
        assert len(calls) == passes, name


@pytest.mark.parametrize("data, actual, error", [
    # the inflation factor fails on text before the target's length is looked at
    (CORR.assign(t=list("uvwxy")), [1, 2], TypeError),
    (CORR, [1, 2], ValueError),
    (CORR, None, ValueError),
    (CORR, ["u", "v", "w", "x", "y"], ValueError),  # a text target has no correlation
])
def test_correlation_check_errors_come_in_the_order_of_its_parts(data, actual, error):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(error):
            S.check_correlation(data, actual)


CHI = pd.DataFrame({
    "Product": "TV TV Comp TV TV Comp Comp Comp TV Radio TV Radio Radio Radio Comp Comp TV TV Radio TV".split(),
    "Country": ["A"] * 4 + ["B"] * 8 + ["C"] * 8,
    "Product copy": "TV TV Comp TV TV Comp Comp Comp TV TV TV Comp Radio Radio Comp Comp TV TV Radio TV".split(),
})


def test_chi_square():
    result = S.chi_square(CHI, ["Product", "Country", "Product copy"])
    assert list(result.columns) == ["Categorical Column 1", "Categorical Column 2", "Chi square value"]
    assert result.values.tolist() == [
        ["Product", "Country", "Independent :2.75"],
        ["Product", "Product copy", "Dependent :28.114285714285714"],
        ["Country", "Product copy", "Independent :6.107142857142858"],
    ]
    assert list(result.index) == [0, 1, 2]
    reordered = S.chi_square(data=CHI, cat_columns=["Country", "Product"])
    assert reordered.values.tolist() == [["Country", "Product", "Independent :2.75"]]


def test_chi_square_edge_tables():
    two = pd.DataFrame({"x": ["a"] * 10 + ["b"] * 10, "y": ["u"] * 9 + ["v"] + ["v"] * 10,
                        "one": ["k"] * 20})
    cells = S.chi_square(two, ["x", "y", "one"])["Chi square value"].tolist()
    # Yates-corrected 2 x 2: 2 * (16 / 4.5 + 16 / 5.5), where the plain statistic is 16.36
    assert cells[0].startswith("Dependent :12.92929292929")
    assert cells[1] == cells[2] == "Independent :0.0"  # a single category: no degrees of freedom
    with pytest.raises(KeyError):
        S.chi_square(two, ["x", "missing"])


# ------------------------------------------------------ mutual information

def test_mutual_information_fixtures():
    np.random.seed(1)
    n = 25
    x1, x2 = np.random.normal(size=n), np.random.normal(size=n)
    z = 1 + 2 * x1 + 3 * x2 + np.random.normal(size=n)
    y = binom.rvs(1, 1 / (1 + np.exp(-z)))
    frame = pd.DataFrame({"x1": x1, "x2": x2})
    np.random.seed(1)
    result = S.mutual_information_classification(frame, y)
    assert list(result.columns) == ["Features", "Mutual Information Score"]
    np.random.seed(1)
    reg = S.mutual_information_regression(data=frame, target=z)
    assert reg.Features.tolist() == ["x1", "x2"] or reg.Features.tolist() == ["x2", "x1"]
    assert (reg["Mutual Information Score"] > 0).all()
    # rows keep the position of their column as label, whatever the order
    assert list(result.index) == [["x1", "x2"].index(f) for f in result.Features]


def test_mutual_information_drops_zero_scores(monkeypatch):
    frame = pd.DataFrame({"a": [1.0, 2, 3], "b": [3.0, 1, 2], "c": [0.0, 1, 0]})
    monkeypatch.setattr(S, "mutual_info_regression", lambda d, t: np.array([0.2, 0.0, 0.5]))
    result = S.mutual_information_regression(frame, [1, 2, 3])
    assert result.Features.tolist() == ["c", "a"] and list(result.index) == [2, 0]
    monkeypatch.setattr(S, "mutual_info_classif", lambda d, t: np.zeros(3))
    empty = S.mutual_information_classification(frame, [0, 1, 0])
    assert empty.empty and list(empty.columns) == ["Features", "Mutual Information Score"]


# ------------------------------------------------------------------- tests

def test_hosmer_lemeshow_worked_example():
    features = pd.DataFrame({"f": range(6)}, index=list("uvwxyz"))
    stat, p = S.hl_test(features, np.array([0, 0, 1, 0, 1, 1]),
                        np.array([0.1, 0.2, 0.4, 0.5, 0.7, 0.9]), g=3)
    assert stat == pytest.approx(2939 / 3366, abs=1e-12)
    assert p == pytest.approx(0.3500866, abs=1e-6)
    assert list(features.columns) == ["f"]  # the caller's table is untouched
    _, p2 = S.hl_test(features, np.array([0, 0, 1, 0, 1, 1]),
                      np.array([0.1, 0.2, 0.4, 0.5, 0.7, 0.9]), 2)
    assert np.isnan(p2)


def hosmer_lemeshow_by_frames(features, target, prob, g):
    """The statistic written with the data-frame library's own group sums and total."""
    data = features.copy()
    data["target"], data["prob"] = target, prob
    data.reset_index(drop=True, inplace=True)
    data_st = data.sort_values("prob")
    data_st["dcl"] = pd.qcut(data_st["prob"], g, duplicates="drop")
    groups = data_st.groupby("dcl")
    ys, yt = groups["target"].sum(), groups["target"].count()
    yps, ypt = groups["prob"].sum(), groups["prob"].count()
    yn, ypn = yt - ys, ypt - yps
    return ((ys - yps) ** 2 / yps + (yn - ypn) ** 2 / ypn).sum()


@pytest.mark.parametrize("seed, n, g", [(0, 60, 12), (5, 60, 12), (8, 60, 12), (3, 9, 20)])
def test_hosmer_lemeshow_total_matches_the_frame_sum_to_the_last_bit(seed, n, g):
    # 20 groups over 9 rows leaves empty bins, whose 0/0 terms are skipped
    rng = np.random.default_rng(seed)
    prob, target = rng.random(n), rng.integers(0, 2, n)
    features = pd.DataFrame({"f": np.zeros(n)})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stat, p = S.hl_test(features, target, prob, g)
        expected = hosmer_lemeshow_by_frames(features, target, prob, g)
    groups = len(set(pd.qcut(prob, g, duplicates="drop").codes))  # the bins that hold rows
    # exact: the same roundings in the same order (group sums, then numpy's sum
    # of the terms), which every IEEE processor gives alike
    assert type(stat) is np.float64 and stat == expected
    assert p == 1 - chi2.cdf(expected, groups - 2)


# One event rate per leaf, as a shallow tree gives: ties merge quantile edges,
# and ten groups asked for become fewer.
TIED = np.array([0.2, 0.5] + [0.8] * 6)
TIED_TARGET = np.array([0, 1, 1, 1, 1, 1, 1, 0])


def test_hosmer_lemeshow_degrees_of_freedom_follow_the_groups_formed():
    # groups {0.2}, {0.5} and the six 0.8: terms 0.25, 1 and 1/24
    stat, p = S.hl_test(pd.DataFrame({"f": np.zeros(8)}), TIED_TARGET, TIED)
    assert len(pd.qcut(TIED, 10, duplicates="drop").categories) == 3
    assert stat == pytest.approx(31 / 24, abs=1e-12)
    assert p == pytest.approx(1 - chi2.cdf(31 / 24, 1), abs=1e-12)
    assert p == pytest.approx(0.2557, abs=1e-4)


@pytest.mark.parametrize("prob, g", [
    (np.array([0.2] * 6 + [0.7] * 6), 10),  # two groups formed
    (np.array([0.25] * 20 + [0.75]), 10),  # one group formed
    (TIED, 2),
])
def test_hosmer_lemeshow_without_degrees_of_freedom_has_no_p_value(prob, g):
    target = (np.arange(len(prob)) % 2).astype(int)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        stat, p = S.hl_test(pd.DataFrame({"f": np.zeros(len(prob))}), target, prob, g)
    assert np.isfinite(stat) and np.isnan(p)


@pytest.mark.parametrize("target", [None, [0, 1, 0], [0, None, 1], 3])
def test_hosmer_lemeshow_target_guard(target):
    with pytest.raises(TypeError, match="^None value is given for target_data$"):
        S.hl_test(pd.DataFrame({"f": [1, 2, 3]}), target, [0.1, 0.5, 0.9])


@pytest.mark.parametrize("target, missing", [
    (np.array([0, np.nan, 1, 0, np.nan, 1]), "2 of the 6 values of target_data are missing"),
    (pd.Series([0, 0, 1, 0, None, 1], dtype="Float64"),
     "1 of the 6 values of target_data is missing"),
    (pd.Series([0, pd.NA, True, 0, 1, None], dtype=object),
     "2 of the 6 values of target_data are missing"),
    # the gap is named first, whatever the other labels
    (np.array([1, np.nan, 2, 1, 2, 2]), "1 of the 6 values of target_data is missing"),
], ids=["NaN", "Float64", "object", "NaN beside 1/2"])
def test_hosmer_lemeshow_refuses_a_target_with_missing_values(target, missing):
    # a missing target would count among the expected events of its group
    # but never among the observed ones
    features = pd.DataFrame({"f": range(6)})
    with pytest.raises(ValueError, match="^hl_test: " + missing + ";"):
        S.hl_test(features, target, np.array([0.1, 0.2, 0.4, 0.5, 0.7, 0.9]), g=3)


# The worked example's outcomes coded otherwise, and the labels named
OTHER_CLASSES = [
    (np.array([1, 1, 2, 1, 2, 2]), "[1, 2]"),
    (np.array([-1, -1, 1, -1, 1, 1]), "[-1, 1]"),
    (np.array([0, 0, 0.5, 0, 1, 1]), "[0.0, 0.5, 1.0]"),
    (np.array([0, 0, np.inf, 0, 1, 1]), "[0.0, 1.0, inf]"),
    (pd.Series([1, 1, 2, 1, 2, 2], dtype="Int64"), "[1, 2]"),
]


@pytest.mark.parametrize("target, labels", OTHER_CLASSES,
                         ids=["1/2", "-1/1", "a half", "inf", "Int64 1/2"])
def test_hosmer_lemeshow_refuses_classes_other_than_0_and_1(target, labels, monkeypatch):
    # 1/2 would give (1948.9, p = 0.0) on a split where 0/1 gives (14.42, 0.071)
    binned = mock.Mock(side_effect=AssertionError("binned"))
    monkeypatch.setattr(pd, "qcut", binned)
    with pytest.raises(ValueError) as raised:
        S.hl_test(pd.DataFrame({"f": range(6)}), target,
                  np.array([0.1, 0.2, 0.4, 0.5, 0.7, 0.9]), g=3)
    message = str(raised.value)
    assert message.startswith("hl_test needs a target whose classes are 0 and 1, 1 being the "
                              "positive class, but target_data holds the labels " + labels + ".")
    assert "The classes must be 0 and 1: map them first" in message
    binned.assert_not_called()  # refused before anything is computed


def test_hosmer_lemeshow_refuses_other_classes_as_the_pseudo_r_squares_do():
    target = np.array([1, 1, 2, 1, 2, 2])
    features = pd.DataFrame({"f": range(6)})
    with pytest.raises(ValueError) as pseudo:
        S.r_square_mcfadden(np.ones((1, 1)), features, target)
    with pytest.raises(ValueError) as hosmer:
        S.hl_test(features, target, np.array([0.1, 0.2, 0.4, 0.5, 0.7, 0.9]), g=3)
    assert str(hosmer.value) == str(pseudo.value).replace(
        "r_square_mcfadden", "hl_test").replace("actual", "target_data")


@pytest.mark.parametrize("coding", [
    lambda y: y.astype(bool), lambda y: y.astype(float), lambda y: pd.Series(y, dtype="boolean"),
    lambda y: np.array([bool(v) if i % 2 else int(v) for i, v in enumerate(y)], dtype=object),
], ids=["bool", "float", "boolean", "True beside 0 and 1"])
def test_hosmer_lemeshow_counts_true_and_false_as_1_and_0(coding):
    target = np.array([0, 0, 1, 0, 1, 1])
    stat, p = S.hl_test(pd.DataFrame({"f": range(6)}), coding(target),
                        np.array([0.1, 0.2, 0.4, 0.5, 0.7, 0.9]), g=3)
    assert stat == pytest.approx(2939 / 3366, abs=1e-12)
    assert p == pytest.approx(0.3500866, abs=1e-6)


WORKED_PROB = np.array([0.1, 0.2, 0.4, 0.5, 0.7, 0.9])
WORKED_TARGET = np.array([0, 0, 1, 0, 1, 1])


@pytest.mark.parametrize("prob, counted", [
    # three times the probabilities: (-2.59, p = 1.0), a "perfect fit", if binned
    (WORKED_PROB * 3, "4 of the 6 values of predicted_probability lie outside [0, 1] "
                      "(from 1.2000000000000002 to 2.7)"),
    (WORKED_PROB - 1, "6 of the 6 values of predicted_probability lie outside [0, 1] "
                      "(from -0.9 to -0.09999999999999998)"),
    (np.array([0.1, 0.2, 0.4, 0.5, 0.7, np.inf]),
     "1 of the 6 values of predicted_probability lies outside [0, 1] (inf)"),
    (np.array([0.1, np.nan, 0.4, 0.5, 0.7, 0.9]),
     "1 of the 6 values of predicted_probability is missing"),
    (pd.Series([0.1, 0.2, None, 0.5, None, 0.9], dtype="Float64"),
     "2 of the 6 values of predicted_probability are missing"),
    (np.array([0.1, np.nan, 0.4, -0.5, 0.7, 1.5]),
     "1 of the 6 values of predicted_probability is missing and 2 lie outside [0, 1] "
     "(from -0.5 to 1.5)"),
], ids=["times 3", "minus 1", "inf", "NaN", "Float64 NA", "missing and outside"])
def test_hosmer_lemeshow_refuses_probabilities_outside_0_and_1_or_missing(prob, counted,
                                                                          monkeypatch):
    binned = mock.Mock(side_effect=AssertionError("binned"))
    monkeypatch.setattr(pd, "qcut", binned)
    with pytest.raises(ValueError) as raised:
        S.hl_test(pd.DataFrame({"f": range(6)}), WORKED_TARGET, prob, g=3)
    message = str(raised.value)
    assert message.startswith("hl_test: " + counted + "; ")
    assert ("Drop the rows without one" in message) == ("missing" in counted)
    binned.assert_not_called()  # refused before anything is binned


@pytest.mark.parametrize("prob", [
    np.array([0.0, 0.2, 0.4, 0.5, 0.7, 1.0]),
    np.array([0.0, 0.0, 1.0, 0.0, 1.0, 1.0]),  # certain and right: every group fits
    pd.Series([0, 0.2, 0.4, 0.5, 0.7, 1], dtype="Float64"),
], ids=["0 and 1 at the ends", "only 0 and 1", "Float64"])
def test_hosmer_lemeshow_takes_0_and_1_as_probabilities(prob):
    features = pd.DataFrame({"f": range(6)})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # 0/0 terms of certain groups
        stat, p = S.hl_test(features, WORKED_TARGET, prob, g=3)
        expected = hosmer_lemeshow_by_frames(features, WORKED_TARGET,
                                             np.asarray(prob, dtype=float), 3)
    assert np.isfinite(stat) and stat == pytest.approx(expected, rel=1e-12, abs=1e-12)


def test_hosmer_lemeshow_names_the_target_before_the_probabilities():
    with pytest.raises(ValueError, match="^hl_test: 1 of the 6 values of target_data is"):
        S.hl_test(pd.DataFrame({"f": range(6)}), np.array([0, np.nan, 1, 0, 1, 1]),
                  WORKED_PROB * 3, g=3)
    with pytest.raises(ValueError, match="^hl_test: predicted_probability does not hold numbers"):
        S.hl_test(pd.DataFrame({"f": range(6)}), WORKED_TARGET,
                  np.array(["0.1", "0.2", "0.4", "0.5", "0.7", "9"]), g=3)


def test_f_test():
    a = [1, 2, 1, 2, 1, 2, 1, 2, 1, 2]
    b = [1, 3, -1, 2, 1, 5, -1, 6, -1, 2]
    f, p = S.f_test(a, b)
    assert f == pytest.approx(2.5 / 54.1, abs=1e-12)
    assert p == pytest.approx(0.9999534180083376, abs=1e-7)
    f2, p2 = S.f_test(sample1=b, sample2=a)
    assert f2 == pytest.approx(54.1 / 2.5) and p2 == pytest.approx(1 - p, abs=1e-9)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert S.f_test([1, 2, 3], [2, 2, 2]) == (np.inf, 0.0)
        assert all(np.isnan(v) for v in S.f_test([1, 1], [2, 2]))


def test_f_test_takes_the_upper_tail_directly():
    rng = np.random.RandomState(0)
    wide, narrow = rng.normal(scale=10, size=60), rng.normal(size=60)
    f, p = S.f_test(wide, narrow)
    tail = f_distribution.sf(f, 59, 59)
    assert 0 < tail < 1e-40  # 1 - cdf would give 0 or about 1e-16 here
    assert p == pytest.approx(tail, rel=1e-9, abs=0)


@pytest.mark.parametrize("scale", [0.3, 0.8, 1.0, 1.3, 2.0, 3.0])
def test_f_test_p_values_above_1e_10_keep_their_digits(scale):
    rng = np.random.RandomState(1)
    first, second = rng.normal(scale=scale, size=40), rng.normal(size=30)
    f, p = S.f_test(first, second)
    one_minus_cdf = 1 - f_distribution.cdf(f, 39, 29)
    assert one_minus_cdf > 1e-10
    assert p == pytest.approx(one_minus_cdf, rel=1e-6)


# ------------------------------------------------------ recommender metrics

def test_metric_selections():
    rating = S.rating_metrics()
    assert type(rating) is list
    assert [type(m).__name__ for m in rating] == ["MAE", "MSE", "RMSE"]
    ranking = S.ranking_metrics(top_k=10)
    assert [type(m).__name__ for m in ranking] == [
        "AUC", "MAP", "MRR", "NCRR", "NDCG", "Precision", "Recall"]
    assert [m.k for m in ranking[3:]] == [10, 10, 10, 10]
    assert [type(m).__name__ for m in S.rating_metrics(["rmse", "mae"])] == ["RMSE", "MAE"]
    assert S.ranking_metrics(metrics=["ndcg"], top_k=10)[0].k == 10
    assert S.rating_metrics([]) == []
    assert S.rating_metrics() [0] is not S.rating_metrics()[0]
    with pytest.raises(KeyError, match="rmse"):
        S.ranking_metrics(["rmse"])
    with pytest.raises(KeyError, match="'m'"):
        S.rating_metrics("mae")


# ------------------------------------------------------ clustering measures

def line(points):
    p = np.asarray(points, dtype=float)
    return np.abs(np.subtract.outer(p, p))


def test_cluster_distance_matrices():
    labels = np.array([0, 0, 1, 1])
    d = line([0.0, 0.8, 3.7, 3.7])
    d[1, 2] = d[2, 1] = 2.9
    nearest = S._inter_cluster_distances(labels, d)
    assert nearest.dtype == np.float64 and nearest.tolist() == [[0.0, 2.9], [2.9, 0.0]]
    farthest = S._inter_cluster_distances(labels, d, method="farthest")
    assert farthest.dtype == np.float64 and farthest.tolist() == [[0.0, 3.7], [3.7, 0.0]]
    close = S._cluster_distances_by_points(np.array([0, 1]), line([0, 0.8]), farthest=True)
    assert close.dtype == np.float64 and close.tolist() == [[0.0, 0.8], [0.8, 0.0]]
    assert S._cluster_distances_by_points(np.array([0, 0]), line([0, 1])).tolist() == [[0.0]]


def test_diameters():
    labels = np.zeros(4, dtype=int)
    # the mean of the six pair distances, whatever the cluster size
    assert S._diameter(labels, line([0, 1, 2, 3]), "mean_cluster").tolist() == [10 / 6]
    assert S._diameter(labels, line([0, 1, 2, 3])).tolist() == [3.0]
    mixed = S._diameter(np.array([0, 1, 1]), line([5, 0, 2]), "mean_cluster")
    assert mixed.dtype == np.float64 and mixed.tolist() == [0.0, 2.0]
    sizes = S._diameter(np.array([0] * 3 + [1] * 7), line([0, 0, 3] + [0] * 6 + [3]), "mean_cluster")
    assert sizes.tolist() == [2.0, 18 / 21]  # pair counts 3 and 21


@pytest.mark.parametrize("func, method, allowed", [
    (S._diameter, "mean", "['mean_cluster', 'farthest']"),
    (S._diameter, "Farthest", "['mean_cluster', 'farthest']"),
    (S._inter_cluster_distances, "mean_cluster", "['nearest', 'farthest']"),
])
def test_bad_methods(func, method, allowed):
    with pytest.raises(ValueError) as err:
        func(np.array([0, 1]), line([0, 1]), method)
    assert str(err.value) == "method must be one of " + allowed


def test_bad_labels_surface_as_index_errors():
    with pytest.raises(IndexError):
        S._diameter(np.array([0, 5]), line([0, 1]))
    with pytest.raises(IndexError):
        S._cluster_distances_by_points(np.array([0.0, 1.0]), line([0, 1]))


BLOBS_X, BLOBS_Y = make_blobs(n_samples=50, n_features=3, centers=4, cluster_std=0.65,
                              shuffle=True, random_state=1)


def test_dunn_index_and_silhouette_on_blobs():
    rows = S.dunn_index(BLOBS_X, list(BLOBS_Y), BLOBS_Y)
    expected = [("mean_cluster", "nearest", 4.136022466359078),
                ("mean_cluster", "farthest", 7.100541043832009),
                ("farthest", "nearest", 2.0365938502284098),
                ("farthest", "farthest", 3.49633454382383)]
    assert [r[:2] for r in rows] == [e[:2] for e in expected]
    for row, (_, _, value) in zip(rows, expected):
        assert type(row) is tuple
        assert row[2] == pytest.approx(value, abs=1e-7) and row[3] == row[2]
    assert S.silhoutte_score(BLOBS_X, BLOBS_Y) == pytest.approx(0.8598566135362431, abs=1e-12)
    renamed = np.array(["c%d" % v for v in BLOBS_Y])
    assert [r[2] for r in S.dunn_index(pd.DataFrame(BLOBS_X), renamed, BLOBS_Y * 7 + 9)] == \
        [r[2] for r in rows]
    with pytest.raises(TypeError):
        S.dunn_index(BLOBS_X, BLOBS_Y)


def test_dunn_edge_cases():
    with pytest.raises(ValueError):
        S._dunn(np.zeros(3, dtype=int), line([0, 1, 2]))  # one cluster: no distance between clusters
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert S._dunn(np.array([0, 1]), line([0, 2])) == np.inf  # zero diameters


@pytest.mark.parametrize("cdist", ["nearest", "farthest"])
@pytest.mark.parametrize("labels, positions, expected", [
    # two clusters sharing the position 1: nothing separates them
    ([0, 0, 1, 1], [0, 1, 1, 3], {"nearest": 0.0, "farthest": 3.0 / 2.0}),
    # three clusters, two of them sharing a position
    ([0, 0, 1, 1, 2, 2], [0, 1, 1, 2, 10, 11], {"nearest": 0.0, "farthest": 2.0}),
    # every distance below 1 (tight standardised clusters)
    ([0, 0, 1, 1], [0, 0.1, 0.5, 0.6], {"nearest": 4.0, "farthest": 6.0}),
])
def test_dunn_takes_every_distance_between_clusters(labels, positions, expected, cdist):
    # farthest diameters; a zero between clusters is the smallest distance
    value = S._dunn(np.array(labels), line(positions), "farthest", cdist)
    assert type(value) is np.float64 and value == pytest.approx(expected[cdist], abs=1e-12)


def plain_dunn(points, labels):
    """The four Dunn values written out from the definitions."""
    d = np.sqrt(((points[:, None, :] - points[None, :, :]) ** 2).sum(-1))
    names = np.unique(labels)
    members = [np.flatnonzero(labels == c) for c in names]
    between = [d[np.ix_(a, b)] for i, a in enumerate(members) for b in members[i + 1:]]
    within = [d[np.ix_(m, m)][np.triu_indices(len(m), 1)] for m in members]
    nearest = min(x.min() for x in between)
    farthest = min(x.max() for x in between)
    mean = max(w.mean() if len(w) else 0.0 for w in within)
    widest = max(w.max() if len(w) else 0.0 for w in within)
    return [nearest / mean, farthest / mean, nearest / widest, farthest / widest]


@pytest.mark.parametrize("seed, scale", [(0, 1.0), (1, 0.05), (2, 40.0)])
def test_dunn_index_follows_the_definitions_and_does_not_depend_on_units(seed, scale):
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 4, 60)
    labels[:4] = np.arange(4)
    points = (rng.normal(scale=4, size=(4, 3))[labels] + rng.normal(size=(60, 3))) * scale
    rows = S.dunn_index(points, labels, labels)
    assert [r[2] for r in rows] == pytest.approx(plain_dunn(points, labels), rel=1e-9)
    tenfold = S.dunn_index(points * 10, labels, labels)
    assert [r[2] for r in tenfold] == pytest.approx([r[2] for r in rows], rel=1e-9)


def test_silhouette_is_that_of_the_points():
    from sklearn.metrics import silhouette_score
    assert S.silhoutte_score(BLOBS_X, BLOBS_Y) == pytest.approx(
        silhouette_score(BLOBS_X, BLOBS_Y), abs=1e-12)
    frame = pd.DataFrame(BLOBS_X * 3)
    assert S.silhoutte_score(frame, BLOBS_Y) == pytest.approx(
        silhouette_score(BLOBS_X, BLOBS_Y), abs=1e-12)


def test_no_measure_changes_its_inputs():
    frame = pd.DataFrame({"a": [1.0, 2, 3, 4, 5, 6], "b": [2.0, 1, 4, 3, 6, 5],
                          "c": [0.5, np.nan, 1, 1, 2, 0]})
    target = np.array([0, 1, 0, 1, 1, 0])
    prob = np.array([0.2, 0.7, 0.1, 0.6, 0.9, 0.4])
    labels = np.array([3, 3, 5, 5, 7, 7])
    copies = [frame.copy(), target.copy(), prob.copy(), labels.copy()]
    S.check_sparsity(frame)
    S.skew_check(frame)
    S.check_correlation(frame, target)
    S.hl_test(frame, target, prob, 3)
    S.mutual_information_regression(frame[["a", "b"]], prob)
    S.dunn_index(frame[["a", "b"]], labels, labels)
    S.accuracy(target, target)
    S.chi_square(frame, ["a", "b"])
    pd.testing.assert_frame_equal(frame, copies[0])
    for given, kept in zip((target, prob, labels), copies[1:]):
        np.testing.assert_array_equal(given, kept)


def reference_sweeps(labels, distances):
    """The pair sweeps written out literally, as the measures define them."""
    k = len(np.unique(labels))
    nearest = np.full((k, k), np.inf)
    farthest = np.full((k, k), 0.0)
    np.fill_diagonal(nearest, 0)
    np.fill_diagonal(farthest, 0)
    total, top = np.zeros(k), np.zeros(k)
    for i in np.arange(0, len(labels) - 1):
        for j in np.arange(i, len(labels)):
            a, b, d = labels[i], labels[j], distances[i, j]
            if a != b:
                if d < nearest[a, b]:
                    nearest[a, b] = nearest[b, a] = d
                if d > farthest[a, b]:
                    farthest[a, b] = farthest[b, a] = d
            elif j > i:
                total[a] += d
                if d > top[a]:
                    top[a] = d
    for c in range(k):
        m = np.sum(labels == c)
        if m > 1:
            total[c] = total[c] / (m * (m - 1) / 2)
    return nearest, farthest, total, top


@pytest.mark.parametrize("labels", [np.array([0, 0, 1, 1]), np.array([-2, -2, -1, -1])])
@pytest.mark.parametrize("big, kept", [
    ([(0, 2, np.inf)], np.inf),
    ([(1, 2, 1e300)], 1e300),
    ([(0, 3, 2.0 ** 63)], 2.0 ** 63),
    ([(1, 3, 1e300), (0, 3, np.inf)], np.inf),
    ([(0, 3, 2.0 ** 63 - 1024)], 2.0 ** 63 - 1024),
])
def test_farthest_distances_of_any_size_are_kept(labels, big, kept):
    # negative codes take the literal sweep, the others the grouped one
    d = line([0.0, 1.0, 4.0, 5.0])
    for i, j, v in big:
        d[i, j] = v
    got = S._inter_cluster_distances(labels, d, "farthest")
    assert got.dtype == np.float64 and got.tolist() == [[0.0, kept], [kept, 0.0]]


@pytest.mark.parametrize("seed, low", [(0, 0), (1, 0), (2, 0), (3, -1)])
def test_sweeps_match_the_literal_pair_loops(seed, low):
    rng = np.random.default_rng(seed)
    n = 37
    labels = rng.integers(low, low + 4, n)
    labels[:4] = np.arange(low, low + 4)  # -1 counts from the end, as in numpy indexing
    distances = rng.random((n, n)) * 6
    distances[rng.random((n, n)) < 0.05] = np.nan
    distances[rng.random((n, n)) < 0.05] = 2.0  # ties, and whole numbers
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        nearest, farthest, total, top = reference_sweeps(labels, distances)
    # exact: minima, maxima and running sums in row order round alike everywhere
    got_near = S._cluster_distances_by_points(labels, distances)
    got_far = S._cluster_distances_by_points(labels, distances, True)
    np.testing.assert_array_equal(got_near, nearest)
    np.testing.assert_array_equal(got_far, farthest)
    assert got_far.dtype == np.float64
    np.testing.assert_array_equal(S._diameter(labels, distances, "mean_cluster"), total)
    np.testing.assert_array_equal(S._diameter(labels, distances, "farthest"), top)
