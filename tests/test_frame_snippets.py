"""Column typing and data-preparation snippets (varquel.code_generation.frame_snippets)."""
import ast
import inspect
import linecache
import pathlib
import pickle
import subprocess
import sys
import traceback

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_breast_cancer
from statsmodels.stats.outliers_influence import variance_inflation_factor
from statsmodels.tools.tools import add_constant

from varquel.code_generation import frame_snippets as fs

pytestmark = pytest.mark.filterwarnings("ignore")

SNIPPET_DIR = (
    pathlib.Path(__file__).resolve().parents[1]
    / "src" / "varquel" / "code_generation" / "snippets" / "frame_snippets"
)
NAMES = [
    "find_columns_type",
    "numericals_summary",
    "categoricals_summary",
    "skew_kurtosis_summary",
    "pearson_correlation_filter",
    "chi_square_filter",
    "p_val_filter",
    "vif_filter",
    "standardize_encoder",
    "onehot_encoder",
    "robust_encoder",
]


def snippet_file(name):
    (path,) = SNIPPET_DIR.glob("*_" + name + ".py")
    return path


# ------------------------------------------------------------------ fixtures


@pytest.fixture(scope="module")
def cancer():
    data = load_breast_cancer()
    return pd.DataFrame(data.data, columns=data.feature_names), data.target


@pytest.fixture(scope="module")
def yes_no():
    return pd.DataFrame(
        {
            "Yes/No": ["Yes"] * 10 + ["No"] * 10,
            "Attendance": ["Present"] * 5 + ["Absent"] * 15,
        }
    )


def mixed_frame():
    """Numbers (one with gaps), text and a flag; small enough to read."""
    rng = np.random.RandomState(7)
    x = rng.normal(size=24)
    return pd.DataFrame(
        {
            "x": x,
            "city": ["north", "south", "east"] * 8,
            "y": 2 * x + rng.normal(scale=0.5, size=24),
            "gappy": np.where(np.arange(24) % 5 == 0, np.nan, rng.normal(size=24)),
            "z": rng.normal(size=24),
            "colour": ["red", "blue"] * 12,
            "flag": [0, 1, 1, 0] * 6,
        }
    )


NUM = ["x", "y", "gappy", "z", "flag"]
FULL_NUM = ["x", "y", "z", "flag"]
CAT = ["city", "colour"]
TARGET = pd.Series(np.arange(24) % 3 + 0.5 * np.arange(24), name="target")

# (snippet, positional arguments after the frame): one representative call each
CALLS = [
    ("find_columns_type", ()),
    ("find_columns_type", (3,)),
    ("numericals_summary", (NUM,)),
    ("categoricals_summary", (CAT,)),
    ("skew_kurtosis_summary", (NUM,)),
    ("pearson_correlation_filter", (NUM,)),
    ("pearson_correlation_filter", (FULL_NUM, 0.3)),
    ("chi_square_filter", (CAT,)),
    ("p_val_filter", (TARGET, FULL_NUM)),
    ("vif_filter", (FULL_NUM, 1.5)),
    ("standardize_encoder", (NUM,)),
    ("onehot_encoder", (CAT,)),
    ("robust_encoder", ("gappy",)),
]


def assert_same(got, want, any_column_order=False):
    assert type(got) is type(want)
    if isinstance(want, pd.DataFrame):
        if any_column_order:
            got, want = got.sort_index(axis=1), want.sort_index(axis=1)
        pd.testing.assert_frame_equal(got, want)
    elif isinstance(want, tuple):
        assert len(got) == len(want)
        for g, w in zip(got, want):
            assert_same(g, w, any_column_order)
    else:
        assert got == want


# ------------------------------------------------------- the snippet texts


def test_module_holds_exactly_the_eleven_functions_in_order():
    public = [k for k in vars(fs) if not k.startswith("__")]
    assert public == NAMES
    assert fs.__doc__ is None
    assert sorted(n for n, _ in inspect.getmembers(fs, inspect.isfunction)) == sorted(NAMES)
    for name in NAMES:
        f = getattr(fs, name)
        assert inspect.isfunction(f)
        assert f.__module__ == "varquel.code_generation.frame_snippets"
        assert f.__qualname__ == name


