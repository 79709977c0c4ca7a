"""The pseudo R squares are Bernoulli likelihoods of the classes 0 and 1 under
probabilities: the measures refuse other classes, the routine's getters give
None for them and for probabilities that are no probabilities, and the
log-likelihood stays defined for scores near the largest double. A table of
plain numbers is read where it lies; one in nullable dtypes is read as its
values, and objects that are numbers (Decimal, Fraction) as float() reads
them."""
import tracemalloc
from decimal import Decimal
from fractions import Fraction
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from varquel.validations.routines.validator_core import BaseRoutine
from varquel.validations.stats import stats as S
from textbook_logit import textbook_setup

MEASURES = [S.r_square_mcfadden, S.r_square_cox_snell]
GETTERS = ["get_r_square_mcfadden", "get_r_square_cox_snell"]


@pytest.fixture(scope="module")
def fitted():
    X, y = textbook_setup(5)
    model = LogisticRegression(penalty="none", fit_intercept=False, max_iter=1000).fit(X, y)
    return X, y, model.coef_.T, model.predict_proba(X)[:, 1]


# the 0/1 target coded otherwise, and the labels the message names
OTHER_CODINGS = [
    (lambda y: y + 1, "[1, 2]"),
    (lambda y: 2 * y - 1, "[-1, 1]"),
    (lambda y: y.map({0: "no", 1: "yes"}), "['no', 'yes']"),
    (lambda y: y.astype(float).mask(y.index == 0), "[0.0, 1.0, nan]"),
]
ZERO_ONE_CODINGS = [lambda y: y.astype(bool), lambda y: y.astype(float),
                    lambda y: y.astype("Int64"), lambda y: y.to_numpy().reshape(-1, 1)]


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("coding, labels", OTHER_CODINGS, ids=["1/2", "-1/1", "text", "NaN"])
def test_the_measures_refuse_classes_other_than_0_and_1(measure, coding, labels, fitted):
    X, y, w, _ = fitted
    with pytest.raises(ValueError) as raised:
        measure(w, X, coding(y))
    message = str(raised.value)
    assert message.startswith(measure.__name__ + " needs a target whose classes are 0 and 1")
    assert "actual holds the labels " + labels in message


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("coding", ZERO_ONE_CODINGS, ids=["bool", "float", "Int64", "column"])
def test_zero_one_targets_in_any_form_give_the_value_of_0_and_1(measure, coding, fitted):
    X, y, w, _ = fitted
    expected = measure(w, X, y)
    assert 0 < expected < 1
    assert measure(w, X, coding(y)) == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("getter", GETTERS)
@pytest.mark.parametrize("with_probability", [True, False], ids=["probabilities", "weights"])
@pytest.mark.parametrize("coding", [c for c, _ in OTHER_CODINGS], ids=["1/2", "-1/1", "text",
                                                                       "NaN"])
def test_the_getters_give_none_for_other_classes(getter, with_probability, coding, fitted):
    X, y, w, probability = fitted
    fields = {"predicted_probability": probability} if with_probability else {}
    routine = BaseRoutine(actual=y, data=X, weight=w, **fields)
    assert 0 < getattr(routine, getter)() < 1
    routine.actual = np.array(coding(y))
    with mock.patch("builtins.print") as printed:
        assert getattr(routine, getter)() is None
    printed.assert_not_called()  # every input is there; none is missing


@pytest.mark.parametrize("getter", GETTERS)
@pytest.mark.parametrize("bad", [1.5, -0.2, np.inf, -np.inf, np.nan])
def test_the_getters_give_none_for_values_that_are_no_probabilities(getter, bad, fitted):
    X, y, w, probability = fitted
    for at in (0, len(y) - 1):
        given = probability.copy()
        given[at] = bad
        routine = BaseRoutine(actual=y, data=X, weight=w, predicted_probability=given)
        with mock.patch("builtins.print") as printed:
            assert getattr(routine, getter)() is None
        printed.assert_not_called()


@pytest.mark.parametrize("getter", GETTERS)
def test_certain_probabilities_are_still_probabilities(getter, fitted):
    X, y, w, probability = fitted
    given = probability.copy()
    given[np.argmax(given)], given[np.argmin(given)] = 1.0, 0.0
    routine = BaseRoutine(actual=y, data=X, weight=w, predicted_probability=given)
    assert np.isfinite(getattr(routine, getter)())


