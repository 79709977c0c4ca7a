"""Reports and enactments written side by side into one folder: by other
processes in the same second, or by another report while one is under way.
Every report keeps its own name and files; none is lost or overwritten."""
import os
import re
import subprocess
import sys
import textwrap

os.environ.setdefault("MPLBACKEND", "Agg")

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LinearRegression, LogisticRegression

from varquel.validations import remedy
from varquel.validations.routines import forest_report, logit_report, ols_report
from varquel.validations.routines.validator_core import ValidationRoutine

pytestmark = pytest.mark.filterwarnings("ignore")

DT = "_05_03_2024__14-07-09"
STUBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubs")

REPORTS = {  # kind: (module, ValidationRoutine method, folder, Markdown stem, chart names)
    "ols": (ols_report, "ols_report", "Reports", "Linear_regression_report",
            ["residual_plot", "relation_plot"]),
    "logit": (logit_report, "logit_report", "Reports", "Logistic_regression_report",
              ["confusion_matrix", "ks_chart", "roc_curve", "auc_curve"]),
    "forest": (forest_report, "forest_report", "Reports", "Tree_based_classification_report",
               ["confusion_matrix", "ks_chart", "roc_curve", "auc_curve"]),
}
CLASSIFIER_CHARTS = [f"{w}_{side}" for w in ("confusion", "ks", "roc", "auc")
                     for side in ("before", "after")]
ENACTMENTS = {  # kind: (Enact method, Markdown stem, chart names)
    "logistic": ("logistic_enact", "Logistic_regression_enact_report", CLASSIFIER_CHARTS),
    "linear": ("linear_enact", "Linear_regression_enact_report",
               ["residual_before", "residual_after"]),
    "tree": ("tree_classification_enact", "Tree_enact_report", CLASSIFIER_CHARTS),
}


REPORT_MODULES = (ols_report, logit_report, forest_report, remedy)  # see conftest's workdir


@pytest.fixture
def workdir(workdir, monkeypatch):
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)
    return workdir


# ---------------------------------------------------------------- inputs


def frame(n, seed):
    """x2 follows x1 closely, so the enactments remove a column and draw their
    after-charts too."""
    rng = np.random.RandomState(seed)
    x1 = rng.normal(size=n)
    X = pd.DataFrame({"x1": x1, "x2": x1 + rng.normal(scale=0.05, size=n),
                      "x3": rng.normal(size=n), "c1": rng.randint(0, 2, n)})
    y_class = pd.Series((x1 + 0.5 * X.c1 + rng.normal(scale=0.7, size=n) > 0.2).astype(int))
    y_value = pd.Series(2 * x1 - X.x3 + rng.normal(scale=0.3, size=n))
    return X, y_class, y_value


def routine(kind):
    X, y_class, y_value = frame(80, 3)
    if kind == "ols":
        model = LinearRegression().fit(X, y_value)
        return ValidationRoutine(predicted=model.predict(X), actual=y_value.to_numpy(), data=X)
    model = (LogisticRegression() if kind == "logit"
             else RandomForestClassifier(n_estimators=5, random_state=0)).fit(X, y_class)
    proba = model.predict_proba(X)
    weight = model.coef_[0] if kind == "logit" else None
    return ValidationRoutine(predicted=model.predict(X), actual=y_class, weight=weight, data=X,
                             predicted_probability=proba[:, 1], two_class_probability=proba)


class GapFilledForest(RandomForestClassifier):
    """A forest that reads gaps as 0, so a sparse column can be removed."""

    def fit(self, X, y):
        return super().fit(X.fillna(0), y)

    def predict(self, X):
        return super().predict(X.fillna(0))

    def predict_proba(self, X):
        return super().predict_proba(X.fillna(0))


def enactment(kind):
    X, y_class, y_value = frame(120, 5)
    if kind == "tree":  # the tree enactment removes sparse columns only
        X["gappy"] = np.where(np.arange(120) % 3 == 0, 1.0, np.nan)
    train, test = X.iloc[:80], X.iloc[80:]
    if kind == "linear":
        y = y_value
        model = LinearRegression()
    else:
        y = y_class
        model = (LogisticRegression() if kind == "logistic"
                 else GapFilledForest(n_estimators=5, random_state=0))
    return remedy.Enact(train, y.iloc[:80], test, y.iloc[80:], model.fit(train, y.iloc[:80]))


# ------------------------------------------------------------ the checks


