"""Reports and enactments written side by side into one folder: by other
processes in the same second, or by another report while one is under way.
Every report keeps its own name and files; none is lost or overwritten."""
import datetime as dt_module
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


class FixedNow:
    @staticmethod
    def now():
        return dt_module.datetime(2024, 3, 5, 14, 7, 9)


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr("builtins.print", lambda *a, **k: None)
    for module in (ols_report, logit_report, forest_report, remedy):
        monkeypatch.setattr(module, "display", lambda shown: None)
        monkeypatch.setattr(module, "datetime", FixedNow)
    plt.close("all")
    yield tmp_path
    plt.close("all")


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
        return ValidationRoutine(predicted=model.predict(X), actual=y_value, data=X)
    model = (LogisticRegression() if kind == "logit"
             else RandomForestClassifier(n_estimators=5, random_state=0)).fit(X, y_class)
    proba = model.predict_proba(X)
    weight = model.coef_[0] if kind == "logit" else None
    return ValidationRoutine(predicted=model.predict(X), actual=y_class, weight=weight, data=X,
                             predicted_probability=proba[:, 1], two_class_probability=proba)


def enactment(kind):
    X, y_class, y_value = frame(120, 5)
    train, test = X.iloc[:80], X.iloc[80:]
    if kind == "linear":
        y = y_value
        model = LinearRegression()
    else:
        y = y_class
        model = (LogisticRegression() if kind == "logistic"
                 else RandomForestClassifier(n_estimators=5, random_state=0))
    return remedy.Enact(train, y.iloc[:80], test, y.iloc[80:], model.fit(train, y.iloc[:80]))


# ------------------------------------------------------------ the checks


def links(text):
    return re.findall(r'!\[[^\]]*\]\(([^)]*)\)|src="(\./[^"]*)"', text)


def check_complete(folder, stem, charts, expected):
    """`expected` reports of one kind in `folder`: each Markdown file links only
    charts of its own name, every link resolves to a drawn chart, and no chart
    is shared or left over. Returns the names taken, by Markdown file."""
    names = sorted(os.listdir(folder))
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
            workers.append(subprocess.Popen(
                [sys.executable, "-c", code, kind, job], cwd=folder, env=env,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log.open("w"), text=True))
        for w in workers:
            assert w.stdout.readline() == "ready\n"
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
