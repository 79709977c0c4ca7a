"""The README's examples run as written, so that they cannot drift from the
package: its Python blocks in order, as the cells of one notebook, then the cell
they leave; and its shell commands from the project folder."""
import builtins
import json
import math
import os
import pathlib
import re
import subprocess

import matplotlib.pyplot as plt
import pytest

from readme_cells import ROOT, blocks, disagreements, printed_figures, readme_says


def shell_commands():
    commands = []
    for body in blocks("sh"):
        for line in body.splitlines():
            command = line.split("  #")[0].strip()
            if command and command not in commands:
                commands.append(command)
    return commands


def installed_files():
    """Every file the installed package's RECORD lists, with its inode and
    modification time."""
    from importlib import metadata
    dist = metadata.distribution("varquel")
    files = {}
    for entry in dist.files:
        path = pathlib.Path(dist.locate_file(entry))
        if path.exists():
            st = path.stat()
            files[str(entry)] = (st.st_ino, st.st_mtime_ns)
    return files


def image_links(markdown):
    return re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)|<img [^>]*src=\"([^\"]+)\"", markdown)


class StandInShell:
    """What a notebook's shell does with a generated cell: it becomes the next
    input, the last one asked for winning."""

    def __init__(self):
        self.next_inputs = []

    def set_next_input(self, text, *args, **kwargs):
        self.next_inputs.append(text)


def test_python_examples_and_the_cell_they_leave_run_as_one_notebook(
        tmp_path, monkeypatch, capsys):
    from varquel.code_generation import cell_writer

    shell = StandInShell()
    monkeypatch.setattr(cell_writer, "get_ipython", lambda: shell)
    monkeypatch.chdir(tmp_path)
    printed = []

    def recording_print(*args, **kwargs):
        printed.append(kwargs.get("sep", " ").join(map(str, args)))
        builtins.print(*args, **kwargs)

    # the cells' own print calls are recorded; the package prints through builtins
    namespace = {"__name__": "__main__", "print": recording_print}
    try:
        for number, body in enumerate(blocks("python"), 1):
            exec(compile(body, f"<README python block {number}>", "exec"), namespace)
        # the cell the cell writer left next: it runs on the notebook's names
        assert shell.next_inputs, "no cell was left"
        exec(compile(shell.next_inputs[-1], "<cell left by the cell writer>", "exec"), namespace)
    finally:
        plt.close("all")
    out = capsys.readouterr().out

    # every figure the README shows beside a print, to the digits it shows
    shown = printed_figures()
    assert len(printed) == len(shown), (printed, shown)
    for text, figures in zip(printed, shown):
        if figures is not None:
            assert not disagreements(text, figures), (text, figures)

    # the Gini index of the notebook's labels: TPR - FPR for hard labels
    y_test, y_pred = namespace["y_test"].to_numpy(), namespace["y_pred"]
    tpr = ((y_pred == 1) & (y_test == 1)).sum() / (y_test == 1).sum()
    fpr = ((y_pred == 1) & (y_test == 0)).sum() / (y_test == 0).sum()
    assert math.isclose(namespace["gini_index_score"], tpr - fpr, abs_tol=1e-12)

    # the model the enactment refitted on the 12 columns it kept scores about as well
    # as before (the README's reason for the example's thresholds)
    from varquel.validations import stats

    assert readme_says("The model refitted on the 12 columns left has an accuracy of 0.968 on "
                       "the test rows (0.979 before)")
    enact = namespace["enact"]
    refitted = stats.accuracy(namespace["model"].predict(enact.X_test), namespace["y_test"])
    assert refitted == pytest.approx(0.968, abs=5e-4)

    # the validation report and the enactment report, with their charts
    # linked relative to the folder the reports were written from
    reports = sorted((tmp_path / "Reports").glob("*.md"))
    enacted = sorted((tmp_path / "Enacting_Reports").glob("*.md"))
    assert len(reports) == 1 and enacted
    for report in reports + enacted:
        links = [a or b for a, b in image_links(report.read_text())]
        local = [link for link in links if link.startswith("./")]
        assert local, report
        for link in local:
            assert (tmp_path / link).is_file(), link

    # the last cell asked for is the Gini index; the search was printed
    assert shell.next_inputs[-1].startswith("def gini_index(")
    assert "def search_random_forest_classification(" in out


@pytest.mark.parametrize("printed, shown, agree", [
    ("0.9787234042553191", "0.9787234042553191", True),
    ("0.9787234042553191", "0.978723", True),
    ("0.9787234042553191", "0.96", False),            # a rough figure is a wrong one
    ("0.9046518745", "0.904652", True),
    ("0.9046514", "0.904652", False),                 # beyond half a unit of the last digit
    ("(1.7527621338759491, 0.9876760546658303)", "(1.752762..., 0.987676...)", True),
    ("(1.7527621338759491, 0.9876760546658303)", "(1.752762...)", False),
    ("Empty_list", "Empty_list", True),
    ("['mean area']", "Empty_list", False),
    ("12 True", "12 True", True),
    ("13 True", "12 True", False),
    ("12 False", "12 True", False),
])
def test_a_figure_agrees_to_the_digits_shown(printed, shown, agree):
    assert (not disagreements(printed, shown)) == agree


def test_shell_commands_run_from_the_project_folder(tmp_path):
    commands = shell_commands()
    assert "./run.sh" in commands
    env = dict(os.environ, JUPYTER_DATA_DIR=str(tmp_path / "jupyter"), MPLBACKEND="Agg")
    # the other workers import the installed package meanwhile: the setup the
    # commands run must leave an install that matches its build untouched
    installed_before = installed_files()
    for command in commands:
        # ./test.sh is the command that runs this very test
        if command.startswith("./test.sh"):
            continue
        done = subprocess.run(["bash", "-c", command], cwd=ROOT, env=env, capture_output=True,
                              text=True, timeout=600)
        assert done.returncode == 0, (command, done.stdout[-2000:], done.stderr[-2000:])
    installed_after = installed_files()
    assert set(installed_after) == set(installed_before)
    changed = [path for path in installed_before if installed_after[path] != installed_before[path]]
    assert not changed, f"the setup reinstalled the package under the running tests: {changed[:5]}"

    # the kernel registration made the project's environment a notebook kernel
    kernel = json.loads((tmp_path / "jupyter" / "kernels" / "varquel" / "kernel.json").read_text())
    assert kernel["display_name"] == "Python (varquel)"
    assert pathlib.Path(kernel["argv"][0]).resolve() == (ROOT / ".venv" / "bin" / "python").resolve()


def test_report_folders_left_in_the_project_folder_are_ignored_by_git():
    # the README's examples and the self-checks write these where they run
    patterns = (ROOT / ".gitignore").read_text().split()
    for folder in ("Reports", "Enacting_Reports"):
        assert f"/{folder}/" in patterns, folder
