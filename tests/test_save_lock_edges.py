"""The save lock at its edges: who can lock the lock file (every user of a shared
folder, whatever the umask of the save that made it), what may stand at its
name, how long a held lock lives (a process forked meanwhile), a save begun
inside a save, a move that raised after it had moved, and reading a pair while
others save it.

Saves that could wait for good run in a forked process with a time limit, so a
fault fails the test rather than hanging the run. Saves as another user need
root (its saves bypass file permissions; the other user's do not)."""
import errno
import fcntl
import pwd  # noqa: F401 - loaded before a forked child becomes another user
import random
import multiprocessing
import os
import pathlib
import pickle
import select
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
from unittest import mock

import joblib
import pytest

from readme_cells import readme_says
from test_save_lock import LOCK, pair_on_disk, save_quietly, saving_thread, tagged_trainer

pytestmark = pytest.mark.filterwarnings("ignore")

ROOT_UID = 0
OTHER_USER = 65534  # nobody
OTHER_GROUP = 4242  # the shared folder's group, the other user's only group
NAMELESS_UID = 4243  # a user the system has no name for


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def in_child(fn, *args, timeout=60, user=None, group=None):
    """fn(*args) in a forked process, as `user` with `group` its only group
    where given: what it returns, or the error it raised, raised here. A child
    still running after `timeout` seconds is killed and fails the test."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # pragma: no cover - the child
        try:
            os.close(read_end)
            try:
                if group is not None:
                    os.setgroups([group])
                    os.setresgid(group, group, group)
                if user is not None:
                    os.setresuid(user, user, user)
                outcome = ("returned", fn(*args))
            except BaseException as e:  # noqa: BLE001 - handed to the parent
                outcome = ("raised", e)
            try:
                data = pickle.dumps(outcome)
            except Exception:  # noqa: BLE001
                data = pickle.dumps(("raised", RuntimeError(repr(outcome[1]))))
            with os.fdopen(write_end, "wb") as f:
                f.write(data)
        finally:
            os._exit(0)
    os.close(write_end)
    chunks = []
    deadline = time.monotonic() + timeout
    try:
        while True:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            if not ready:
                os.kill(pid, signal.SIGKILL)
                pytest.fail(f"{fn.__name__} did not finish within {timeout} s")
            chunk = os.read(read_end, 1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(read_end)
        os.waitpid(pid, 0)
    how, value = pickle.loads(b"".join(chunks))
    if how == "raised":
        raise value
    return value


def save_in_child(prefix, tag, umask=None):
    """One save, what it printed counted: on the error it raises, as `printed`."""
    if umask is not None:
        os.umask(umask)
    with mock.patch("builtins.print") as printed:
        try:
            tagged_trainer(tag).save_model(prefix)
        except BaseException as e:
            e.printed = printed.call_count
            raise
    return printed.call_count


def tree(root):
    """Every entry under root, by its own kind (a link or a FIFO is not
    followed): a link's target, a file's bytes, and each entry's mode and owner."""
    found = {}
    for path in sorted(pathlib.Path(root).rglob("*")):
        st = os.lstat(path)
        entry = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), st.st_uid)
        if stat.S_ISLNK(st.st_mode):
            entry += (os.readlink(path),)
        elif stat.S_ISREG(st.st_mode):
            entry += (path.read_bytes(),)
        found[str(path.relative_to(root))] = entry
    return found


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def temporary_lock_files(folder):
    return [p.name for p in pathlib.Path(folder).iterdir() if p.name.startswith(LOCK + ".")]


# -------------------------------------- the lock file's mode and its users

# the folder's mode, the mode of a lock file made there
FOLDER_MODES = [(0o755, 0o644), (0o700, 0o644), (0o2775, 0o664), (0o1777, 0o666),
                (0o777, 0o666)]


