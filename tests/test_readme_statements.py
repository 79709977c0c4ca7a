"""What the README says in prose about the thresholds, the report's lists, the
checks, the measures and what the package does not do holds on the data it names."""
import decimal
import fractions
import math
import re
import types
import warnings
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.cluster import KMeans
from sklearn.compose import ColumnTransformer
from sklearn.datasets import load_breast_cancer, load_diabetes, load_iris
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder
from sklearn.tree import DecisionTreeRegressor
from threadpoolctl import threadpool_limits

from enact_tables import enacting_files, four_columns
from readme_cells import ROOT, readme_says
from varquel.validations import remedy, stats
from varquel.validations.routines import forest_report, logit_report, ols_report
from varquel.validations.routines import ValidationRoutine

REPORT_MODULES = [remedy, logit_report, forest_report, ols_report]
NOT_COMPUTED = " could not be computed: "


def breast_cancer_split():
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    mean, std = X_train.mean(), X_train.std()
    return (X_train - mean) / std, (X_test - mean) / std, y_train, y_test


def diabetes_split(random_state=42):
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    return train_test_split(X, y, test_size=0.33, random_state=random_state)


def fitted_diabetes(random_state=42):
    X_train, X_test, y_train, y_test = diabetes_split(random_state)
    model = LinearRegression().fit(X_train, y_train)
    return types.SimpleNamespace(X_train=X_train, X_test=X_test, y_train=y_train,
                                 y_test=y_test, model=model)


@pytest.fixture(scope="module")
def cancer():
    """The README's breast-cancer split and model. The model is only read: a test
    that enacts fits a model of its own, as an enactment refits it in place."""
    X_train, X_test, y_train, y_test = breast_cancer_split()
    model = LogisticRegression().fit(X_train, y_train)
    return types.SimpleNamespace(X_train=X_train, X_test=X_test, y_train=y_train,
                                 y_test=y_test, model=model)


@pytest.fixture(scope="module")
def diabetes():
    return fitted_diabetes()


def correlation_removal(split, target_type, **thresholds):
    """The three passes of an enactment's correlation removal, as `logistic_enact`
    (target type "categorical") or `linear_enact` ("numeric") runs them, without
    the refit and the report: what each pass removed, and the columns left."""
    enact = remedy.Enact(split.X_train, split.y_train, split.X_test, split.y_test, split.model,
                         **thresholds)
    enact.target_type = target_type
    removed = enact.remove_columns_correlation()
    return ({k: [] if v == "Empty_list" else list(v) for k, v in removed.items()},
            list(enact.X_train.columns))


def correlations_with_target(split):
    return split.X_train.corrwith(split.y_train)


def vif_one_at_a_time(table, bound):
    """How many columns go when the one with the highest variance inflation factor
    is taken out, and the factors computed again, until none is above `bound`."""
    from statsmodels.stats.outliers_influence import variance_inflation_factor

    removed = 0
    while True:
        factors = [variance_inflation_factor(table.to_numpy(), i) for i in range(table.shape[1])]
        if max(factors) <= bound:
            return removed
        table = table.drop(columns=table.columns[int(np.argmax(factors))])
        removed += 1


def enactment_removals(markdown):
    """The names an enactment report lists for each pass."""
    line = (r"The columns ``(.+?)`` have been removed since they have "
            r"(vif|high correlation|very weak)")
    lists = {why: names.split(",") for names, why in re.findall(line, markdown)}
    return lists.get("high correlation", []), lists.get("vif", []), lists.get("very weak", [])


def test_default_thresholds_keep_four_breast_cancer_columns_and_refuse_diabetes(workdir):
    assert readme_says("the defaults keep 4 of the 30 columns: the Pearson pass removes 14, "
                       "the VIF pass 9 and the target pass only 3 of the 7 left")
    assert readme_says("where the 4 columns the defaults leave give 0.862")
    assert readme_says("where the default 0.8 keeps 4 columns (the VIF pass removes 9 of the 16 "
                       "the Pearson pass left)")
    assert readme_says("against 0.862 with the default")
    X_train, X_test, y_train, y_test = breast_cancer_split()
    model = LogisticRegression().fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    enact.logistic_enact()
    assert (X_train.shape[1], enact.X_train.shape[1], model.n_features_in_) == (30, 4, 4)
    (report,) = (workdir / "Enacting_Reports").glob("*.md")
    pearson, vif, target = enactment_removals(report.read_text())
    assert (len(pearson), len(vif), len(target)) == (14, 9, 3)
    assert stats.accuracy(model.predict(enact.X_test), y_test) == pytest.approx(0.862, abs=5e-4)

    # the VIF pass takes out every column above 5 at once; one at a time, 4 would go
    assert readme_says("of the 16 columns the Pearson pass left, 9 are above 5, while taking "
                       "out the highest one and computing again, until none is above 5, "
                       "would remove 4")
    left = X_train.drop(columns=pearson)
    assert left.shape[1] == 16 and stats.check_correlation(left, y_train, 0.8)["VIF"] == vif
    assert vif_one_at_a_time(left, 5) == 4

    assert readme_says("diabetes data (`X, y = load_diabetes(return_X_y=True, as_frame=True)`), "
                       "split with `train_test_split(X, y, test_size=0.33, random_state=42)` as "
                       "the breast-cancer data above, the defaults flag every column, so the "
                       "enactment stops with a `ValueError`")
    assert readme_says("against 0.510 with all ten")
    X_train, X_test, y_train, y_test = diabetes_split()
    model = LinearRegression().fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    with pytest.raises(ValueError, match="would leave no feature column.*lower correlation_threshold"):
        enact.linear_enact()
    assert model.n_features_in_ == 10
    assert stats.r_square(model.predict(X_test), y_test) == pytest.approx(0.510, abs=5e-4)


def test_a_classifiers_target_pass_judges_by_anova_beyond_0_3(cancer):
    """The same training table judged as the classifier enactment judges it, and as
    the linear enactment would, reading the 0/1 target as a number."""
    assert readme_says('every such feature passes: "radius error", whose Pearson correlation '
                       "with the target is -0.54 on the training rows, reaches the target pass "
                       "with the defaults and stays, though its correlation is not above 0.8 "
                       '("worst radius", at -0.76 on the training rows and -0.804 on the test '
                       "table, never reaches it: the Pearson pass removes it first, as the later "
                       'column of its pair with "mean radius"). Only the features within ±0.3 go')
    assert readme_says("with the default 0.8 a feature correlated with the target at -0.7 "
                       'is dropped as having "very weak correlation with the target"')
    r = correlations_with_target(cancer)
    assert r["worst radius"] == pytest.approx(-0.76, abs=5e-3)
    assert r["radius error"] == pytest.approx(-0.54, abs=5e-3)
    # the test table, which a report reads, puts it above 0.8
    assert cancer.X_test["worst radius"].corr(cancer.y_test) == pytest.approx(-0.804, abs=5e-4)

    # what the target pass of the default enactment is given, and what it keeps
    lists, kept = correlation_removal(cancer, "categorical")
    assert "worst radius" in lists["Pearson"] and "radius error" in kept
    assert abs(cancer.X_train["mean radius"].corr(cancer.X_train["worst radius"])) > 0.8
    reached = kept + lists["Target Correlation"]
    assert set(lists["Target Correlation"]) == {c for c in reached if abs(r[c]) <= 0.3}

    def flagged(target_type):
        """Each flagged column, with the test that flagged it."""
        routine = ValidationRoutine(data=cancer.X_train, actual=cancer.y_train)
        routine.target_type = target_type
        table = routine.get_target_correlation()
        return {name: method for method, names in zip(table["Method used"],
                                                      table["Columns to Remove"])
                for name in names.split(",")}

    as_classifier = flagged("categorical")
    assert set(as_classifier) == set(r.index[r.abs() <= 0.3])
    assert set(as_classifier.values()) == {"Kendall Correlation"}
    as_regression = flagged("numeric")
    # every feature from about -0.7 down to -0.79 goes in a linear enactment's target pass
    at_seven_tenths = r.index[(r <= -0.69) & (r >= -0.79)]
    assert len(at_seven_tenths) >= 5 and "worst radius" in at_seven_tenths
    assert all(as_regression[c] == "Pearson Correlation" for c in at_seven_tenths)


