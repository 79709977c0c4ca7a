"""The README's examples run as written, so that they cannot drift from the
package: its Python blocks in order, as the cells of one notebook, and its
shell commands from the project folder."""
import json
import os
import pathlib
import re
import subprocess

import matplotlib.pyplot as plt

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
BLOCKS = re.findall(r"^```(\w+)\n(.*?)^```", README, flags=re.S | re.M)


def blocks(language):
    return [body for lang, body in BLOCKS if lang == language]


def shell_commands():
    commands = []
    for body in blocks("sh"):
        for line in body.splitlines():
            command = line.split("  #")[0].strip()
            if command and command not in commands:
                commands.append(command)
    return commands


def image_links(markdown):
    return re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)|<img [^>]*src=\"([^\"]+)\"", markdown)


def test_python_examples_run_as_one_notebook(tmp_path, monkeypatch, capsys):
    from IPython.core.interactiveshell import InteractiveShell

    shell = InteractiveShell.instance()
    shell.rl_next_input = None
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__main__"}
    try:
        for number, body in enumerate(blocks("python"), 1):
            exec(compile(body, f"<README python block {number}>", "exec"), namespace)
    finally:
        plt.close("all")
    out = capsys.readouterr().out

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

    # the enactment refitted the given model on the columns it kept
    assert "12 True" in out

    # the last cell asked for is the Gini index; the search was printed
    assert shell.rl_next_input.startswith("def gini_index(")
    assert "def search_random_forest_classification(" in out


def test_shell_commands_run_from_the_project_folder(tmp_path):
    commands = shell_commands()
    assert "./run.sh" in commands
    env = dict(os.environ, JUPYTER_DATA_DIR=str(tmp_path / "jupyter"), MPLBACKEND="Agg")
    for command in commands:
        # ./test.sh is the command that runs this very test
        if command.startswith("./test.sh"):
            continue
        done = subprocess.run(["bash", "-c", command], cwd=ROOT, env=env, capture_output=True,
                              text=True, timeout=600)
        assert done.returncode == 0, (command, done.stdout[-2000:], done.stderr[-2000:])

    # the kernel registration made the project's environment a notebook kernel
    kernel = json.loads((tmp_path / "jupyter" / "kernels" / "varquel" / "kernel.json").read_text())
    assert kernel["display_name"] == "Python (varquel)"
    assert pathlib.Path(kernel["argv"][0]).resolve() == (ROOT / ".venv" / "bin" / "python").resolve()


def test_report_folders_left_in_the_project_folder_are_ignored_by_git():
    # the README's examples and the self-checks write these where they run
    patterns = (ROOT / ".gitignore").read_text().split()
    for folder in ("Reports", "Enacting_Reports"):
        assert f"/{folder}/" in patterns, folder
