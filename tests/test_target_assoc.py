"""Feature-target correlation structure (varquel.validations.stats.target_assoc)."""
import re
import subprocess
import sys
import types
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.datasets import load_boston, load_diabetes

from varquel.code_generation.frame_snippets import find_columns_type
from varquel.validations.stats import target_assoc as ta

pytestmark = pytest.mark.filterwarnings("ignore")

COLUMNS = ["Method used", "Linearity relation with target", "Column Type", "Target Type",
           "Columns to Remove"]
NOTICE = "Enter the name of detect type for columns properly"


@pytest.fixture(scope="module")
def boston():
    data = load_boston()
    return pd.DataFrame(data.data, columns=data.feature_names), pd.Series(data.target, name="target")


@pytest.fixture(scope="module")
def diabetes():
    data = load_diabetes()
    return pd.DataFrame(data.data, columns=data.feature_names), pd.Series(data.target, name="target")


# -------------------------------------------------------------- the module


def test_module_names_in_load_order():
    assert [k for k in vars(ta) if not k.startswith("__")] == [
        "pd", "sci_stat", "sk_fs", "find_columns_type",
        "const_linear", "const_non_linear", "const_numeric", "const_categorical",
        "helper_find_linearity", "helper_pearson", "helper_spearman", "helper_anova",
        "helper_kendall", "helper_chi2", "correlation_with_target",
    ]
    assert ta.find_columns_type is find_columns_type
    assert (ta.const_linear, ta.const_non_linear, ta.const_numeric, ta.const_categorical) == (
        "Linear", "Non Linear", "numeric", "categorical")
    assert ta.sci_stat.__name__ == "scipy.stats"
    assert ta.sk_fs.__name__ == "sklearn.feature_selection"


def run(code):
    return subprocess.run([sys.executable, "-W", "ignore", "-c", code], capture_output=True,
                          text=True, check=True).stdout.split()


def test_loading_sets_the_column_width_option_even_if_a_later_import_fails():
    assert run(
        "import pandas as pd\n"
        "pd.set_option('display.max_colwidth', 10)\n"
        "import varquel.validations.stats.target_assoc\n"
        "print(pd.get_option('display.max_colwidth'))\n"
    ) == ["None"]
    assert run(
        "import sys, pandas as pd\n"
        "pd.set_option('display.max_colwidth', 10)\n"
        "sys.modules['varquel.code_generation.frame_snippets'] = None\n"
        "try:\n"
        "    import varquel.validations.stats.target_assoc\n"
        "except ImportError:\n"
        "    print('failed')\n"
        "print(pd.get_option('display.max_colwidth'))\n"
    ) == ["failed", "None"]


def test_docstrings_and_parameters():
    for name in ["helper_find_linearity", "helper_pearson", "helper_spearman", "helper_anova",
                 "helper_kendall", "helper_chi2", "correlation_with_target"]:
        doc = getattr(ta, name).__doc__
        assert doc.startswith("\n    ") and doc.endswith("\n    ")
        assert "(" not in doc.splitlines()[1][:20]  # no generated signature line
    doc = ta.correlation_with_target.__doc__
    assert "(auto-x/datatype)" in doc and "(numeric/categorical)" in doc
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0]})
    with pytest.raises(TypeError):
        ta.correlation_with_target(frame, [1, 2, 3], "auto-2")
    with pytest.raises(TypeError):
        ta.correlation_with_target(frame, [1, 2, 3], "auto-2", "numeric", 0.5, 0.9, 1)
    with pytest.raises(TypeError):
        ta.helper_pearson(frame["a"], frame["a"])
    result = ta.correlation_with_target(dataframe=frame, target=[1, 2, 4], detect_type="datatype",
                                        target_type="numeric", probability_threshold=0.5,
                                        correlation_threshold=0.9)
    assert result.shape == (0, 5)


# ---------------------------------------------------------- single tests