# the sweep of correlation_threshold from 0.3 to 0.79 is checked at its ends, at the
# setting of its best accuracy and at one inside; accuracy is that of the given model
# refitted on the columns kept, as the enactment refits it
SWEEP = ("at each setting from 0.3 to 0.79, in steps of 0.01, the model refitted on the "
         "columns kept has an accuracy of 0.883 to 0.957 on the test rows")


@pytest.mark.parametrize("said, thresholds, removed, kept, accuracy", [
    pytest.param(["For a classifier it can keep more columns, and refit a better model, as "
                  "the Pearson pass then leaves fewer collinear columns for the VIF pass",
                  "0.7 keeps 5 (the VIF pass removes 2 of 10)", SWEEP],
                 dict(correlation_threshold=0.7), (20, 2, 3), 5, 0.957, id="0.7"),
    pytest.param([SWEEP], dict(correlation_threshold=0.79), None, None, 0.883, id="0.79"),
    pytest.param(["Lowered further it keeps fewer columns again, yet still scores better: "
                  "0.5 keeps 3 columns (0.947)"],
                 dict(correlation_threshold=0.5), None, 3, 0.947, id="0.5"),
    pytest.param(["and 0.3 keeps 2 (0.915)"], dict(correlation_threshold=0.3), None, 2, 0.915,
                 id="0.3"),
    pytest.param(["0.9 keeps 4"], dict(correlation_threshold=0.9), None, 4, None, id="0.9"),
    pytest.param(["0.95 keeps 2"], dict(correlation_threshold=0.95), None, 2, None, id="0.95"),
    pytest.param(["a `vif_factor` of 10 keeps 8 columns"], dict(vif_factor=10), None, 8, None,
                 id="vif-10"),
    pytest.param(["and 50 keeps 9"], dict(vif_factor=50), None, 9, None, id="vif-50"),
    pytest.param(["the VIF pass then removes nothing, the Pearson pass only the later columns "
                  "of the pairs above 0.9, 10 of them"],
                 dict(correlation_threshold=0.9, vif_factor=500),
                 (10, 0, 8), 12, None, id="the-enact-example"),
])
def test_what_each_threshold_keeps_on_the_classifier_split(cancer, said, thresholds, removed,
                                                            kept, accuracy):
    for text in said:
        assert readme_says(text)
    lists, left = correlation_removal(cancer, "categorical", **thresholds)
    if kept is not None:
        assert len(left) == kept
    if accuracy is not None:
        model = clone(cancer.model).fit(cancer.X_train[left], cancer.y_train)
        assert stats.accuracy(model.predict(cancer.X_test[left]), cancer.y_test) == (
            pytest.approx(accuracy, abs=5e-4))
    if removed:
        assert tuple(map(len, lists.values())) == removed
    if thresholds.get("vif_factor") == 500:
        assert readme_says("(every perimeter and area column among them, as they follow the "
                           "radii), and the target pass the 8 within ±0.3")
        sizes = [c for c in cancer.X_train.columns if "perimeter" in c or "area" in c]
        assert set(sizes) <= set(lists["Pearson"])
        r = correlations_with_target(cancer)
        assert (r[lists["Target Correlation"]].abs() <= 0.3).all()


def diabetes_example_split():
    """The random_state of the diabetes split in examples/validate_models.py."""
    source = (ROOT / "examples" / "validate_models.py").read_text()
    (call,) = re.findall(r"def linear_routine\(\):.*?train_test_split\((.*?)\)", source, re.S)
    assert "test_size=0.33" in call
    return int(re.search(r"random_state=(\d+)", call).group(1))


@pytest.mark.parametrize("random_state, said, most_kept, refused_from, strongest", [
    pytest.param(
        42,
        ["On the diabetes split of `random_state=42`, at each `correlation_threshold` from 0.01 "
         "to 0.99 in steps of 0.01, with `vif_factor` 5 or 500, the linear enactment keeps at "
         "most 3 of the 10 columns",
         "from 0.6 up it is refused, as no feature's correlation with the target is above 0.6 "
         "on the training rows"],
        3, 0.6, None, id="the-readme-split"),
    pytest.param(
        1,
        ["These figures move with the split: on the split of `random_state=1`, the one "
         "`examples/validate_models.py` uses, the enactment keeps at most 2 columns, and the "
         "refusal starts at 0.64, as bmi's correlation with the target is 0.633 there. The "
         "conclusion holds on either split"],
        2, 0.64, ("bmi", 0.633), id="the-example-split"),
])
def test_no_correlation_threshold_helps_a_linear_enactment_on_diabetes(
        diabetes, random_state, said, most_kept, refused_from, strongest):
    for text in said:
        assert readme_says(text)
    if random_state == 42:
        split = diabetes
    else:
        assert diabetes_example_split() == random_state
        split = fitted_diabetes(random_state)
    kept = {}
    for vif_factor in (5, 500):
        for step in range(1, 100):
            threshold = step / 100
            try:
                kept[threshold, vif_factor] = len(correlation_removal(
                    split, "numeric", correlation_threshold=threshold,
                    vif_factor=vif_factor)[1])
            except ValueError as refusal:
                assert "would leave no feature column" in str(refusal)
                kept[threshold, vif_factor] = 0
    # the skew and kurtosis removals that follow can only take more away
    assert max(kept.values()) == most_kept
    assert all((n == 0) == (threshold >= refused_from) for (threshold, _), n in kept.items())
    r = correlations_with_target(split).abs()
    assert r.max() < refused_from
    if strongest:
        name, figure = strongest
        assert r.idxmax() == name and r[name] == pytest.approx(figure, abs=5e-4)


def test_the_three_columns_a_linear_enactment_keeps_on_diabetes(diabetes, workdir):
    assert readme_says("0.38 keeps bmi, bp and s3, and a linear regression on these three has "
                       "an R square of 0.387 on the test rows")
    model = LinearRegression().fit(diabetes.X_train, diabetes.y_train)
    enact = remedy.Enact(diabetes.X_train, diabetes.y_train, diabetes.X_test, diabetes.y_test,
                         model, correlation_threshold=0.38)
    enact.linear_enact()
    assert list(enact.X_train.columns) == ["bmi", "bp", "s3"]
    assert stats.r_square(model.predict(enact.X_test), diabetes.y_test) == pytest.approx(
        0.387, abs=5e-4)


def test_a_reports_lists_are_each_computed_on_the_whole_test_table(cancer):
    """The lists the README's report shows, against the default enactment's 14, 9
    and 3 (the first test)."""
    assert readme_says("the report above lists 16, 29 and 7 columns, where the enactment "
                       "with the default thresholds removes 14, 9 and 3")
    routine = ValidationRoutine(data=cancer.X_test, actual=cancer.y_test)
    lists = routine.get_intra_correlation()
    routine.target_type = "categorical"
    table = routine.get_target_correlation()
    target = ",".join(table["Columns to Remove"]).split(",")
    assert (len(lists["Pearson"]), len(lists["VIF"]), len(target)) == (16, 29, 7)


def test_check_correlation_has_a_threshold_of_its_own_and_says_empty_list(cancer):
    assert readme_says("or the string `\"Empty_list\"` where the method flags nothing")
    assert readme_says("on the test table above it flags 25 columns under \"Pearson\", and 16 "
                       "with 0.8")
    own = stats.check_correlation(cancer.X_test, cancer.y_test)
    reports = stats.check_correlation(cancer.X_test, cancer.y_test, 0.8)
    assert (len(own["Pearson"]), len(reports["Pearson"])) == (25, 16)

    # the target entry has a bar of its own, whatever the threshold; the report's
    # target table lists 7 (checked with the report's other lists)
    assert readme_says('Its "Target Correlation" entry follows a fixed rule that '
                       "`pearson_threshold` does not change: it flags the features whose "
                       "absolute Pearson r with the target is at most 0.11, 4 columns of the "
                       "test table above, where the report's target table, which tests each "
                       "feature as an enactment's target pass does, lists 7")
    r = cancer.X_test.corrwith(cancer.y_test).abs()
    weak = list(r.index[r <= 0.11])
    assert len(weak) == 4
    spearman = cancer.X_test.corrwith(cancer.y_test, method="spearman").abs()
    assert list(spearman.index[spearman <= 0.11]) != weak  # a rank correlation flags others
    assert r[r > 0.11].min() < 0.15  # a feature just above the bar is not flagged
    for threshold in (0.05, 0.4, 0.8, 0.99):
        flagged = stats.check_correlation(cancer.X_test, cancer.y_test, threshold)
        assert flagged["Target Correlation"] == weak, threshold
    calm = stats.check_correlation(cancer.X_test[["mean texture", "mean symmetry"]], cancer.y_test)
    assert calm == dict.fromkeys(["Pearson", "VIF", "Target Correlation"], "Empty_list")


