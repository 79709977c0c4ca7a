"""No input takes the interpreter down: the native loops check the sizes they
read, and the K-S chart refuses probabilities on which its curve never ends.

Every call that could crash or hang runs in a child process, so that a crash
fails one test instead of ending the run."""
import json
import os
import resource
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
# A hanging K-S curve grows by about 160 MB a second; the cap turns that
# into a MemoryError long before it troubles the machine.
MEMORY_CAP = 6 * 2**30


def child_env():
    env = dict(os.environ, MPLBACKEND="Agg", OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(HERE, "stubs")] + [p for p in [env.get("PYTHONPATH")] if p])
    return env


def cap_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_CAP, MEMORY_CAP))


def run_isolated(code, cwd=None, timeout=120):
    """Runs `code` in a fresh interpreter and returns what it printed; a crash,
    an error or a hang fails the calling test."""
    try:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd,
                              env=child_env(), preexec_fn=cap_memory, capture_output=True,
                              text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"no answer within {timeout} s")
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr[-3000:]}"
    return done.stdout


# --------------------------------------------------------- Hosmer-Lemeshow


def test_hl_test_ignores_feature_columns_named_like_its_working_columns():
    out = run_isolated("""
        import json
        import numpy as np, pandas as pd
        from varquel.validations.stats import stats as S
        from varquel.validations.routines.validator_core import ValidationRoutine

        target = np.array([0, 0, 1, 0, 1, 1])
        prob = np.array([0.1, 0.2, 0.4, 0.5, 0.7, 0.9])
        worked = {}
        for labels in (["target", "target"], ["prob", "dcl", "prob"], ["target"] * 3 + ["f"]):
            features = pd.DataFrame(np.arange(6.0 * len(labels)).reshape(6, -1), columns=labels)
            kept = features.copy()
            worked[",".join(labels)] = S.hl_test(features, target, prob, 3)
            assert features.equals(kept) and list(features.columns) == labels
        routine = ValidationRoutine(data=pd.DataFrame(np.zeros((6, 2)), columns=["target"] * 2),
                                    actual=target, predicted_probability=prob)
        getter = [routine.get_hl_test(), S.hl_test(pd.DataFrame({"f": np.zeros(6)}), target, prob)]

        # the size at which the unchecked loop read far enough to crash
        rng = np.random.default_rng(0)
        actual, prob = pd.Series(rng.integers(0, 2, 5000)), rng.random(5000)
        repeated = pd.DataFrame(np.zeros((5000, 2000)), columns=["target"] * 2000)
        plain = pd.DataFrame({"f": np.zeros(5000)})
        large = [S.hl_test(repeated, actual, prob, 2500), S.hl_test(plain, actual, prob, 2500)]
        print(json.dumps({"worked": worked, "getter": getter, "large": large}))
    """)
    result = json.loads(out)
    for name, (stat, p) in result["worked"].items():
        assert stat == pytest.approx(2939 / 3366, abs=1e-12), name
        assert p == pytest.approx(0.3500866, abs=1e-6), name
    by_routine, plain = result["getter"]  # the getter's default of 10 groups
    assert by_routine == plain and by_routine[0] != by_routine[0] * 2
    repeated, plain = result["large"]
    assert repeated == plain


# ------------------------------------------------------------- K-S chart


