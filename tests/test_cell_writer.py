"""Notebook cell writer (varquel.code_generation.cell_writer)."""
import builtins
import inspect
import linecache
import pathlib
import subprocess
import sys
from unittest import mock

import numpy as np
import pandas as pd
import pytest
from IPython.core.interactiveshell import InteractiveShell
from sklearn.datasets import make_classification
from sklearn.model_selection import train_test_split
from traitlets.config import Config

from search_stand_ins import patch_search_library, verdict_line
from varquel.code_generation import cell_writer as cw
from varquel.code_generation import frame_snippets as fs
from varquel.code_generation import label_tuning as lt
from varquel.code_generation import score_snippets as ss
from varquel.code_generation import value_tuning as vt

pytestmark = pytest.mark.filterwarnings("ignore")

SNIPPETS = pathlib.Path(__file__).resolve().parents[1] / "src" / "varquel" / "code_generation" / "snippets"


def snippet_text(name):
    (path,) = SNIPPETS.glob("*/*_" + name + ".py")
    return path.read_text()


@pytest.fixture
def shell(tmp_path, monkeypatch):
    """A real interactive shell, as a notebook kernel runs one; removed again
    afterwards, builtins included, so later tests see no shell."""
    monkeypatch.setenv("IPYTHONDIR", str(tmp_path / "ipython"))
    names_before = set(vars(builtins))
    config = Config()
    config.HistoryManager.hist_file = ":memory:"
    instance = InteractiveShell.instance(config=config)
    yield instance
    InteractiveShell.clear_instance()
    for name in set(vars(builtins)) - names_before:
        delattr(builtins, name)


def next_input(shell):
    # the shell has no such attribute until something was written
    return getattr(shell, "rl_next_input", None)


@pytest.fixture
def no_shell():
    assert cw.get_ipython() is None


GENERATORS = [
    ("generate_find_columns_type", "find_columns_type",
     "\ncategorical_columns, numerical_columns = find_columns_type(df)"),
    ("generate_numericals_summary", "numericals_summary",
     "\nnumericals_summary_df = numericals_summary(df, numerical_columns)"),
    ("generate_categoricals_summary", "categoricals_summary",
     "\ncategoricals_summary_df = categoricals_summary(df, categorical_columns)"),
    ("generate_skew_kurtosis_summary", "skew_kurtosis_summary",
     "\nskew_kurtosis_summary_df = skew_kurtosis_summary(df, numerical_columns)"),
    ("generate_pearson_correlation_filter", "pearson_correlation_filter",
     "\ncolumns_count_correlation, filtered_dataframe = pearson_correlation_filter(df, numerical_columns)"),
    ("generate_chi_square_filter", "chi_square_filter",
     "\ncolumns_count_correlation, filtered_dataframe = chi_square_filter(df, categorical_columns)"),
    ("generate_p_val_filter", "p_val_filter",
     "\np_val_summary, filtered_dataframe = p_val_filter(df, target, numerical_columns)"),
    ("generate_vif_filter", "vif_filter", "\nvif_info, filtered_dataframe = vif_filter(df,numerical_columns)"),
    ("generate_standardize_encoder", "standardize_encoder",
     "\nencoded_dataframe = standardize_encoder(df, numerical_columns)"),
    ("generate_onehot_encoder", "onehot_encoder", "\nencoded_dataframe = onehot_encoder(df, categorical_columns)"),
    ("generate_robust_encoder", "robust_encoder", "\nencoded_dataframe = robust_encoder(df, numerical_columns)"),
    ("generate_gini_index", "gini_index", "\ngini_index_score = gini_index(y_test, y_pred)"),
]

RESULTS = "\nbest_model_by_oot, summary_dataframe, best_model_by_script, search_object = "
CLASSIFICATION_ARGS = "(X_train, X_test, y_train, y_test, train_gini_threshold=0.7, oot_gini_threshold=0.7, " \
                      "n_iter=25, cv=5)"
REGRESSION_ARGS = "(X_train, X_test, y_train, y_test, train_r2_threshold=0.7, oot_r2_threshold=0.7, n_iter=25, cv=5)"
SELECTIONS = [
    ("generate_find_classification_model", "xgboost", "search_xgb_classification", CLASSIFICATION_ARGS),
    ("generate_find_classification_model", "random_forest", "search_random_forest_classification",
     CLASSIFICATION_ARGS),
    ("generate_find_classification_model", "logistic_regression", "search_logistic_regression_classification",
     CLASSIFICATION_ARGS),
    ("generate_find_regression_model", "xgboost", "search_xgb_regression", REGRESSION_ARGS),
    ("generate_find_regression_model", "random_forest", "search_random_forest_regression", REGRESSION_ARGS),
    ("generate_find_regression_model", "linear_regression", "search_linear_regression", REGRESSION_ARGS),
]