def test_mcfadden_is_statsmodels_prsquared_only_on_the_rows_fitted(cancer):
    import statsmodels.api as sm

    assert readme_says("McFadden's is 0.794 on the training rows, as statsmodels' is, and "
                       "0.809 on the test rows, where statsmodels' refit gives 0.882")

    def with_ones(table):
        means = table[[c for c in table.columns if c.startswith("mean ")]]
        return pd.concat([pd.Series(1.0, index=table.index, name="const"), means], axis=1)

    train, test = with_ones(cancer.X_train), with_ones(cancer.X_test)
    assert train.shape[1] == 11
    model = LogisticRegression(penalty="none", fit_intercept=False, max_iter=10000).fit(
        train, cancer.y_train)
    on_train = stats.r_square_mcfadden(model.coef_.T, train, cancer.y_train)
    on_test = stats.r_square_mcfadden(model.coef_.T, test, cancer.y_test)
    statsmodels_train = sm.Logit(cancer.y_train, train).fit(disp=0).prsquared
    statsmodels_test = sm.Logit(cancer.y_test, test).fit(disp=0).prsquared
    assert on_train == pytest.approx(statsmodels_train, abs=1e-6)
    assert on_train == pytest.approx(0.794, abs=5e-4)
    assert on_test == pytest.approx(0.809, abs=5e-4)
    assert statsmodels_test == pytest.approx(0.882, abs=5e-4)


def test_three_classes_stop_the_classifier_reports_and_enactments(workdir):
    assert readme_says("a target of three classes stops them with the `ValueError` that "
                       "names the labels found")
    X, y = load_iris(return_X_y=True, as_frame=True)
    model = LogisticRegression(max_iter=1000).fit(X, y)
    routine = ValidationRoutine(predicted=model.predict(X), actual=y, data=X)
    enact = remedy.Enact(X, y, X, y, model)
    for run in (routine.logit_report, routine.forest_report, enact.logistic_enact,
                enact.tree_classification_enact):
        with pytest.raises(ValueError, match=re.escape("holds the labels [0, 1, 2]")):
            run()
    assert not list(workdir.glob("*/*.md"))


def test_settings_by_position_that_a_removal_shifts_are_refused_and_by_name_work(workdir):
    assert readme_says("Settings that name columns by position are refused where a removal "
                       "shifts them, and settings by name work.")
    assert readme_says("So `HistGradientBoostingClassifier(categorical_features=[2])` fitted "
                       "on the columns `a, sparse, grade, count` is refused when the enactment "
                       "removes `sparse`")
    X_train, y_train, X_test, y_test, _ = four_columns()
    with threadpool_limits(1):
        boosted = HistGradientBoostingClassifier(categorical_features=[2], max_iter=10,
                                                 random_state=0).fit(X_train, y_train)
        enact = remedy.Enact(X_train, y_train, X_test, y_test, boosted)
        with pytest.raises(ValueError) as raised:
            enact.tree_classification_enact()
    assert str(raised.value) == (
        "The enactment would remove the column sparse, which would change the columns that "
        "settings of the model name by position: categorical_features of "
        "HistGradientBoostingClassifier ([2]) names grade, and after the removal would name "
        "count. The model was not refitted: select these columns by name where the estimator "
        "takes names (a ColumnTransformer does), or remove the columns yourself and give the "
        "positions of the columns kept before enacting.")
    assert list(boosted.feature_names_in_[boosted.is_categorical_]) == ["grade"]
    assert enact.X_train is X_train and enact.X_test is X_test and enact.model is boosted
    assert enacting_files(workdir) == []

    assert readme_says("a pipeline whose `ColumnTransformer([(\"onehot\", OneHotEncoder(), "
                       "[\"grade\"])], remainder=\"passthrough\")` selects `grade` by name is "
                       "refitted without `sparse`")
    by_name = ColumnTransformer([("onehot", OneHotEncoder(), ["grade"])], remainder="passthrough")
    model = make_pipeline(by_name, SimpleImputer(), LogisticRegression(max_iter=1000))
    model.fit(X_train, y_train)
    enact = remedy.Enact(X_train, y_train, X_test, y_test, model)
    enact.logistic_enact()
    assert list(enact.X_train.columns) == ["a", "grade", "count"] and model.n_features_in_ == 3
    assert by_name.transformers_[0][1].categories_[0].tolist() == [0, 1, 2, 3]


def test_positions_behind_a_step_are_read_on_its_output(workdir):
    assert readme_says("for a step of a `Pipeline` the output of the step in front of it, "
                       "under the names that step gives its output (`get_feature_names_out`, "
                       "such as `ord__grade`)")
    assert readme_says("and so is `make_pipeline(ColumnTransformer([(\"ord\", OrdinalEncoder(), "
                       "[\"grade\"])], remainder=\"passthrough\"), "
                       "HistGradientBoostingClassifier(categorical_features=[0]))` on the "
                       "columns `sparse, a, grade, count`, whose position 0 is `ord__grade` "
                       "before the removal and after it")
    X_train, y_train, X_test, y_test, _ = four_columns(("sparse", "a", "grade", "count"))
    encoded = ColumnTransformer([("ord", OrdinalEncoder(), ["grade"])], remainder="passthrough")
    with threadpool_limits(1):
        model = make_pipeline(encoded, HistGradientBoostingClassifier(
            categorical_features=[0], max_iter=10, random_state=0)).fit(X_train, y_train)
        remedy.Enact(X_train, y_train, X_test, y_test, model).tree_classification_enact()
    assert encoded.get_feature_names_out().tolist() == ["ord__grade", "remainder__a",
                                                        "remainder__count"]
    assert model[-1].is_categorical_.tolist() == [True, False, False]


def not_computed_in(markdown):
    """The checks a report says it could not compute, in its order."""
    return [line.split(NOT_COMPUTED)[0] for line in markdown.splitlines() if NOT_COMPUTED in line]


FOUR_NOT_COMPUTED = ["The Pearson check", "The VIF check", "The correlation with the target",
                     "The mutual information table"]


def test_one_text_column_leaves_four_checks_not_computed_until_encoded(cancer, workdir):
    assert readme_says("one text column in `data` leaves four checks of a classifier report not "
                       "computed (the Pearson and VIF checks, the correlation with the target and "
                       "the mutual information)")
    assert readme_says("leaving one category of each out (for example with "
                       "`pd.get_dummies(..., drop_first=True)`, on the training and the test "
                       "table alike), and every check is computed")
    assert readme_says("Without `drop_first=True` the dummy columns of one text column add up to "
                       "1 in every row, so their variance inflation factors are infinite: the "
                       "VIF check flags every one of them, and numpy prints a `RuntimeWarning` "
                       '("divide by zero ...")')
    size = np.where(cancer.X_test["mean radius"] > 0, "large", "small")
    probability = cancer.model.predict_proba(cancer.X_test)
    written = set()

    def report_on(data, report="logit_report"):
        routine = ValidationRoutine(predicted=cancer.model.predict(cancer.X_test),
                                    actual=cancer.y_test, data=data,
                                    predicted_probability=probability[:, 1],
                                    two_class_probability=probability)
        getattr(routine, report)()
        (new,) = set((workdir / "Reports").glob("*.md")) - written
        written.add(new)
        return not_computed_in(new.read_text())

    for report in ("logit_report", "forest_report"):
        assert report_on(cancer.X_test.assign(size=size), report) == FOUR_NOT_COMPUTED, report
    one_left_out = pd.get_dummies(cancer.X_test.assign(size=size), drop_first=True)
    assert report_on(one_left_out) == []

    every_category = pd.get_dummies(cancer.X_test.assign(size=size))
    with pytest.warns(RuntimeWarning, match="divide by zero"):
        flagged = stats.check_correlation(every_category, cancer.y_test, 0.8)["VIF"]
    assert {"size_large", "size_small"} <= set(flagged)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        flagged = stats.check_correlation(one_left_out, cancer.y_test, 0.8)["VIF"]
    assert "size_small" not in flagged