@pytest.mark.parametrize("umask", [0o077, 0o000])
@pytest.mark.parametrize("folder_mode, lock_mode", FOLDER_MODES)
def test_a_new_lock_file_gets_its_mode_from_the_folder_whatever_the_umask(
        umask, folder_mode, lock_mode, tmp_path):
    folder = tmp_path / "f"
    folder.mkdir()
    folder.chmod(folder_mode)
    assert in_child(save_in_child, str(folder / "m"), 1, umask) == 1
    assert mode_of(folder / LOCK) == lock_mode
    # the model and the table keep the umask's modes; no temporary lock file is left
    assert mode_of(folder / "m.pkl") == mode_of(folder / "m_user_idx_map.csv") == 0o666 & ~umask
    assert sorted(os.listdir(folder)) == [LOCK, "m.pkl", "m_user_idx_map.csv"]
    assert readme_says("lock file a save makes gets the mode 0644 plus the group's and "
                       "others' write permission of the folder", "docs/saving.md")


@pytest.fixture
def shared():
    """A folder another user can reach, of the other user's group; its mode is
    the test's."""
    if os.geteuid() != 0:
        pytest.skip("saving as another user needs root")
    base = pathlib.Path(tempfile.gettempdir())
    if not base.stat().st_mode & stat.S_IXOTH:
        pytest.skip("no temporary folder that another user can reach")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="varquel-shared-", dir=base))
    os.chown(folder, -1, OTHER_GROUP)
    yield folder
    shutil.rmtree(folder)


# the kinds of shared folder: its mode, the mode of a lock file made there
SHARED_FOLDERS = {"group folder": (0o2775, 0o664), "sticky scratch folder": (0o1777, 0o666),
                  "drop box others may write but not list": (0o1733, 0o666)}


def as_other_user(fn, *args):
    return in_child(fn, *args, user=OTHER_USER, group=OTHER_GROUP)


@pytest.mark.parametrize("kind", list(SHARED_FOLDERS))
def test_every_user_of_a_shared_folder_saves_after_a_private_first_save(kind, shared):
    folder_mode, lock_mode = SHARED_FOLDERS[kind]
    shared.chmod(folder_mode)
    # the first save of the folder, by a user whose files are private
    in_child(save_in_child, str(shared / "m"), 1, 0o077)
    assert mode_of(shared / LOCK) == lock_mode
    # another user saves names of their own in that folder, twice each
    for tag in (2, 3):
        assert as_other_user(save_in_child, str(shared / "n"), tag, 0o077) == 1
        assert as_other_user(save_in_child, str(shared / "p"), tag, 0o002) == 1
    in_child(save_in_child, str(shared / "m"), 4, 0o077)
    assert [pair_on_disk(str(shared / name)) for name in "mnp"] == [(4, [4]), (3, [3]), (3, [3])]
    assert (shared / "n.pkl").stat().st_uid == OTHER_USER
    assert sorted(os.listdir(shared)) == [LOCK] + sorted(
        f"{name}{suffix}" for name in "mnp" for suffix in (".pkl", "_user_idx_map.csv"))
    assert mode_of(shared / LOCK) == lock_mode


# the lock file's owner, and how the refusal names it
OWNERS = {"root": (ROOT_UID, "root"), "a user without a name": (NAMELESS_UID, str(NAMELESS_UID))}


@pytest.mark.parametrize("owner", list(OWNERS))
@pytest.mark.parametrize("kind", list(SHARED_FOLDERS))
def test_a_lock_file_the_saver_cannot_open_is_refused_with_the_way_out(kind, owner, shared):
    folder_mode, lock_mode = SHARED_FOLDERS[kind]
    uid, owner_name = OWNERS[owner]
    shared.chmod(folder_mode)
    # a lock file left private by an earlier save
    lock = shared / LOCK
    lock.touch()
    lock.chmod(0o600)
    os.chown(lock, uid, -1)
    before = tree(shared)

    with pytest.raises(PermissionError) as refused:
        as_other_user(save_in_child, str(shared / "n"), 1)
    message = str(refused.value)
    assert refused.value.printed == 0
    assert f"The save lock file {lock} (mode 0600, owner {owner_name}) cannot be opened by " \
           "this user" in message
    assert "has written nothing" in message
    assert tree(shared) == before  # nothing written, and the lock file's mode as it was

    # its owner runs the command the refusal gives, as written
    command = message.rsplit("gets: ", 1)[1]
    assert command == f"chmod {lock_mode:o} {shlex.quote(str(lock))}"
    subprocess.run(command, shell=True, check=True, user=uid, timeout=60)
    assert as_other_user(save_in_child, str(shared / "n"), 2) == 1
    assert pair_on_disk(str(shared / "n")) == (2, [2])
    assert readme_says("names the lock file, its mode and its owner", "docs/saving.md")