def test_boston_verdicts_and_correlations(boston):
    frame, target = boston
    verdicts = [ta.helper_find_linearity(frame[c], target) for c in frame]
    assert [c for c, v in zip(frame, verdicts) if v == "Non Linear"] == ["CHAS", "DIS"]
    assert set(verdicts) == {"Linear", "Non Linear"}
    want = [0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1]
    pearson = [ta.helper_pearson(frame[c], target, 0.6) for c in frame]
    spearman = [ta.helper_spearman(frame[c], target, 0.6) for c in frame]
    assert pearson == want and spearman == want
    assert all(type(v) is int for v in pearson + spearman)


def test_diabetes_anova_and_kendall(diabetes):
    frame, target = diabetes
    assert ta.helper_anova(frame["sex"], target, 0.5) == 1
    assert ta.helper_anova(frame["sex"], target, 0.2) == 0
    assert ta.helper_kendall(frame["sex"], target, 0.7) == 0


def test_kendall_takes_plain_lists_the_others_do_not():
    assert ta.helper_kendall([1, 1, 1, 0, 0, 0, 0], [1, 1, 1, 0, 0, 0, 1], 0.7) == 1
    for test in (ta.helper_pearson, ta.helper_spearman, ta.helper_anova, ta.helper_chi2):
        with pytest.raises(AttributeError):
            test([1, 2, 3, 4], pd.Series([1, 2, 3, 4]), 0.5)
    with pytest.raises(AttributeError):
        ta.helper_find_linearity([1, 2, 3], pd.Series([1, 2, 3]))


def test_chi2_on_short_series():
    column = pd.Series([1, 1, 1, 0, 0, 0, 0])
    assert ta.helper_chi2(column, pd.Series([1, 1, 1, 0, 0, 0, 1]), 0.5) == 1
    assert ta.helper_chi2(column, pd.Series([1, 1, 1, 1, 1, 0, 1]), 0.4) == 0
    with pytest.raises(ValueError):
        ta.helper_chi2(pd.Series([-1, 1, 2]), pd.Series([0, 1, 1]), 0.5)


def test_correlation_tests_are_strict_in_both_directions():
    x = pd.Series([1.0, 2.0, 3.0, 4.0, 5.0])
    for test in (ta.helper_pearson, ta.helper_spearman, ta.helper_kendall):
        for y in (x * 2, -x):  # coefficient exactly 1 or -1
            assert test(x, y, 1.0) == 0
            assert test(x, y, 0.99) == 1


def fake_stats(value):
    """A stand-in for scipy.stats whose tests all return `value` as the coefficient."""
    calls = []

    def test(a, b):
        calls.append((a, b))
        return (value, 0.01)

    return types.SimpleNamespace(pearsonr=test, spearmanr=test, kendalltau=test), calls


@pytest.mark.parametrize(
    "r,verdict",
    [(0.3, "Non Linear"), (-0.3, "Non Linear"), (0.30001, "Linear"), (-0.30001, "Linear"),
     (np.float64("nan"), "Non Linear"), (0.0, "Non Linear")],
)
def test_linearity_bounds(monkeypatch, r, verdict):
    fake, calls = fake_stats(r)
    monkeypatch.setattr(ta, "sci_stat", fake)
    column, target = pd.Series([1.0, 2.0]), pd.Series([3.0, 4.0])
    assert ta.helper_find_linearity(column, target) == verdict
    # the arrays, not the series, reach the library
    assert isinstance(calls[0][0], np.ndarray) and isinstance(calls[0][1], np.ndarray)


@pytest.mark.parametrize("name", ["helper_pearson", "helper_spearman", "helper_kendall"])
@pytest.mark.parametrize("r,t,want", [(0.5, 0.5, 0), (-0.5, 0.5, 0), (0.51, 0.5, 1),
                                      (-0.51, 0.5, 1), (np.float64("nan"), 0.1, 0)])