def test_one_text_column_also_leaves_a_linear_reports_rankings_not_computed(diabetes, workdir):
    assert readme_says("and six of a linear regression report, which also loses its skewness "
                       "and kurtosis rankings (`skew_check` and `kurtosis_check` fail on the "
                       "text column, so they rank no column at all)")
    numbers = diabetes.X_test[["age", "bmi", "bp", "s5"]]  # few columns draw few charts
    with_text = numbers.assign(size=np.where(numbers["bmi"] > 0, "large", "small"))
    for check in (stats.skew_check, stats.kurtosis_check):
        assert len(check(numbers)) == 4
        with pytest.raises(TypeError):
            check(with_text)

    written = set()

    def report_on(data):
        ValidationRoutine(predicted=diabetes.model.predict(diabetes.X_test),
                          actual=diabetes.y_test, data=data).ols_report()
        (new,) = set((workdir / "Reports").glob("*.md")) - written
        written.add(new)
        return not_computed_in(new.read_text())

    assert report_on(with_text) == ["The skewness ranking", "The kurtosis ranking",
                                    *FOUR_NOT_COMPUTED]
    assert report_on(pd.get_dummies(with_text, drop_first=True)) == []


def test_a_chart_whose_input_is_missing_names_the_argument_to_pass(cancer, workdir):
    assert readme_says("Where the step's input is missing, the cause is the routine's own "
                       "\"Parameter Missing\" line instead, which names the argument to pass "
                       "(\"KS plot -> Parameter Missing : two_class_probability - ...\")")
    assert readme_says('cut at 300 characters with "…"')
    with mock.patch("builtins.print"):
        ValidationRoutine(predicted=cancer.model.predict(cancer.X_test), actual=cancer.y_test,
                          data=cancer.X_test).logit_report()
    (report,) = (workdir / "Reports").glob("*.md")
    (ks,) = [line for line in report.read_text().splitlines()
             if line.startswith("The KS plot") or "KS plot ->" in line]
    assert "KS plot -> Parameter Missing : two_class_probability - " in ks


def test_a_tree_based_regressor_is_served_by_the_linear_regression_report(diabetes, workdir):
    assert readme_says("`routine.ols_report()` serves it, as it serves any regressor, since it "
                       "needs only `predicted`, `actual` and `data` (no `weight`)")
    assert readme_says("`forest_report()` is for tree-based classifiers, and refuses a numeric "
                       "target")
    columns = ["age", "bmi", "bp", "s5"]
    tree = DecisionTreeRegressor(max_depth=3, random_state=0).fit(
        diabetes.X_train[columns], diabetes.y_train)
    routine = ValidationRoutine(predicted=tree.predict(diabetes.X_test[columns]),
                                actual=diabetes.y_test, data=diabetes.X_test[columns])
    with mock.patch("builtins.print") as printed:
        routine.ols_report()
    assert not printed.called  # no missing-parameter line
    (report,) = (workdir / "Reports").glob("*.md")
    text = report.read_text()
    assert NOT_COMPUTED not in text and "could not be drawn" not in text
    assert re.search(r"\|R square\|-?\d", text)
    with pytest.raises(ValueError, match="tree-based classification report needs a target"):
        routine.forest_report()


def test_cluster_measures_take_labels_not_centres():
    assert readme_says('`kmeans.cluster_centers_` fails in `dunn_index` with "cluster_centroids '
                       'has 3 labels, but data_points has 150 points" (three centres, 150 '
                       'points), and in `silhoutte_score` with "y should be a 1d array"')
    X, y = load_iris(return_X_y=True)
    kmeans = KMeans(3, n_init=10, random_state=0).fit(X)
    assert -1 <= stats.silhoutte_score(X, kmeans.labels_) <= 1
    assert len(stats.dunn_index(X, kmeans.labels_, y)) == 4
    with pytest.raises(ValueError, match="y should be a 1d array"):
        stats.silhoutte_score(X, kmeans.cluster_centers_)
    with pytest.raises(ValueError, match="^dunn_index: cluster_centroids has 3 labels, but "
                                         "data_points has 150 points"):
        stats.dunn_index(X, kmeans.cluster_centers_, y)


def test_log_loss_of_labels_is_about_34_5_per_wrong_share():
    assert readme_says("every wrong label costs about 34.5 (-ln 1e-15) divided by the number "
                       "of rows")
    actual = np.array([0, 1, 1, 0, 1, 0, 1, 1])
    predicted = np.array([0, 1, 0, 0, 1, 1, 1, 1])
    wrong = np.mean(predicted != actual)
    assert math.isclose(stats.log_loss(predicted, actual), -math.log(1e-15) * wrong, rel_tol=1e-3)


def test_hl_test_refuses_probabilities_outside_0_and_1_or_missing(cancer):
    assert readme_says("a value outside [0, 1] (a score, or a probability scaled by mistake) "
                       "or a missing one is refused with a `ValueError` that counts them")
    probability = cancer.model.predict_proba(cancer.X_test)[:, 1]
    stats.hl_test(cancer.X_test, cancer.y_test.to_numpy(), probability)
    gap = probability.copy()
    gap[0] = np.nan
    for bad in (3 * probability, cancer.model.decision_function(cancer.X_test), gap):
        with pytest.raises(ValueError, match="predicted_probability"):
            stats.hl_test(cancer.X_test, cancer.y_test.to_numpy(), bad)


def test_hl_test_with_two_groups_gives_a_nan_p_value(cancer):
    assert readme_says("With `g` = 2 it returns the statistic and a NaN p-value")
    probability = cancer.model.predict_proba(cancer.X_test)[:, 1]
    statistic, p = stats.hl_test(cancer.X_test, cancer.y_test.to_numpy(), probability, g=2)
    assert np.isfinite(statistic) and np.isnan(p)


def test_the_two_slips_of_row_order_are_said_and_their_fixes_work(cancer):
    X_test, y_test, model = cancer.X_test, cancer.y_test, cancer.model
    y_pred, probability = model.predict(X_test), model.predict_proba(X_test)[:, 1]
    right = ValidationRoutine(predicted=y_pred, actual=y_test, data=X_test)
    # a reordered target beside array predictions
    assert readme_says("`ValidationRoutine(predicted=model.predict(X_test), actual=y_test, "
                       "data=X_test.sort_index())`", "docs/row-order.md")
    slips = [dict(predicted=y_pred, actual=y_test, data=X_test.sort_index()),
             dict(predicted=y_pred, actual=y_test.sample(frac=1, random_state=0), data=X_test),
             dict(predicted=y_pred, actual=y_test.sort_index(), data=X_test)]  # the trade
    for slip in slips:
        assert ValidationRoutine(**slip).get_accuracy() is None
    for table, target in [(X_test.sort_index(), y_test), (X_test, y_test.sort_index())]:
        with pytest.raises(ValueError, match="cannot be paired"):
            stats.hl_test(table, target, probability)
    assert readme_says("Give each row value the labels of the rows it was computed on "
                       "(`pd.Series(y_pred, index=X_test.index)`)", "docs/row-order.md")
    fixed = ValidationRoutine(predicted=pd.Series(y_pred, index=X_test.index), actual=y_test,
                              data=X_test.sort_index())
    assert fixed.get_accuracy() == pytest.approx(right.get_accuracy(), rel=1e-12)
    # labels 0 to n-1 beside a shuffle of them
    assert readme_says("If `y` kept its labels, pass `y.loc[X.index]`; if one of the two was "
                       "reset, pass `y.to_numpy()`, which is read by position, or reset both, "
                       "`y.reset_index(drop=True)` with `X.reset_index(drop=True)`", "docs/row-order.md")
    df = X_test.assign(target=y_test).reset_index(drop=True).sample(frac=1, random_state=0)
    X, y = df[list(X_test.columns)], df["target"]
    reset = y.reset_index(drop=True)
    with pytest.raises(ValueError, match="reordered or reset, how their rows pair cannot be known"):
        stats.check_correlation(X, reset)
    assert stats.check_correlation(X, y) == stats.check_correlation(X, y.to_numpy()) == \
        stats.check_correlation(X.reset_index(drop=True), y.to_numpy()) == \
        stats.check_correlation(X, reset.to_numpy()) == \
        stats.check_correlation(X.reset_index(drop=True), reset.reset_index(drop=True))
    # a table assigned later is paired with the labels the fields came with
    assert readme_says("a `data` assigned later (`routine.data = X_test.sort_index()`) is "
                       "paired with them by label", "docs/row-order.md")
    r = ValidationRoutine(actual=y_test, data=X_test)
    r.target_type = "categorical"
    expected = r.get_target_correlation()
    r.data = X_test.sort_index()
    pd.testing.assert_frame_equal(r.get_target_correlation(), expected)


