"""What the three report modules share: module body, entry dispatch, column
typing, the chi-square gate and the console and Markdown building blocks."""
import datetime as dt_module
import os
import types
from unittest import mock

os.environ.setdefault("MPLBACKEND", "Agg")

import IPython.display
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from mdutils import MdUtils
from tabulate import tabulate

from varquel import _report_probe as probe
from varquel.code_generation.frame_snippets import find_columns_type
from varquel.validations.routines import forest_report, logit_report, ols_report
from varquel.validations.routines.validator_core import ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")

IMPORTS = ["os", "datetime", "Markdown", "display", "MdUtils", "tabulate", "plt",
           "find_columns_type"]

MODULES = [
    (ols_report, "ols_report", {"const_target_correlation": "Target Correlation",
                                "const_smaller_better": "Smaller the better"}),
    (logit_report, "logit_report", {"const_target_correlation": "Target Correlation",
                                    "const_close_to_one": "Close to 1"}),
    (forest_report, "forest_report", {"const_target_correlation": "Target Correlation"}),
]


@pytest.fixture
def printed():
    with mock.patch("builtins.print") as p:
        yield p


def routine(**fields):
    return types.SimpleNamespace(**fields)


# ------------------------------------------------------------ module body


@pytest.mark.parametrize("module, entry, constants", MODULES, ids=[m[1] for m in MODULES])
def test_module_shape(module, entry, constants):
    names = [k for k in vars(module) if not k.startswith("__")]
    assert names == IMPORTS + list(constants) + ["print_report", "markdown_report", entry]
    assert module.os is os
    assert module.datetime is dt_module.datetime
    assert module.Markdown is IPython.display.Markdown
    assert module.display is IPython.display.display
    assert module.MdUtils is MdUtils
    assert module.tabulate is tabulate
    assert module.plt is plt
    assert module.find_columns_type is find_columns_type
    for name, value in constants.items():
        assert getattr(module, name) == value
    for name in ["print_report", "markdown_report", entry]:
        assert getattr(module, name).__doc__ is None
    assert module.__doc__ is None


# ------------------------------------------------------------ entry dispatch


@pytest.mark.parametrize(
    "print_switch, markdown_switch, expected",
    [
        (True, True, ["console", "markdown"]),
        (False, False, []),
        (True, False, ["console"]),
        (False, True, ["markdown"]),
        (1, 0, ["console"]),
        (1.0, np.bool_(True), ["console", "markdown"]),
        ("True", "yes", []),
        (None, 2, []),
    ],
)
@pytest.mark.parametrize("module, entry, _", MODULES, ids=[m[1] for m in MODULES])
def test_entry_dispatch_compares_with_true(module, entry, _, print_switch, markdown_switch,
                                           expected, monkeypatch):
    calls = []
    monkeypatch.setattr(module, "print_report", lambda self: calls.append(("console", self)))
    monkeypatch.setattr(module, "markdown_report", lambda self: calls.append(("markdown", self)))
    r = routine(print_report=print_switch, markdown_report=markdown_switch)
    assert getattr(module, entry)(r) is None
    assert calls == [(name, r) for name in expected]


@pytest.mark.parametrize("module, entry, _", MODULES, ids=[m[1] for m in MODULES])
def test_entry_dispatch_catches_nothing(module, entry, _, monkeypatch):
    second = mock.Mock()

    def console(self):
        raise KeyError("console failed")

    monkeypatch.setattr(module, "print_report", console)
    monkeypatch.setattr(module, "markdown_report", second)
    with pytest.raises(KeyError):
        getattr(module, entry)(routine(print_report=True, markdown_report=True))
    second.assert_not_called()
    with pytest.raises(ValueError, match="ambiguous"):
        getattr(module, entry)(routine(print_report=np.array([True, True]), markdown_report=True))


@pytest.mark.parametrize(
    "method, module", [("ols_report", ols_report), ("logit_report", logit_report),
                       ("forest_report", forest_report)])