def test_correlation_bounds(monkeypatch, name, r, t, want):
    fake, _ = fake_stats(r)
    monkeypatch.setattr(ta, "sci_stat", fake)
    got = getattr(ta, name)(pd.Series([1.0, 2.0]), pd.Series([3.0, 4.0]), t)
    assert got == want and type(got) is int


@pytest.mark.parametrize("name,score", [("helper_anova", "f_classif"), ("helper_chi2", "chi2")])
@pytest.mark.parametrize("p,want", [(0.2, 0), (0.19, 1), (np.float64("nan"), 0)])
def test_p_value_bounds(monkeypatch, name, score, p, want):
    seen = []

    def fake(X, y):
        seen.append((X, y))
        return np.array([3.0]), np.array([p])

    monkeypatch.setattr(ta, "sk_fs", types.SimpleNamespace(**{score: fake}))
    column, target = pd.Series([1.0, 2.0, 3.0]), pd.Series([0, 1, 1])
    assert getattr(ta, name)(column, target, 0.2) == want
    X, y = seen[0]
    assert X.shape == (3, 1) and isinstance(y, np.ndarray)


def test_nan_statistics_give_the_negative_answer():
    flat = pd.Series([2.0] * 6)
    target = pd.Series([1.0, 2.0, 3.0, 4.0, 5.0, 7.0])
    assert ta.helper_find_linearity(flat, target) == "Non Linear"
    assert ta.helper_pearson(flat, target, 0.0) == 0
    assert ta.helper_spearman(flat, target, 0.0) == 0
    assert ta.helper_kendall(flat, target, 0.0) == 0


def test_helpers_read_constants_at_call_time(monkeypatch):
    monkeypatch.setattr(ta, "const_linear", "LIN")
    monkeypatch.setattr(ta, "const_non_linear", "FLAT")
    x = pd.Series([1.0, 2.0, 3.0, 4.0])
    assert ta.helper_find_linearity(x, x) == "LIN"
    assert ta.helper_find_linearity(x, pd.Series([1.0, -1.0, -1.0, 1.0])) == "FLAT"


# --------------------------------------------------- correlation with target


def test_boston_summary(boston):
    frame, target = boston
    before, target_before = frame.copy(), target.copy()
    out = ta.correlation_with_target(frame, target, "auto-2", "numeric")
    assert list(out.columns) == COLUMNS
    assert out.index.tolist() == [0, 1, 2]
    assert out.to_dict("list") == {
        "Method used": ["Pearson Correlation", "Spearman Correlation", "Kendall Correlation"],
        "Linearity relation with target": ["Linear", "Non Linear", "Non Linear"],
        "Column Type": ["Numeric", "Numeric", "Categorical"],
        "Target Type": ["Numeric", "Numeric", "Numeric"],
        "Columns to Remove": ["CRIM,ZN,INDUS,NOX,RM,AGE,RAD,TAX,PTRATIO,B,LSTAT", "DIS", "CHAS"],
    }
    pd.testing.assert_frame_equal(frame, before)
    pd.testing.assert_series_equal(target, target_before)


@pytest.mark.parametrize("target_type", ["Numeric", None, "numerical", "continuous", 1])
def test_unknown_target_type_is_refused_before_any_test(boston, target_type, capsys):
    frame, target = boston
    with mock.patch.object(ta, "helper_find_linearity",
                           wraps=ta.helper_find_linearity) as verdict, \
            mock.patch.object(ta, "find_columns_type", wraps=ta.find_columns_type) as typing:
        with pytest.raises(ValueError, match="'numeric' or 'categorical', not " +
                           re.escape(repr(target_type))):
            ta.correlation_with_target(frame, target, "auto-2", target_type)
        # also with no column to judge, and before the typing rule is looked at
        with pytest.raises(ValueError, match="'numeric' or 'categorical'"):
            ta.correlation_with_target(frame.iloc[:, :0], target, "unknown", target_type)
    assert verdict.call_count == 0 and typing.call_count == 0
    assert capsys.readouterr().out == ""