def test_pseudo_r_squares_read_flags_and_numbers_held_as_objects_as_astype_float(cancer):
    assert readme_says("The pseudo R squares read a table's bool and `boolean` columns as 0 and "
                       "1, and object columns that hold numbers as those numbers, as "
                       "`table.astype(float)` would: Python's and numpy's numbers, `Decimal` "
                       "(what `pd.read_sql` gives for a NUMERIC column) and `Fraction`, with None "
                       "and `pd.NA` as NaN; a column that holds text, even one word among "
                       "numbers, is refused with a `ValueError`.")
    table = cancer.X_test.iloc[:, :3].assign(flag=cancer.X_test["mean radius"] > 0)
    w = np.array([0.5, -0.2, 0.1, 1.0])
    y = cancer.y_test.to_numpy()
    price = table["mean radius"].map(lambda v: decimal.Decimal(repr(v)))
    share = table["mean texture"].map(lambda v: fractions.Fraction(v).limit_denominator(10**6))
    for measure in (stats.r_square_mcfadden, stats.r_square_cox_snell):
        expected = measure(w, table.astype(float), y)
        for held in (table, table.astype({"flag": "boolean"}), table.astype(object),
                     table.assign(**{"mean radius": price})):
            assert measure(w, held, y) == pytest.approx(expected, rel=1e-12)
        with_fraction = table.assign(**{"mean texture": share})
        assert measure(w, with_fraction, y) == pytest.approx(
            measure(w, with_fraction.astype(float), y), rel=1e-12)
        gaps = table.assign(**{"mean radius": price.astype(object).where(price.index % 5 > 0)})
        gaps.iloc[1, 0], gaps.iloc[2, 0] = pd.NA, None
        assert np.isnan(measure(w, gaps, y))  # NaN as astype(float) gives it
        with pytest.raises(ValueError, match="does not hold numbers"):
            measure(w, table.assign(flag=table["flag"].map({True: "yes", False: "no"})), y)
        words = price.copy()
        words.iloc[0] = "n/a"
        with pytest.raises(ValueError, match="does not hold numbers"):
            measure(w, table.assign(**{"mean radius": words}), y)


def test_the_row_order_rule_and_a_reordered_series_beside_arrays(cancer):
    assert readme_says("Give every row value (target, predictions, probabilities, cluster "
                       "labels) its table's row labels, or none of them: that is the one rule "
                       "of row order.", "docs/row-order.md")
    assert readme_says("are read in the table's order, by every measure that takes a table and "
                       "a target and by the routine, as long as every other row value of the "
                       "call has labels too: beside array predictions or probabilities such a "
                       "Series is said, not read", "docs/row-order.md")
    X_test, y_test, model = cancer.X_test, cancer.y_test, cancer.model
    y_pred = model.predict(X_test)
    shuffled = y_test.sample(frac=1, random_state=0)
    right = ValidationRoutine(predicted=y_pred, actual=y_test, data=X_test).get_accuracy()
    assert ValidationRoutine(predicted=y_pred, actual=shuffled, data=X_test).get_accuracy() is None
    labelled = ValidationRoutine(predicted=pd.Series(y_pred, index=X_test.index),
                                 actual=shuffled, data=X_test)
    assert labelled.get_accuracy() == pytest.approx(right, rel=1e-12)
    # a value is labelled through its values, in the shape it is held in
    assert readme_says("A value is given them through its values, in the shape it is held in: "
                       "`pd.Series(np.ravel(values), index=X_test.index)` for a value of one "
                       "column, whether flat, n x 1 (what a model fitted on a one-column frame "
                       "target predicts), a one-column frame or a Series on other labels", "docs/row-order.md")
    assert readme_says("and `pd.DataFrame(np.asarray(values), index=X_test.index)` for one of "
                       "more columns, such as class probabilities. Each message names the form "
                       "that fits the value it refuses.", "docs/row-order.md")
    probability = model.predict_proba(X_test)[:, 1]
    expected = stats.hl_test(X_test, y_test, probability)
    for held in (pd.Series, lambda v: v.reshape(-1, 1), lambda v: pd.DataFrame({"v": v})):
        values = held(y_pred)
        relabelled = ValidationRoutine(predicted=pd.Series(np.ravel(values), index=X_test.index),
                                       actual=shuffled, data=X_test)
        assert relabelled.get_accuracy() == pytest.approx(right, rel=1e-12)
        values = held(probability)
        if isinstance(values, pd.Series):
            continue  # refused beside a table whose labels it does not hold
        with pytest.raises(ValueError, match="cannot be paired") as said:
            stats.hl_test(X_test.sort_index(), y_test, values)
        assert "pd.Series(np.ravel(predicted_probability), index=X.index)" in str(said.value)
        assert stats.hl_test(X_test.sort_index(), y_test, pd.Series(
            np.ravel(values), index=X_test.index)) == pytest.approx(expected, rel=1e-12)
    values = model.predict_proba(X_test)
    frame = pd.DataFrame(np.asarray(values), index=X_test.index)
    ks = ValidationRoutine(actual=shuffled, two_class_probability=frame, data=X_test)
    assert ks.get_ks_plot() is not None


def test_what_takes_no_table_reads_its_two_values_by_position(cancer):
    assert readme_says("What takes no table reads two values by position, as the library does, "
                       "with no word whatever row labels they carry: the simple measures", "docs/row-order.md")
    assert readme_says("`calibration_curve_plot(actual, predicted_probability)`); give them in "
                       "one order, or as arrays.", "docs/row-order.md")
    assert readme_says("They take no table, so they read their two values by position, as the "
                       "library does, whatever row labels either carries: give them in one "
                       "order, or as arrays.")
    X_test, y_test, model = cancer.X_test, cancer.y_test, cancer.model
    predicted = pd.Series(model.predict(X_test), index=X_test.index)
    by_label = stats.accuracy(predicted, y_test)
    by_position = stats.accuracy(predicted.to_numpy(), y_test.sort_index().to_numpy())
    # the sorted target is paired with the predictions row for row, not by its labels
    assert stats.accuracy(predicted, y_test.sort_index()) == pytest.approx(by_position, abs=1e-12)
    assert abs(by_position - by_label) > 0.2


@pytest.mark.parametrize("held", [list, np.asarray, pd.Series], ids=["list", "array", "series"])
def test_hl_test_alone_needs_a_target_with_a_shape(held, cancer):
    assert readme_says("`hl_test` alone needs a target with a shape, an array or a Series: it "
                       'refuses a list with "None value is given for target_data"', "docs/row-order.md")
    X_test, y_test, model = cancer.X_test, cancer.y_test, cancer.model
    probability = model.predict_proba(X_test)[:, 1]
    target = held(y_test.tolist())
    table = X_test.reset_index(drop=True)  # a Series made from the list is on 0 ... n-1
    if held is list:
        with pytest.raises(TypeError, match="None value is given for target_data"):
            stats.hl_test(table, target, probability)
    else:
        assert stats.hl_test(table, target, probability)[0] == pytest.approx(1.752762, rel=1e-5)
    if held is not list:
        return
    # the measures beside it read a list by position
    expected = stats.check_correlation(X_test, y_test.to_numpy())
    assert stats.check_correlation(X_test, target) == expected
    assert stats.r_square_mcfadden(model.coef_.T, X_test, target) == pytest.approx(
        stats.r_square_mcfadden(model.coef_.T, X_test, y_test.to_numpy()), rel=1e-12)