def test_ks_chart_refuses_probabilities_that_are_not_finite(tmp_path):
    out = run_isolated("""
        import json, os
        from unittest import mock
        import numpy as np, pandas as pd
        import matplotlib.pyplot as plt
        from varquel.validations.graphs import graphs as G
        from varquel.validations.routines.validator_core import ValidationRoutine

        rng = np.random.default_rng(1)
        actual = rng.integers(0, 2, 40)
        prob = np.clip(0.5 * actual + rng.uniform(0, 0.5, 40), 0, 1)
        good = np.column_stack([1 - prob, prob])
        messages = []
        for row, col, value in [(3, 1, np.nan), (0, 1, np.inf), (5, 1, -np.inf), (2, 0, np.nan)]:
            bad = good.copy()
            bad[row, col] = value
            before = plt.get_fignums()
            try:
                G.ks_chart(bad, actual)
                messages.append(None)
            except ValueError as e:
                messages.append(str(e))
            assert plt.get_fignums() == before  # refused before drawing
        frame = pd.DataFrame(good)
        frame.iloc[7, 1] = None
        try:
            G.ks_chart(frame, actual)
        except ValueError as e:
            messages.append(str(e))

        bad = good.copy()
        bad[[4, 9], 1] = np.nan
        with mock.patch("builtins.print") as printed:
            routine = ValidationRoutine(actual=actual, two_class_probability=bad)
            drawn = routine.get_ks_plot()
        assert drawn is None and printed.call_count == 0

        # the Markdown report carries on without the chart
        data = pd.DataFrame({"x1": rng.normal(size=40), "x2": rng.normal(size=40)})
        report = ValidationRoutine(data=data, actual=actual, predicted=(prob > 0.5).astype(int),
                                   predicted_probability=prob, two_class_probability=bad)
        with mock.patch("builtins.print"), mock.patch("IPython.display.display"):
            report.forest_report()
        (document,) = [f for f in os.listdir("Reports") if f.endswith(".md")]
        text = open(os.path.join("Reports", document)).read()
        charts = [name for name in ("confusion_matrix", "ks_chart", "roc_curve", "auc_curve")
                  if any(f.startswith(name) for f in os.listdir("Reports"))]
        print(json.dumps({"messages": messages, "charts": charts,
                          "not_drawn": text.count("could not be drawn"),
                          "ks_section": text.split("K-S Plot :")[1].split("ROC Curve :")[0]}))
    """, cwd=tmp_path)
    result = json.loads(out)
    assert result["messages"] == [
        "ks_chart: the class probabilities must be finite numbers; NaN or infinite values found: 1"
    ] * 5
    # the ROC chart refuses the same matrix through its library
    assert result["charts"] == ["confusion_matrix", "auc_curve"]
    assert result["not_drawn"] == 2 and "could not be drawn" in result["ks_section"]


# ------------------------------------- table-like objects whose parts disagree


# pandas-like enough for the checks; its labels can far outnumber its values,
# so that an unchecked read runs off the values' buffer
TABLE_LIKE = """
class Table:
    shape = (5, 3)
    def __init__(self, values, labels):
        self.values = values
        self.columns = ["c%d" % i for i in range(labels)]
        self.index = self.columns
    def isnull(self): return self
    def sum(self): return self
    def corr(self, numeric_only): return self
    def abs(self): return self
    def where(self, mask): return self
"""


def test_checks_refuse_tables_whose_labels_and_values_disagree():
    out = run_isolated(TABLE_LIKE + textwrap.dedent("""
        import json
        import numpy as np
        from varquel.validations.stats import stats as S

        outcomes = []
        for call in (lambda: S.check_sparsity(Table(np.array([9.0]), 200000)),
                     lambda: S.check_correlation(Table(np.zeros((1, 200000)), 200000),
                                                 [1, 2, 3, 4, 5]),
                     lambda: S.check_correlation(Table(np.zeros((2, 2)), 200000),
                                                 [1, 2, 3, 4, 5])):
            try:
                outcomes.append(["returned", repr(call())[:200]])
            except ValueError as e:
                outcomes.append(["ValueError", str(e)])
        print(json.dumps(outcomes))
    """))
    assert json.loads(out) == [
        ["ValueError", "check_sparsity: expected 200000 missing-value counts (one per column "
                       "label), got an array of shape (1,)"],
        ["ValueError", "check_correlation: expected a 200000 x 200000 correlation matrix (one row "
                       "and one column per column label), got an array of shape (1, 200000)"],
        ["ValueError", "check_correlation: expected a 200000 x 200000 correlation matrix (one row "
                       "and one column per column label), got an array of shape (2, 2)"],
    ]


# ------------------------------------------------------------------- fuzz