class Script:
    """Controls the driver's collaborators: typing, verdicts and test answers."""

    def __init__(self, monkeypatch, categorical, numerical, verdicts, answers):
        self.calls = []
        self.positions = {}  # where each tested column was passed: 0 first, 1 second
        monkeypatch.setattr(ta, "find_columns_type",
                            lambda *args: (list(categorical), list(numerical)))
        monkeypatch.setattr(ta, "helper_find_linearity", lambda c, t: verdicts[c.name])
        for name in ["helper_pearson", "helper_spearman", "helper_anova", "helper_kendall",
                     "helper_chi2"]:
            monkeypatch.setattr(ta, name, self.recorder(name, answers))

    def recorder(self, name, answers):
        def test(first, second, threshold):
            # the table's column carries its label; the target made from a list has none
            position = 0 if first.name is not None else 1
            column = (first, second)[position]
            self.calls.append((name, column.name, threshold))
            self.positions[column.name] = position
            return answers.get(column.name, 1)

        return test


def frame_of(*names):
    return pd.DataFrame({n: [1.0, 2.0, 3.0] for n in names})


def test_rows_follow_the_fixed_order_not_the_column_order(monkeypatch):
    frame = frame_of("chi", "kendall", "anova", "kept", "chi_any")
    script = Script(monkeypatch, ["chi", "chi_any"], ["kendall", "anova", "kept"],
                    {"chi": "Linear", "kendall": "Non Linear", "anova": "Linear", "kept": "Linear",
                     "chi_any": "neither"},
                    {"chi": 0, "kendall": 0, "anova": 0, "chi_any": 0})
    out = ta.correlation_with_target(frame, [0, 1, 1], "auto-2", "categorical")
    assert out.index.tolist() == [0, 1, 2]
    assert out.values.tolist() == [
        ["Anova Test", "Linear", "Numeric", "Categorical", "anova"],
        ["Kendall Correlation", "Non Linear", "Numeric", "Categorical", "kendall"],
        ["Chi square test", "Either", "Categorical", "Categorical", "chi,chi_any"],
    ]
    # default thresholds: 0.5 for the p-value tests, 0.9 for the correlations
    assert script.calls == [("helper_chi2", "chi", 0.5), ("helper_kendall", "kendall", 0.9),
                            ("helper_anova", "anova", 0.5), ("helper_anova", "kept", 0.5),
                            ("helper_chi2", "chi_any", 0.5)]
    # a numeric column against a categorical target is the feature of its ANOVA
    assert set(script.positions.values()) == {0}


def test_numeric_target_cases_and_thresholds(monkeypatch):
    frame = frame_of("c_lin", "n_lin", "c_non", "n_non", "n_odd", "n_lin2")
    script = Script(monkeypatch, ["c_lin", "c_non"], ["n_lin", "n_non", "n_odd", "n_lin2"],
                    {"c_lin": "Linear", "n_lin": "Linear", "c_non": "Non Linear",
                     "n_non": "Non Linear", "n_odd": "other", "n_lin2": "Linear"},
                    {"c_lin": 0, "n_lin": 0, "c_non": 0, "n_non": 0, "n_odd": 0, "n_lin2": 0})
    out = ta.correlation_with_target(frame, [1, 2, 3], "datatype", "numeric", 0.05, 0.7)
    assert out["Method used"].tolist() == ["Pearson Correlation", "Spearman Correlation",
                                           "Anova Test", "Kendall Correlation"]
    assert out["Columns to Remove"].tolist() == ["n_lin,n_lin2", "n_non", "c_lin", "c_non"]
    assert out["Column Type"].tolist() == ["Numeric", "Numeric", "Categorical", "Categorical"]
    assert out["Linearity relation with target"].tolist() == ["Linear", "Non Linear", "Linear",
                                                              "Non Linear"]
    # a verdict equal to neither constant runs no test
    assert [c[1] for c in script.calls] == ["c_lin", "n_lin", "c_non", "n_non", "n_lin2"]
    assert {c[2] for c in script.calls if c[0] in ("helper_anova",)} == {0.05}
    assert {c[2] for c in script.calls if c[0] != "helper_anova"} == {0.7}
    # a categorical column against a numeric target labels the target's groups: second
    assert script.positions == {"c_lin": 1, "n_lin": 0, "c_non": 0, "n_non": 0, "n_lin2": 0}


