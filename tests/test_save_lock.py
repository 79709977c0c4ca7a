"""Saves of the recommender trainer that meet: several processes or threads
saving to one name at once, on a slow disk, through links into two folders;
and two names of one save that are one file."""
import contextlib
import errno
import fcntl
import multiprocessing
import os
import pathlib
import random
import signal
import stat
import threading
import time
from unittest import mock

import joblib
import pandas as pd
import pytest

from readme_cells import readme_says
from test_affinity import FakeModel, tree
from varquel.training.recommsys.affinity import TrainAffinityModel

pytestmark = pytest.mark.filterwarnings("ignore")

LOCK = ".varquel-save.lock"
ROUNDS = 4
SAVES = 6


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def tagged_trainer(tag):
    """A trainer whose model and user table both carry `tag`, so a pair on
    disk tells which save each of its files comes from."""
    t = TrainAffinityModel(FakeModel(), pd.DataFrame({"user": [1], "item": [1],
                                                      "rating": [1.0]}), "user")
    t.model = {"save": tag}
    t.usr_idx_map = pd.Series([tag], name="user")
    return t


def pair_on_disk(prefix):
    """The tags of the model and the table saved at `prefix`."""
    model = joblib.load(prefix + ".pkl")["save"]
    table = pd.read_csv(prefix + "_user_idx_map.csv", index_col=0)["user"].tolist()
    return model, table


# ---------------------------------------------------- saves that meet

def slow_disk():
    """Every move waits a while first, each its own, as on a busy disk (in the
    saving process only)."""
    real = os.replace
    delays = random.SystemRandom()

    def replace(src, dst, **folders):
        time.sleep(delays.uniform(0, 0.04))
        return real(src, dst, **folders)

    os.replace = replace


_quiet_lock = threading.Lock()
_quiet = {"saves": 0, "patch": None}


@contextlib.contextmanager
def quiet():
    """print silenced while any save of this process runs. One patch serves
    all of them: patches started and stopped by threads in turn would put
    back each other's mocks and leave print patched for the tests after."""
    with _quiet_lock:
        if _quiet["saves"] == 0:
            _quiet["patch"] = mock.patch("builtins.print")
            _quiet["patch"].start()
        _quiet["saves"] += 1
    try:
        yield
    finally:
        with _quiet_lock:
            _quiet["saves"] -= 1
            if _quiet["saves"] == 0:
                _quiet["patch"].stop()


def save_quietly(trainer, prefix):
    with quiet():
        trainer.save_model(prefix)


def saving_thread(tag, prefix, errors, done=None):
    """A thread, not started, that saves the trainer tagged `tag` to `prefix`;
    what the save raises goes to `errors`, and `done` is set when it ends."""

    def run():
        try:
            save_quietly(tagged_trainer(tag), prefix)
        except BaseException as e:  # noqa: BLE001 - read by the test
            errors.append(e)
        finally:
            if done is not None:
                done.set()

    return threading.Thread(target=run)


def one_save(prefix, tag, barrier):
    os.umask(0o077)  # users whose files are private: the lock file is for everyone
    slow_disk()
    barrier.wait(60)
    save_quietly(tagged_trainer(tag), prefix)