def make_folder(path):
    path.mkdir()


def make_fifo(path):
    os.mkfifo(path)
    path.chmod(0o644)


def link_to_no_file(path):
    path.symlink_to("nowhere")


def others_link_to_a_private_file(path):
    """Another user's link at the name, to a file of the saver's own that
    others may not read."""
    private = path.parent / "private"
    private.write_bytes(b"the saver's own")
    private.chmod(0o600)
    as_other_user(os.symlink, "private", str(path))


# what is put at the lock file's name, its kind in the refusal, and who saves
NOT_A_LOCK_FILE = {
    "folder": (make_folder, "a folder", OTHER_USER),
    "FIFO": (make_fifo, "a FIFO", OTHER_USER),
    "link to no file": (link_to_no_file, "a symbolic link", OTHER_USER),
    "another user's link to the saver's private file": (others_link_to_a_private_file,
                                                        "a symbolic link", ROOT_UID),
}


@pytest.mark.parametrize("case", list(NOT_A_LOCK_FILE))
def test_what_is_no_regular_file_at_the_lock_files_name_is_refused(case, shared):
    put_there, kind, saver = NOT_A_LOCK_FILE[case]
    shared.chmod(0o1777)
    lock = shared / LOCK
    put_there(lock)
    before = tree(shared)

    with pytest.raises(OSError) as refused:
        in_child(save_in_child, str(shared / "m"), 1, timeout=30, user=saver, group=OTHER_GROUP)
    assert str(refused.value).startswith(f"{lock} is {kind}, not a save lock file")
    assert "has written nothing" in str(refused.value)
    assert refused.value.printed == 0
    assert tree(shared) == before  # nothing followed, made or re-moded
    if (shared / "private").exists():
        assert mode_of(shared / "private") == 0o600

    # the way out the refusal gives: remove it, and the next save makes the lock file
    assert str(refused.value).endswith("Remove it, and the next save makes the lock file")
    if lock.is_dir() and not lock.is_symlink():
        lock.rmdir()
    else:
        lock.unlink()
    assert in_child(save_in_child, str(shared / "m"), 2, user=saver, group=OTHER_GROUP) == 1
    assert pair_on_disk(str(shared / "m")) == (2, [2])
    assert stat.S_ISREG(os.lstat(lock).st_mode) and mode_of(lock) == 0o666


# ------------------------------------- file systems of other kinds (a shim)

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

/* no hard links, as on some network and FAT file systems */
int linkat(int a, const char *b, int c, const char *d, int e) {
    if (getenv("SHIM_NO_HARD_LINKS")) { errno = EPERM; return -1; }
    int (*real)(int, const char *, int, const char *, int) = dlsym(RTLD_NEXT, "linkat");
    return real(a, b, c, d, e);
}
int link(const char *a, const char *b) {
    if (getenv("SHIM_NO_HARD_LINKS")) { errno = EPERM; return -1; }
    int (*real)(const char *, const char *) = dlsym(RTLD_NEXT, "link");
    return real(a, b);
}
/* exclusive locks only on files open for writing, as on NFS */
int flock(int fd, int op) {
    if (getenv("SHIM_WRITE_LOCKS_ONLY") && (op & LOCK_EX)
            && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) { errno = EBADF; return -1; }
    int (*real)(int, int) = dlsym(RTLD_NEXT, "flock");
    return real(fd, op);
}
"""

SAVE_SCRIPT = textwrap.dedent("""
    import os, pwd, shlex, sys, tempfile
    from unittest import mock
    import pandas as pd
    from varquel.training.recommsys.affinity import TrainAffinityModel
    prefix, tag, umask, uid, gid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 8), \\
        int(sys.argv[4]), int(sys.argv[5])

    def save(prefix, tag):
        t = TrainAffinityModel({"save": tag},
                               pd.DataFrame({"user": [1], "item": [1], "rating": [1.0]}), "user")
        t.usr_idx_map = pd.Series([tag], name="user")
        with mock.patch("builtins.print"):
            t.save_model(prefix)

    # everything a save (or its refusal) loads, loaded before this process becomes
    # the other user, who may not be able to read the interpreter's own folder
    with tempfile.TemporaryDirectory() as warm_up:
        save(os.path.join(warm_up, "m"), 0)
    os.umask(umask)
    if uid >= 0:
        os.setgroups([gid])
        os.setresgid(gid, gid, gid)
        os.setresuid(uid, uid, uid)
    try:
        save(prefix, tag)
    except OSError as e:
        print(type(e).__name__, e, sep="\\n", end="")
        sys.exit(1)