def test_a_result_of_one_keeps_the_column(monkeypatch):
    frame = frame_of("a", "b")
    Script(monkeypatch, [], ["a", "b"], {"a": "Linear", "b": "Linear"}, {"a": 1, "b": 1})
    out = ta.correlation_with_target(frame, [1, 2, 3], "auto-2", "numeric")
    assert out.shape == (0, 5) and list(out.columns) == COLUMNS


def test_driver_reads_module_names_at_call_time(monkeypatch):
    monkeypatch.setattr(ta, "const_numeric", "number")
    frame = frame_of("a")
    Script(monkeypatch, [], ["a"], {"a": "Linear"}, {"a": 0})
    out = ta.correlation_with_target(frame, [1, 2, 3], "auto-2", "number")
    assert out.values.tolist() == [["Pearson Correlation", "Linear", "Number", "Number", "a"]]
    with pytest.raises(ValueError, match="'number' or 'categorical', not 'numeric'"):
        ta.correlation_with_target(frame, [1, 2, 3], "auto-2", "numeric")


def anova_case(groups, shift, seed):
    """A numeric target that a categorical column with `groups` values shifts."""
    rng = np.random.RandomState(seed)
    column = np.repeat(np.arange(groups), 60)
    target = shift * column + rng.normal(size=column.size)
    return pd.DataFrame({"group": column}), pd.Series(target)


@pytest.mark.parametrize("groups, shift, detect_type", [(2, 3.0, "auto-2"), (2, 0.8, "auto-2"),
                                                        (3, 0.5, "auto-3")])
def test_anova_groups_a_numeric_target_by_a_categorical_column(groups, shift, detect_type):
    frame, target = anova_case(groups, shift, seed=groups)
    assert ta.helper_find_linearity(frame["group"], target) == "Linear"
    p = stats.f_oneway(*[target[frame["group"] == g] for g in range(groups)]).pvalue
    for threshold, flagged in [(p * 1.5, False), (p / 1.5, True)]:
        out = ta.correlation_with_target(frame, target, detect_type, "numeric", threshold)
        if flagged:
            assert out.values.tolist() == [["Anova Test", "Linear", "Categorical", "Numeric",
                                            "group"]]
        else:
            assert out.shape == (0, 5)


def test_strong_categorical_predictor_of_a_numeric_target_is_kept():
    frame, target = anova_case(2, 3.0, seed=1)
    # the one-way ANOVA p-value is about 2e-37: far from any removal
    assert stats.f_oneway(target[frame["group"] == 0], target[frame["group"] == 1]).pvalue < 1e-30
    assert ta.correlation_with_target(frame, target, "auto-2", "numeric").shape == (0, 5)


def test_flag_column_is_categorical_under_auto_2():
    rng = np.random.RandomState(0)
    flag = np.array([0, 1] * 20)
    frame = pd.DataFrame({"flag": flag, "noise": rng.normal(size=40)})
    target = pd.Series(flag * 0.1 + rng.normal(size=40))
    out = ta.correlation_with_target(frame, target, "auto-2", "numeric")
    row = out[out["Columns to Remove"].str.contains("flag")]
    assert row["Column Type"].tolist() == ["Categorical"]
    assert row["Method used"].tolist()[0] in ("Anova Test", "Kendall Correlation")


def test_categorical_column_and_target_go_to_chi_square():
    frame = pd.DataFrame({"c": [0, 1, 0, 1, 0, 1, 1, 0], "d": [1, 1, 0, 0, 1, 1, 0, 0]})
    target = [1, 0, 1, 1, 0, 0, 1, 0]
    assert ta.helper_chi2(frame["c"], pd.Series(target), 0.5) == 0
    assert ta.helper_chi2(frame["d"], pd.Series(target), 0.5) == 1
    out = ta.correlation_with_target(frame, target, "auto-2", "categorical")
    assert out.values.tolist() == [["Chi square test", "Either", "Categorical", "Categorical",
                                    "c"]]


