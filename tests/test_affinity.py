"""The recommender wrappers: the experiment runner and the trainer, on tiny
interaction tables so the real library trains in milliseconds."""
import contextlib
import errno
import inspect
import os
import pathlib
import shutil
import stat
import tempfile
import threading
from types import SimpleNamespace
from unittest import mock

import cornac
import joblib
import numpy as np
import pandas as pd
import pytest
from cornac.data import Dataset
from cornac.eval_methods import RatioSplit

from readme_cells import readme_says
from varquel.training.recommsys import affinity
from varquel.training.recommsys.affinity import AffinityExperiment, TrainAffinityModel
from varquel.validations.stats import ranking_metrics, rating_metrics

pytestmark = pytest.mark.filterwarnings("ignore")

NOT_FOUND = {404: "User not found"}
# the file a save locks in each folder it moves a file into; it is kept
LOCK = ".varquel-save.lock"


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    """The library's experiment leaves a log file in the working directory."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def table():
    """Users 7, 7, 3, 9, 3 first, then more rows so every user rates several items."""
    users = [7, 7, 3, 9, 3, 9, 7, 3, 9, 9, 7, 3]
    items = ["a", "b", "a", "c", "d", "a", "e", "e", "b", "e", "c", "b"]
    ratings = [5.0, 3.0, 4.0, 2.0, 1.0, 4.0, 5.0, 2.0, 3.0, 4.0, 1.0, 5.0]
    return pd.DataFrame({"user": users, "item": items, "rating": ratings},
                        index=range(100, 112))


@pytest.fixture
def sparse_table():
    """10 users by 20 items, each user rating a third of them: sparse enough for BPR's
    negative sampling on any split."""
    rng = np.random.default_rng(5)
    rows = [(u, i, float(rng.integers(1, 6)))
            for u in range(10) for i in rng.choice(20, size=7, replace=False)]
    return pd.DataFrame(rows, columns=["user", "item", "rating"])


class FakeModel:
    """Records what the trainer asks of it; ranks every user the same way. Like
    the library's ranking, the pair holds the items best first and the scores
    in item-index order: item 2 (0.4), then 0 (0.3), 1 (0.2) and 3 (0.1)."""

    def __init__(self, ranking=(np.array([2, 0, 1, 3]), np.array([0.3, 0.2, 0.4, 0.1])),
                 error=None):
        self.ranking = ranking
        self.error = error
        self.fitted = []
        self.rank_calls = []

    def fit(self, dataset):
        self.fitted.append(dataset)
        return "ignored"

    def rank(self, *args, **kwargs):
        self.rank_calls.append((args, kwargs))
        if self.error is not None:
            raise self.error
        return self.ranking


def small_mf():
    return cornac.models.MF(k=2, max_iter=5, seed=1)


# ---------------------------------------------------------------- module

def test_module_binds_the_library_names_in_order():
    names = [n for n in vars(affinity) if not n.startswith("__")]
    assert names == ["MF", "PMF", "BPR", "recomm_metrics", "joblib", "cornac", "RatioSplit",
                     "Dataset", "AffinityExperiment", "TrainAffinityModel"]
    assert affinity.MF is cornac.models.MF and affinity.BPR is cornac.models.BPR
    assert affinity.recomm_metrics is cornac.metrics
    assert affinity.joblib is joblib and affinity.Dataset is Dataset
    for cls in (AffinityExperiment, TrainAffinityModel):
        assert cls.__bases__ == (object,)
        assert cls.__module__ == "varquel.training.recommsys.affinity"
        assert ":param" in cls.__doc__
    assert "experiment" in AffinityExperiment.run.__doc__
    assert str(inspect.signature(TrainAffinityModel.__init__)) == (
        "(self, model, item_user_df, use_id_name, df_formate='UIR')")
    assert str(inspect.signature(TrainAffinityModel.predict)) == "(self, user_idx, top_k=10)"
    assert str(inspect.signature(TrainAffinityModel.save_model)) == "(self, filename)"
    assert str(inspect.signature(AffinityExperiment.__init__)) == (
        "(self, models, item_user_df, metrics_list, ratio_split=0.2, df_formate='UIR')")


# ---------------------------------------------------------------- trainer

def test_trainer_fields(table):
    before = table.copy()
    model = FakeModel()
    t = TrainAffinityModel(model, table, "user")
    assert list(vars(t)) == ["model", "data", "dataset", "use_id_name", "usr_idx_map"]
    assert t.model is model and t.use_id_name == "user"
    assert type(t.data) is list and all(type(r) is tuple for r in t.data)
    assert t.data[:2] == [(7, "a", 5.0), (7, "b", 3.0)] and len(t.data) == len(table)
    assert isinstance(t.dataset, Dataset)
    assert t.usr_idx_map.tolist() == [7, 3, 9]
    assert t.usr_idx_map.index.tolist() == [0, 1, 2]
    # the map's labels are the data set's user indices
    assert dict(t.dataset.uid_map) == {u: i for i, u in t.usr_idx_map.items()}
    pd.testing.assert_frame_equal(table, before)


def test_trainer_hands_the_format_to_the_builder(table, monkeypatch):
    build = mock.Mock(return_value="built")
    monkeypatch.setattr(affinity, "Dataset", mock.Mock(build=build))
    t = TrainAffinityModel(FakeModel(), table, "user", df_formate="UIRT")
    build.assert_called_once_with(t.data, fmt="UIRT")
    assert t.dataset == "built"


def test_trainer_errors_reach_the_caller(table):
    with pytest.raises(KeyError):
        TrainAffinityModel(FakeModel(), table, "nobody")
    with pytest.raises(ValueError):
        TrainAffinityModel(FakeModel(), table, "user", df_formate="XYZ")


def test_run_fits_the_model_in_place(table):
    model = FakeModel()
    t = TrainAffinityModel(model, table, "user")
    assert t.run() is model
    assert t.run() is model
    assert model.fitted == [t.dataset, t.dataset]


def test_predict_asks_for_the_user_index(table):
    model = FakeModel()
    t = TrainAffinityModel(model, table, "user")
    result = t.predict(9)
    assert model.rank_calls == [((), {"user_idx": 2})]
    assert type(result) is dict and list(result) == ["Items", "Confidence"]
    assert result == {"Items": [2, 0, 1, 3], "Confidence": [0.4, 0.3, 0.2, 0.1]}
    t.predict(7)
    t.predict(3)
    assert [c[1]["user_idx"] for c in model.rank_calls] == [2, 0, 1]


@pytest.mark.parametrize("top_k, n", [(0, 0), (2, 2), (4, 4), (100, 4), (None, 4), (-1, 3)])
def test_predict_cuts_like_a_slice(top_k, n, table):
    t = TrainAffinityModel(FakeModel(), table, "user")
    result = t.predict(3, top_k=top_k)
    assert result == {"Items": [2, 0, 1, 3][:n], "Confidence": [0.4, 0.3, 0.2, 0.1][:n]}


def test_predict_default_keeps_ten():
    ranking = (np.arange(15), np.linspace(1, 0, 15))
    df = pd.DataFrame({"u": [1], "i": [1], "r": [1.0]})
    result = TrainAffinityModel(FakeModel(ranking), df, "u").predict(1)
    assert result["Items"] == list(range(10)) and len(result["Confidence"]) == 10


@pytest.mark.parametrize("user", [5, "9", None, 7.5])  # "9": text does not equal the number 9
def test_predict_of_an_unknown_user_gives_the_not_found_mapping(user, table, monkeypatch):
    printed = mock.Mock()
    monkeypatch.setattr("builtins.print", printed)
    model = FakeModel()
    result = TrainAffinityModel(model, table, "user").predict(user)
    assert result == NOT_FOUND and type(result) is dict
    assert list(result) == [404] and type(list(result)[0]) is int
    assert model.rank_calls == []  # the model is not asked
    printed.assert_not_called()


@pytest.mark.parametrize("user, top_k, model, error", [
    (9, 2.0, FakeModel(), TypeError),                              # float cut
    (9, "2", FakeModel(), TypeError),
    (9, 10, FakeModel(error=RuntimeError("rank failed")), RuntimeError),
    (9, 10, FakeModel(ranking=None), TypeError),                   # not a pair
    (9, 10, FakeModel(ranking=(np.array([1, 0]),)), IndexError),   # no scores
])  # fmt: skip
def test_predict_failures_other_than_an_unknown_user_raise(user, top_k, model, error, table):
    with pytest.raises(error):
        TrainAffinityModel(model, table, "user").predict(user, top_k=top_k)


@pytest.mark.parametrize("user", [
    [7, 3],                  # other length than the user table
    [1, 1, 9],               # same length: would match position by position
    (1, 1, 9),
    np.array([1, 1, 9]),
    pd.Series([1, 1, 9]),
    {7},
    [9],
])  # fmt: skip
def test_predict_takes_one_user_id_at_a_time(user, table):
    model = FakeModel()
    with pytest.raises(TypeError, match="user_idx"):
        TrainAffinityModel(model, table, "user").predict(user)
    assert model.rank_calls == []


def test_predict_with_an_untrained_library_model_raises(table):
    t = TrainAffinityModel(small_mf(), table, "user")
    with pytest.raises(TypeError):
        t.predict(7)
    t.run()
    assert list(t.predict(7)) == ["Items", "Confidence"]


def test_predict_lets_an_interrupt_through(table):
    t = TrainAffinityModel(FakeModel(error=KeyboardInterrupt()), table, "user")
    with pytest.raises(KeyboardInterrupt):
        t.predict(7)


def test_predict_returns_a_new_mapping_each_time(table):
    t = TrainAffinityModel(FakeModel(), table, "user")
    a, b = t.predict(7), t.predict(7)
    assert a == b and a is not b
    assert t.predict(1) is not t.predict(1)


def test_trains_and_ranks_with_the_library(table, sparse_table):
    t = TrainAffinityModel(small_mf(), table, "user")
    model = t.run()
    assert model is t.model
    result = t.predict(9, top_k=3)
    assert list(result) == ["Items", "Confidence"]
    assert len(result["Items"]) == len(result["Confidence"]) == 3
    assert set(result["Items"]) <= set(range(t.dataset.num_items))
    assert t.predict(1234) == NOT_FOUND
    assert len(t.predict(7)["Items"]) == 5  # fewer items than the default ten
    bpr = TrainAffinityModel(cornac.models.BPR(k=2, max_iter=5, seed=1), sparse_table, "user")
    bpr.run()
    result = bpr.predict(4)
    assert len(result["Items"]) == len(result["Confidence"]) == 10


def test_confidence_is_the_score_of_each_ranked_item(sparse_table):
    t = TrainAffinityModel(cornac.models.BPR(k=2, max_iter=5, seed=1), sparse_table, "user")
    t.run()
    user = 4
    index = t.usr_idx_map.tolist().index(user)
    ranked, scores = t.model.rank(user_idx=index)
    # the library gives the scores in item-index order, not in ranked order
    assert list(ranked) != sorted(ranked)
    result = t.predict(user, top_k=6)
    assert result["Items"] == list(ranked[:6])
    assert result["Confidence"] == [scores[i] for i in ranked[:6]]
    assert result["Confidence"] == sorted(result["Confidence"], reverse=True)
    assert result["Confidence"][0] == scores.max()
    whole = t.predict(user, top_k=None)
    assert whole["Confidence"] == sorted(scores, reverse=True)


@pytest.mark.parametrize("top_k, n", [(3, 3), (-1, 3), (0, 0)])
def test_confidence_follows_the_cut_items(top_k, n, table):
    ranking = (np.array([3, 1, 0, 2]), np.array([0.2, 0.3, 0.1, 0.9]))  # item 3 best
    result = TrainAffinityModel(FakeModel(ranking), table, "user").predict(7, top_k=top_k)
    assert result == {"Items": [3, 1, 0][:n], "Confidence": [0.9, 0.3, 0.2][:n]}


@pytest.mark.parametrize("columns", [["item", "user", "rating"], ["item", "rating", "user"]])
def test_trainer_needs_the_user_column_first(columns, table, monkeypatch):
    build = mock.Mock()
    monkeypatch.setattr(affinity, "Dataset", mock.Mock(build=build))
    with pytest.raises(ValueError, match="'user' must be the table's first column.*'item'"):
        TrainAffinityModel(FakeModel(), table[columns], "user")
    build.assert_not_called()
    with pytest.raises(KeyError):  # a column that is not there at all
        TrainAffinityModel(FakeModel(), table[columns], "nobody")


MISSING_IDS = {
    "float ids with NaN": [1.0, np.nan, np.nan, 2.0, 2.0, 1.0],
    "text ids with None": ["u1", None, "u2", "u2", "u1", "u1"],
    "nullable integers with NA": pd.array([1, 2, pd.NA, 2, 1, 1], dtype="Int64"),
    "one NaN among many": [1.0, 2.0, 3.0, 2.0, 1.0, np.nan],
}


@pytest.mark.parametrize("users", list(MISSING_IDS))
def test_trainer_refuses_missing_user_ids(users, monkeypatch):
    df = pd.DataFrame({"customer": MISSING_IDS[users], "item": [0, 1, 2, 3, 4, 0],
                       "rating": [5.0, 4.0, 3.0, 2.0, 1.0, 5.0]})
    build = mock.Mock()
    monkeypatch.setattr(affinity, "Dataset", mock.Mock(build=build))
    with pytest.raises(ValueError, match="'customer' holds missing ids"):
        TrainAffinityModel(FakeModel(), df, "customer")
    build.assert_not_called()
    assert readme_says("`TrainAffinityModel` refuses a user column that holds missing ids")


def test_missing_values_in_other_columns_are_read_as_before():
    df = pd.DataFrame({"user": [1.0, 1.0, 2.0, 2.0], "item": [0, np.nan, 1, 2],
                       "rating": [5.0, 4.0, np.nan, 2.0]})
    t = TrainAffinityModel(FakeModel(), df, "user")
    assert t.usr_idx_map.tolist() == [1.0, 2.0]
    assert dict(t.dataset.uid_map) == {1.0: 0, 2.0: 1}
    assert t.predict(2.0) == {"Items": [2, 0, 1, 3], "Confidence": [0.4, 0.3, 0.2, 0.1]}


def test_save_model_files_and_line(table, tmp_path, monkeypatch):
    (tmp_path / "out").mkdir()
    t = TrainAffinityModel(small_mf(), table, "user")
    t.run()
    printed = mock.Mock()
    monkeypatch.setattr("builtins.print", printed)
    assert t.save_model("out/m") is None
    printed.assert_called_once_with("\n", "out/m.pkl",
                                    "out/m_user_idx_map.csv files had been saved !")
    loaded = joblib.load(tmp_path / "out" / "m.pkl")
    assert type(loaded) is cornac.models.MF
    np.testing.assert_array_equal(loaded.u_factors, t.model.u_factors)
    assert (tmp_path / "out" / "m_user_idx_map.csv").read_text() == ",user\n0,7\n1,3\n2,9\n"
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == [LOCK, "m.pkl",
                                                                     "m_user_idx_map.csv"]


def test_save_model_console_shape(table, tmp_path, capsys):
    prefix = str(tmp_path / "model")
    TrainAffinityModel(FakeModel(), table, "user").save_model(prefix)
    assert capsys.readouterr().out == (
        f"\n {prefix}.pkl {prefix}_user_idx_map.csv files had been saved !\n")


def test_save_model_replaces_existing_files(table, tmp_path):
    prefix = str(tmp_path / "m")
    (tmp_path / "m_user_idx_map.csv").write_text("old")
    with mock.patch("builtins.print"):
        TrainAffinityModel(FakeModel(), table, "user").save_model(prefix)
    assert (tmp_path / "m_user_idx_map.csv").read_text().startswith(",user\n")


@pytest.mark.parametrize("prefix", [pathlib.Path("m"), 5, None, b"m"])
def test_save_model_needs_a_text_prefix(prefix, table, tmp_path, monkeypatch):
    printed = mock.Mock()
    monkeypatch.setattr("builtins.print", printed)
    with pytest.raises(TypeError):
        TrainAffinityModel(FakeModel(), table, "user").save_model(prefix)
    assert list(tmp_path.iterdir()) == []
    printed.assert_not_called()


def test_save_model_stops_at_the_first_failure(table, tmp_path, monkeypatch):
    printed = mock.Mock()
    monkeypatch.setattr("builtins.print", printed)
    t = TrainAffinityModel(FakeModel(), table, "user")
    with pytest.raises(FileNotFoundError):
        t.save_model(str(tmp_path / "missing_dir" / "m"))
    dump = mock.Mock(wraps=joblib.dump)
    monkeypatch.setattr(affinity.joblib, "dump", dump)
    monkeypatch.setattr(t.usr_idx_map.__class__, "to_csv",
                        mock.Mock(side_effect=OSError("disk full")))
    with pytest.raises(OSError, match="disk full"):
        t.save_model(str(tmp_path / "m"))
    dump.assert_called_once()  # the model was written, then the table failed
    # a model without its table is no save: neither file is put in place (the
    # lock file is made before anything else, and kept)
    assert [p.name for p in tmp_path.iterdir()] == [LOCK]
    printed.assert_not_called()


def failing_table_write(*args, **kwargs):
    raise OSError("disk full")


def interrupted_dump(*args, **kwargs):
    raise KeyboardInterrupt


def dump_cut_short(value, file, **kwargs):
    """Writes part of the model into the file object the save hands it, then
    fails, as a full disk does."""
    file.write(b"partial")
    raise OSError("No space left on device")


SAVE_FAILURES = {
    # name: (what breaks the second save, the error the caller gets)
    "model that cannot be pickled": ("lock", TypeError),
    "model file cut short": (mock.patch.object(affinity.joblib, "dump", dump_cut_short), OSError),
    "interrupt while writing the model": (
        mock.patch.object(affinity.joblib, "dump", interrupted_dump), KeyboardInterrupt),
    "table that cannot be written": (mock.patch.object(pd.Series, "to_csv", failing_table_write),
                                     OSError),
}


@pytest.mark.parametrize("failure", list(SAVE_FAILURES))
def test_failed_save_leaves_the_earlier_files_whole(failure, table, tmp_path):
    prefix = str(tmp_path / "m")
    t = TrainAffinityModel(FakeModel(), table, "user")
    with mock.patch("builtins.print"):
        t.save_model(prefix)
    files = sorted(tmp_path.iterdir())
    assert [p.name for p in files] == [LOCK, "m.pkl", "m_user_idx_map.csv"]
    before = {p.name: p.read_bytes() for p in files}

    # the second save would write other contents into both files
    t.model.ranking = (np.array([1, 0]), np.array([0.5, 0.6]))
    t.usr_idx_map = pd.Series([9, 8], name="user")
    how, error = SAVE_FAILURES[failure]
    if how == "lock":
        t.model.lock = threading.Lock()
        how = contextlib.nullcontext()
    with how, mock.patch("builtins.print") as printed, pytest.raises(error):
        t.save_model(prefix)
    printed.assert_not_called()
    # both earlier files as they were, and nothing else beside them
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
    assert joblib.load(tmp_path / "m.pkl").ranking[1].tolist() == [0.3, 0.2, 0.4, 0.1]

    # a save that succeeds then replaces both, as before
    vars(t.model).pop("lock", None)
    with mock.patch("builtins.print"):
        t.save_model(prefix)
    assert sorted(p.name for p in tmp_path.iterdir()) == [LOCK, "m.pkl", "m_user_idx_map.csv"]
    assert joblib.load(tmp_path / "m.pkl").ranking[1].tolist() == [0.5, 0.6]
    assert (tmp_path / "m_user_idx_map.csv").read_text() == ",user\n0,9\n1,8\n"
    assert readme_says("a save that fails leaves the files saved before as they were")


# ------------------------------------ saving through links, with modes, putting back

def give_new_contents(t):
    """What the next save writes differs from the first in both files."""
    t.model.ranking = (np.array([1, 0]), np.array([0.5, 0.6]))
    t.usr_idx_map = pd.Series([9, 8], name="user")


def tree(root):
    """Every entry under root: a link's target, a file's bytes and mode, a folder."""
    found = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        name = str(path.relative_to(root))
        if path.is_symlink():
            found[name] = ("link", os.readlink(path))
        elif path.is_dir():
            found[name] = ("folder",)
        else:
            found[name] = ("file", path.read_bytes(), stat.S_IMODE(path.stat().st_mode))
    return found


def without_new_locks(after, before):
    """`after` less the lock files that are in it and not in `before`: a save that
    got as far as its moves made them, empty, and keeps them."""
    made = {name: entry for name, entry in after.items()
            if name not in before and os.path.basename(name) == LOCK}
    assert all(entry[:2] == ("file", b"") for entry in made.values())
    return {name: entry for name, entry in after.items() if name not in made}


def save_quietly(t, prefix):
    with mock.patch("builtins.print"):
        t.save_model(prefix)


@pytest.fixture
def umask_027():
    old = os.umask(0o027)
    yield
    os.umask(old)


@pytest.fixture
def moves(monkeypatch):
    """Records where a save moves its files (os.replace, looked up at each call,
    with names in the folders whose descriptors it is given); the error in
    fail_at[n] is raised at the n-th move instead of moving."""
    real = os.replace
    log = SimpleNamespace(targets=[], fail_at={})

    def replace(src, dst, **folders):
        log.targets.append(in_folder(folders.get("dst_dir_fd"), dst))
        error = log.fail_at.get(len(log.targets))
        if error is not None:
            raise error
        return real(src, dst, **folders)

    monkeypatch.setattr(os, "replace", replace)
    return log


def in_folder(folder, name):
    """The path of `name` in the folder open as the descriptor `folder` (None:
    the name as it is)."""
    if folder is None:
        return os.fspath(name)
    return os.path.join(os.readlink(f"/proc/self/fd/{folder}"), os.fspath(name))


def no_hard_links(monkeypatch):
    monkeypatch.setattr(os, "link", mock.Mock(side_effect=PermissionError(
        errno.EPERM, "Operation not permitted")))


def table_place_is_a_folder(tmp_path):
    table = tmp_path / "m_user_idx_map.csv"
    if table.exists():
        table.unlink()
    table.mkdir()
    (table / "inside.txt").write_text("kept")


# name: (the files before: "saved", "saved through a link" or none, what breaks the
# next save, the error the caller gets, whether the model had been moved into place)
PUT_BACK_CASES = {
    "table move fails": (
        "saved", lambda tmp, moves, mp: moves.fail_at.update({2: OSError(errno.EIO, "I/O")}),
        OSError, True),
    "interrupt between the moves": (
        "saved", lambda tmp, moves, mp: moves.fail_at.update({2: KeyboardInterrupt()}),
        KeyboardInterrupt, True),
    "table's place is a folder": (
        "saved", lambda tmp, moves, mp: table_place_is_a_folder(tmp), IsADirectoryError, True),
    "table's place is a folder, no earlier model": (
        None, lambda tmp, moves, mp: table_place_is_a_folder(tmp), IsADirectoryError, True),
    "model saved through a link": (
        "saved through a link",
        lambda tmp, moves, mp: moves.fail_at.update({2: OSError(errno.EIO, "I/O")}),
        OSError, True),
    "no hard links: the earlier model is copied": (
        "saved", lambda tmp, moves, mp: (no_hard_links(mp), moves.fail_at.update(
            {2: KeyboardInterrupt()})), KeyboardInterrupt, True),
    "earlier model can be neither linked nor copied": (
        "saved", lambda tmp, moves, mp: (no_hard_links(mp), mp.setattr(
            shutil, "copyfileobj", mock.Mock(side_effect=OSError(errno.ENOSPC, "No space")))),
        OSError, False),
}


@pytest.mark.parametrize("case", list(PUT_BACK_CASES))
def test_failed_move_puts_the_earlier_model_back(case, table, tmp_path, moves, monkeypatch):
    earlier, breaks, error, model_moved = PUT_BACK_CASES[case]
    prefix = str(tmp_path / "m")
    t = TrainAffinityModel(FakeModel(), table, "user")
    if earlier == "saved through a link":
        (tmp_path / "store").mkdir()
        (tmp_path / "m.pkl").symlink_to(pathlib.Path("store", "model.pkl"))
    if earlier is not None:
        save_quietly(t, prefix)
    give_new_contents(t)
    breaks(tmp_path, moves, monkeypatch)
    before = tree(tmp_path)
    moves.targets.clear()

    with mock.patch("builtins.print") as printed, pytest.raises(error):
        t.save_model(prefix)
    printed.assert_not_called()
    model_place = os.path.realpath(prefix + ".pkl")
    if model_moved:
        # the model was in place when the table's move failed
        assert moves.targets[:2] == [model_place, os.path.realpath(prefix + "_user_idx_map.csv")]
    else:
        assert moves.targets == []
    # both earlier files byte for byte, with their modes, and nothing beside them
    assert without_new_locks(tree(tmp_path), before) == before


@pytest.mark.parametrize("earlier", [True, False])
def test_a_model_that_cannot_be_put_back_is_named(earlier, table, tmp_path, moves, monkeypatch):
    prefix = str(tmp_path / "m")
    t = TrainAffinityModel(FakeModel(), table, "user")
    if earlier:
        save_quietly(t, prefix)
        moves.targets.clear()
        earlier_model = (tmp_path / "m.pkl").read_bytes()
        # the table's move fails, and so does putting the earlier model back
        moves.fail_at.update({2: OSError(errno.EIO, "I/O"), 3: OSError(errno.EIO, "I/O")})
    else:
        moves.fail_at[2] = OSError(errno.EIO, "I/O")
        real_remove = os.remove

        def remove(path, **folder):
            if os.fspath(path).endswith("m.pkl"):
                raise PermissionError(errno.EACCES, "Permission denied")
            real_remove(path, **folder)

        monkeypatch.setattr(os, "remove", remove)
    with pytest.raises(OSError) as raised:
        save_quietly(t, prefix)
    notes = getattr(raised.value, "__notes__", [])
    assert len(notes) == 1
    model_place = os.path.realpath(tmp_path / "m.pkl")
    if earlier:
        # the only copy of the earlier model stays, under the name the note gives
        kept = notes[0].rsplit("it is kept as ", 1)[1]
        assert notes[0].startswith(f"The earlier model could not be put back in "
                                   f"{model_place} (OSError: ")
        assert os.path.dirname(kept) == os.path.dirname(model_place)
        assert pathlib.Path(kept).read_bytes() == earlier_model
    else:
        assert notes[0].startswith(f"The new model could not be removed from "
                                   f"{model_place} (PermissionError: ")


@pytest.mark.parametrize("mode", [0o600, 0o604, 0o660, 0o400])
def test_save_keeps_each_files_mode(mode, table, tmp_path, umask_027, monkeypatch):
    prefix = str(tmp_path / "m")
    names = ["m.pkl", "m_user_idx_map.csv"]
    # the mode of each file at the moment its contents are written
    written_with = []

    def noting_mode(write):
        def wrapped(value, file, *args, **kwargs):
            written_with.append(stat.S_IMODE(os.fstat(file.fileno()).st_mode))
            return write(value, file, *args, **kwargs)
        return wrapped

    monkeypatch.setattr(affinity.joblib, "dump", noting_mode(joblib.dump))
    monkeypatch.setattr(pd.Series, "to_csv", noting_mode(pd.Series.to_csv))
    t = TrainAffinityModel(FakeModel(), table, "user")
    save_quietly(t, prefix)
    # new files get what the umask leaves
    assert written_with == [0o640, 0o640]
    assert {n: stat.S_IMODE(os.stat(tmp_path / n).st_mode) for n in names} == dict.fromkeys(
        names, 0o640)

    for n in names:
        os.chmod(tmp_path / n, mode)
    written_with.clear()
    give_new_contents(t)
    save_quietly(t, prefix)
    # others never get to read more than the file allowed, not even while it is written
    assert written_with == [mode | stat.S_IWUSR] * 2
    assert {n: stat.S_IMODE(os.stat(tmp_path / n).st_mode) for n in names} == dict.fromkeys(
        names, mode)
    assert sorted(os.listdir(tmp_path)) == [LOCK] + names
    assert joblib.load(tmp_path / "m.pkl").ranking[1].tolist() == [0.5, 0.6]
    assert readme_says("keeps each file's mode", "docs/saving.md")


@pytest.fixture
def other_file_system(tmp_path):
    shm = pathlib.Path("/dev/shm")
    if not shm.is_dir() or shm.stat().st_dev == tmp_path.stat().st_dev:
        pytest.skip("no second file system at hand")
    where = pathlib.Path(tempfile.mkdtemp(dir=shm))
    yield where
    shutil.rmtree(where)


LINK_LAYOUTS = ["same folder", "another folder", "chain of links", "link to no file yet",
                "another file system"]


@pytest.mark.parametrize("layout", LINK_LAYOUTS)
def test_save_writes_through_links(layout, table, tmp_path, umask_027, request):
    store = {"same folder": tmp_path}.get(layout, tmp_path / "store")
    if layout == "another file system":
        store = request.getfixturevalue("other_file_system")
    store.mkdir(exist_ok=True)
    targets = {"m.pkl": store / "model.pkl", "m_user_idx_map.csv": store / "users.csv"}
    for name, target in targets.items():
        if layout != "link to no file yet":
            target.write_bytes(b"earlier")
            target.chmod(0o600)
        if layout == "chain of links":
            (tmp_path / ("via_" + name)).symlink_to(target)
            (tmp_path / name).symlink_to("via_" + name)
        else:
            (tmp_path / name).symlink_to(os.path.relpath(target, tmp_path))
    links = {name: os.readlink(tmp_path / name) for name in targets}
    entries = sorted(os.listdir(tmp_path)), sorted(os.listdir(store))

    save_quietly(TrainAffinityModel(FakeModel(), table, "user"), str(tmp_path / "m"))
    # the links stay as they were; the files they name get the new contents
    assert all(os.path.islink(tmp_path / name) for name in targets)
    assert {name: os.readlink(tmp_path / name) for name in targets} == links
    assert joblib.load(targets["m.pkl"]).ranking[1].tolist() == [0.3, 0.2, 0.4, 0.1]
    assert targets["m_user_idx_map.csv"].read_text() == ",user\n0,7\n1,3\n2,9\n"
    # the mode of the file named, not the link's own
    expected_mode = 0o640 if layout == "link to no file yet" else 0o600
    assert {stat.S_IMODE(p.stat().st_mode) for p in targets.values()} == {expected_mode}
    # nothing left beside the links or the files but the lock file, in the
    # folder of the files named
    if layout == "link to no file yet":
        entries = entries[0], sorted(entries[1] + [p.name for p in targets.values()])
    entries = (sorted(entries[0] + [LOCK] * (store == tmp_path)), sorted(entries[1] + [LOCK]))
    assert (sorted(os.listdir(tmp_path)), sorted(os.listdir(store))) == entries
    assert readme_says("A save writes through a symbolic link", "docs/saving.md")


# ------------------------------------------------------------- experiment

def test_experiment_fields_and_split(table):
    models = [small_mf()]
    metrics = rating_metrics()
    e = AffinityExperiment(models, table, metrics)
    assert list(vars(e)) == ["models", "data", "metrics", "rs"]
    assert e.models is models and e.metrics is metrics
    assert e.data == list(table.itertuples(index=False, name=None))
    assert isinstance(e.rs, RatioSplit)
    assert e.rs.exclude_unknowns is False and e.rs.verbose is True
    assert (e.rs.train_size, e.rs.test_size) == (9, 3)  # the library rounds the 20 % up


def test_experiment_ratio_split_arguments(table, monkeypatch):
    split = mock.Mock(return_value="split")
    monkeypatch.setattr(affinity, "RatioSplit", split)
    e = AffinityExperiment([], table, [], ratio_split=0.5)
    assert e.rs == "split"
    split.assert_called_once_with(data=e.data, test_size=0.5, exclude_unknowns=False,
                                  verbose=True, fmt="UIR")


def test_experiment_run_calls_the_library(table, monkeypatch):
    experiment = mock.Mock()
    fake_cornac = mock.Mock(Experiment=experiment)
    models, metrics = [small_mf()], rating_metrics()
    e = AffinityExperiment(models, table, metrics)
    monkeypatch.setattr(affinity, "cornac", fake_cornac)
    assert e.run() is None
    experiment.assert_called_once_with(eval_method=e.rs, models=models, metrics=metrics,
                                       user_based=True)
    experiment.return_value.run.assert_called_once_with()


def test_experiment_runs_with_the_library(sparse_table, capsys, tmp_path):
    e = AffinityExperiment([small_mf(), cornac.models.BPR(k=2, max_iter=5, seed=1)],
                           sparse_table,
                           rating_metrics() + ranking_metrics(top_k=2), ratio_split=0.3)
    split = e.rs
    test_before = list(zip(*e.rs.test_set.uir_tuple))
    assert e.run() is None
    out = capsys.readouterr().out
    assert "MF" in out and "BPR" in out and "RMSE" in out and "NDCG@2" in out
    e.run()  # a second run evaluates on the same split
    assert e.rs is split and list(zip(*e.rs.test_set.uir_tuple)) == test_before
    assert all(p.name.startswith("CornacExp-") for p in tmp_path.iterdir())


def test_experiment_reads_a_table_with_timestamps(table, capsys):
    timed = table.assign(ts=range(len(table)))
    e = AffinityExperiment([small_mf()], timed, rating_metrics(), df_formate="UIRT")
    assert e.rs.fmt == "UIRT"
    e.run()
    assert "MAE" in capsys.readouterr().out