def links(text):
    return re.findall(r'!\[[^\]]*\]\(([^)]*)\)|src="(\./[^"]*)"', text)


def check_complete(folder, stem, charts, expected, names=None):
    """`expected` reports of one kind in `folder` (or among `names` there):
    each Markdown file links only charts of its own name, every link resolves
    to a drawn chart, and no chart is shared or left over. Returns the names
    taken, by Markdown file."""
    names = sorted(os.listdir(folder) if names is None else names)
    documents = [n for n in names if n.endswith(".md")]
    assert len(documents) == expected, names
    suffixes = {}
    linked = []
    for document in documents:
        assert document.startswith(stem)
        suffix = document[len(stem):-3]
        suffixes[document] = suffix
        text = (folder / document).read_text()
        paths = [a or b for a, b in links(text)]
        own = {f"./{folder.name}/{chart}{suffix}.png" for chart in charts}
        assert set(paths) == own, document
        for path in own:
            assert (folder.parent / path).read_bytes()[:4] == b"\x89PNG", path
        linked.extend(own)
    assert len(linked) == len(set(linked)) == expected * len(charts)
    assert sorted(documents + [p.rsplit("/", 1)[1] for p in linked]) == names
    return suffixes


def check_names(suffixes):
    """Each second's reports take its timestamp, then _2, _3, ... in turn."""
    seconds = {}
    for suffix in suffixes.values():
        m = re.fullmatch(r"(_\d\d_\d\d_\d{4}__\d\d-\d\d-\d\d)(?:_(\d+))?", suffix)
        assert m, suffix
        seconds.setdefault(m.group(1), []).append(int(m.group(2) or 1))
    for taken in seconds.values():
        assert sorted(taken) == list(range(1, len(taken) + 1))


# ----------------------------------------------------- eight processes


WORKER = textwrap.dedent("""
    import os, sys
    os.environ["MPLBACKEND"] = "Agg"
    sys.path.insert(0, {tests!r})
    from test_parallel_reports import enactment, routine
    kind, job = sys.argv[1], sys.argv[2]
    if job == "report":
        method = getattr(routine(kind), {reports!r}[kind])
    print("ready", flush=True)
    sys.stdin.readline()  # everyone starts together
    sys.stdout = open(os.devnull, "w")
    if job == "enact":  # the timestamp is taken here
        method = getattr(enactment(kind), {enactments!r}[kind])
    method()
""")


def run_together(folder, kind, job, count=8):
    tests = os.path.dirname(os.path.abspath(__file__))
    code = WORKER.format(tests=tests,
                         reports={k: v[1] for k, v in REPORTS.items()},
                         enactments={k: v[0] for k, v in ENACTMENTS.items()})
    env = dict(os.environ, MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join([STUBS, os.environ.get("PYTHONPATH", "")]))
    logs = [folder.parent / f"worker{i}.log" for i in range(count)]
    workers = []
    try:
        for log in logs:
            with log.open("w") as err:
                workers.append(subprocess.Popen(
                    [sys.executable, "-c", code, kind, job], cwd=folder, env=env,
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, text=True))
        for w, log in zip(workers, logs):
            assert w.stdout.readline() == "ready\n", log.read_text()
        for w in workers:
            w.stdin.write("go\n")
            w.stdin.flush()
        for w in workers:
            w.stdin.close()
        codes = [w.wait(timeout=300) for w in workers]
    finally:
        for w in workers:
            if w.poll() is None:
                w.kill()
                w.wait()
            w.stdout.close()
    failures = [log.read_text() for log, code in zip(logs, codes) if code != 0]
    assert failures == []


def test_eight_logistic_reports_at_once(tmp_path):
    folder = tmp_path / "project"
    folder.mkdir()
    run_together(folder, "logit", "report")
    assert os.listdir(folder) == ["Reports"]
    _, _, _, stem, charts = REPORTS["logit"]
    check_names(check_complete(folder / "Reports", stem, charts, 8))


def test_eight_logistic_enactments_at_once(tmp_path):
    folder = tmp_path / "project"
    folder.mkdir()
    run_together(folder, "logistic", "enact")
    assert os.listdir(folder) == ["Enacting_Reports"]
    _, stem, charts = ENACTMENTS["logistic"]
    check_names(check_complete(folder / "Enacting_Reports", stem, charts, 8))


# ------------------------------------------- one process, side by side