def test_loading_imports_no_library():
    code = (
        "import sys\n"
        "import varquel.code_generation.frame_snippets as fs\n"
        "libs = {'numpy', 'pandas', 'scipy', 'sklearn', 'statsmodels'}\n"
        "print(sorted(m for m in sys.modules if m.split('.')[0] in libs))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


@pytest.mark.parametrize("name", NAMES)
def test_source_is_the_embedded_text(name):
    text = inspect.getsource(getattr(fs, name))
    assert text == snippet_file(name).read_text()
    assert text.startswith("def " + name + "(")
    assert text.endswith("\n") and not text.endswith("\n\n")


def test_texts_are_not_installed_as_modules():
    import importlib.util

    assert importlib.util.find_spec("varquel.code_generation.snippets") is None
    installed = pathlib.Path(fs.__file__).parent
    assert not (installed / "snippets").exists()


def test_source_survives_checkcache_and_tracebacks_point_into_it():
    linecache.checkcache()
    assert inspect.getsource(fs.vif_filter) == snippet_file("vif_filter").read_text()
    with pytest.raises(KeyError) as info:
        fs.numericals_summary(pd.DataFrame({"a": [1.0]}), ["missing"])
    frames = [f for f in traceback.extract_tb(info.tb) if f.name == "numericals_summary"]
    assert frames[0].filename == "<varquel/code_generation/frame_snippets.py>"
    assert frames[0].line == "dataframe = dataframe[numerical_columns]"


SIGNATURES = {
    "find_columns_type": [("dataframe",), ("unique_no_threshold", None)],
    "numericals_summary": [("dataframe",), ("numerical_columns",)],
    "categoricals_summary": [("dataframe",), ("categorical_columns",)],
    "skew_kurtosis_summary": [("dataframe",), ("numerical_columns",)],
    "pearson_correlation_filter": [("dataframe",), ("columns",), ("pearson_threshold", 0.8)],
    "chi_square_filter": [("dataframe",), ("columns",), ("chi_square_threshold", 0.05)],
    "p_val_filter": [("dataframe",), ("target",), ("columns",), ("p_threshold", 0.5)],
    "vif_filter": [("dataframe",), ("columns",), ("vif_threshold", 5)],
    "standardize_encoder": [("dataframe",), ("columns_to_encode",)],
    "onehot_encoder": [("dataframe",), ("columns_to_encode",)],
    "robust_encoder": [("dataframe",), ("columns_to_encode",)],
}


@pytest.mark.parametrize("name", NAMES)
def test_parameters_and_defaults(name):
    params = list(inspect.signature(getattr(fs, name)).parameters.values())
    want = SIGNATURES[name]
    assert [p.name for p in params] == [w[0] for w in want]
    for p, w in zip(params, want):
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        if len(w) == 1:
            assert p.default is inspect.Parameter.empty
        else:
            assert p.default == w[1] and type(p.default) is type(w[1])


def doc(*lines):
    return "\n" + "".join(("    " + line if line else "") + "\n" for line in lines) + "    "


DOCSTRINGS = {
    "find_columns_type": doc(
        "This function is used to find whether a column is categorical or continuous depending "
        "upon the number of unique entries threshold passed or the type of data",
        "",
        ":param dataframe: DataFrame",
        ":param unique_no_threshold: int - Number of unique values to be considered for a column "
        "to be a categorical or numerical",
        ":return: tuple - Tuple of categorical column list and numerical column list",
    ),
    "numericals_summary": doc(
        "A function to generate a summary dataframe with the numerical columns available in the "
        "dataframe given",
        "",
        ":param dataframe: DataFrame",
        ":param numerical_columns: list - names of numerical_columns",
        ":return: DataFrame - Summary",
    ),
    "categoricals_summary": doc(
        "A function to generate a summary dataframe with the categorical columns available in "
        "the dataframe given",
        "",
        ":param dataframe: DataFrame",
        ":param categorical_columns: list - Names of categorical columns in dataframe",
        ":return: DataFrame- Summary",
    ),
    # the one docstring with a trailing blank and a separator line of four blanks
    "skew_kurtosis_summary": "\n    A function to generate the skew and kurtosis of numerical "
    "columns in a dataframe \n    \n    :param dataframe: DataFrame\n    :param numerical_columns: "
    "list - Names of numerical columns in dataframe\n    :return: DataFrame- Summary\n    ",
    "pearson_correlation_filter": doc(
        "This function is to generate the pearson correlated columns count summary and a "
        "filtered dataframe that has columns with correlation less than the threshold passed",
        "",
        ":param dataframe: DataFrame",
        ":param columns: list - Names of columns that you need to filter over using pearson",
        ":param pearson_threshold: float - optional",
        "",
        ":return: tuple - (correlation_count, filtered_dataframe)",
    ),
    "chi_square_filter": doc(
        "This function is to generate the chi square correlated columns count summary (for each "
        "column, the number of other columns whose chi square p value with it is below the "
        "threshold passed) and a filtered dataframe that keeps only the columns with no such "
        "partner",
        "",
        ":param dataframe: DataFrame",
        ":param columns: list - Name of columns that you need to filter over using chi square",
        ":param chi_square_threshold: float - optional",
        "",
        ":return: tuple - (correlation_count, filtered_dataframe)",
    ),
    "p_val_filter": doc(
        "This function is used to get a filtered dataframe and a pval summary that is based on "
        "the p value threshold passed",
        "",
        ":param dataframe: DataFrame",
        ":param target: DataSeries - actual truth value",
        ":param columns: list - Name of the columns that you need to filter over using pval",
        "",
        ":return: tuple- (p_val_summary, filtered_dataframe)",
    ),
    "vif_filter": doc(
        "This function generates the vif values of the filtered dataframe and returns the "
        "filtered dataframe based on the threshold.",
        "",
        ":param dataframe: DataFrame",
        ":param vif_threshold: int optional",
        ":return: tuple - (vif_value, filtered_dataframe)",
    ),
    "standardize_encoder": doc(
        "This function generates a standardized encoding only on the columns passed and returns "
        "the entire dataframe",
        "",
        ":param dataframe: DataFrame",
        ":param columns_to_encode: List - scalar columns that should be standard encoded",
        "",
        ":return: filtered_dataframe - DataFrame",
    ),
    "onehot_encoder": doc(
        "This function generates a one-hot encoding only on the columns passed and returns the "
        "entire dataframe",
        "",
        ":param dataframe: DataFrame",
        ":param columns_to_encode: List - scalar columns that should be standard encoded",
        "",
        ":return: filtered_dataframe",
    ),
    "robust_encoder": doc(
        "This function generates a robust scaling encoding only on the columns passed and "
        "returns the entire dataframe",
        "",
        ":param dataframe: DataFrame",
        ":param columns_to_encode: List - scalar columns that should be standard encoded",
        "",
        ":return: filtered_dataframe",
    ),
}


@pytest.mark.parametrize("name", NAMES)
def test_docstring(name):
    assert getattr(fs, name).__doc__ == DOCSTRINGS[name]


IMPORTS = {
    "find_columns_type": ["numpy as np"],
    "numericals_summary": ["pandas as pd"],
    "categoricals_summary": ["pandas as pd"],
    "skew_kurtosis_summary": ["pandas as pd"],
    "pearson_correlation_filter": [],
    "chi_square_filter": ["scipy.stats.chi2_contingency", "pandas as pd"],
    "p_val_filter": ["sklearn.feature_selection.f_regression", "pandas as pd"],
    "vif_filter": ["pandas as pd", "statsmodels.stats.outliers_influence.variance_inflation_factor",
                   "statsmodels.tools.tools.add_constant"],
    "standardize_encoder": ["sklearn.preprocessing.StandardScaler", "numpy as np"],
    "onehot_encoder": ["sklearn.preprocessing.OneHotEncoder"],
    "robust_encoder": ["sklearn.preprocessing.RobustScaler", "numpy as np"],
}


def import_text(node):
    if isinstance(node, ast.ImportFrom):
        return [node.module + "." + a.name for a in node.names]
    return [a.name + (" as " + a.asname if a.asname else "") for a in node.names]


@pytest.mark.parametrize("name", NAMES)
def test_imports_come_first_inside_the_body(name):
    (func,) = ast.parse(inspect.getsource(getattr(fs, name))).body
    body = func.body[1:]  # after the docstring
    leading = []
    for node in body:
        if not isinstance(node, (ast.Import, ast.ImportFrom)):
            break
        leading += import_text(node)
    assert leading == IMPORTS[name]
    # nothing else in the body imports, and nothing reads module globals
    rest = [n for n in ast.walk(func) if isinstance(n, (ast.Import, ast.ImportFrom))]
    assert sum(len(n.names) for n in rest) == len(IMPORTS[name])


# ------------------------------------- the text behaves as the callable does


def call(namespace, name, frame, args):
    return namespace[name](frame, *args)


@pytest.mark.parametrize("name,args", CALLS)
def test_text_in_clean_namespace_matches_callable(name, args):
    namespace = {}
    exec(inspect.getsource(getattr(fs, name)), namespace)
    assert_same(call(namespace, name, mixed_frame(), args), getattr(fs, name)(mixed_frame(), *args))


def test_texts_run_in_a_fresh_interpreter():
    script = (
        "import pickle, sys\n"
        "texts, frame, calls = pickle.load(sys.stdin.buffer)\n"
        "results = []\n"
        "for name, args in calls:\n"
        "    namespace = {}\n"
        "    exec(texts[name], namespace)\n"
        "    results.append(namespace[name](frame, *args))\n"
        "assert not any(m.startswith('varquel') for m in sys.modules)\n"
        "pickle.dump(results, sys.stdout.buffer)\n"
    )
    texts = {n: snippet_file(n).read_text() for n in NAMES}
    payload = pickle.dumps((texts, mixed_frame(), CALLS))
    out = subprocess.run(
        [sys.executable, "-W", "ignore", "-c", script], input=payload, capture_output=True, check=True
    )
    results = pickle.loads(out.stdout)
    for (name, args), got in zip(CALLS, results):
        # string hashing differs between processes, and with it the order of
        # the carried-over columns
        assert_same(got, getattr(fs, name)(mixed_frame(), *args), any_column_order=True)


@pytest.mark.parametrize("name,args", CALLS)
def test_given_frame_is_left_unchanged(name, args):
    frame = mixed_frame()
    before = frame.copy()
    getattr(fs, name)(frame, *args)
    pd.testing.assert_frame_equal(frame, before)
    assert list(frame.columns) == list(before.columns)


# --------------------------------------------------------------- typing rule


def test_typing_breast_cancer(cancer):
    frame, _ = cancer
    categorical, numerical = fs.find_columns_type(frame, 450)
    assert categorical == ["mean symmetry", "worst smoothness"]
    assert numerical == [c for c in frame.columns if c not in categorical]
    assert fs.find_columns_type(frame) == ([], list(frame.columns))


def test_typing_result_is_a_tuple_of_two_new_lists(yes_no):
    first = fs.find_columns_type(yes_no)
    second = fs.find_columns_type(yes_no)
    assert type(first) is tuple and len(first) == 2
    assert all(type(x) is list for x in first)
    assert first == (["Yes/No", "Attendance"], [])
    assert first[0] is not second[0] and first[1] is not second[1]


@pytest.mark.parametrize(
    "frame,threshold,want",
    [
        (pd.DataFrame({"Gender": ["M", "F"]}), None, (["Gender"], [])),
        # zero selects the distinct-value rule, not the dtype rule
        (pd.DataFrame({"a": [1, 1], "t": ["x", "x"]}), 0, ([], ["a", "t"])),
        (pd.DataFrame({"a": pd.Series([], dtype=float), "t": pd.Series([], dtype=object)}), 0,
         (["a", "t"], [])),
        # a missing value counts as a distinct value of its own
        (pd.DataFrame({"f": [1.0, 2.0, np.nan, 1.0, np.nan]}), 3, (["f"], [])),
        (pd.DataFrame({"f": [1.0, 2.0, np.nan, 1.0, np.nan]}), 2, ([], ["f"])),
        # the dtype plays no part under a threshold
        (pd.DataFrame({"t": list("abcd"), "n": [0, 1, 0, 1]}), 2, (["n"], ["t"])),
        # text is categorical under the dtype rule whether held as object, category or
        # string; numbers, flags and dates are numerical
        (pd.DataFrame({"c": pd.Categorical(["a", "b"]), "s": pd.array(["a", "b"], dtype="string"),
                       "o": ["a", "b"], "d": pd.to_datetime(["2020-01-01", "2020-01-02"]),
                       "b": [True, False], "n": pd.array([1, None], dtype="Int64"),
                       "f": [0.5, 1.5], "cn": pd.Categorical([1, 2])}), None,
         (["c", "s", "o", "cn"], ["d", "b", "n", "f"])),
        (pd.DataFrame({0: pd.Categorical(["a"]), 1: [2], 2: pd.array(["b"], dtype="string")}),
         None, ([0, 2], [1])),
        (pd.DataFrame(), None, ([], [])),
        (pd.DataFrame(), 2, ([], [])),
    ],
)
def test_typing_rules(frame, threshold, want):
    before = frame.copy()
    got = fs.find_columns_type(frame) if threshold is None else fs.find_columns_type(frame, threshold)
    assert got == want
    pd.testing.assert_frame_equal(frame, before)


def test_typing_errors_come_from_the_libraries():
    with pytest.raises(AttributeError):
        fs.find_columns_type(None)
    with pytest.raises(TypeError):
        fs.find_columns_type(pd.DataFrame({"a": [1]}), "2")


# ----------------------------------------------------------------- summaries


def test_numericals_summary_breast_cancer(cancer):
    frame, _ = cancer
    out = fs.numericals_summary(frame, fs.find_columns_type(frame)[1][:5])
    assert list(out.columns) == ["column", "count", "mean", "std", "min", "25%", "50%", "75%",
                                 "max", "missing_%", "nuniques"]
    assert out["column"].tolist() == list(frame.columns[:5])
    assert out["count"].tolist() == [569.0] * 5
    assert out["mean"].tolist() == [14.127, 19.29, 91.969, 654.889, 0.096]
    assert out["std"].tolist() == [3.524, 4.301, 24.299, 351.914, 0.014]
    assert out["min"].tolist() == [6.981, 9.71, 43.79, 143.5, 0.053]
    assert out["max"].tolist() == [28.11, 39.28, 188.5, 2501.0, 0.163]
    assert out["missing_%"].tolist() == [0.0] * 5
    assert out["nuniques"].tolist() == [456, 479, 522, 539, 474]


def test_categoricals_summary_yes_no(yes_no):
    out = fs.categoricals_summary(yes_no, ["Yes/No", "Attendance"])
    assert list(out.columns) == ["column", "nuniques", "count", "missing_%"]
    assert out["column"].tolist() == ["Yes/No", "Attendance"]
    assert out["nuniques"].tolist() == [2, 2]
    assert out["count"].tolist() == [20, 20]
    assert out["missing_%"].tolist() == [0.0, 0.0]


def test_summaries_count_missing_values():
    frame = pd.DataFrame(
        {
            "quarter": [1.0, np.nan, 2.0, 3.0, np.nan, 1.0, 2.0, 3.0],
            "third": [1.0, 2.0, np.nan, 1.0, 2.0, np.nan, 1.0, np.nan],
            "text": ["a", None, "b", "a", "a", None, None, "b"],
        }
    )
    num = fs.numericals_summary(frame, ["quarter", "third"])
    assert num["count"].tolist() == [6.0, 5.0]
    assert num["nuniques"].tolist() == [3, 2]
    assert num["missing_%"].tolist() == [25.0, 37.5]
    cat = fs.categoricals_summary(frame, ["text"])
    assert cat.iloc[0].tolist() == ["text", 2, 5, 37.5]
    third = pd.DataFrame({"v": [1.0, np.nan, 2.0]})
    assert fs.categoricals_summary(third, ["v"])["missing_%"].tolist() == [33.333]


def test_numericals_summary_errors():
    frame = pd.DataFrame({"a": [1.0, 2.0], "t": ["x", "y"]})
    with pytest.raises(ValueError):
        fs.numericals_summary(frame, [])
    with pytest.raises(KeyError):
        fs.numericals_summary(frame, ["nope"])
    # a text column next to a number column has no describe row: inner joins drop it
    assert fs.numericals_summary(frame, ["a", "t"])["column"].tolist() == ["a"]


def test_skew_kurtosis_breast_cancer(cancer):
    frame, _ = cancer
    out = fs.skew_kurtosis_summary(frame, list(frame.columns))
    assert list(out.columns) == ["column", "Skew", "Kurtosis"]
    assert out["Skew"].tolist()[:5] == [5.447, 5.11, 3.924, 3.444, 3.089]
    assert out["Kurtosis"].tolist()[:5] == [49.209, 48.861, 26.281, 21.402, 17.687]
    # rows keep their labels through the sort
    assert out.index[0] == list(frame.columns).index(out["column"].iloc[0])


def test_skew_ties_break_on_kurtosis_then_keep_list_order():
    base = [0.0, 0.0, 1.0, 5.0]
    frame = pd.DataFrame(
        {
            "mirror": [-v for v in base],      # skew opposite to `base`
            "flat": [0.0, 1.0, 2.0, 3.0],      # skew 0, kurtosis -1.2
            "same_a": [0.0, 1.0, 2.0, 3.0],    # equal to flat in both keys
            "peaked": [-2.0, 0.0, 0.0, 2.0],   # skew 0, larger kurtosis
            "base": base,
            "nan": [1.0, 2.0, np.nan, np.nan],  # too few values for a skew: last
        }
    )
    out = fs.skew_kurtosis_summary(frame, ["mirror", "flat", "same_a", "peaked", "base", "nan"])
    assert out["column"].tolist() == ["base", "peaked", "flat", "same_a", "mirror", "nan"]
    assert out.index.tolist() == [4, 3, 1, 2, 0, 5]


# ------------------------------------------------------------------- filters


def test_pearson_filter_breast_cancer(cancer):
    frame, _ = cancer
    counts, kept = fs.pearson_correlation_filter(frame, list(frame.columns))
    assert list(counts.columns) == ["column", "count_corr_cols"]
    assert counts["column"].tolist() == list(frame.columns)
    assert counts["count_corr_cols"].tolist() == [
        6, 1, 6, 7, 1, 5, 4, 9, 0, 0, 2, 0, 2, 4, 0, 2, 1, 0, 0, 1, 6, 1, 7, 7, 1, 4, 4, 6, 0, 1
    ]
    assert list(kept.columns) == [
        "mean symmetry", "mean fractal dimension", "texture error", "smoothness error",
        "concave points error", "symmetry error", "worst symmetry",
    ]


@pytest.fixture
def paired():
    rng = np.random.RandomState(3)
    x = rng.normal(size=30)
    noise = rng.normal(scale=0.1, size=30)
    return pd.DataFrame(
        {
            "x": x,
            "neg": -x + noise,
            "pos": x + noise,
            "free": rng.normal(size=30),
            "label": ["p", "q", "r"] * 10,
            "extra": rng.normal(size=30) * 1000,
        }
    )


@pytest.mark.parametrize("partner", ["neg", "pos"])
def test_pearson_filter_compares_absolute_r_and_drops_both(paired, partner):
    # r = -0.99 for "neg" counts as much as +0.99 for "pos"
    counts, kept = fs.pearson_correlation_filter(paired, ["x", partner, "free"])
    assert counts["count_corr_cols"].tolist() == [1, 1, 0]
    assert list(kept.columns)[:1] == ["free"]
    assert sorted(kept.columns[1:]) == sorted({"neg", "pos", "label", "extra"} - {partner})


def test_pearson_filter_keeps_weak_negative_correlations(paired):
    counts, _ = fs.pearson_correlation_filter(paired, ["x", "neg", "free"], 0.995)
    assert counts["count_corr_cols"].tolist() == [0, 0, 0]
    counts, _ = fs.pearson_correlation_filter(paired, ["x", "neg", "free"], 0.99)
    assert counts["count_corr_cols"].tolist() == [1, 1, 0]


def test_pearson_filter_carries_the_other_columns_rounded(paired):
    counts, kept = fs.pearson_correlation_filter(paired, ["x", "pos", "free"])
    assert counts["count_corr_cols"].tolist() == [1, 1, 0]
    assert list(kept.columns)[:1] == ["free"]
    # the rest come back after the kept columns, rounded like everything else
    assert sorted(kept.columns[1:]) == ["extra", "label", "neg"]
    assert kept["extra"].tolist() == paired["extra"].round(3).tolist()
    assert kept["free"].tolist() == paired["free"].round(3).tolist()


def test_pearson_filter_is_strict_and_skips_text_columns(paired):
    # nothing lies above a threshold of 1, a column's own r of 1 included
    counts, kept = fs.pearson_correlation_filter(paired, ["x", "pos", "label"], 1.0)
    assert counts["column"].tolist() == ["x", "pos"]
    assert counts["count_corr_cols"].tolist() == [0, 0]
    assert list(kept.columns)[:3] == ["x", "pos", "label"]


def test_chi_square_filter_yes_no(yes_no):
    # p = 0.039 with the Yates correction: dependent at the default 0.05, so both go
    counts, kept = fs.chi_square_filter(yes_no, ["Yes/No", "Attendance"])
    assert counts["column"].tolist() == ["Yes/No", "Attendance"]
    assert counts["count_corr_cols"].tolist() == [1, 1]
    assert list(kept.columns) == [] and len(kept) == 20
    counts, kept = fs.chi_square_filter(yes_no, ["Yes/No", "Attendance"], 0.03)
    assert counts["count_corr_cols"].tolist() == [0, 0]
    pd.testing.assert_frame_equal(kept, yes_no)


@pytest.fixture
def chi_frame():
    # "a", "b" and "c" pairwise independent (every mutual p-value is 1); "a_copy" is "a"
    a = [0, 0, 1, 1, 0, 0, 1, 1] * 5
    b = [0, 1, 0, 1, 0, 1, 0, 1] * 5
    c = [0, 0, 0, 0, 1, 1, 1, 1] * 5
    return pd.DataFrame({"a": a, "b": b, "c": c, "a_copy": a, "other": range(40)})


def test_chi_square_filter_counts_dependent_partners_not_the_column_itself(chi_frame):
    counts, kept = fs.chi_square_filter(chi_frame, ["a", "b", "c"])
    assert counts["count_corr_cols"].tolist() == [0, 0, 0]
    assert list(kept.columns[:3]) == ["a", "b", "c"]
    assert sorted(kept.columns[3:]) == ["a_copy", "other"]
    # a column alone has no partner, however dependent it is on itself
    counts, kept = fs.chi_square_filter(chi_frame, ["a"])
    assert counts["count_corr_cols"].tolist() == [0]
    assert "a" in kept.columns
    # the dependent pair goes, the independent columns stay
    counts, kept = fs.chi_square_filter(chi_frame, ["a", "b", "a_copy"])
    assert counts["column"].tolist() == ["a", "b", "a_copy"]
    assert counts["count_corr_cols"].tolist() == [1, 0, 1]
    assert list(kept.columns[:1]) == ["b"]
    assert kept["other"].tolist() == list(range(40))


def test_chi_square_filter_threshold_is_strict(chi_frame):
    # the independent pairs' p-value is exactly 1: below a larger bound only
    counts, _ = fs.chi_square_filter(chi_frame, ["a", "b", "c"], 1.0)
    assert counts["count_corr_cols"].tolist() == [0, 0, 0]
    counts, _ = fs.chi_square_filter(chi_frame, ["a", "b", "c"], 1.01)
    assert counts["count_corr_cols"].tolist() == [2, 2, 2]


def test_filters_fail_on_unknown_columns(paired):
    for f in (fs.pearson_correlation_filter, fs.chi_square_filter, fs.vif_filter):
        with pytest.raises(KeyError):
            f(paired, ["x", "nope"])


def test_p_val_filter_breast_cancer(cancer):
    frame, target = cancer
    summary, kept = fs.p_val_filter(frame, pd.DataFrame(target, columns=["target"]),
                                    list(frame.columns))
    assert list(summary.columns) == ["Variables", "F-score", "P-values", "Hypothesis"]
    failed = summary[summary["Hypothesis"] == "Fail to Reject Null Hypothesis"]
    assert failed["Variables"].tolist() == ["mean fractal dimension", "texture error",
                                            "symmetry error"]
    assert kept.shape == (569, 27)
    assert set(summary["Hypothesis"]) == {"Fail to Reject Null Hypothesis",
                                          "Rejects Null Hypothesis"}


def test_p_val_filter_threshold_is_strict_and_carries_other_columns(paired):
    target = paired["x"] * 2 + paired["free"] * 0.1
    summary, _ = fs.p_val_filter(paired, target, ["pos", "free", "extra"])
    p_free = summary.loc[summary["Variables"] == "free", "P-values"].iloc[0]
    summary, kept = fs.p_val_filter(paired, target, ["pos", "free", "extra"], p_free)
    verdict = dict(zip(summary["Variables"], summary["Hypothesis"]))
    assert verdict["free"] == "Rejects Null Hypothesis"
    assert "free" in kept.columns
    assert sorted(kept.columns[len(kept.columns) - 3:]) == ["label", "neg", "x"]
    pd.testing.assert_series_equal(kept["label"], paired["label"])


VIF_SURVIVORS = ["mean texture", "mean smoothness", "mean symmetry", "mean fractal dimension",
                 "texture error", "perimeter error", "smoothness error", "concavity error",
                 "concave points error", "symmetry error", "fractal dimension error",
                 "worst area", "worst symmetry"]


def centred_vifs(frame):
    """statsmodels' factors of each column against the others plus an intercept."""
    exog = add_constant(frame.values, has_constant="add")
    return [variance_inflation_factor(exog, i + 1) for i in range(frame.shape[1])]


def test_vif_filter_breast_cancer(cancer):
    frame, _ = cancer
    vif, kept = fs.vif_filter(frame, list(frame.columns))
    assert list(vif.columns) == ["column", "vif"]
    assert list(kept.columns) == VIF_SURVIVORS
    assert vif["column"].tolist() == [
        "worst area", "mean fractal dimension", "perimeter error", "fractal dimension error",
        "worst symmetry", "concave points error", "concavity error", "mean symmetry",
        "mean smoothness", "symmetry error", "texture error", "smoothness error", "mean texture"]
    # labels are positions among the survivors in table order
    assert vif.index.tolist() == [11, 3, 5, 10, 12, 8, 7, 2, 1, 9, 4, 6, 0]
    # the factors are the centred ones, all at most the bound, and the intercept is not listed;
    # least squares on unscaled columns, in a copy laid out differently: equal within 1e-9
    want = dict(zip(VIF_SURVIVORS, centred_vifs(frame[VIF_SURVIVORS])))
    assert dict(zip(vif["column"], vif["vif"])) == pytest.approx(want, rel=1e-9)
    assert vif["vif"].max() <= 5 < max(centred_vifs(frame))


def test_vif_filter_keeps_nearly_uncorrelated_columns_far_from_the_origin():
    # r = 0.09: without an intercept each factor would be about 100
    rng = np.random.RandomState(5)
    a = rng.normal(size=200)
    frame = pd.DataFrame({"a": a + 10, "b": 0.09 * a + rng.normal(size=200) + 20})
    vif, kept = fs.vif_filter(frame, ["a", "b"])
    assert list(kept.columns) == ["a", "b"]
    assert vif["vif"].tolist() == pytest.approx(centred_vifs(frame), rel=1e-9)
    assert vif["vif"].max() < 1.1


def test_vif_filter_drops_the_first_of_equal_highest_and_stops_at_threshold(paired):
    frame = paired.assign(twin=paired["x"])
    vif, kept = fs.vif_filter(frame, ["x", "twin", "free"])
    assert list(kept.columns)[:2] == ["twin", "free"]
    assert sorted(vif["column"]) == ["free", "twin"]
    # nothing above the threshold: every examined column stays and is listed
    vif, kept = fs.vif_filter(paired, ["x", "free"])
    assert sorted(vif["column"]) == ["free", "x"]
    top = vif["vif"].max()
    vif2, kept2 = fs.vif_filter(paired, ["x", "pos", "free"], top * 100)
    same, _ = fs.vif_filter(paired, ["x", "pos", "free"], vif2["vif"].max())
    assert sorted(same["column"]) == ["free", "pos", "x"]
    assert vif2["vif"].is_monotonic_decreasing
    # carried-over columns come back unchanged after the kept ones
    assert sorted(kept2.columns[3:]) == ["extra", "label", "neg"]
    pd.testing.assert_series_equal(kept2["extra"], paired["extra"])


def test_vif_filter_failures(paired):
    with pytest.raises(ValueError):
        fs.vif_filter(paired, [])


def test_vif_filter_keys_factors_by_the_labels_themselves(paired):
    # "pos" has the greatest factor; labelled 0 it must still be dropped
    numbered = pd.DataFrame({0: paired["pos"], 1: paired["x"], 2: paired["free"], "3": paired["neg"]})
    vif, kept = fs.vif_filter(numbered, [0, 1, 2])
    assert list(kept.columns[:2]) == [1, 2] and 0 not in kept.columns
    assert sorted(vif["column"]) == [1, 2]
    labelled = paired[["pos", "x", "free"]].set_axis(["0", "1", "2"], axis=1)
    vif_text, _ = fs.vif_filter(labelled, ["0", "1", "2"])
    assert vif["vif"].tolist() == pytest.approx(vif_text["vif"].tolist(), rel=1e-9)


# ------------------------------------------------------------------ encoders


def test_scalers_breast_cancer(cancer):
    frame, _ = cancer
    before = frame.copy()
    columns = fs.find_columns_type(frame)[1]
    standard = fs.standardize_encoder(frame, columns)
    assert (standard.std().round(2) == 1.0).all()
    assert (frame.std().round(2) != standard.std().round(2)).all()
    robust = fs.robust_encoder(frame, columns)
    sd = robust.std().round(2)
    assert ((sd > 0) & (sd < 2)).all()
    pd.testing.assert_frame_equal(frame, before)


def test_onehot_gender():
    frame = pd.DataFrame({"Gender": ["Male", "Female", "Others", "Male", "Male", "Female"]})
    out = fs.onehot_encoder(frame, ["Gender"])
    assert list(out.columns) == ["Gender_Female", "Gender_Male", "Gender_Others"]
    assert out.values.tolist() == [
        [0.0, 1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0],
        [0.0, 1.0, 0.0], [0.0, 1.0, 0.0], [1.0, 0.0, 0.0],
    ]
    pd.testing.assert_frame_equal(fs.onehot_encoder(frame, "Gender"), out)


def test_encoders_keep_the_other_columns_in_place():
    frame = pd.DataFrame(
        {"id": [1, 2, 3, 4], "size": ["s", "l", "m", "s"], "w": [1, 2, 3, 10],
         "tone": ["dark", "light", "dark", "dark"], "tail": [9.0, 8.0, 7.0, 6.0]}
    )
    out = fs.onehot_encoder(frame, ["size", "tone"])
    assert list(out.columns) == ["id", "w", "tail", "size_l", "size_m", "size_s",
                                 "tone_dark", "tone_light"]
    for encoder in (fs.standardize_encoder, fs.robust_encoder):
        scaled = encoder(frame, "w")
        assert list(scaled.columns) == list(frame.columns)
        assert scaled["w"].dtype == np.float64
        pd.testing.assert_frame_equal(scaled.drop(columns="w"), frame.drop(columns="w"))
        pd.testing.assert_frame_equal(encoder(frame, ["w"]), scaled)


@pytest.mark.parametrize("encoder", [fs.standardize_encoder, fs.robust_encoder])
def test_scalers_turn_gaps_and_constants_into_zero(encoder):
    frame = pd.DataFrame({"g": [1.0, np.nan, 3.0, 8.0, np.nan], "k": [4.0] * 5})
    out = encoder(frame, ["g", "k"])
    assert out["g"].iloc[[1, 4]].tolist() == [0.0, 0.0]
    assert not out["g"].isna().any()
    assert out["k"].tolist() == [0.0] * 5


@pytest.mark.parametrize("encoder", [fs.standardize_encoder, fs.robust_encoder, fs.onehot_encoder])
def test_encoders_take_a_tuple_as_one_label(encoder):
    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
    with pytest.raises(KeyError):
        encoder(frame, ("a", "b"))


def test_scalers_refuse_text():
    with pytest.raises(ValueError):
        fs.standardize_encoder(pd.DataFrame({"t": ["a", "b"]}), ["t"])