def test_a_field_read_in_datas_old_order_is_said_with_two_fixes_that_work(cancer):
    assert readme_says("beside a `data` that now holds the same rows in another order it is "
                       "said too, with two fixes: give it the labels of the rows it was computed "
                       "on (`routine.predicted = pd.Series(np.ravel(y_pred), "
                       "index=X_test.index)`), or assign every row field again in `data`'s "
                       "order, the target included (new predictions alone beside a target that "
                       "kept its labels are the second slip)", "docs/row-order.md")
    X_test, y_test, model = cancer.X_test, cancer.y_test, cancer.model
    y_pred, probability = model.predict(X_test), model.predict_proba(X_test)[:, 1]
    getters = ["get_accuracy", "get_log_loss", "get_hl_test"]
    right = ValidationRoutine(predicted=y_pred, actual=y_test, data=X_test,
                              predicted_probability=probability)
    expected = {g: getattr(right, g)() for g in getters}

    def sorted_later():
        r = ValidationRoutine(predicted=y_pred, actual=y_test, data=X_test,
                              predicted_probability=probability)
        r.data = X_test.sort_index()
        assert all(getattr(r, g)() is None for g in getters)
        return r

    def same(r):
        for g in getters:
            assert getattr(r, g)() == pytest.approx(expected[g], rel=1e-12), g

    r = sorted_later()
    r.predicted = pd.Series(np.ravel(y_pred), index=X_test.index)
    r.predicted_probability = pd.Series(np.ravel(probability), index=X_test.index)
    same(r)
    r = sorted_later()
    r.predicted, r.predicted_probability = model.predict(r.data), \
        model.predict_proba(r.data)[:, 1]
    assert r.get_accuracy() is None  # the second slip
    r.actual = y_test.loc[r.data.index]
    same(r)


def test_hl_test_pairs_its_row_values_with_its_table_alone(cancer):
    assert readme_says("`dunn_index` follows the same rule for its two row values. Aligned "
                       "labelled fields are computed in every case. `hl_test` pairs its two "
                       "row values with its table alone: a Series on labels its table does not "
                       "carry (`hl_test(X_test.reset_index(drop=True), y_test, probability)`) is "
                       "refused with a `ValueError` that names it and its fixes, each under its "
                       "condition: its values by position (`y_test.to_numpy()`) where it is in "
                       "the table's row order, and where it kept the labels of its rows, its "
                       "values on the table's rows (`y_test.loc[T.index].to_numpy()`, `T` the "
                       "table before its labels were replaced). Which holds the package cannot "
                       "tell: beside a table shuffled and then reset "
                       "(`X_test.sample(frac=1).reset_index(drop=True)`), or as a target sorted "
                       "on its old labels (`y_test.sort_index()`), a Series is not in the "
                       "table's row order. `check_correlation` says the same of its target. A "
                       "table that is not a data frame (`X_test.to_numpy()`) is refused with a "
                       "`TypeError` that names the data frame it needs (the one the "
                       "probabilities were computed on, or `pd.DataFrame(...)` of the array "
                       "beside arrays in its order).", "docs/row-order.md")
    X_test, y_test, model = cancer.X_test, cancer.y_test, cancer.model
    probability = model.predict_proba(X_test)[:, 1]
    expected = stats.hl_test(X_test, y_test.to_numpy(), probability)
    reset = X_test.reset_index(drop=True)
    labelled = pd.Series(probability, index=X_test.index)
    # labelled values beside a reset table: refused, not paired with each other
    for target, p, named in ((y_test, probability, "target_data"),
                             (y_test, labelled, "target_data"),
                             (y_test.to_numpy(), labelled, "predicted_probability")):
        with pytest.raises(ValueError, match=f"{named} is a series whose row labels are not "
                                             f"those of feature_data") as said:
            stats.hl_test(reset, target, p)
        assert (f"If {named} is in the row order of feature_data, pass {named}.to_numpy(), "
                f"read by position; if {named} kept the labels of its rows, pass "
                f"{named}.loc[T.index].to_numpy(), T being feature_data as it was before its "
                f"labels were replaced") in str(said.value)
    # here the target is in the reset table's order, and kept its labels: both fixes hold
    assert stats.hl_test(reset, y_test.to_numpy(), probability) == pytest.approx(expected)
    assert stats.hl_test(reset, y_test.loc[X_test.index].to_numpy(),
                         probability) == pytest.approx(expected)
    # an array table: the data frame it needs
    for target in (y_test.to_numpy(), y_test.sort_index()):
        with pytest.raises(TypeError, match="feature_data must be a data frame"):
            stats.hl_test(X_test.to_numpy(), target, probability)
    assert stats.hl_test(pd.DataFrame(X_test.to_numpy()), y_test.to_numpy(),
                         probability) == pytest.approx(expected, rel=1e-12)
    # dunn_index pairs its labelled values with each other beside a reset table
    points = X_test.iloc[:, :4]
    clusters = pd.Series((points.iloc[:, 0] > 0).astype(int), index=X_test.index)
    with pytest.raises(ValueError, match="are on one set of row labels in two orders"):
        stats.dunn_index(points.reset_index(drop=True), clusters, y_test.sort_index())
    aligned = stats.dunn_index(points.reset_index(drop=True), clusters, y_test)
    assert [row[2:] for row in aligned] == [
        pytest.approx(row[2:], rel=1e-9) for row in stats.dunn_index(points, clusters, y_test)]


def enact_line(workdir, label="Accuracy"):
    """The (before, after) text of one change line of the enactment report the
    workdir holds; the report files are then removed."""
    (path,) = (workdir / "Enacting_Reports").glob("*.md")
    (line,) = [l for l in path.read_text().splitlines() if l.startswith(f"``{label}`` : ")]
    for old in (workdir / "Enacting_Reports").iterdir():
        old.unlink()
    return tuple(line.removeprefix(f"``{label}`` : ").split(" -> "))


def enact_cancer(cancer, X_train, y_train, X_test, y_test, before=None):
    """An Enact of the README's example on these tables, with a model of its
    own; `before` edits the object before its logistic enactment runs."""
    model = clone(cancer.model).fit(cancer.X_train, cancer.y_train)
    e = remedy.Enact(X_train, y_train, X_test, y_test, model, correlation_threshold=0.9,
                     vif_factor=500)
    if before is not None:
        before(e)
    with mock.patch("builtins.print"):
        e.logistic_enact()
    return e


def test_an_enactments_reset_refusal_names_fixes_that_work(cancer, workdir):
    assert readme_says("is refused with a `ValueError` that names it and its fixes as the "
                       "message gives them, each under its condition: if it kept its labels, "
                       "`y_train.loc[X_train.index]`; if one of the two was reset, "
                       "`y_train.to_numpy()`, read by position, or "
                       "`y_train.reset_index(drop=True)` with `X_train.reset_index(drop=True)`")
    c = cancer
    enact_cancer(c, c.X_train, c.y_train, c.X_test, c.y_test)
    expected = enact_line(workdir)
    # the training rows shuffled, on the labels 0 ... n-1 of a reset
    df = c.X_train.assign(t=c.y_train).reset_index(drop=True).sample(frac=1, random_state=0)
    X, y = df[list(c.X_train.columns)], df["t"]
    # kept its labels (in the order they count up), or reset after the shuffle
    kept, reset = y.sort_index(), y.reset_index(drop=True)
    for given, fixes in ((kept, [(kept.loc[X.index], X)]),
                         (reset, [(reset.to_numpy(), X),
                                  (reset.reset_index(drop=True), X.reset_index(drop=True))])):
        with pytest.raises(ValueError, match="how their rows pair cannot be known") as said:
            remedy.Enact(X, given, c.X_test, c.y_test, c.model)
        assert "If y_train kept its labels, pass y_train.loc[X_train.index]; if one of the two " \
               "was reset, pass y_train.to_numpy(), read by position, or " \
               "y_train.reset_index(drop=True) with X_train.reset_index(drop=True)." \
               in str(said.value)
        for target, table in fixes:
            enact_cancer(c, table, target, c.X_test, c.y_test)
            before, after = enact_line(workdir)
            # refitted on the training rows shuffled: the fit may end a hair
            # apart, one row's class at most (mispaired rows refuse or give 0.6)
            assert before == expected[0]
            assert float(after) == pytest.approx(float(expected[1]), abs=1.5 / 188)