def test_routine_entry_points_reach_the_module_reports(method, module, monkeypatch):
    calls = []
    monkeypatch.setattr(module, "print_report", lambda self: calls.append(("console", self)))
    monkeypatch.setattr(module, "markdown_report", lambda self: calls.append(("markdown", self)))
    r = ValidationRoutine(print_report=True)
    assert getattr(r, method)() is None
    assert calls == [("console", r), ("markdown", r)]


def test_the_dispatch_helper_reads_the_module_functions_at_call_time(printed):
    r = routine(print_report=True, markdown_report=True)
    assert probe.dispatch(r) is None
    assert printed.call_args_list == [mock.call("console", r), mock.call("markdown", r)]


# ------------------------------------------------------------ column typing


@pytest.mark.parametrize(
    "detect_type, expected_call",
    [("datatype", ("D",)), ("auto-3", ("D", 3)), ("auto-10", ("D", 10)), ("xauto-x-2", ("D", 2))],
)
def test_column_typing_block_calls(detect_type, expected_call, monkeypatch):
    calls = []

    def typing(*args):
        calls.append(args)
        return (["cat"], ["num"])

    monkeypatch.setattr(probe, "find_columns_type", typing)
    r = routine(detect_type=detect_type, data="D")
    probe.type_columns(r)
    assert calls == [expected_call]
    assert r.cat_columns == ["cat"]


def test_column_typing_block_on_a_real_table():
    data = pd.DataFrame({"a": [1, 2, 1, 2], "b": [1, 2, 3, 4], "t": ["x", "y", "x", "x"]})
    r = routine(detect_type="auto-2", data=data)
    probe.type_columns(r)
    assert r.cat_columns == ["a", "t"]
    r.detect_type = "datatype"
    probe.type_columns(r)
    assert r.cat_columns == ["t"]


def test_column_typing_block_failures(monkeypatch):
    r = routine(detect_type="other", data=None, cat_columns=["kept"])
    probe.type_columns(r)  # neither rule applies: nothing typed, nothing raised
    assert r.cat_columns == ["kept"]
    r.detect_type = "auto"
    with pytest.raises(ValueError):
        probe.type_columns(r)
    assert r.cat_columns == ["kept"]
    monkeypatch.setattr(probe, "find_columns_type", lambda *a: (["a"], ["b"], ["c"]))
    r.detect_type = "auto-2"
    with pytest.raises(ValueError, match="too many values to unpack"):
        probe.type_columns(r)
    assert r.cat_columns == ["kept"]


@pytest.mark.parametrize(
    "cat_columns, opens",
    [([], False), (["a", "b"], False), (["a", "b", "c"], True), (("a", "b", "c", "d"), True)],
)
def test_chi_square_gate_needs_three_columns(cat_columns, opens):
    assert probe.chi_square_gate(routine(cat_columns=cat_columns)) is opens


def test_chi_square_gate_errors():
    with pytest.raises(AttributeError):
        probe.chi_square_gate(routine())
    with pytest.raises(TypeError):
        probe.chi_square_gate(routine(cat_columns=None))


# ----------------------------------------------------------- texts


def test_texts():
    assert probe.join_names(["a", "b c", "d"]) == "a,b c,d"
    with pytest.raises(TypeError):
        probe.join_names(["a", 1])
    assert probe.bold_names("The columns \033[1m", ["a", "b"], " are sparse") == (
        "The columns \033[1ma,b\033[0m are sparse")
    assert probe.is_empty_list("Empty_list") is True
    assert probe.is_empty_list(["Empty_list"]) is False
    assert probe.is_empty_list(None) is False
    assert probe.frame_is_empty(pd.DataFrame({"a": []})) is True
    assert probe.frame_is_empty(pd.DataFrame({"a": [1]})) is False
    with pytest.raises(AttributeError):
        probe.frame_is_empty(None)


# ----------------------------------------------------------- console