""")


@pytest.fixture(scope="module")
def shim():
    """A library that, loaded first, makes the file system look like one
    without hard links or one that locks only files open for writing."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the shim")
    where = pathlib.Path(tempfile.mkdtemp(prefix="varquel-shim-"))
    where.chmod(0o755)
    (where / "shim.c").write_text(SHIM)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(where / "shim.so"),
                    str(where / "shim.c"), "-ldl"], check=True, capture_output=True, timeout=120)
    yield where / "shim.so"
    shutil.rmtree(where)


def save_through_shim(shim, prefix, tag, umask, what, uid=-1, gid=-1):
    """A save in a fresh interpreter with the shim, as `uid` where given; its exit
    code, and on an error the error's type and text."""
    env = dict(os.environ, LD_PRELOAD=str(shim), **{what: "1"})
    done = subprocess.run([sys.executable, "-c", SAVE_SCRIPT, str(prefix), str(tag), f"{umask:o}",
                           str(uid), str(gid)],
                          env=env, capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def test_without_hard_links_the_lock_file_is_made_at_its_name_with_its_mode(shim, tmp_path):
    folder = tmp_path / "f"
    folder.mkdir()
    folder.chmod(0o2775)
    for tag in (1, 2):
        rc, out, err = save_through_shim(shim, folder / "m", tag, 0o077, "SHIM_NO_HARD_LINKS")
        assert rc == 0, (out, err)
    assert mode_of(folder / LOCK) == 0o664
    assert pair_on_disk(str(folder / "m")) == (2, [2])
    assert sorted(os.listdir(folder)) == [LOCK, "m.pkl", "m_user_idx_map.csv"]


def test_a_lock_file_only_readable_where_locks_need_writing_is_refused(shim, shared):
    shared.chmod(0o1777)
    lock = shared / LOCK
    lock.touch()
    lock.chmod(0o644)  # made by an earlier save under umask 022
    before = tree(shared)
    as_other = {"uid": OTHER_USER, "gid": OTHER_GROUP}
    rc, out, err = save_through_shim(shim, shared / "n", 1, 0o022, "SHIM_WRITE_LOCKS_ONLY",
                                     **as_other)
    assert rc == 1, err
    assert "\n" in out, (out, err)
    kind, message = out.split("\n", 1)
    assert kind == "PermissionError"
    assert f"The save lock file {lock} (mode 0644, owner root) can be opened only for reading " \
           "by this user, and its file system locks only files open for writing" in message
    assert tree(shared) == before

    command = message.rsplit("gets: ", 1)[1]
    assert command == f"chmod 666 {shlex.quote(str(lock))}"
    subprocess.run(command, shell=True, check=True, timeout=60)
    rc, out, err = save_through_shim(shim, shared / "n", 2, 0o022, "SHIM_WRITE_LOCKS_ONLY",
                                     **as_other)
    assert rc == 0, (out, err)
    assert pair_on_disk(str(shared / "n")) == (2, [2])


# ------------------------------------------ waiting, and readers of a pair

def reader_lock(model_file):
    """A reader's shared lock on the folder of the pair's model, held until closed."""
    path = os.path.join(os.path.dirname(os.path.realpath(model_file)), ".varquel-save.lock")
    f = open(path, "rb")
    fcntl.flock(f, fcntl.LOCK_SH)
    return f


def test_a_save_waits_on_a_reader_and_says_so_once_on_stderr(tmp_path, capsys):
    for folder in ("x", "y"):
        (tmp_path / folder).mkdir()
    pathlib.Path("m.pkl").symlink_to("x/model.pkl")
    pathlib.Path("m_user_idx_map.csv").symlink_to("y/users.csv")
    save_quietly(tagged_trainer(1), "m")
    assert readme_says('`os.path.join(os.path.dirname(os.path.realpath("m.pkl")), '
                       '".varquel-save.lock")`', "docs/saving.md")
    with pytest.raises(FileNotFoundError):
        reader_lock("nowhere/m.pkl")  # no save has run there: nothing to wait for

    reader = reader_lock("m.pkl")
    done = threading.Event()
    errors = []
    saver = saving_thread(2, "m", errors, done)
    saver.start()
    try:
        assert not done.wait(1)
        assert capsys.readouterr().err == ""  # quiet for its first seconds
        # the pair read while the save waits is one save's
        assert pair_on_disk("m") == (1, [1])
        waited = ""
        deadline = time.monotonic() + 20
        while not waited and time.monotonic() < deadline:
            time.sleep(0.1)
            waited = capsys.readouterr().err
        assert waited == (f"Waiting for the save lock {tmp_path / 'x' / LOCK}: another save "
                          "or a reader of this folder (this process included) holds it\n")
        assert not done.is_set()  # it waits on after saying so
    finally:
        reader.close()
        saver.join(60)
    assert errors == []
    assert pair_on_disk("m") == (2, [2])
    assert capsys.readouterr().err == ""  # said once
    assert readme_says("A save that cannot take the lock at once waits for it, and takes it the "
                       "moment it is let go; once it has waited about five seconds it writes one "
                       "line to `sys.stderr` naming the lock file it waits on", "docs/saving.md")


# ------------------------------------------ a process forked during a save

def child_saves(prefix, results, release):
    """In a process forked while the parent's save held its locks: a save of
    its own, then it lives on until released."""
    try:
        save_quietly(tagged_trainer(7), prefix)
        results.put("saved")
    except BaseException as e:  # noqa: BLE001
        results.put(repr(e))
    release.wait(60)


LAYOUTS = {
    "one folder": lambda tmp_path: ("m", "n"),
    "links into two folders": lambda tmp_path: links_into_two_folders(tmp_path),
}


def links_into_two_folders(tmp_path):
    for folder in ("x", "y"):
        (tmp_path / folder).mkdir()
    for prefix in ("m", "n"):
        pathlib.Path(prefix + ".pkl").symlink_to(f"x/{prefix}-model.pkl")
        pathlib.Path(prefix + "_user_idx_map.csv").symlink_to(f"y/{prefix}-users.csv")
    return "m", "n"


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_a_process_forked_while_a_save_holds_the_lock_keeps_none(layout, tmp_path, monkeypatch):
    prefix, other = LAYOUTS[layout](tmp_path)
    save_quietly(tagged_trainer(1), prefix)
    holding, forked = threading.Event(), threading.Event()
    real = os.replace

    def replace(src, dst, **folders):
        # the background save stops at its model's move, its locks held
        if threading.current_thread() is not threading.main_thread() and not holding.is_set():
            holding.set()
            forked.wait(30)
        return real(src, dst, **folders)

    monkeypatch.setattr(os, "replace", replace)
    background = threading.Thread(target=save_quietly, args=(tagged_trainer(2), prefix))
    background.start()
    assert holding.wait(30)
    ctx = multiprocessing.get_context("fork")
    results, release = ctx.Queue(), ctx.Event()
    child = ctx.Process(target=child_saves, args=(other, results, release))
    child.start()  # a pool made while a background save runs
    forked.set()
    background.join(30)
    assert pair_on_disk(prefix) == (2, [2])
    following = threading.Thread(target=save_quietly, args=(tagged_trainer(3), prefix))
    try:
        # the child's own save does not wait on the lock it was born holding
        assert results.get(timeout=20) == "saved"
        # nor does the parent's next save wait for the child to end
        following.start()
        following.join(20)
        assert not following.is_alive(), "the next save waits for the forked process"
        assert child.is_alive()
    finally:
        release.set()
        child.join(10)
        if child.is_alive():
            child.kill()
            child.join()
        if following.ident is not None:
            following.join(60)
    assert pair_on_disk(prefix) == (3, [3])
    assert pair_on_disk(other) == (7, [7])


# ----------------------------------------------- a save begun inside a save

REFUSED_NESTED = ("A save cannot start while a save in the same thread holds the save lock "
                  "(from a signal handler, or from code run inside that save): it would wait "
                  "on itself. Nothing was written. Save after the running save returns: set a "
                  "flag in the handler and save from the main loop")


def inner_save(prefix):
    """A save begun inside another: what it printed, or the RuntimeError that
    refused it."""
    try:
        return save_in_child(prefix, 9)
    except RuntimeError as e:
        return e


def save_moving_through(replace, prefix):
    """The trainer tagged 2 saved to `prefix`, its files moved by `replace`
    (which gets the real os.replace first)."""
    real = os.replace
    os.replace = lambda src, dst, **folders: replace(real, src, dst, **folders)
    try:
        save_quietly(tagged_trainer(2), prefix)
    finally:
        os.replace = real


def save_inside_the_moves(outer, inner):
    """A save whose model's move runs another save first; that save's error."""
    refused = []

    def replace(real, src, dst, **folders):
        if not refused:
            refused.append(inner_save(inner))
        return real(src, dst, **folders)

    save_moving_through(replace, outer)
    return refused[0]


def checkpoint_from_a_signal_handler(outer, inner, way_out):
    """A save during which a signal comes, whose handler saves a checkpoint (or,
    the way out, sets a flag that the main loop saves on once the save returns)."""
    wanted = []

    def handler(signum, frame):
        wanted.append(inner if way_out else inner_save(inner))

    signal.signal(signal.SIGUSR1, handler)

    def replace(real, src, dst, **folders):
        os.kill(os.getpid(), signal.SIGUSR1)  # the handler runs while the locks are held
        return real(src, dst, **folders)

    save_moving_through(replace, outer)
    if way_out:  # the main loop
        for prefix in wanted:
            save_quietly(tagged_trainer(9), prefix)
        return None
    return wanted[0]


def signal_while_waiting_on_the_second_lock(outer, inner):
    """The handler's save comes while the save holds the first of its two
    folders' locks and waits on the second, which a reader holds."""
    locks = sorted((os.stat(p).st_dev, os.stat(p).st_ino, p) for p in ("x/" + LOCK, "y/" + LOCK))
    reader = open(locks[1][2], "rb")
    fcntl.flock(reader, fcntl.LOCK_SH)
    refused = []

    def handler(signum, frame):
        refused.append(inner_save(inner))
        reader.close()

    signal.signal(signal.SIGUSR1, handler)
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGUSR1)).start()
    save_quietly(tagged_trainer(2), outer)
    return refused[0]