def selection_cell(function, args):
    return snippet_text(function) + RESULTS + function + args


# ------------------------------------------------------------------ module


def test_names_bound_at_import_in_order():
    imported = [
        "getsource", "getmembers", "isfunction", "get_ipython",
        "search_xgb_classification", "search_random_forest_classification",
        "search_logistic_regression_classification", "gini_index",
        "find_columns_type", "numericals_summary", "categoricals_summary", "skew_kurtosis_summary",
        "pearson_correlation_filter", "chi_square_filter", "vif_filter", "p_val_filter",
        "standardize_encoder", "onehot_encoder", "robust_encoder",
        "search_linear_regression", "search_xgb_regression", "search_random_forest_regression",
    ]
    own = ["make_cell_code"] + [g[0] for g in GENERATORS] + [
        "generate_find_classification_model", "generate_find_regression_model", "show_function_list"]
    assert [k for k in vars(cw) if not k.startswith("__")] == imported + own
    assert cw.__doc__ is None
    assert cw.getsource is inspect.getsource and cw.isfunction is inspect.isfunction
    for module in (fs, ss, lt, vt):
        for name, value in vars(module).items():
            if not name.startswith("__"):
                assert getattr(cw, name) is value


def test_importing_loads_its_neighbours_and_the_shell_library():
    code = (
        "import sys\n"
        "import varquel.code_generation.cell_writer\n"
        "wanted = ['IPython'] + ['varquel.code_generation.' + m for m in\n"
        "          ('frame_snippets', 'score_snippets', 'label_tuning', 'value_tuning')]\n"
        "print(all(m in sys.modules for m in wanted))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "True"


def doc(*lines):
    return "\n" + "".join("    " + line + "\n" for line in lines) + "    "


def test_docstrings():
    assert cw.make_cell_code.__doc__ == doc(
        "This function is to generate a new cell or print the code based on the text that is passed to the "
        "function",
        ":param code: str - String that contains the function definition",
        ":param print_function: boolean - True to print the function instead of generating the cell",
    )
    assert cw.generate_find_classification_model.__doc__ == doc(
        "This function is used to get the best classification models.",
        ":param model_type: str (xgboost, random_forest, logistic_regression)",
    )
    regression = cw.generate_find_regression_model.__doc__
    assert regression.startswith("\n    ") and regression.endswith(
        "\n    :param model_type: str (xgboost, random_forest, linear_regression)\n    ")
    assert regression.count("\n") == 3
    assert cw.show_function_list.__doc__ == doc(
        "This functions prints the list of all code generation functions that are available in Varquel")
    for generator, _, _ in GENERATORS:
        assert getattr(cw, generator).__doc__ is None


# ---------------------------------------------------------------- the cells


@pytest.mark.parametrize("generator,function,usage", GENERATORS)
def test_generator_prints_source_and_usage_in_one_call(no_shell, generator, function, usage):
    want = snippet_text(function) + usage
    with mock.patch("builtins.print") as printed:
        assert getattr(cw, generator)(True) is None
    printed.assert_called_once_with(want)
    # the definition, exactly one empty line, the usage statement, no line break after it
    assert want.startswith("def " + function + "(")
    lines = want.split("\n")
    assert lines[-1] == usage[1:] and lines[-2] == "" and lines[-3] != ""


@pytest.mark.parametrize("generator,function,usage", GENERATORS)
def test_generator_writes_the_next_cell(shell, capsys, generator, function, usage):
    assert getattr(cw, generator)() is None
    assert shell.rl_next_input == snippet_text(function) + usage
    assert capsys.readouterr().out == ""


def test_printed_form_of_the_gini_cell(capsys, no_shell):
    cw.generate_gini_index(print_function=True)
    assert capsys.readouterr().out == (
        inspect.getsource(ss.gini_index) + "\ngini_index_score = gini_index(y_test, y_pred)\n")


@pytest.mark.parametrize("flag", [True, 1, "yes", [0]])
def test_any_true_value_prints(shell, flag):
    with mock.patch("builtins.print") as printed:
        cw.generate_gini_index(flag)
    assert printed.call_count == 1
    assert next_input(shell) is None


@pytest.mark.parametrize("flag", [False, None, 0, "", []])
def test_any_false_value_writes_a_cell(shell, flag):
    with mock.patch("builtins.print") as printed:
        cw.generate_gini_index(flag)
    printed.assert_not_called()
    assert shell.rl_next_input.endswith("gini_index_score = gini_index(y_test, y_pred)")


@pytest.mark.parametrize("selector,model_type,function,args", SELECTIONS)
def test_selector_writes_the_chosen_search(shell, selector, model_type, function, args):
    want = selection_cell(function, args)
    with mock.patch("builtins.print") as printed:
        assert getattr(cw, selector)(model_type, True) is None
    printed.assert_called_once_with(want)
    assert next_input(shell) is None
    assert getattr(cw, selector)(model_type=model_type) is None
    assert shell.rl_next_input == want


@pytest.mark.parametrize(
    "selector,model_type",
    [
        ("generate_find_classification_model", "linear_regression"),
        ("generate_find_classification_model", None),
        ("generate_find_classification_model", "Random_Forest"),
        ("generate_find_regression_model", "logistic_regression"),
        ("generate_find_regression_model", "XGBoost"),
    ],
)
@pytest.mark.parametrize("with_shell", [True, False])
def test_unknown_model_type_does_nothing(request, selector, model_type, with_shell):
    shell = request.getfixturevalue("shell") if with_shell else None
    with mock.patch("builtins.print") as printed:
        assert getattr(cw, selector)(model_type) is None
        assert getattr(cw, selector)(model_type, True) is None
    printed.assert_not_called()
    if shell is not None:
        assert next_input(shell) is None


@pytest.mark.parametrize(
    "call",
    [lambda g=g: getattr(cw, g[0])() for g in GENERATORS]
    + [lambda s=s: getattr(cw, s[0])(s[1], None) for s in SELECTIONS]
    + [lambda: cw.make_cell_code("text", 0)],
)
def test_without_a_shell_writing_a_cell_fails(no_shell, call):
    with mock.patch("builtins.print") as printed:
        with pytest.raises(AttributeError):
            call()
    printed.assert_not_called()


def test_make_cell_code(shell):
    with mock.patch("builtins.print") as printed:
        assert cw.make_cell_code(code="some text", print_function=True) is None
    printed.assert_called_once_with("some text")
    assert cw.make_cell_code("other text", False) is None
    assert shell.rl_next_input == "other text"


@pytest.mark.parametrize(
    "call",
    [
        lambda: cw.make_cell_code("text"),
        lambda: cw.generate_gini_index(True, 2),
        lambda: cw.generate_gini_index(flag=True),
        lambda: cw.generate_find_regression_model(),
        lambda: cw.show_function_list(1),
    ],
)
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


# ------------------------------------------------------- call-time lookups


def test_names_are_read_at_call_time(monkeypatch):
    written = []

    class Shell:
        def set_next_input(self, *args, **kwargs):
            written.append((args, kwargs))

    monkeypatch.setattr(cw, "get_ipython", lambda: Shell())
    cw.generate_vif_filter()
    assert written == [((snippet_text("vif_filter") + "\nvif_info, filtered_dataframe = vif_filter(df,numerical_columns)",),
                        {})]

    def gini_index(a, b):
        return 0

    monkeypatch.setattr(cw, "gini_index", gini_index)
    cw.generate_gini_index()
    assert written[-1][0][0].startswith("    def gini_index(a, b):\n        return 0\n\ngini_index_score")

    # the flag is handed on as given, not turned into a bool
    handed = []
    monkeypatch.setattr(cw, "make_cell_code", lambda *args: handed.append(args))
    cw.generate_find_classification_model("xgboost", "yes")
    assert handed == [(selection_cell("search_xgb_classification", CLASSIFICATION_ARGS), "yes")]


def test_cleared_line_cache_is_refilled(capsys):
    linecache.clearcache()
    cw.generate_p_val_filter(True)
    assert capsys.readouterr().out.startswith(snippet_text("p_val_filter"))
    linecache.clearcache()
    cw.generate_find_regression_model("random_forest", True)
    assert capsys.readouterr().out.startswith(snippet_text("search_random_forest_regression"))


# ------------------------------------------------------------ function list


GENERATOR_NAMES = [
    "generate_categoricals_summary", "generate_chi_square_filter", "generate_find_classification_model",
    "generate_find_columns_type", "generate_find_regression_model", "generate_gini_index",
    "generate_numericals_summary", "generate_onehot_encoder", "generate_p_val_filter",
    "generate_pearson_correlation_filter", "generate_robust_encoder", "generate_skew_kurtosis_summary",
    "generate_standardize_encoder", "generate_vif_filter",
]


def test_show_function_list(monkeypatch):
    collected = []

    def getmembers(module, predicate):
        assert module is cw
        assert printed.call_count == 0  # the header comes after the listing
        members = inspect.getmembers(module, predicate)
        collected.extend(members)
        return members

    monkeypatch.setattr(cw, "getmembers", getmembers)
    with mock.patch("builtins.print") as printed:
        assert cw.show_function_list() is None
    assert printed.call_args_list == [mock.call("The available functions are :")] + [
        mock.call(n) for n in GENERATOR_NAMES]
    # every function bound in the module: its own sixteen and the twenty-two it imports
    assert len(collected) == 38
    assert [n for n, _ in collected] == sorted(k for k in vars(cw) if not k.startswith("__"))


# ---------------------------------------------------- cells run in a notebook


def notebook_cell(shell, write):
    write()
    text = shell.rl_next_input
    shell.rl_next_input = None
    return shell.run_cell(text)


def test_data_preparation_cells_run_in_a_notebook(shell):
    df = pd.DataFrame({
        "x": np.arange(12, dtype=float),
        "y": np.arange(12, dtype=float) ** 2,
        "city": ["north", "south", "east"] * 4,
    })
    shell.user_ns["df"] = df
    assert notebook_cell(shell, cw.generate_find_columns_type).success
    assert shell.user_ns["categorical_columns"] == ["city"]
    assert shell.user_ns["numerical_columns"] == ["x", "y"]
    assert notebook_cell(shell, cw.generate_numericals_summary).success
    pd.testing.assert_frame_equal(shell.user_ns["numericals_summary_df"], fs.numericals_summary(df, ["x", "y"]))
    assert notebook_cell(shell, cw.generate_categoricals_summary).success
    pd.testing.assert_frame_equal(shell.user_ns["categoricals_summary_df"], fs.categoricals_summary(df, ["city"]))
    # the notebook's own function, not the package's
    assert shell.user_ns["numericals_summary"] is not fs.numericals_summary
    assert shell.user_ns["numericals_summary"].__module__ == "__main__"


def test_search_cells_run_in_a_notebook(shell):
    X, y = make_classification(n_samples=120, n_features=4, n_informative=3, n_redundant=0, random_state=0)
    X_train, X_test, y_train, y_test = train_test_split(pd.DataFrame(X, columns=list("abcd")), y, test_size=0.4,
                                                        random_state=0)
    shell.user_ns.update(X_train=X_train, X_test=X_test, y_train=y_train, y_test=y_test, y_pred=y_test)

    def search():
        cw.generate_find_classification_model("logistic_regression")

    # the classification search needs the Gini cell to have run
    failed = notebook_cell(shell, search)
    assert isinstance(failed.error_in_exec, NameError) and "gini_index" in str(failed.error_in_exec)
    assert notebook_cell(shell, cw.generate_gini_index).success
    assert shell.user_ns["gini_index_score"] == 1.0
    assert notebook_cell(shell, search).success
    best, summary, by_script, search_object = (shell.user_ns[n] for n in (
        "best_model_by_oot", "summary_dataframe", "best_model_by_script", "search_object"))
    assert len(summary) == 25 and search_object.cv == 5 and by_script is search_object.best_estimator_

    # a regression search takes nothing from the notebook but its data
    del shell.user_ns["gini_index"]
    assert notebook_cell(shell, lambda: cw.generate_find_regression_model("linear_regression")).success
    assert len(shell.user_ns["summary_dataframe"]) == 4


@pytest.mark.parametrize("selector,model_type,function,args", SELECTIONS)
def test_search_cell_succeeds_only_when_one_candidate_passes_both_bars(shell, monkeypatch, capsys, selector,
                                                                        model_type, function, args):
    # one candidate good on train only, the other on test only
    score = patch_search_library(monkeypatch, function, [(0.998, -23.5), (-24.0, 0.963)])
    shell.user_ns.update(X_train="train", X_test="test", y_train="y_train", y_test="y_test", gini_index=score)
    assert notebook_cell(shell, lambda: getattr(cw, selector)(model_type)).success
    assert capsys.readouterr().out.splitlines() == [verdict_line(function, (0.7, 0.7), False)]
    assert len(shell.user_ns["summary_dataframe"]) == 2
