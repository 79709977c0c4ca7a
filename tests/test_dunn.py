"""dunn_index: the one-sweep-per-labelling evaluation against the eight _dunn calls,
and the cluster sweeps on inputs of every awkward shape."""
import functools
import json
import subprocess
import sys
import warnings
from unittest import mock

import numpy as np
import pytest
from sklearn.preprocessing import LabelEncoder

from varquel.validations.stats import stats as S

pytestmark = pytest.mark.filterwarnings("ignore")

N = 30


def points(kind):
    rng = np.random.default_rng(7)
    if kind == "grid":  # integer coordinates: many equal distances, a few shared positions
        return rng.integers(0, 8, (N, 2)).astype(float)
    if kind == "within one unit":  # every distance below 1
        return rng.normal(scale=0.05, size=(N, 3))
    return rng.normal(scale=3.0, size=(N, 3))  # continuous, farthest distances well above 1


def labelling(name):
    rng = np.random.default_rng(3)
    if name == "even":
        return np.arange(N) % 3
    if name == "negative values":
        return np.array([-7, -1, 0, 4, -1, 0] * 5)
    if name == "one-point clusters":
        lab = np.zeros(N, dtype=int)
        lab[[3, 17, 29]] = [5, 6, 7]
        lab[N // 2:] = np.where(lab[N // 2:] == 0, 1, lab[N // 2:])
        return lab
    if name == "unequal sizes":
        return np.array([9] * 24 + [2, 2, 2, 2, 2] + [4])
    if name == "scattered":
        return rng.integers(0, 5, N)
    if name == "text":
        return np.array(list("dbca" * 8)[:N])
    if name == "all single":
        return np.arange(N)[::-1]
    if name == "one cluster":
        return np.full(N, 3)
    raise KeyError(name)


LABELLINGS = ["even", "negative values", "one-point clusters", "unequal sizes", "scattered",
              "text", "all single", "one cluster"]


def outcome(func, *args):
    try:
        return "value", func(*args)
    except Exception as err:
        return type(err).__name__, str(err)


@pytest.fixture
def encoder_fits(monkeypatch):
    """Counts the label encoder's fits, keeping the class itself the module's own."""
    calls = []
    fit = LabelEncoder.fit

    def counting_fit(self, y):
        calls.append(len(y))
        return fit(self, y)

    monkeypatch.setattr(LabelEncoder, "fit", counting_fit)
    return calls


def per_call(monkeypatch, *args):
    """dunn_index with _dunn rebound to an equivalent wrapper: the eight-call path."""
    with monkeypatch.context() as m:
        m.setattr(S, "_dunn", functools.partial(S._dunn))
        return outcome(S.dunn_index, *args)


def bits(rows):
    return [np.float64(v).tobytes() for row in rows for v in row[2:]]


@pytest.mark.parametrize("kind", ["grid", "normal", "within one unit"])
@pytest.mark.parametrize("name", LABELLINGS)
def test_one_sweep_per_labelling_equals_the_eight_calls_to_the_bit(kind, name, monkeypatch,
                                                                   encoder_fits):
    target = labelling(name)
    predicted = np.roll(target, 5)
    args = (points(kind), predicted, target)
    fused = outcome(S.dunn_index, *args)
    fused_fits = len(encoder_fits)
    slow = per_call(monkeypatch, *args)
    assert fused[0] == slow[0]
    if fused[0] == "value":
        # compared by bits: single-point clusters on shared positions give 0 / 0
        assert [row[:2] for row in fused[1]] == [row[:2] for row in slow[1]]
        assert bits(fused[1]) == bits(slow[1])
        assert all(type(v) is np.float64 for row in fused[1] for v in row[2:])
        # one encoding per labelling on the fused path, one per _dunn call on the other
        assert (fused_fits, len(encoder_fits) - fused_fits) == (2, 8)
    else:
        assert fused == slow


MIXED = np.array([1, "a"] * (N // 2), dtype=object)  # the encoder refuses it


@pytest.mark.parametrize("kind, target, predicted, raised", [
    # the first row fails, for the known labels or for the predicted ones
    ("within one unit", "even", MIXED, "TypeError"),
    ("normal", "one cluster", MIXED, "ValueError"),
    ("normal", "even", "one cluster", "ValueError"),
    ("within one unit", "one cluster", "even", "ValueError"),
])
def test_errors_come_in_the_order_of_the_eight_calls(kind, target, predicted, raised,
                                                     monkeypatch):
    args = (points(kind), labelling(predicted) if isinstance(predicted, str) else predicted,
            labelling(target))
    fused = outcome(S.dunn_index, *args)
    assert fused[0] == raised and fused == per_call(monkeypatch, *args)


def test_the_self_check_values_come_from_the_fused_path(encoder_fits):
    from sklearn.datasets import make_blobs
    x, y = make_blobs(n_samples=50, n_features=3, centers=4, cluster_std=0.65, shuffle=True,
                      random_state=1)
    rows = S.dunn_index(x, list(y), y)
    assert len(encoder_fits) == 2
    assert [r[2] for r in rows] == pytest.approx(
        [4.136022466359078, 7.100541043832009, 2.0365938502284098, 3.49633454382383],
        abs=1e-7)


def counting(calls, func):
    def wrapper(*args, **kwargs):
        calls.append(args)
        return func(*args, **kwargs)
    return wrapper


@pytest.mark.parametrize("name", ["_dunn", "_inter_cluster_distances",
                                  "_cluster_distances_by_points", "_diameter", "LabelEncoder"])
def test_a_rebound_helper_still_sees_every_call(name, monkeypatch):
    args = (points("normal"), labelling("scattered"), labelling("even"))
    expected = S.dunn_index(*args)
    calls = []
    monkeypatch.setattr(S, name, counting(calls, getattr(S, name)))
    assert S.dunn_index(*args) == expected
    assert len(calls) == 8


def test_method_lists_read_at_call_time_give_the_same_rows_and_errors_on_both_paths(monkeypatch):
    args = (points("normal"), labelling("scattered"), labelling("even"))
    rows = S.dunn_index(*args)
    monkeypatch.setattr(S, "DIAMETER_METHODS", ["farthest"])
    monkeypatch.setattr(S, "CLUSTER_DISTANCE_METHODS", ["farthest", "nearest"])
    assert S.dunn_index(*args) == [rows[3], rows[2]]
    for methods in (["nearest", "mean"], ["nearest", "farthest", "Nearest"]):
        monkeypatch.setattr(S, "CLUSTER_DISTANCE_METHODS", methods)
        fused = outcome(S.dunn_index, *args)
        assert fused[0] != "value" and fused == per_call(monkeypatch, *args)


# --------------------------------------------- awkward inputs, run apart
# Each case runs in a child process, so a read past a buffer shows up as a
# failed case instead of ending the test run.

CHILD = r'''
import functools, json, sys, warnings
import numpy as np
from varquel.validations.stats import stats as S
warnings.simplefilter("ignore")

def outcome(func, *args):
    try:
        value = func(*args)
    except Exception as err:
        return [type(err).__name__, str(err)]
    return ["value", np.asarray(value).tolist() if hasattr(value, "shape") else repr(value)]

line = np.abs(np.subtract.outer(np.arange(4.0), np.arange(4.0)))
lab4 = np.array([0, 1, 0, 1])
odd = line.copy()
odd[0, 1], odd[0, 3] = np.nan, np.inf
sweeps = {
    "labels longer than the matrix": (lab4, line[:3, :3]),
    "one column short": (lab4, line[:, :3]),
    "last row absent": (lab4, line[:3]),
    "labels shorter than the matrix": (lab4[:2], line),
    "flat distances": (lab4, line[0]),
    "scalar distances": (lab4, np.float64(1.0)),
    "stacked distances": (lab4, line[None]),
    "no points": (np.zeros(0, dtype=int), np.zeros((0, 0))),
    "no points, flat distances": (np.zeros(0, dtype=int), np.zeros(0)),
    "one point, empty matrix": (np.array([0]), np.zeros((0, 0))),
    "labels as a column": (lab4[:, None], line),
    "labels as a table": (np.c_[lab4, lab4], line),
    "labels as a row": (lab4[None], line),
    "float labels": (lab4.astype(float), line),
    "label out of range": (np.array([0, 5]), line),
    "strided labels and matrix": (np.repeat(lab4, 2)[::2], np.kron(line, np.ones((2, 2)))[::2, ::2]),
    "fortran float32 matrix": (lab4, np.asfortranarray(line, dtype=np.float32)),
    "integer matrix": (lab4, line.astype(int)),
    "text matrix": (lab4, np.full((4, 4), "far")),
    "nan and inf": (lab4, odd),
}
funcs = {"nearest": lambda l, d: S._cluster_distances_by_points(l, d),
         "farthest": lambda l, d: S._cluster_distances_by_points(l, d, True),
         "mean_cluster": lambda l, d: S._diameter(l, d, "mean_cluster"),
         "widest": lambda l, d: S._diameter(l, d, "farthest")}
out = {case: {f: outcome(func, *args) for f, func in funcs.items()} for case, args in sweeps.items()}

rng = np.random.default_rng(0)
x = rng.normal(size=(12, 2))
y = np.arange(12) % 3
dunn = {
    "labels longer than the points": (x, np.arange(13) % 3, np.arange(13) % 3),
    "labels shorter than the points": (x, y[:8], y[:8]),
    "no points": (np.zeros((0, 2)), [], []),
    "one point": (x[:1], [0], [0]),
    "nan point": (np.where(np.eye(12, 2) > 0, np.nan, x), y, y),
    "distances overflowing": (x * 1e200, y, y),
    "labels as a table": (x, np.c_[y, y], y),
    "strided float32 points": (np.asfortranarray(np.c_[x, x][:, ::2], dtype=np.float32), y, y[::-1]),
}
for case, args in dunn.items():
    fused = outcome(S.dunn_index, *args)
    own = S._dunn
    S._dunn = functools.partial(own)
    try:
        slow = outcome(S.dunn_index, *args)
    finally:
        S._dunn = own
    out["dunn_index: " + case] = {"fused": fused, "same on both paths": fused == slow}
json.dump(out, sys.stdout)
'''


@pytest.fixture(scope="module")
def awkward():
    done = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


ALL_SWEEPS = ("nearest", "farthest", "mean_cluster", "widest")


@pytest.mark.parametrize("case, raised, words", [
    ("labels longer than the matrix", "IndexError", "shape (3, 3) is smaller than the 4 labels"),
    ("one column short", "IndexError", "shape (4, 3) is smaller than the 4 labels"),
    ("flat distances", "IndexError", "array is 1-dimensional, but 2 were indexed"),
    ("scalar distances", "IndexError", "array is 0-dimensional, but 2 were indexed"),
    ("stacked distances", "ValueError", "got an array of shape (1, 4, 4)"),
    ("no points, flat distances", "IndexError", "array is 1-dimensional"),
    ("labels as a table", "ValueError", "one label per point, got an array of shape (4, 2)"),
    ("labels as a row", "ValueError", "one label per point, got an array of shape (1, 4)"),
    ("float labels", "IndexError", "only integers"),
    ("label out of range", "IndexError", "index 5 is out of bounds for axis 0 with size 2"),
    ("text matrix", "ValueError", "could not convert string to float"),
])
def test_sweeps_refuse_what_they_cannot_read(awkward, case, raised, words):
    for func in ALL_SWEEPS:
        kind, message = awkward[case][func]
        assert kind == raised and words in message, (func, kind, message)


SQUARE = {"nearest": [[0.0, 1.0], [1.0, 0.0]], "farthest": [[0.0, 3.0], [3.0, 0.0]],
          "mean_cluster": [2.0, 2.0], "widest": [2.0, 2.0]}


@pytest.mark.parametrize("case, expected", [
    # the last row holds no pair i < j, so it need not exist
    ("last row absent", SQUARE),
    ("labels as a column", SQUARE),
    ("fortran float32 matrix", SQUARE),
    ("integer matrix", SQUARE),
    ("labels shorter than the matrix", {"nearest": [[0.0, 1.0], [1.0, 0.0]],
                                        "farthest": [[0.0, 1.0], [1.0, 0.0]],
                                        "mean_cluster": [0.0, 0.0], "widest": [0.0, 0.0]}),
    ("strided labels and matrix", SQUARE),
    ("no points", {"nearest": [], "farthest": [], "mean_cluster": [], "widest": []}),
    ("one point, empty matrix", {"nearest": [[0.0]], "farthest": [[0.0]], "mean_cluster": [0.0],
                                 "widest": [0.0]}),
    # (0, 1) is NaN: never taken; (0, 3) is inf: the nearest pair across stays 1,
    # and the farthest is inf
    ("nan and inf", {"nearest": [[0.0, 1.0], [1.0, 0.0]],
                     "farthest": [[0.0, float("inf")], [float("inf"), 0.0]],
                     "mean_cluster": [2.0, 2.0], "widest": [2.0, 2.0]}),
])
def test_sweeps_read_only_what_exists(awkward, case, expected):
    for func, value in expected.items():
        got = awkward[case][func]
        assert got == (value if value and isinstance(value[0], str) else ["value", value]), func


@pytest.mark.parametrize("case, raised, words", [
    ("labels longer than the points", "ValueError",
     "cluster_centroids has 13 labels, but data_points has 12 points"),
    ("no points", "ValueError", "0 sample(s)"),
    ("one point", "ValueError", "min() arg is an empty sequence"),
    ("nan point", "ValueError", "NaN"),
    # infinite distances: inf / inf
    ("distances overflowing", "value", "('farthest', 'farthest', nan, nan)"),
    ("labels as a table", "ValueError", "1d array"),
    ("labels shorter than the points", "ValueError",
     "cluster_centroids has 8 labels, but data_points has 12 points"),
    ("strided float32 points", "value", "('farthest', 'farthest', "),
])
def test_dunn_index_on_awkward_inputs_agrees_on_both_paths(awkward, case, raised, words):
    got = awkward["dunn_index: " + case]
    assert got["same on both paths"]
    kind, detail = got["fused"]
    assert kind == raised and words in detail


# ------------------------------------------- labels of another length


def two_clusters():
    """50 points in two well-apart clusters, and their 0/1 labels."""
    rng = np.random.default_rng(11)
    lab = np.repeat([0, 1], 25)
    return rng.normal(size=(50, 2)) + 6.0 * lab[:, None], lab


def no_distances(monkeypatch):
    """Records every distance computation of the measures module."""
    computed = []

    def recorded(*args, **kwargs):
        computed.append(args)
        raise AssertionError("a distance was computed")

    monkeypatch.setattr(S, "euclidean_distances", recorded)
    return computed


SHORT_AND_LONG = [
    (lambda lab: lab[:30], 30),
    (lambda lab: lab[:-1], 49),
    (lambda lab: list(lab[:30]), 30),
    (lambda lab: np.r_[lab, 0], 51),
    (lambda lab: list(lab) * 2, 100),
]
SHORT_AND_LONG_IDS = ["first 30", "one short", "list of 30", "one more", "list twice"]


@pytest.mark.parametrize("which", ["cluster_centroids", "target"])
@pytest.mark.parametrize("cut, length", SHORT_AND_LONG, ids=SHORT_AND_LONG_IDS)
def test_dunn_index_refuses_labels_of_another_length_before_any_distance(which, cut, length,
                                                                         monkeypatch):
    X, lab = two_clusters()
    given = {"cluster_centroids": lab, "target": lab}
    given[which] = cut(lab)
    computed = no_distances(monkeypatch)
    with pytest.raises(ValueError) as raised:
        S.dunn_index(X, given["cluster_centroids"], given["target"])
    message = str(raised.value)
    assert message.startswith("dunn_index: " + which + " ")
    assert f" {length} labels" in message and " 50 points" in message
    assert computed == []


def test_dunn_index_names_the_first_argument_of_another_length():
    X, lab = two_clusters()
    with pytest.raises(ValueError, match="^dunn_index: cluster_centroids has 30 labels"):
        S.dunn_index(X, lab[:30], lab[:40])


def test_the_routine_gives_no_dunn_index_on_short_labels_and_keeps_the_named_error(monkeypatch):
    from varquel.validations.routines import validator_core
    from varquel.validations.routines.validator_core import ValidationRoutine

    X, lab = two_clusters()
    raised = []

    def spy(*args):
        try:
            return S.dunn_index(*args)
        except ValueError as err:
            raised.append(str(err))
            raise

    monkeypatch.setattr(validator_core, "dunn_index", spy)
    assert len(ValidationRoutine(data=X, cluster_centroids=lab, actual=lab).get_dunn_index()) == 4
    for centroids, actual, named in [(lab[:30], lab, "cluster_centroids has 30 labels"),
                                     (lab, lab[:-1], "target has 49 labels")]:
        r = ValidationRoutine(data=X, cluster_centroids=centroids, actual=actual)
        with mock.patch("builtins.print") as printed:
            assert r.get_dunn_index() is None
        # every input is there: nothing is missing, the error is the cause
        printed.assert_not_called()
        assert raised[-1].startswith("dunn_index: " + named)