INNER_PREFIXES = {"the same name": "m", "another name in the folder": "n",
                  "another folder": "other/m"}


@pytest.mark.parametrize("inner", list(INNER_PREFIXES))
@pytest.mark.parametrize("where", ["inside the moves", "in a signal handler"])
def test_a_save_begun_while_its_thread_holds_a_save_lock_is_refused(where, inner, tmp_path):
    (tmp_path / "other").mkdir()
    save_quietly(tagged_trainer(1), "m")
    inner = INNER_PREFIXES[inner]
    before = {p for p in tmp_path.rglob("*") if not p.name.startswith("m")}
    if where == "inside the moves":
        refused = in_child(save_inside_the_moves, "m", inner, timeout=30)
    else:
        refused = in_child(checkpoint_from_a_signal_handler, "m", inner, False, timeout=30)
    assert isinstance(refused, RuntimeError)
    assert str(refused) == REFUSED_NESTED
    assert refused.printed == 0
    # the running save finished; the refused one wrote nothing
    assert pair_on_disk("m") == (2, [2])
    assert {p for p in tmp_path.rglob("*") if not p.name.startswith("m")} == before
    assert sorted(p.name for p in tmp_path.glob("m*")) == ["m.pkl", "m_user_idx_map.csv"]
    assert list(tmp_path.rglob("*.tmp")) == []
    assert readme_says("A save begun while a save in the same thread holds the lock", "docs/saving.md")