# Each case is one call, evaluated in its own forked child of a process that
# has loaded the package once (loading takes seconds; a fork, milliseconds).
# The data below is built before the fork and shared by all cases.
FUZZ_SETUP = TABLE_LIKE + """
import warnings
warnings.simplefilter("ignore")
import numpy as np, pandas as pd
from varquel.validations.stats import stats as S
from varquel.validations.graphs import graphs as G
from varquel.validations.routines.validator_core import ValidationRoutine as R

rng = np.random.default_rng(7)
n = 40
p = rng.random(n)
y = (rng.random(n) < p).astype(int)
P = np.column_stack([1 - p, p])
X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
EMPTY = pd.DataFrame()
ONE = X.iloc[:1]
NANS = X.assign(b=np.nan, c=np.where(p < 0.5, np.nan, 1.0))
INFS = X.assign(a=np.inf, b=-np.inf)
DUP = X.set_axis(["a", "a", "target"], axis=1)
WORK = X.set_axis(["target", "prob", "dcl"], axis=1)
TEXT = X.assign(t=rng.choice(["u", "v"], n), n=None)
STRIDED = pd.DataFrame(np.asfortranarray(rng.normal(size=(2 * n, 4)))[::2, ::-1])


def bad(a, value=np.nan, at=3):
    a = np.array(a, dtype=float)
    a.flat[at] = value
    return a


def imaginary_nan(a, at=(7, 1)):
    a = np.array(a, dtype=complex)
    a[at] = complex(a[at].real, np.nan)
    return a


TABLE = Table(np.zeros((1, 100000)), 100000)
"""

FUZZ_CASES = [
    # check_sparsity
    "S.check_sparsity(EMPTY)", "S.check_sparsity(ONE)", "S.check_sparsity(NANS)",
    "S.check_sparsity(DUP)", "S.check_sparsity(TEXT)", "S.check_sparsity(STRIDED)",
    "S.check_sparsity(TABLE)", "S.check_sparsity(X.values)",
    # check_correlation
    "S.check_correlation(EMPTY, y)", "S.check_correlation(ONE, y[:1])",
    "S.check_correlation(NANS, y)", "S.check_correlation(INFS, y)",
    "S.check_correlation(DUP, y)", "S.check_correlation(X, y[:5])",
    "S.check_correlation(TEXT, y)", "S.check_correlation(X, bad(y))",
    "S.check_correlation(STRIDED, p[::-1])", "S.check_correlation(TABLE, y)",
    "S.check_correlation(X, y, '0.4', None)", "S.check_correlation(X.assign(Target=p), y)",
    # hl_test
    "S.hl_test(EMPTY, y, p)", "S.hl_test(X.iloc[:0], y[:0], p[:0])",
    "S.hl_test(ONE, y[:1], p[:1])", "S.hl_test(X, y, bad(p))", "S.hl_test(X, y, bad(p, np.inf))",
    "S.hl_test(X, bad(y), p)", "S.hl_test(DUP, y, p)", "S.hl_test(WORK, y, p)",
    "S.hl_test(X, y[:5], p)", "S.hl_test(X, y, p[:5])", "S.hl_test(X, y.astype(str), p)",
    "S.hl_test(X, y, p.astype(str))", "S.hl_test(STRIDED, y[::-1], p[::-1])",
    "S.hl_test(X, np.column_stack([y, y]), p)", "S.hl_test(X, y, P)",
    "S.hl_test(X, pd.Series(y, index=range(100, 140)), p)", "S.hl_test(X, y, p, 0)",
    "S.hl_test(X, y, p, -3)", "S.hl_test(X, y, p, 2.5)", "S.hl_test(X, y, p, 10**4)",
    # cluster distances and the Dunn index
    "S.dunn_index(X, y, y)", "S.dunn_index(EMPTY, y, y)", "S.dunn_index(ONE, y[:1], y[:1])",
    "S.dunn_index(X, y[:5], y)", "S.dunn_index(X, y, y[:5])", "S.dunn_index(NANS, y, y)",
    "S.dunn_index(INFS, y, y)", "S.dunn_index(STRIDED, y.repeat(2), y.repeat(2))",
    "S.dunn_index(X, y.astype(str), y)", "S.dunn_index(X, np.column_stack([y, y]), y)",
    "S._dunn(y, np.zeros((5, 5)))", "S._dunn(y, np.zeros((40, 39)))", "S._dunn(y, np.zeros(40))",
    "S._dunn(y, np.zeros((40, 40, 2)))", "S._diameter(y[:1], np.zeros((1, 1)))",
    "S._diameter(y, np.zeros((80, 80))[::2, ::2], 'mean_cluster')",
    "S._inter_cluster_distances(y - 5, bad(np.ones((40, 40))), 'farthest')",
    "S._cluster_distances_by_points(y, np.full((40, 40), np.inf), True)",
    "S._cluster_distances_by_points(np.column_stack([y, y]), np.zeros((40, 40)))",
    "S._cluster_distances_by_points(y[:0], np.zeros((0, 0)))",
    "S.silhoutte_score(X, y[:5])", "S.silhoutte_score(NANS, y)",
    # rankings and chi-square
    "S.skew_check(NANS)", "S.kurtosis_check(DUP)", "S.skew_check(TEXT)", "S.kurtosis_check(EMPTY)",
    "S.chi_square(TEXT, ['t', 't', 'n'])", "S.chi_square(ONE, ['a', 'b'])",
    "S.chi_square(EMPTY, ['a', 'b'])",
    # charts
    "G.ks_chart(bad(P, at=7), y)", "G.ks_chart(bad(P, np.inf, at=7), y)", "G.ks_chart(p, y)",
    "G.ks_chart(imaginary_nan(P), y)",
    "G.ks_chart(P[:5], y)", "G.ks_chart(P[::-1], y[::-1])", "G.ks_chart(P.astype(str), y)",
    "G.ks_chart(P, bad(y))", "G.ks_chart(P[:1], y[:1])", "G.ks_chart(P[:0], y[:0])",
    "G.roc(bad(P, at=7), y)", "G.auc(bad(p), y)", "G.calibration_curve_plot(y, bad(p))",
    "G.confusion_matrix(y, y[:5])", "G.confusion_matrix(np.zeros(4), np.zeros(4))",
    "G.confusion_matrix(y + (p > 0.8), y)", "G.confusion_matrix(y[::-1], y[::2].repeat(2))",
    "G.elbow(NANS)", "G.elbow(ONE)", "G.elbow(STRIDED)",
    # through the routine
    "R(actual=y, two_class_probability=bad(P, at=7)).get_ks_plot()",
    "R(data=DUP, actual=y, predicted_probability=p).get_hl_test()",
    "R(data=TABLE, actual=y).get_check_sparsity()",
]