NO_ROWS = {  # report: the rows of its measures table
    "logit_report": ["Accuracy", "Precision", "Recall", "Log Loss", "R square cox snell",
                     "R square mcfadden"],
    "forest_report": ["Accuracy", "Precision", "Recall", "F1 Score", "Log Loss"],
    "ols_report": ["R square", "R square adjusted", "Mean squared error", "Mean absolute error",
                   "Root mean squared error"],
}


@pytest.mark.parametrize("report", list(NO_ROWS))
def test_a_report_on_no_rows_names_the_rows_it_has(report, cancer, workdir):
    assert readme_says("accuracy, precision, recall, log loss and the two pseudo R squares in "
                       "the logistic report, accuracy, precision, recall, F1 score and log loss "
                       "in the tree-based one, and R square, adjusted R square, mean squared, "
                       "mean absolute and root mean squared error in the linear one")
    assert readme_says("and its Pearson, VIF, target, chi-square and mutual information checks "
                       "as not computed; the linear report's skewness and kurtosis rankings "
                       "list every column with nan")
    X_test, y_test, model = cancer.X_test, cancer.y_test, cancer.model
    fields = dict(predicted=model.predict(X_test)[:0], actual=y_test.iloc[:0],
                  data=X_test.iloc[:0])
    if report != "ols_report":
        fields.update(predicted_probability=model.predict_proba(X_test)[:0, 1],
                      two_class_probability=model.predict_proba(X_test)[:0])
    with mock.patch("builtins.print"):
        getattr(ValidationRoutine(**fields), report)()
    (path,) = (workdir / "Reports").glob("*.md")
    text = path.read_text()
    rows = re.findall(r"^\|([^|]+)\|Not computed: `` \1 -> Parameter Missing", text,
                      flags=re.M | re.I)
    assert rows == NO_ROWS[report]
    assert not_computed_in(text) == ["The sparsity check", "The Pearson check", "The VIF check",
                                     "The correlation with the target", "The chi square table",
                                     "The mutual information table"]
    ranked = re.findall(r"^\|[^|]+\|nan\|$", text, flags=re.M)
    assert len(ranked) == (2 * X_test.shape[1] if report == "ols_report" else 0)


def test_each_checks_default_threshold_as_the_table_gives_it(diabetes):
    for row in ("| sparsity (`check_sparsity`) | more than 40 % of a column's values missing; a "
                "column exactly 40 % empty is kept |",
                "| skewness (`skew_check`, `scipy.stats.skew`) | outside -1.96 to 1.96 |",
                "| kurtosis (`kurtosis_check`, excess kurtosis, `scipy.stats.kurtosis`) | "
                "outside -2 to 2 |",
                "| Pearson between features | absolute r above 0.8 (`correlation_threshold`) in "
                "the reports and the enactments, above 0.4 (`pearson_threshold`) in "
                "`check_correlation` |",
                "| variance inflation factor | above 5 (`vif_factor`) |",
                "| `check_correlation`'s \"Target Correlation\" | absolute Pearson r with the "
                "target at most 0.11, a fixed rule |",
                "correlation not above 0.8 (`correlation_threshold`), or p-value not below 0.5 "
                "(`probability_threshold`)",
                "read them as a hint, not a verdict"):
        assert readme_says(row), row
    # sparsity: 4 of 10 missing is kept, 5 of 10 flagged
    gaps = pd.DataFrame({"forty": [np.nan] * 4 + list(range(6)),
                         "fifty": [np.nan] * 5 + list(range(5)), "full": range(10)})
    assert stats.check_sparsity(gaps) == ["fifty"]
    # the defaults the routine, the enactments and check_correlation take
    import inspect

    defaults = {name: p.default for name, p in inspect.signature(remedy.Enact).parameters.items()}
    assert (defaults["correlation_threshold"], defaults["vif_factor"],
            defaults["probability_threshold"]) == (0.8, 5, 0.5)
    routine = inspect.signature(ValidationRoutine).parameters
    assert (routine["correlation_threshold"].default, routine["vif_factor"].default,
            routine["probability_threshold"].default) == (0.8, 5, 0.5)
    own = inspect.signature(stats.check_correlation).parameters
    assert (own["pearson_threshold"].default, own["vif_factor"].default) == (0.4, 5)
    # skewness and kurtosis: the linear enactment removes the columns outside
    # the range, those inside stay
    from scipy.stats import kurtosis, skew

    rng = np.random.default_rng(0)
    X_train = diabetes.X_train.assign(tailed=rng.standard_t(3, len(diabetes.X_train)),
                                      lopsided=rng.exponential(size=len(diabetes.X_train)) ** 2)
    X_test = diabetes.X_test.assign(tailed=0.0, lopsided=0.0)
    model = LinearRegression().fit(X_train, diabetes.y_train)
    for remove, measure, low, high in (("remove_skew", skew, -1.96, 1.96),
                                       ("remove_kurtosis", kurtosis, -2, 2)):
        enact = remedy.Enact(X_train, diabetes.y_train, X_test, diabetes.y_test, model)
        values = {c: measure(X_train[c]) for c in X_train.columns}
        outside = [c for c, v in values.items() if not low <= v <= high]
        assert outside and len(outside) < len(values)
        assert sorted(getattr(enact, remove)()) == sorted(outside)


# --------------------------------------- row order after construction and copies
#
# What the README says of copies and saved files, of labels held twice, and of
# an enactment's tables and targets assigned after construction. Each
# enactment here fits a model of its own; the before and after values are
# read from its report.

SCORED = "0.9787234042553191"  # 184 of 188: the README model on the scored rows


def enact_again(c, e, workdir, change=None):
    """The (before, after) accuracy text of `e`'s logistic enactment after
    `change(e)`; the report files are removed."""
    if change is not None:
        change(e)
    with mock.patch("builtins.print"):
        e.logistic_enact()
    return enact_line(workdir)


def refused_when_started(e, workdir, names):
    """The refusal an enactment of `e` gives when it starts, before anything is
    fitted or written; the model is as it was."""
    coef = e.model.coef_.copy()
    with mock.patch("builtins.print"), pytest.raises(ValueError) as raised:
        e.logistic_enact()
    message = str(raised.value)
    assert names in message and "Relax the threshold" not in message, message
    assert enacting_files(workdir) == []
    np.testing.assert_array_equal(e.model.coef_, coef)
    return message


def accuracy_of(model, X, y):
    return stats.accuracy(model.predict(X), np.asarray(y))


class Noted(ValidationRoutine):
    __slots__ = ("note",)