@pytest.mark.parametrize("scale", [1e300, 1e307, 1e308, np.finfo(float).max])
def test_a_separating_score_near_the_largest_double_gives_the_defined_values(scale):
    x = np.array([-1.0, -1.0, -1.0, 1.0, 1.0, 1.0, 1.0])
    data = np.column_stack([np.zeros(len(x)), x])
    y = (x > 0).astype(int)
    w = np.array([[0.0], [scale]])
    # each row on its side: y s - ln(1 + e^s) is exactly 0
    assert S.full_log_likelihood(w, data, y) == 0.0
    assert S.r_square_mcfadden(w, data, y) == 1.0
    share = y.mean()
    null = len(y) * (share * np.log(share) + (1 - share) * np.log(1 - share))
    assert S.r_square_cox_snell(w, data, y) == pytest.approx(1 - np.exp(2 * null / len(y)),
                                                              rel=1e-12)
    # the wrong side costs each row its whole score (-inf once the sum overflows)
    assert S.full_log_likelihood(-w, data, y) == pytest.approx(-len(y) * scale, rel=1e-12)


def traced(measure, *args):
    """The measure's value and the peak of memory traced while it ran."""
    tracemalloc.start()
    try:
        value = measure(*args)
        return value, tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("as_table", [pd.DataFrame, np.asarray], ids=["frame", "array"])
def test_a_float64_table_is_not_copied(measure, as_table):
    rng = np.random.RandomState(0)
    data = as_table(rng.normal(size=(20000, 50)))  # 8 MB
    y = (rng.uniform(size=20000) < 0.5).astype(int)
    w = rng.normal(size=(50, 1)) * 0.1
    measure(w, data, y)
    _, peak = traced(measure, w, data, y)
    assert peak < 20000 * 50 * 8 / 4  # a few vectors of 20000 rows, not the table


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("convert", [
    lambda X: X.astype({"const": int}),  # int64 beside float64 columns
    lambda X: X.astype("Float64"),
    lambda X: X.convert_dtypes(),
    lambda X: X.astype({"const": "Int64"}),  # Int64 beside float64 columns
], ids=["int64 column", "Float64", "convert_dtypes", "Int64 column"])
def test_every_numeric_table_gives_the_value_of_its_float64_numbers(measure, convert, fitted):
    X, y, w, _ = fitted
    expected = measure(w, X, y)
    table = convert(X)
    kept = table.copy()
    assert measure(w, table, y) == pytest.approx(expected, rel=1e-12)
    pd.testing.assert_frame_equal(table, kept)


def flags(X):
    """x3 as its sign, a flag beside the float columns."""
    return X.assign(x3=X.x3 > 0)


ODD_TABLES = {
    "bool column": flags,
    "boolean column": lambda X: flags(X).astype({"x3": "boolean"}),
    "boolean column with NA": lambda X: flags(X).astype({"x3": "boolean"}).assign(
        x3=lambda t: t.x3.where(t.index != 3, pd.NA)),
    "bool table": lambda X: X > 0,
    "object table": lambda X: X.astype(object),
    "numbers and bools in objects": lambda X: flags(X).astype(object),
    "object array": lambda X: X.to_numpy().astype(object),
    "numbers in categories": lambda X: X.astype({"const": "category"}),
    "a category with a missing value": lambda X: X.assign(
        x1=X.x1.where(X.index != 4)).astype({"x1": "category"}),
    "float32, int8 and bool beside a category": lambda X: flags(X).astype(
        {"x1": "float32", "const": "int8", "x2": "category"}),
    "uint16 beside a category": lambda X: X.astype({"const": "uint16", "x2": "category"}),
    "repeated labels beside objects and categories": lambda X: X.astype(
        {"x1": object, "x2": "category"}).set_axis(["a", "b", "a", "b"], axis=1),
    "sparse column beside bools": lambda X: flags(X).astype(
        {"x2": pd.SparseDtype(float, 0.0)}),
}


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("form", list(ODD_TABLES))
def test_bool_boolean_and_object_tables_give_the_value_of_their_numbers(measure, form, fitted):
    X, y, w, _ = fitted
    assert_reads_as_its_floats(measure, ODD_TABLES[form](X), y, w)