FUZZ_SERVER = """
import json, os, signal, sys, time
exec(sys.stdin.read())
timeout = float(sys.argv[1])
for case in FUZZ_CASES:
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        quiet = os.open(os.devnull, os.O_WRONLY)
        os.dup2(quiet, 1)
        os.dup2(quiet, 2)
        try:
            eval(case)
            outcome = "returned"
        except Exception as e:
            outcome = "raised " + type(e).__name__
        os.write(write_end, outcome.encode())
        os._exit(0)
    os.close(write_end)
    deadline = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            status = None
            break
        time.sleep(0.005)
    said = os.read(read_end, 200).decode()
    os.close(read_end)
    if status is None:
        outcome = "no answer within %g s" % timeout
    elif said:
        outcome = said
    elif os.WIFSIGNALED(status):
        outcome = "killed by " + signal.Signals(os.WTERMSIG(status)).name
    else:
        outcome = "ended with status %d" % os.WEXITSTATUS(status)
    print(json.dumps([case, outcome]), flush=True)
"""


def test_no_bad_input_crashes_or_hangs():
    per_case = 20
    source = FUZZ_SETUP + "\nFUZZ_CASES = " + json.dumps(FUZZ_CASES)
    try:
        done = subprocess.run([sys.executable, "-c", FUZZ_SERVER, str(per_case)], input=source,
                              env=child_env(), capture_output=True, text=True,
                              timeout=per_case * len(FUZZ_CASES) + 120)
    except subprocess.TimeoutExpired:
        pytest.fail("the fuzz run did not finish")
    assert done.returncode == 0, done.stderr[-3000:]
    outcomes = dict(json.loads(line) for line in done.stdout.splitlines())
    assert list(outcomes) == FUZZ_CASES
    failed = {case: o for case, o in outcomes.items()
              if o != "returned" and not o.startswith("raised ")}
    assert failed == {}