JOBS = {  # the module whose `os` and `plt` the job uses, its folder, stem, charts, runner
    **{k: (m, folder, stem, charts, lambda k=k, m=method: getattr(routine(k), m)())
       for k, (m, method, folder, stem, charts) in REPORTS.items()},
    **{k: (remedy, "Enacting_Reports", stem, charts,
           lambda k=k, m=method: getattr(enactment(k), m)())
       for k, (method, stem, charts) in ENACTMENTS.items()},
}


class RacingOs:
    """The module's `os`, with another process making the folder between the
    report's look and its own mkdir."""
    path = os.path

    def listdir(self, *args):
        return os.listdir(*args)

    def mkdir(self, path):
        os.mkdir(path)  # the other process
        os.mkdir(path)


@pytest.mark.parametrize("kind", list(JOBS))
def test_a_folder_made_in_between_is_used(kind, workdir, monkeypatch):
    module, folder, stem, charts, run = JOBS[kind]
    monkeypatch.setattr(module, "os", RacingOs())
    run()
    assert check_complete(workdir / folder, stem, charts, 1) == {stem + DT + ".md": DT}


@pytest.mark.parametrize("kind", ["ols", "logistic"])
def test_a_plain_file_of_the_folder_name_still_fails(kind, workdir, monkeypatch):
    module, folder, _, _, run = JOBS[kind]
    (workdir / folder).write_text("not a folder")
    with pytest.raises(NotADirectoryError) as listed:
        run()
    assert listed.value.filename.startswith(f"./{folder}/")
    # one made in between is no folder either
    (workdir / folder).unlink()

    class FileInBetween(RacingOs):
        def mkdir(self, path):
            open(path, "w").close()
            os.mkdir(path)

    monkeypatch.setattr(module, "os", FileInBetween())
    with pytest.raises(FileExistsError) as made:
        run()
    assert made.value.filename == f"./{folder}"
    assert (workdir / folder).read_text() == ""


class SaveHook:
    """The module's `plt`: on the first savefig, that is when the report has
    chosen its name but written nothing yet, another report runs whole."""

    def __init__(self, other):
        self.other = other

    def __getattr__(self, name):
        return getattr(plt, name)

    def savefig(self, *args, **kwargs):
        other, self.other = self.other, None
        if other:
            other()
        return plt.savefig(*args, **kwargs)


@pytest.mark.parametrize("first, second", [
    ("ols", "ols"), ("logit", "logit"), ("forest", "forest"),
    ("logit", "forest"),  # two kinds that share their chart names
    ("linear", "linear"), ("logistic", "logistic"), ("tree", "tree"), ("logistic", "tree"),
])
def test_a_report_started_while_another_is_under_way(first, second, workdir, monkeypatch):
    module, folder, stem, charts, run = JOBS[first]
    _, _, other_stem, other_charts, run_other = JOBS[second]
    monkeypatch.setattr(module, "plt", SaveHook(run_other))
    run()
    if first == second:
        assert sorted(check_complete(workdir / folder, stem, charts, 2).values()) == \
            [DT, DT + "_2"]
        return
    # the outer report keeps the timestamp; the inner one moves on from it, as
    # its chart names are taken
    names = os.listdir(workdir / folder)
    second_names = [n for n in names if n.rsplit(".", 1)[0].endswith(DT + "_2")]
    assert check_complete(workdir / folder, stem, charts, 1,
                          set(names) - set(second_names)) == {stem + DT + ".md": DT}
    assert check_complete(workdir / folder, other_stem, other_charts, 1, second_names) == \
        {other_stem + DT + "_2.md": DT + "_2"}


@pytest.mark.parametrize("kind", list(JOBS))
def test_a_failed_report_gives_its_names_back(kind, workdir, monkeypatch):
    module, folder, stem, charts, run = JOBS[kind]
    real_document = module.MdUtils

    class FailingDocument(real_document):
        def create_md_file(self):
            super().create_md_file()  # the last write, all files written
            raise OSError("disk full")

    monkeypatch.setattr(module, "MdUtils", FailingDocument)
    with pytest.raises(OSError, match="disk full"):
        run()
    # nothing claimed or written is left; an enactment takes away the
    # directory it made too
    if module is remedy:
        assert not (workdir / folder).exists()
    else:
        assert os.listdir(workdir / folder) == []
    monkeypatch.setattr(module, "MdUtils", real_document)
    run()
    assert check_complete(workdir / folder, stem, charts, 1) == {stem + DT + ".md": DT}