def saves_in_threads(jobs):
    os.umask(0o077)
    slow_disk()
    barrier = threading.Barrier(len(jobs))
    errors = []

    def run(prefix, tag):
        try:
            barrier.wait(60)
            save_quietly(tagged_trainer(tag), prefix)
        except BaseException as e:  # noqa: BLE001 - handed to the parent by the exit code
            errors.append(e)

    threads = [threading.Thread(target=run, args=job) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


def run_saves(how, jobs):
    """The saves of `jobs` ((prefix, tag) each) at once, from one process each or
    from threads of one process; every save must finish and report success. A
    save that never gets its lock would hang: the processes are bounded."""
    ctx = multiprocessing.get_context("fork")
    if how == "processes":
        barrier = ctx.Barrier(len(jobs))
        workers = [ctx.Process(target=one_save, args=(*job, barrier)) for job in jobs]
    else:
        workers = [ctx.Process(target=saves_in_threads, args=(jobs,))]
    for w in workers:
        w.start()
    for w in workers:
        w.join(120)
    hung = [w for w in workers if w.is_alive()]
    for w in hung:
        w.kill()
        w.join()
    assert hung == [], "saves that never finished"
    assert [w.exitcode for w in workers] == [0] * len(workers)


def link_layout(tmp_path):
    """Two prefixes in two folders whose names link to the same model in one
    folder and the same table in another, and a third prefix whose model and
    table lie the other way round: a save of the first two and one of the
    third each lock both folders."""
    for folder in ("a", "b", "c", "x", "y"):
        (tmp_path / folder).mkdir()
    for prefix in ("a", "b"):
        (tmp_path / prefix / "m.pkl").symlink_to(tmp_path / "x" / "model.pkl")
        (tmp_path / prefix / "m_user_idx_map.csv").symlink_to(tmp_path / "y" / "users.csv")
    (tmp_path / "c" / "m.pkl").symlink_to(tmp_path / "y" / "model.pkl")
    (tmp_path / "c" / "m_user_idx_map.csv").symlink_to(tmp_path / "x" / "users.csv")
    return {"shared": ["a/m", "b/m"], "crossed": ["c/m"]}


LAYOUTS = {
    "one name": lambda tmp_path: {"shared": ["m"], "crossed": []},
    "two names in one folder": lambda tmp_path: {"shared": ["m"], "crossed": ["n"]},
    "links into two folders": link_layout,
}


@pytest.mark.parametrize("how", ["processes", "threads"])
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_saves_at_once_leave_the_pair_of_one_save(how, layout, tmp_path):
    prefixes = LAYOUTS[layout](tmp_path)
    for round_ in range(ROUNDS):
        jobs = []
        for n in range(SAVES):
            group = prefixes["shared"] if n % 3 or not prefixes["crossed"] else prefixes["crossed"]
            jobs.append((group[n % len(group)], 100 * round_ + n))
        run_saves(how, jobs)
        for group in prefixes.values():
            if not group:
                continue
            model, table = pair_on_disk(group[0])
            assert table == [model], f"round {round_}: a model of one save, a table of another"
            assert model in [tag for prefix, tag in jobs if prefix in group]
        assert list(tmp_path.rglob("*.tmp")) == []
        # one lock file in each folder, made with its mode (these folders let
        # no one else write) while the saves raced to make it
        locks = list(tmp_path.rglob(LOCK + "*"))
        assert all(lock.name == LOCK for lock in locks)
        assert {stat.S_IMODE(lock.stat().st_mode) for lock in locks} == {0o644}


# ------------------------------------------- the lock across the moves

def lock_is_held(path):
    """Whether some open file holds the lock of the lock file at `path` (a
    lock of our own on a new descriptor cannot be had)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    finally:
        os.close(fd)
    return False


@pytest.mark.parametrize("table_move_fails", [False, True])
@pytest.mark.parametrize("through_links", [False, True])
def test_every_move_and_the_put_back_are_made_under_the_lock(table_move_fails, through_links,
                                                              tmp_path, monkeypatch):
    folders = [tmp_path]
    if through_links:
        folders = [tmp_path / "x", tmp_path / "y"]
        for folder in folders:
            folder.mkdir()
        (tmp_path / "m.pkl").symlink_to(tmp_path / "x" / "model.pkl")
        (tmp_path / "m_user_idx_map.csv").symlink_to(tmp_path / "y" / "users.csv")
    save_quietly(tagged_trainer(1), "m")
    locks = [folder / LOCK for folder in folders]
    # the lock files stay, and nothing holds them between saves
    assert [lock.is_file() and not lock_is_held(lock) for lock in locks] == [True] * len(locks)

    real = os.replace
    held_at_moves = []

    def replace(src, dst, **folders):
        held_at_moves.append([lock_is_held(lock) for lock in locks])
        if table_move_fails and len(held_at_moves) == 2:
            raise OSError(errno.EIO, "I/O")
        return real(src, dst, **folders)

    monkeypatch.setattr(os, "replace", replace)
    if table_move_fails:
        with pytest.raises(OSError, match="I/O"):
            save_quietly(tagged_trainer(2), "m")
    else:
        save_quietly(tagged_trainer(2), "m")
    monkeypatch.setattr(os, "replace", real)
    # the model, the table, and where the table's move failed the put-back
    assert held_at_moves == [[True] * len(locks)] * (3 if table_move_fails else 2)
    assert pair_on_disk("m") == ((1, [1]) if table_move_fails else (2, [2]))
    assert [lock.is_file() and not lock_is_held(lock) for lock in locks] == [True] * len(locks)
    assert readme_says(f"`{LOCK}`", "docs/saving.md")


# ------------------------------------------ two names that are one file

def table_links_to_model(tmp_path):
    (tmp_path / "m_user_idx_map.csv").symlink_to("m.pkl")


def model_links_to_table(tmp_path):
    (tmp_path / "m.pkl").unlink()
    (tmp_path / "m.pkl").symlink_to("m_user_idx_map.csv")


def hard_link(tmp_path):
    os.link(tmp_path / "m.pkl", tmp_path / "m_user_idx_map.csv")


def both_link_to_a_file_yet_to_be_made(tmp_path):
    (tmp_path / "m.pkl").unlink()
    for name in ("m.pkl", "m_user_idx_map.csv"):
        (tmp_path / name).symlink_to(pathlib.Path("store", "one"))
    (tmp_path / "store").mkdir()


ONE_FILE = [table_links_to_model, model_links_to_table, hard_link,
            both_link_to_a_file_yet_to_be_made]


@pytest.mark.parametrize("layout", ONE_FILE)
def test_two_names_of_one_file_are_refused_before_anything_is_written(layout, tmp_path):
    (tmp_path / "m.pkl").write_bytes(b"earlier model")
    layout(tmp_path)
    before = tree(tmp_path)
    with mock.patch("builtins.print") as printed, pytest.raises(ValueError) as refused:
        tagged_trainer(1).save_model("m")
    printed.assert_not_called()
    assert "'m.pkl'" in str(refused.value)
    assert "'m_user_idx_map.csv'" in str(refused.value)
    assert "one file" in str(refused.value)
    assert tree(tmp_path) == before


# ----------------------------------------- what a save leaves elsewhere

def test_a_hard_link_elsewhere_keeps_the_earlier_model(tmp_path):
    (tmp_path / "elsewhere").mkdir()
    save_quietly(tagged_trainer(1), "m")
    os.link("m.pkl", "elsewhere/copy.pkl")
    save_quietly(tagged_trainer(2), "m")
    assert pair_on_disk("m") == (2, [2])
    assert joblib.load("elsewhere/copy.pkl") == {"save": 1}
    assert readme_says("a hard link elsewhere that shares the earlier file keeps the earlier "
                       "model (or table) under its other name", "docs/saving.md")


def killed_at_the_table_move(prefix, tag):
    real = os.replace

    def replace(src, dst, **folders):
        if str(dst).endswith("_user_idx_map.csv"):
            os.kill(os.getpid(), signal.SIGKILL)
        return real(src, dst, **folders)

    os.replace = replace
    save_quietly(tagged_trainer(tag), prefix)


def test_a_save_killed_outright_leaves_its_tmp_files_and_no_lock_held(tmp_path):
    save_quietly(tagged_trainer(1), "m")
    earlier = pathlib.Path("m.pkl").read_bytes()
    worker = multiprocessing.get_context("fork").Process(target=killed_at_the_table_move,
                                                         args=("m", 2))
    worker.start()
    worker.join(120)
    assert worker.exitcode == -signal.SIGKILL
    # the new model beside the earlier table; the earlier model is a *.tmp file
    assert pair_on_disk("m") == (2, [1])
    left = sorted(p.name for p in tmp_path.glob("*.tmp"))
    assert len(left) == 2
    assert [p.read_bytes() for p in tmp_path.glob("m.pkl.*.tmp")] == [earlier]
    assert readme_says("can leave `*.tmp` files beside the model and the table, to be "
                       "removed by hand", "docs/saving.md")
    # its lock went with it: the next save goes through, and leaves those files alone
    save_quietly(tagged_trainer(3), "m")
    assert pair_on_disk("m") == (3, [3])
    assert sorted(p.name for p in tmp_path.glob("*.tmp")) == left
