"""hl_test and check_correlation pair a series with the table's rows by row
label: a series on the table's labels in another order is paired by label,
one on other labels (a target kept from before a reset_index) is refused
with the input named, as is a target or a probability that is not numbers.
A categorical target of the numbers 0 and 1 is read as its values, and a
text target gets the same refusal in correlation_with_target as in
check_correlation."""
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

from varquel.validations.stats import stats as S
from varquel.validations.stats.target_assoc import correlation_with_target

pytestmark = pytest.mark.filterwarnings("ignore")


@pytest.fixture(scope="module")
def split():
    """The README's breast-cancer split, with the model's probabilities."""
    X, y = load_breast_cancer(return_X_y=True, as_frame=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.33, random_state=42)
    model = LogisticRegression(max_iter=5000).fit(X_train, y_train)
    return X_test, y_test, model.predict_proba(X_test)[:, 1]


def small():
    """The worked example: groups {0.1, 0.2}, {0.4, 0.5}, {0.7, 0.9} with g = 3."""
    table = pd.DataFrame({"x": range(6)}, index=[10, 11, 12, 13, 14, 15])
    target = pd.Series([0, 0, 1, 0, 1, 1], index=table.index)
    probability = pd.Series([0.1, 0.2, 0.4, 0.5, 0.7, 0.9], index=table.index)
    return table, target, probability


# ----------------------------------------------------------------- hl_test


def test_hl_test_pairs_a_series_by_label_in_any_order():
    table, target, probability = small()
    expected = S.hl_test(table, target.to_numpy(), probability.to_numpy(), g=3)
    assert expected[0] == pytest.approx(2939 / 3366)
    shuffled = [13, 10, 15, 11, 14, 12]
    for y, p in [(target, probability), (target[shuffled], probability),
                 (target, probability[shuffled]), (target[shuffled], probability[shuffled[::-1]])]:
        assert S.hl_test(table, y, p, g=3) == pytest.approx(expected)


@pytest.mark.parametrize("which", ["target_data", "predicted_probability"])
@pytest.mark.parametrize("labels", [
    [0, 1, 2, 3, 4, 5],           # the table's labels reset
    [10, 11, 12, 13, 14, 16],     # one label that is not the table's
    [10, 10, 12, 13, 14, 15],     # a label twice, one missing
], ids=["reset", "one foreign", "repeated"])
def test_hl_test_refuses_a_series_on_other_labels(which, labels):
    table, target, probability = small()
    given = {"target_data": target, "predicted_probability": probability}
    given[which] = pd.Series(given[which].to_numpy(), index=labels)
    with pytest.raises(ValueError) as raised:
        S.hl_test(table, given["target_data"], given["predicted_probability"], g=3)
    message = str(raised.value)
    assert message.startswith("hl_test: " + which + " is a series whose row labels are not "
                              "those of feature_data")
    assert which + ".to_numpy()" in message


def test_hl_test_on_a_reset_table_refuses_the_target_it_would_lose(split):
    X_test, y_test, probability = split
    expected = S.hl_test(X_test, y_test.to_numpy(), probability)
    assert 0 < expected[0] < 20 and 0.01 < expected[1] <= 1
    with pytest.raises(ValueError, match="^hl_test: target_data is a series"):
        S.hl_test(X_test.reset_index(drop=True), y_test, probability)
    with pytest.raises(ValueError, match="^hl_test: predicted_probability is a series"):
        S.hl_test(X_test, y_test.to_numpy(), pd.Series(probability))
    # the same labels as the table: paired as before
    assert S.hl_test(X_test, y_test, pd.Series(probability, index=X_test.index)) == \
        pytest.approx(expected)


@pytest.mark.parametrize("which, value", [
    ("target_data", np.array(["no", "no", "yes", "no", "yes", "yes"])),
    ("target_data", pd.Series(list("aababb"), index=range(10, 16))),
    ("predicted_probability", np.array(["0.1", "0.2", "0.4", "0.5", "0.7", "0.9"])),
    ("predicted_probability", np.array(None)),
])
def test_hl_test_refuses_values_that_are_not_numbers(which, value):
    table, target, probability = small()
    given = {"target_data": target.to_numpy(), "predicted_probability": probability.to_numpy()}
    given[which] = value
    with pytest.raises(ValueError) as raised:
        S.hl_test(table, given["target_data"], given["predicted_probability"], g=3)
    assert str(raised.value).startswith("hl_test: " + which + " does not hold numbers")


def test_hl_test_keeps_its_guard_for_a_target_without_shape():
    table, _, probability = small()
    with pytest.raises(TypeError, match="^None value is given for target_data$"):
        S.hl_test(table, [0, 0, 1, 0, 1, 1], probability, g=3)


# -------------------------------------------------------- check_correlation


def test_check_correlation_refuses_a_target_on_other_labels(split):
    X_test, y_test, _ = split
    table = X_test.reset_index(drop=True)
    expected = S.check_correlation(table, y_test.to_numpy())
    with pytest.raises(ValueError) as raised:
        S.check_correlation(table, y_test)
    assert str(raised.value).startswith("check_correlation: actual is a series whose row labels "
                                        "are not those of data")
    # on the table's labels, in any order, it is paired by label
    shuffled = y_test.reset_index(drop=True).sample(frac=1, random_state=0)
    assert S.check_correlation(table, shuffled) == expected
    assert S.check_correlation(X_test, y_test) == expected


@pytest.mark.parametrize("convert", [
    lambda y: y.astype("category"),
    lambda y: y.astype(float).astype("category"),
    lambda y: pd.Series(pd.Categorical(y, categories=[1, 0]), index=y.index),
], ids=["int categories", "float categories", "reordered categories"])
def test_check_correlation_reads_a_categorical_target_of_numbers(convert, split):
    X_test, y_test, _ = split
    assert S.check_correlation(X_test, convert(y_test)) == \
        S.check_correlation(X_test, y_test.to_numpy())


def test_a_categorical_target_of_texts_is_still_refused(split):
    X_test, y_test, _ = split
    target = y_test.map({0: "benign", 1: "malignant"}).astype("category")
    with pytest.raises(ValueError, match="does not hold numbers.*encode its classes as numbers"):
        S.check_correlation(X_test, target)


# ------------------------------------------------- correlation_with_target


@pytest.mark.parametrize("target", [
    np.array(["a", "b"] * 94),
    pd.Series(["a", "b"] * 94).astype("category"),
])
@pytest.mark.parametrize("target_type", ["categorical", "numeric"])
def test_correlation_with_target_refuses_a_text_target_as_check_correlation_does(
        target, target_type, split):
    X_test = split[0].iloc[:, :4]
    with pytest.raises(ValueError) as raised:
        correlation_with_target(X_test, target, "auto-2", target_type, 0.5, 0.8)
    assert str(raised.value).startswith("correlation_with_target: the target does not hold "
                                        "numbers (its values have the data type ")
    assert str(raised.value).endswith("the correlation of the features with the target cannot "
                                      "be computed; encode its classes as numbers first")


def test_correlation_with_target_reads_a_categorical_target_of_numbers(split):
    X_test, y_test, _ = split
    X_test = X_test.iloc[:, :6]
    pd.testing.assert_frame_equal(
        correlation_with_target(X_test, y_test.astype("category"), "auto-2", "categorical"),
        correlation_with_target(X_test, y_test.to_numpy(), "auto-2", "categorical"))