def test_the_way_out_of_a_nested_save_saves_both(tmp_path):
    (tmp_path / "other").mkdir()
    assert in_child(checkpoint_from_a_signal_handler, "m", "other/m", True, timeout=30) is None
    assert pair_on_disk("m") == (2, [2])
    assert pair_on_disk("other/m") == (9, [9])


def test_a_handlers_save_while_a_save_waits_on_its_second_lock_is_refused(tmp_path):
    links_into_two_folders(tmp_path)
    save_quietly(tagged_trainer(1), "m")
    refused = in_child(signal_while_waiting_on_the_second_lock, "m", "n", timeout=30)
    assert isinstance(refused, RuntimeError) and str(refused) == REFUSED_NESTED
    assert pair_on_disk("m") == (2, [2])
    assert not os.path.exists("x/n-model.pkl") and not os.path.exists("y/n-users.csv")
    assert list(tmp_path.rglob("*.tmp")) == []


def test_another_threads_save_waits_for_the_running_save(tmp_path, monkeypatch):
    save_quietly(tagged_trainer(1), "m")
    real = os.replace
    others = []
    errors = []

    def replace(src, dst, **folders):
        if threading.current_thread() is threading.main_thread() and not others:
            others.append(saving_thread(3, "m", errors))
            others[0].start()
            others[0].join(0.5)
            assert others[0].is_alive()  # it waits for this save's lock
        return real(src, dst, **folders)

    monkeypatch.setattr(os, "replace", replace)
    save_quietly(tagged_trainer(2), "m")
    others[0].join(60)
    assert errors == []
    assert pair_on_disk("m") == (3, [3])