def test_console_phase_titles_and_separator(printed):
    for phase in (1, 2, 3, 4):
        probe.print_phase_title(phase)
    probe.print_separator()
    assert printed.call_args_list == [
        mock.call("\033[1mPhase 1 : Nature of Data: \n\033[0m"),
        mock.call("\033[1mPhase 2 : Model Validation \n\033[0m"),
        mock.call("\033[1mPhase 3 : Prediction Analysis \n\033[0m"),
        mock.call("\033[1mPhase 4 : Visualizations\033[0m"),
        mock.call("-" * 127),
    ]


def test_org_table(printed, monkeypatch):
    rows = [["R square", 0.5, "Close to 1"], ["MSE", None, "Smaller the better"]]
    headers = ["Method", "Result", "Generic Recommendation"]
    probe.print_table(rows, headers)
    assert printed.call_args_list == [mock.call(tabulate(rows, headers=headers, tablefmt="orgtbl"))]
    fake = mock.Mock(return_value="table")
    monkeypatch.setattr(probe, "tabulate", fake)
    probe.print_table(rows, headers)
    fake.assert_called_once_with(rows, headers=headers, tablefmt="orgtbl")
    assert printed.call_args_list[-1] == mock.call("table")


def test_console_chart_shows_without_closing(monkeypatch):
    order = []
    fake_plt = mock.Mock()
    fake_plt.show.side_effect = lambda *a: order.append(("show", a))
    monkeypatch.setattr(probe, "plt", fake_plt)
    r = routine(get_roc=lambda: order.append("roc") or "chart")
    probe.show_chart(r, "get_roc")
    assert order == ["roc", ("show", ())]
    fake_plt.close.assert_not_called()
    fake_plt.savefig.assert_not_called()


# ----------------------------------------------------------- markdown