def assert_reads_as_its_floats(measure, table, y, w):
    """The measure of `table` is that of its floats, as astype(float) reads them
    (pd.NA, which astype refuses, as NaN), and the table is left as it was."""
    kept = table.copy()
    framed = pd.DataFrame(table)
    numbers = np.asarray(framed.where(framed.notna(), np.nan).astype(float))
    expected = measure(w, numbers, y)
    if np.isnan(numbers).any():
        assert np.isnan(expected)  # a missing feature leaves its row's score unknown
        assert np.isnan(measure(w, table, y))
    else:
        assert 0 < abs(expected) < 1
        assert measure(w, table, y) == pytest.approx(expected, rel=1e-12)
    if isinstance(table, pd.DataFrame):
        pd.testing.assert_frame_equal(table, kept)
    else:
        np.testing.assert_array_equal(table, kept)


def decimals(column):
    """The column as a NUMERIC column of a database comes back: Decimals."""
    return column.map(lambda v: Decimal(f"{v:.6f}"))


def missing(column, *values):
    """The column with its first cells replaced by the given missing values."""
    column = column.astype(object).copy()
    column.iloc[:len(values)] = values
    return column


NUMBER_OBJECTS = {
    "Decimal column": lambda X: X.assign(x1=decimals(X.x1)),
    "Decimal table": lambda X: X.apply(decimals),
    "Fraction column": lambda X: X.assign(x2=X.x2.map(Fraction)),
    "numpy scalars in objects": lambda X: X.assign(
        x1=pd.Series([np.float32(v) if i % 2 else np.float64(v) for i, v in enumerate(X.x1)],
                     dtype=object),
        x3=(X.x3 > 0).map(np.bool_).astype(object)),
    "Decimals among ints, floats and bools": lambda X: X.assign(
        const=pd.Series([1, 1.0, True, Decimal(1)] * (len(X) // 4), dtype=object),
        x1=decimals(X.x1)),
    "Decimal object array": lambda X: X.assign(x1=decimals(X.x1)).to_numpy(),
    "Decimals with None, NaN and pd.NA": lambda X: X.assign(
        x1=missing(decimals(X.x1), None, np.nan, pd.NA)),
    "only missing values": lambda X: X.assign(x2=missing(X.x2, *[None] * len(X))),
}


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("form", list(NUMBER_OBJECTS))
def test_number_objects_give_the_value_of_their_floats(measure, form, fitted):
    X, y, w, _ = fitted
    assert_reads_as_its_floats(measure, NUMBER_OBJECTS[form](X), y, w)


@pytest.mark.parametrize("getter", GETTERS)
def test_the_getters_read_a_decimal_column(getter, fitted):
    X, y, w, _ = fitted
    table = X.assign(x1=decimals(X.x1))
    routine = BaseRoutine(actual=y, data=table, weight=w)
    expected = BaseRoutine(actual=y, data=table.astype(float), weight=w)
    assert getattr(expected, getter)() is not None
    assert getattr(routine, getter)() == pytest.approx(getattr(expected, getter)(), rel=1e-12)


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("text, column", [
    (lambda X: X.assign(x2=X.x2.round(2).astype(str)), "its column 'x2' has the data type object"),
    (lambda X: X.assign(x1=np.where(X.index == 5, "five", X.x1)).astype(object),
     "its column 'x1' has the data type object"),
    (lambda X: X.assign(x1=X.x1.astype(str)).astype("string"),
     "its column 'const' has the data type string"),
    (lambda X: X.to_numpy(dtype=str), "its values have the data type <U"),
    (lambda X: X.assign(x2=decimals(X.x2).where(X.index != 7, "seven")),
     "its column 'x2' has the data type object"),
    (lambda X: X.assign(x2=decimals(X.x2).where(X.index != 7, np.str_("7"))),
     "its column 'x2' has the data type object"),
    (lambda X: X.assign(x3=decimals(X.x3).where(X.index != 7, b"7")),
     "its column 'x3' has the data type object"),
    (lambda X: X.assign(x1=decimals(X.x1).where(X.index != 7, Decimal("sNaN"))),
     "its column 'x1' has the data type object"),
    (lambda X: X.assign(x1=decimals(X.x1).where(X.index != 7, 10 ** 400)),
     "its column 'x1' has the data type object"),
    (lambda X: X.assign(x1=decimals(X.x1).where(X.index != 7, "seven")).to_numpy(),
     "its values have the data type object"),
    (lambda X: X.assign(x3=X.x3.round(1).astype(str)).astype({"x3": "category",
                                                               "x1": "category"}),
     "its column 'x3' has the data type category"),
    (lambda X: X.assign(x2=pd.Timestamp(0)).astype({"x3": "category"}),
     "its column 'x2' has the data type datetime64[ns]"),
    (lambda X: X.assign(x3=X.x3.astype(str), x2=X.x2.round(2).astype(str).astype(object),
                        x1=X.x1.astype("category")),
     "its column 'x2' has the data type object"),
], ids=["text column", "a word among numbers", "string table", "text array",
        "a word among Decimals", "a numpy text among Decimals", "bytes among Decimals",
        "a Decimal float() refuses", "an int too large for a float", "a word in an object array",
        "text in categories", "a date column", "the first of two text columns"])
def test_text_features_are_refused_as_holding_no_numbers(measure, text, column, fitted):
    X, y, w, _ = fitted
    with pytest.raises(ValueError) as raised:
        measure(w, text(X), y)
    assert str(raised.value).startswith(
        f"{measure.__name__}: data does not hold numbers ({column}")


@pytest.mark.parametrize("getter", GETTERS)
def test_the_getters_read_a_flag_column_as_0_and_1(getter, fitted):
    X, y, w, _ = fitted
    routine = BaseRoutine(actual=y, data=flags(X), weight=w)
    expected = BaseRoutine(actual=y, data=flags(X).astype(float), weight=w)
    assert getattr(routine, getter)() == pytest.approx(getattr(expected, getter)(), rel=1e-12)


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
def test_a_nullable_table_is_read_without_an_array_of_objects(measure):
    rng = np.random.RandomState(1)
    values = rng.normal(size=(20000, 50))  # 8 MB in float64
    table = pd.DataFrame(values).astype("Float64")
    table.iloc[2, 7] = pd.NA
    y = (rng.uniform(size=20000) < 0.5).astype(int)
    w = rng.normal(size=(50, 1)) * 0.1
    got, peak = traced(measure, w, table, y)
    # the float64 matrix and a few vectors; an array of objects in between
    # holds a Python float of 24 bytes and a pointer per cell
    assert peak < 2.5 * values.nbytes
    assert np.isnan(got)  # the missing cell's row
    filled = values.copy()
    filled[2, 7] = 0.0
    assert measure(w, table.fillna(0.0), y) == pytest.approx(measure(w, filled, y), rel=1e-12)


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
def test_number_columns_beside_a_category_are_read_without_a_copy_of_them(measure):
    rng = np.random.RandomState(2)
    values = rng.normal(size=(20000, 50))
    table = pd.DataFrame(values).assign(c=pd.Categorical.from_codes(
        rng.randint(0, 3, size=20000), [0.0, 1.0, 2.0]))
    y = (rng.uniform(size=20000) < 0.5).astype(int)
    w = rng.normal(size=(51, 1)) * 0.1
    size = table.shape[0] * table.shape[1] * 8  # 8 MB in float64
    got, peak = traced(measure, w, table, y)
    # the float64 matrix and a few vectors; a copy of the number columns
    # before they are read adds the table again
    assert peak < 2 * size
    assert got == pytest.approx(measure(w, table.astype(float).to_numpy(), y), rel=1e-12)


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
def test_a_table_that_pandas_keeps_column_by_column_is_read_alike(measure, fitted):
    # pandas' other way of keeping columns, without blocks of one type
    X, y, w, _ = fitted
    with pd.option_context("mode.data_manager", "array"):
        kept = pd.DataFrame({name: X[name].to_numpy() for name in X})
        tables = [kept, kept.astype("Float64"), flags(kept),
                  kept.astype({"x1": object, "x2": "category"})]
    expected = [measure(w, X, y), measure(w, X, y), measure(w, flags(X).astype(float), y),
                measure(w, X, y)]
    for table, value in zip(tables, expected):
        assert not hasattr(table._mgr, "blocks")
        assert measure(w, table, y) == pytest.approx(value, rel=1e-12)