# -------------------------------------- a move that raises after it moved

def moves_that(after=(), before=(), source_gone=()):
    """os.replace whose n-th move moves and then raises (after), raises without
    moving (before), or finds its source removed first (source_gone)."""
    real = os.replace
    count = [0]

    def replace(src, dst, **folders):
        count[0] += 1
        n = count[0]
        if n in source_gone:
            os.remove(src, dir_fd=folders.get("src_dir_fd"))
        if n in before:
            raise OSError(errno.EIO, f"move {n} failed")
        real(src, dst, **folders)
        if n in after:
            raise OSError(errno.EIO, f"move {n} reported a failure")

    return replace


MOVED = ("The move raised this error after it had moved its file: the new model and user "
         "index table are in place")

# name: (the moves, whether there is an earlier save, the pair left, the error's
# type and text, whether it carries the note that the new pair is in place)
REPORTED_MOVES = {
    "table's move raises after moving": (
        dict(after={2}), True, (2, [2]), (OSError, "move 2 reported a failure"), True),
    "model's move raises after moving": (
        dict(after={1}), True, (2, [2]), (OSError, "move 1 reported a failure"), True),
    "both moves raise after moving": (
        dict(after={1, 2}), True, (2, [2]), (OSError, "move 1 reported a failure"), True),
    "table's move raises after moving, no earlier save": (
        dict(after={2}), False, (2, [2]), (OSError, "move 2 reported a failure"), True),
    "model's move raises after moving, the table's fails": (
        dict(after={1}, before={2}), True, (1, [1]), (OSError, "move 2 failed"), False),
    # guards: a temporary file that is gone is no proof that it moved
    "model's source removed": (
        dict(source_gone={1}), True, (1, [1]), (FileNotFoundError, "No such file"), False),
    "table's source removed": (
        dict(source_gone={2}), True, (1, [1]), (FileNotFoundError, "No such file"), False),
}