def test_document_set_up_order(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    order = []
    r = routine()

    class Now:
        @staticmethod
        def now():
            order.append(("now", getattr(r, "target_type", None)))
            return dt_module.datetime(2024, 3, 5, 14, 7, 9)

    fake_os = mock.Mock()
    fake_os.listdir.side_effect = lambda *a: order.append(("listdir", a)) or []
    fake_os.mkdir.side_effect = lambda *a: order.append(("mkdir", a))
    (tmp_path / "Reports").mkdir()  # the fake mkdir creates nothing
    fake_md = mock.Mock(side_effect=lambda **kw: order.append(("MdUtils", kw)) or "doc")
    monkeypatch.setattr(probe, "datetime", Now)
    monkeypatch.setattr(probe, "os", fake_os)
    monkeypatch.setattr(probe, "MdUtils", fake_md)
    md, dt = probe.open_document(r, "numeric", "./Reports/Linear_regression_report",
                                 "Linear Regression Report")
    assert (md, dt) == ("doc", "_05_03_2024__14-07-09")
    assert order == [
        ("now", "numeric"),
        ("listdir", ()),
        ("mkdir", ("./Reports",)),
        ("MdUtils", {"file_name": "./Reports/Linear_regression_report_05_03_2024__14-07-09",
                     "title": "Linear Regression Report"}),
    ]


def test_reports_directory_is_tested_by_name(tmp_path, monkeypatch, fixed_now):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(probe, "datetime", fixed_now)
    probe.open_document(routine(), "categorical", "./Reports/x", "T")
    assert (tmp_path / "Reports").is_dir()
    (tmp_path / "Reports" / "keep.txt").write_text("old")
    probe.open_document(routine(), "categorical", "./Reports/x", "T")
    assert (tmp_path / "Reports" / "keep.txt").read_text() == "old"

    other = tmp_path / "other"
    other.mkdir()
    monkeypatch.chdir(other)
    (other / "Reports").write_text("a file, not a directory")
    # no mkdir attempted; the names cannot be claimed under a plain file
    with pytest.raises(NotADirectoryError, match=r"\./Reports/x_"):
        probe.open_document(routine(), "categorical", "./Reports/x", "T")
    assert (other / "Reports").read_text() == "a file, not a directory"


def test_a_whole_document(tmp_path, monkeypatch, fixed_now):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(probe, "datetime", fixed_now)
    shown = mock.Mock()
    monkeypatch.setattr(probe, "display", shown)
    r = routine()
    md, dt = probe.open_document(r, "categorical", "./Reports/Probe_report", "Probe Report")
    assert r.target_type == "categorical"
    probe.phase_header(md, dt, 1)
    probe.header(md, dt, 2, "Section :")
    probe.paragraph(md, dt, "first")
    probe.paragraph(md, dt, "second", keyword=True)
    probe.line(md, dt, "a line")
    probe.line(md, dt)
    probe.measures_table(md, dt, "Generic Recommendation",
                         [["R square", 0.5, "Close to 1"], ["MSE", None, "a | b"]])
    probe.frame_table(md, dt, pd.DataFrame({"Features": ["a", "b"],
                                            "Mutual Information Score": [0.25, 0.125]},
                                           index=[3, 1]),
                      ["Features", "Mutual Information Score"])
    probe.frame_table(md, dt, pd.DataFrame({"Features": [], "Mutual Information Score": []}),
                      ["Features", "Mutual Information Score"])
    plt.plot([1, 2])
    path = probe.chart_block(md, dt, "./Reports/relation_plot{}.png")
    assert path == "./Reports/relation_plot_05_03_2024__14-07-09.png"
    assert plt.get_fignums() == []  # closed after saving
    probe.inline_image(md, dt, "relation", path)
    probe.line(md, dt, probe.image_pair(path, "https://example.org/ks.png"))
    for phase in (2, 3, 4):
        probe.phase_header(md, dt, phase)
    probe.finish_document(md, dt, "./Reports/Probe_report")

    written = tmp_path / "Reports" / "Probe_report_05_03_2024__14-07-09.md"
    assert (tmp_path / "Reports" / "relation_plot_05_03_2024__14-07-09.png").is_file()
    assert written.read_text() == (
        "\nProbe Report\n============\n"
        "\n# Phase 1 - Nature of Data :\n"
        "\n## Section :\n"
        "\n\nfirst"
        "\n\nsecond"
        "  \na line"
        "  \n"
        "\n|Method|Result|Generic Recommendation|\n| :---: | :---: | :---: |\n"
        "|R square|0.5|Close to 1|\n|MSE|None|a \\| b|\n"
        "\n|Features|Mutual Information Score|\n| :---: | :---: |\n|a|0.25|\n|b|0.125|\n"
        "\n|Features|Mutual Information Score|\n| :---: | :---: |\n"
        "  \n![relation](./Reports/relation_plot_05_03_2024__14-07-09.png)"
        '  \n<img align="left" src="./Reports/relation_plot_05_03_2024__14-07-09.png" '
        'title="Actual"/><img align="left" src="https://example.org/ks.png" title="Actual" '
        'width = "400" height = "400"/><br clear="all" />'
        "\n# Phase 2 - Model Validation :\n"
        "\n# Phase 3 - Prediction Analysis :\n"
        "\n# Phase 4 - Visualizations :\n"
    )
    (shown_object,), _ = shown.call_args
    assert isinstance(shown_object, IPython.display.Markdown)
    assert shown_object.filename == "./Reports/Probe_report_05_03_2024__14-07-09.md"


def test_table_calls(monkeypatch):
    md = mock.Mock()
    frame = pd.DataFrame({"Categorical Column 1": ["a"], "Categorical Column 2": ["b"],
                          "Chi square value": ["Independent :2.75"], "extra": [1]})
    probe.frame_table(md, "_dt", frame,
                      ["Categorical Column 1", "Categorical Column 2", "Chi square value"])
    md.new_table.assert_called_once_with(
        columns=3, rows=2, text_align="center",
        text=["Categorical Column 1", "Categorical Column 2", "Chi square value", "extra",
              "a", "b", "Independent :2.75"])
    md.reset_mock()
    probe.measures_table(md, "_dt", "Generic Recommendation", [["Accuracy", 0.5, "Close to 1"]])
    md.new_table.assert_called_once_with(
        columns=3, rows=2, text_align="center",
        text=["Method", "Result", "Generic Recommendation", "Accuracy", 0.5, "Close to 1"])
    md.reset_mock()
    probe.paragraph(md, "_dt", "p")
    probe.paragraph(md, "_dt", "k", keyword=True)
    probe.inline_image(md, "_dt", "alt", "p.png")
    assert md.mock_calls[:3] == [mock.call.new_paragraph("p"), mock.call.new_paragraph(text="k"),
                                 mock.call.new_inline_image(text="alt", path="p.png")]
    assert md.mock_calls[3] == mock.call.new_line(md.new_inline_image.return_value)


def test_chart_block_saves_then_closes(monkeypatch):
    fake_plt = mock.Mock()
    monkeypatch.setattr(probe, "plt", fake_plt)
    probe.chart_block(mock.Mock(), "_dt", "./Reports/residual_plot{}.png")
    assert fake_plt.mock_calls == [
        mock.call.savefig("./Reports/residual_plot_dt.png", bbox_inches="tight"),
        mock.call.close()]


def test_nothing_is_shown_when_the_file_is_missing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    shown = mock.Mock()
    monkeypatch.setattr(probe, "display", shown)
    md = mock.Mock()
    probe.finish_document(md, "_dt", "./Reports/none")
    md.create_md_file.assert_called_once_with()
    shown.assert_not_called()


def test_image_pair_and_illustrations():
    assert probe.image_pair("./Reports/ks_chart_11_12_2026__01-02-03.png", "https://x/ks.png") == (
        '<img align="left" src="./Reports/ks_chart_11_12_2026__01-02-03.png" title="Actual"/>'
        '<img align="left" src="https://x/ks.png" title="Actual" width = "400" height = "400"/>'
        '<br clear="all" />')
    addresses = probe.illustrations()
    assert len(set(addresses)) == 3
    assert all(a.startswith("https://") for a in addresses)


# ------------------------------------------------- files are never replaced

def test_a_report_never_replaces_earlier_files(tmp_path, monkeypatch, fixed_now):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(probe, "datetime", fixed_now)
    charts = ["./Reports/residual_plot{}.png", "./Reports/relation{}.png"]
    _, first = probe.open_document(routine(), "numeric", "./Reports/A_report", "A", charts)
    assert "_" not in first.split("__")[-1]  # free names are kept as they are
    (tmp_path / "Reports" / ("relation" + first + ".png")).write_text("earlier chart")
    _, second = probe.open_document(routine(), "numeric", "./Reports/A_report", "A", charts)
    assert second == first + "_2"
    (tmp_path / "Reports" / ("A_report" + second + ".md")).write_text("earlier report")
    _, third = probe.open_document(routine(), "numeric", "./Reports/A_report", "A", charts)
    assert third == first + "_3"
    # another report kind with other file names keeps the plain timestamp
    _, other = probe.open_document(routine(), "numeric", "./Reports/B_report", "B")
    assert other == first


class Charting:
    def __init__(self, fail):
        self.fail = fail

    def get_chart(self):
        plt.figure()
        if self.fail:
            plt.figure()  # a chart function may open figures before failing
            return None
        plt.plot([0, 1], [1, 0])
        return plt


def test_failed_chart_is_not_saved_or_linked(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    plt.close("all")
    earlier = plt.figure().number  # somebody else's open figure
    md = mock.Mock()
    assert probe.draw_chart(md, "_t", Charting(fail=True), "get_chart", "./x{}.png") is None
    md.new_line.assert_called_once()
    assert "could not be drawn" in md.new_line.call_args[0][0]
    assert plt.get_fignums() == [earlier]  # only the report's own figures were closed
    assert not any(tmp_path.iterdir())

    md = mock.Mock()
    path = probe.draw_chart(md, "_t", Charting(fail=False), "get_chart", "./x{}.png")
    assert path == "./x_t.png" and (tmp_path / "x_t.png").exists()
    md.new_line.assert_not_called()  # the caller links the image
    plt.close("all")