def typing_calls(monkeypatch):
    calls = []

    def recorder(*args):
        calls.append(args[1:])
        return find_columns_type(*args)

    monkeypatch.setattr(ta, "find_columns_type", recorder)
    return calls


@pytest.mark.parametrize(
    "detect_type,threshold",
    [("datatype", ()), ("auto-2", (2,)), ("auto-10", (10,)), ("xauto-y-3", (3,)),
     ("auto- 4", (4,))],
)
def test_detect_type_parsing(monkeypatch, detect_type, threshold):
    calls = typing_calls(monkeypatch)
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": [4.0, 1.0, 3.0, 2.0]})
    with mock.patch("builtins.print") as printed:
        ta.correlation_with_target(frame, [1.0, 2.0, 3.0, 5.0], detect_type, "numeric")
    assert calls == [threshold]
    if threshold:
        assert type(calls[0][0]) is int
    printed.assert_not_called()


@pytest.mark.parametrize(
    "detect_type,error",
    [("auto", ValueError), ("auto-x", ValueError), ("auto-2.5", ValueError), ("Auto-2", None),
     (None, TypeError), (2, TypeError)],
)
def test_detect_type_failures(detect_type, error):
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0]})
    with mock.patch("builtins.print") as printed:
        with pytest.raises(error or ValueError):
            ta.correlation_with_target(frame, [1.0, 2.0, 4.0], detect_type, "numeric")
    if error is None:  # not a recognised form: the notice, then the error
        printed.assert_called_once_with(NOTICE)
    else:
        printed.assert_not_called()


def test_unrecognised_detect_type_prints_the_notice_then_names_the_accepted_forms():
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0]})
    with mock.patch("builtins.print") as printed:
        with pytest.raises(ValueError) as info:
            ta.correlation_with_target(frame, [1.0, 2.0, 4.0], "by type", "numeric")
    printed.assert_called_once_with(NOTICE)
    assert '"datatype"' in str(info.value) and '"auto-N"' in str(info.value)
    with mock.patch("builtins.print") as printed:
        out = ta.correlation_with_target(pd.DataFrame(), [], "by type", "numeric")
    printed.assert_called_once_with(NOTICE)
    assert out.shape == (0, 5) and list(out.columns) == COLUMNS


def test_library_errors_reach_the_caller():
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0], "t": ["x", "y", "x"]})
    with pytest.raises(AttributeError):
        ta.correlation_with_target(None, [1, 2, 3], "auto-2", "numeric")
    with pytest.raises(ValueError):  # an empty target against three rows
        ta.correlation_with_target(frame[["a"]], None, "auto-2", "numeric")
    # the verdict runs first for every column, so a text column fails the call
    with pytest.raises(TypeError):
        ta.correlation_with_target(frame, [1.0, 2.0, 4.0], "datatype", "categorical")


def test_a_flagged_label_that_is_not_text_is_joined_as_text(monkeypatch):
    frame = pd.DataFrame({0: [1.0, 2.0, 3.0]})
    monkeypatch.setattr(ta, "helper_pearson", lambda c, t, th: 0)
    monkeypatch.setattr(ta, "helper_spearman", lambda c, t, th: 0)
    table = ta.correlation_with_target(frame, [1.0, 2.0, 4.0], "datatype", "numeric")
    assert table["Columns to Remove"].tolist() == ["0"]


def test_target_conversion_accepts_arrays_and_lists(boston):
    frame, target = boston
    want = ta.correlation_with_target(frame, target, "auto-2", "numeric")
    for other in (target.values, target.tolist()):
        pd.testing.assert_frame_equal(
            ta.correlation_with_target(frame, other, "auto-2", "numeric"), want)