@pytest.mark.parametrize("layout", ["one folder", "links into two folders"])
@pytest.mark.parametrize("case", list(REPORTED_MOVES))
def test_after_a_move_raises_the_save_reads_what_is_in_place(case, layout, tmp_path,
                                                           monkeypatch):
    how, earlier, pair, (error, words), note = REPORTED_MOVES[case]
    if layout != "one folder":
        links_into_two_folders(tmp_path)
    if earlier:
        save_quietly(tagged_trainer(1), "m")
        for name in ("m.pkl", "m_user_idx_map.csv"):
            os.chmod(name, 0o640)
    monkeypatch.setattr(os, "replace", moves_that(**how))
    with mock.patch("builtins.print") as printed, pytest.raises(error, match=words) as raised:
        tagged_trainer(2).save_model("m")
    printed.assert_not_called()
    assert getattr(raised.value, "__notes__", []) == ([MOVED] if note else [])
    assert pair_on_disk("m") == pair
    assert list(tmp_path.rglob("*.tmp")) == []
    if earlier:  # each file keeps the mode of the one it replaced
        assert {mode_of(os.path.realpath(n)) for n in ("m.pkl", "m_user_idx_map.csv")} == {0o640}
    assert readme_says("Should a move raise an error after it has moved its file, the save goes "
                       "by what is in place", "docs/saving.md")


def test_a_handlers_refused_save_left_uncaught_fails_the_running_save_which_puts_back(
        tmp_path):
    save_quietly(tagged_trainer(1), "m")

    def checkpoint_left_uncaught():
        def handler(signum, frame):
            save_quietly(tagged_trainer(9), "n")  # its RuntimeError goes into the running save

        signal.signal(signal.SIGUSR1, handler)
        real = os.replace
        calls = []

        def replace(src, dst, **folders):
            calls.append(dst)
            if len(calls) == 2:  # between the model's move and the table's
                os.kill(os.getpid(), signal.SIGUSR1)
            return real(src, dst, **folders)

        os.replace = replace
        save_quietly(tagged_trainer(2), "m")

    with pytest.raises(RuntimeError, match="would wait on itself"):
        in_child(checkpoint_left_uncaught, timeout=30)
    assert pair_on_disk("m") == (1, [1])
    assert sorted(os.listdir(tmp_path)) == [LOCK, "m.pkl", "m_user_idx_map.csv"]


def racing_saves_whose_moves_raise_after_moving(how, prefixes, tags):
    """Saves at once (from processes or threads), each move raising after it
    moved half of the time; every save either returns or raises with the note
    that its pair is in place."""
    real = os.replace
    coin = random.SystemRandom()

    def replace(src, dst, **folders):
        time.sleep(coin.uniform(0, 0.02))
        real(src, dst, **folders)
        if coin.random() < 0.5:
            raise OSError(errno.EIO, "reported after moving")

    os.replace = replace

    def one(prefix, tag):
        try:
            save_quietly(tagged_trainer(tag), prefix)
        except OSError as e:
            assert e.__notes__ == [MOVED], e

    jobs = list(zip(prefixes, tags))
    if how == "threads":
        threads = [threading.Thread(target=one, args=job) for job in jobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        return
    pids = []
    for job in jobs:
        pid = os.fork()
        if pid == 0:  # pragma: no cover - the child
            code = 1
            try:
                one(*job)
                code = 0
            finally:
                os._exit(code)
        pids.append(pid)
    codes = [os.waitpid(pid, 0)[1] for pid in pids]
    assert codes == [0] * len(pids)


@pytest.mark.parametrize("how", ["processes", "threads"])
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_saves_at_once_whose_moves_raise_after_moving_leave_the_pair_of_one_save(
        how, layout, tmp_path):
    prefix, other = LAYOUTS[layout](tmp_path)
    for round_ in range(3):
        tags = [10 * round_ + n for n in range(6)]
        prefixes = [prefix if n % 3 else other for n in range(6)]
        in_child(racing_saves_whose_moves_raise_after_moving, how, prefixes, tags, timeout=120)
        for p in (prefix, other):
            model, table = pair_on_disk(p)
            assert table == [model] and model in [t for q, t in zip(prefixes, tags) if q == p]
        assert list(tmp_path.rglob("*.tmp")) == []