def test_copies_and_saved_files_keep_what_a_routine_and_an_enactment_know(cancer, workdir,
                                                                          tmp_path):
    import copy
    import pickle

    import joblib

    assert readme_says("A routine, or an enactment, copied or saved with joblib keeps what it "
                       "knows", "docs/row-order.md")
    assert readme_says("The copy gives every getter, report and enactment the figure or the "
                       "cause the original gives, whether it was made before or after a table "
                       "was reordered, and a field assigned on the original before it was "
                       "copied counts as assigned since on the copy too. A subclass's "
                       "`__slots__` go with it.", "docs/row-order.md")
    c = cancer
    X_test, y_test, model = c.X_test, c.y_test, c.model
    y_pred, p = model.predict(X_test), model.predict_proba(X_test)[:, 1]

    def saved(obj, compress=0):
        path = tmp_path / f"saved_{compress}.joblib"
        joblib.dump(obj, path, compress=compress)
        return joblib.load(path)

    copiers = {"copy": copy.copy, "deepcopy": copy.deepcopy,
               "pickle": lambda o: pickle.loads(pickle.dumps(o)),
               "joblib": saved, "joblib compressed": lambda o: saved(o, 3)}
    labelled = Noted(predicted=pd.Series(y_pred, index=X_test.index),
                     actual=y_test.sort_index(),
                     predicted_probability=pd.Series(p, index=X_test.index))
    labelled.note = "kept"
    shuffled = ValidationRoutine(predicted=y_pred, data=X_test.reset_index(drop=True),
                                 actual=y_test.reset_index(drop=True).sample(frac=1,
                                                                             random_state=1))
    assigned = ValidationRoutine(predicted=pd.Series(y_pred, index=X_test.index),
                                 actual=y_test)
    assigned.predicted = pd.Series(y_pred, index=X_test.index).sort_index().to_numpy()
    assert labelled.get_accuracy() == pytest.approx(184 / 188, rel=1e-12)
    assert shuffled.get_accuracy() is None
    for name, copier in copiers.items():
        for r in (labelled, shuffled, assigned):
            twin = copier(r)
            for getter in ("get_accuracy", "get_log_loss", "get_hl_test"):
                got, expected = getattr(twin, getter)(), getattr(r, getter)()
                assert (got is None) == (expected is None), (name, getter)
                if expected is not None:
                    assert got == pytest.approx(expected, rel=1e-12), (name, getter)
        assert copier(labelled).note == "kept", name
    # an enactment copied before its test table is reordered, or after
    for target in (y_test, y_test.to_numpy()):
        e = enact_cancer(c, c.X_train, c.y_train, X_test, target,
                         before=lambda e: setattr(e, "X_test", X_test.sort_index()))
        original = enact_line(workdir)
        assert original[0] == SCORED
        for copier in (copy.deepcopy, saved):
            e = remedy.Enact(c.X_train, c.y_train, X_test, target,
                             clone(c.model).fit(c.X_train, c.y_train),
                             correlation_threshold=0.9, vif_factor=500)
            twin = copier(e)
            twin.X_test = X_test.sort_index()
            assert enact_again(c, twin, workdir) == original
            e.X_test = X_test.sort_index()
            assert enact_again(c, copier(e), workdir) == original


def test_a_label_held_twice_never_carries_a_row(cancer, workdir):
    assert readme_says("never carries a row from one table or value to another, in the "
                       "routine, the measures and the enactments, at construction and after", "docs/row-order.md")
    c = cancer
    X_test, y_test, model = c.X_test, c.y_test, c.model
    parts = [X_test.iloc[:94], X_test.iloc[94:]]
    Xd = pd.concat([part.reset_index(drop=True) for part in parts])
    yd = pd.concat([y_test.loc[part.index].reset_index(drop=True) for part in parts])
    right = ValidationRoutine(predicted=model.predict(X_test), actual=y_test).get_accuracy()
    said = ValidationRoutine(predicted=model.predict(Xd),
                             actual=yd.sample(frac=1, random_state=0), data=Xd)
    assert said.get_accuracy() is None
    for actual, data in ((yd, Xd), (yd.reset_index(drop=True), Xd),
                         (yd, Xd.reset_index(drop=True))):
        r = ValidationRoutine(predicted=model.predict(data), actual=actual, data=data)
        assert r.get_accuracy() == pytest.approx(right, rel=1e-12)
    p = model.predict_proba(Xd)[:, 1]
    with pytest.raises(ValueError):
        stats.hl_test(Xd, yd.sample(frac=1, random_state=0), p)
    # a bootstrap table with its own target pairs row for row
    Xb = X_test.sample(frac=1, replace=True, random_state=0)
    yb = y_test.loc[Xb.index]
    r = ValidationRoutine(predicted=model.predict(Xb), actual=yb, data=Xb)
    assert r.get_accuracy() == pytest.approx(accuracy_of(model, Xb, yb), rel=1e-12)
    # construction and an enactment
    with pytest.raises(ValueError):
        remedy.Enact(c.X_train, c.y_train, Xd, yd.sample(frac=1, random_state=0), model)
    e = remedy.Enact(c.X_train, c.y_train, Xd, yd, clone(model).fit(c.X_train, c.y_train),
                     correlation_threshold=0.9, vif_factor=500)
    e.X_test = Xd.sort_index(kind="stable")
    refused_when_started(e, workdir, "y_test")
    e = enact_cancer(c, c.X_train, c.y_train, Xb, yb)
    assert float(enact_line(workdir)[0]) == pytest.approx(accuracy_of(model, Xb, yb), rel=1e-12)


def test_an_enactments_tables_assigned_after_construction_are_carried_asked_again_or_said(
        cancer, workdir):
    for said in ("**carried**: a recorded target, and the model's recorded answers, are "
                 "carried onto the current table by label where it holds the recorded rows",
                 "and row for row where it is those rows relabelled in their order",
                 "**asked again**: a test table of other rows with a target assigned since",
                 "**said**: refused with a `ValueError` that names the target and its fix, when "
                 "the enactment starts, before anything is fitted, drawn or written",
                 "This is the trade of the second slip, made for tables assigned since"):
        assert readme_says(said, "docs/row-order.md"), said
    c = cancer
    X_train, y_train, X_test, y_test = c.X_train, c.y_train, c.X_test, c.y_test

    def fresh():
        return remedy.Enact(X_train, y_train, X_test, y_test,
                            clone(c.model).fit(X_train, y_train), correlation_threshold=0.9,
                            vif_factor=500)

    def assign(**fields):
        return lambda e: [setattr(e, k, v) for k, v in fields.items()]

    original = enact_again(c, fresh(), workdir)
    assert original[0] == SCORED
    # carried: by label, and row for row
    for table in (X_test.sort_index(), X_test.reset_index(drop=True)):
        assert enact_again(c, fresh(), workdir, assign(X_test=table)) == original
    # asked again: other rows with their target
    other, target = X_train.iloc[:60], y_train.iloc[:60]
    before = enact_again(c, fresh(), workdir, assign(X_test=other, y_test=target))[0]
    assert float(before) == pytest.approx(accuracy_of(c.model, other, target), rel=1e-12)
    # said: an array assigned since beside the recorded rows in another order,
    # on the training side; its two fixes
    e = fresh()
    assign(X_train=X_train.sort_index(), y_train=y_train.sort_index().to_numpy())(e)
    message = refused_when_started(e, workdir, "y_train")
    assert "pd.Series(np.ravel(y_train), index=X_train.index)" in message
    e.y_train = pd.Series(np.ravel(e.y_train), index=X_train.sort_index().index)
    before, after = enact_again(c, e, workdir)
    # refitted on the rows in another order: the fit may end a hair apart,
    # one row's class at most (mispaired rows give 0.6)
    assert before == original[0] and float(after) == pytest.approx(float(original[1]),
                                                                    abs=1.5 / 188)
    e = fresh()
    assign(X_train=X_train.sort_index(), y_train=y_train.to_numpy())(e)
    refused_when_started(e, workdir, "y_train")
    e.X_train = e.X_train.loc[X_train.index]
    assert enact_again(c, e, workdir) == original
    # said on the test side: a reordered subset, a bootstrap table
    for rows in (X_test.sample(100, random_state=0),
                 X_test.sample(frac=1, replace=True, random_state=0)):
        e = fresh()
        assign(X_test=rows, y_test=y_test.loc[rows.index].to_numpy())(e)
        message = refused_when_started(e, workdir, "y_test")
        assert "pd.Series(np.ravel(y_test), index=X_test.index)" in message
    e.y_test = pd.Series(np.ravel(e.y_test), index=e.X_test.index)
    before = enact_again(c, e, workdir)[0]
    assert float(before) == pytest.approx(accuracy_of(c.model, rows, y_test.loc[rows.index]),
                                          rel=1e-12)
    # said: the recorded target beside a rounded copy on other labels; the
    # target assigned again with it is asked again
    rounded = X_test.round(3).reset_index(drop=True)
    e = fresh()
    e.X_test = rounded
    refused_when_started(e, workdir, "y_test")
    e.y_test = y_test.to_numpy()
    before = enact_again(c, e, workdir)[0]
    assert float(before) == pytest.approx(accuracy_of(c.model, rounded, y_test), rel=1e-12)
    # the trade: a subset in the recorded order beside its array is computed
    e = fresh()
    assign(X_test=X_test.iloc[:100], y_test=y_test.iloc[:100].to_numpy())(e)
    before = enact_again(c, e, workdir)[0]
    assert float(before) == pytest.approx(
        accuracy_of(c.model, X_test.iloc[:100], y_test.iloc[:100]), rel=1e-12)
