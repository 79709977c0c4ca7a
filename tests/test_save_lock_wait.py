"""A save that waits for the save lock: it blocks in the lock rather than trying
again and again, says so from a timer thread of its own that it does not leave
behind, ends its wait at an interrupt, and leaves a user's own alarm alone; and
the recipe of docs/saving.md for reading a pair while others save it, run as written.

Saves that could wait for good run in a forked process with a time limit, so a
fault fails the test rather than hanging the run."""
import fcntl
import multiprocessing
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

import pytest

from readme_cells import blocks, readme_says
from test_save_lock import (LOCK, lock_is_held, pair_on_disk, save_quietly, saving_thread,
                            tagged_trainer)
from test_save_lock_edges import in_child, reader_lock

pytestmark = pytest.mark.filterwarnings("ignore")

WAITING = ("Waiting for the save lock {}: another save or a reader of this folder (this "
           "process included) holds it\n")


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def timer_threads():
    return {t for t in threading.enumerate() if isinstance(t, threading.Timer)}


# ------------------------------------------------------- the waiting line

class RecordingStderr:
    """A stand-in for sys.stderr that keeps each text written, the thread that
    wrote it and the signals that thread blocks."""

    def __init__(self):
        self.written = []

    def write(self, text):
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, [])
        self.written.append((threading.current_thread(), blocked, text))
        return len(text)

    def flush(self):
        pass


@pytest.mark.parametrize("line", [False, True],
                         ids=["let go before the line", "let go after the line"])
def test_the_waiting_line_comes_from_a_timer_thread_that_ends_with_the_save(
        line, tmp_path, monkeypatch):
    save_quietly(tagged_trainer(1), "m")
    stderr = RecordingStderr()
    monkeypatch.setattr(sys, "stderr", stderr)
    timers_before = timer_threads()
    reader = reader_lock("m.pkl")
    done = threading.Event()
    errors = []
    saver = saving_thread(2, "m", errors, done)
    saver.start()
    try:
        if line:  # held until the line has come
            deadline = time.monotonic() + 30
            while not stderr.written and time.monotonic() < deadline:
                time.sleep(0.05)
        else:
            time.sleep(0.5)
        assert not done.is_set()
    finally:
        reader.close()
        saver.join(60)
    assert errors == []
    assert pair_on_disk("m") == (2, [2])
    # the timer's thread is gone once the save returns, its line written or not
    assert timer_threads() == timers_before
    if not line:
        assert stderr.written == []
        return
    [(writer, blocked, text)] = stderr.written
    assert text == WAITING.format(tmp_path / LOCK)
    assert isinstance(writer, threading.Timer) and writer.daemon
    assert writer is not saver
    # signals sent to the process are not the timer's to take (an interrupt is
    # to end the wait); those of a fault are
    assert {signal.SIGINT, signal.SIGTERM, signal.SIGALRM, signal.SIGUSR1} <= blocked
    assert signal.SIGSEGV not in blocked


def once_waiting(then):
    """A thread, started, that calls then() once a save of this process waits
    in the lock (the timer of its waiting line runs)."""

    def watch():
        deadline = time.monotonic() + 20
        while not timer_threads() and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)  # from starting the timer into the lock
        then()

    watcher = threading.Thread(target=watch)
    watcher.start()
    return watcher


def sigint_when_told(pid, told):
    os.read(told, 1)
    os.kill(pid, signal.SIGINT)


def interrupted_wait(sender):
    """In a process whose lock file a reader (the parent) holds for as long as
    it lives: a save of the main thread, interrupted while it waits by a SIGINT
    sent to the process from `sender`. What is left once the KeyboardInterrupt
    has come."""
    signal.signal(signal.SIGINT, signal.default_int_handler)
    mask_before = signal.pthread_sigmask(signal.SIG_BLOCK, [])
    pid = os.getpid()
    if sender == "another thread":
        watcher = once_waiting(lambda: os.kill(pid, signal.SIGINT))
        sending = None
    else:
        told, tell = os.pipe()
        sending = multiprocessing.get_context("fork").Process(target=sigint_when_told,
                                                              args=(pid, told))
        sending.start()
        watcher = once_waiting(lambda: os.write(tell, b"x"))
    try:
        save_quietly(tagged_trainer(2), "m")
    except KeyboardInterrupt:
        outcome = "interrupted"
    else:
        outcome = "saved"
    watcher.join(30)
    if sending is not None:
        sending.join(30)
    return (outcome, timer_threads(), signal.pthread_sigmask(signal.SIG_BLOCK, []) == mask_before,
            sorted(os.listdir(".")))


@pytest.mark.parametrize("sender", ["another thread", "another process"])
def test_an_interrupt_ends_the_wait_at_once_and_keeps_the_earlier_pair(sender, tmp_path):
    save_quietly(tagged_trainer(1), "m")
    reader = reader_lock("m.pkl")  # never let go while the child lives: only the interrupt ends
    try:                           # its wait, or the child is killed at the time limit
        outcome, timers, mask_kept, names = in_child(interrupted_wait, sender, timeout=30)
    finally:
        reader.close()
    assert outcome == "interrupted"
    assert timers == set()  # the waiting line's timer went with the wait
    assert mask_kept  # the signals the saving thread blocks are as they were
    assert pair_on_disk("m") == (1, [1])
    assert names == [LOCK, "m.pkl", "m_user_idx_map.csv"]
    assert readme_says("An interrupt (Ctrl-C) ends the wait at once, leaving the earlier pair as "
                       "it was", "docs/saving.md")


def alarmed_save_beside_a_reader_thread():
    """A save that waits ~1 s for a reader thread of its own process while the
    user's interval timer rings its SIGALRM handler every 20 ms."""
    rings = []
    handler = lambda signum, frame: rings.append(time.monotonic())  # noqa: E731
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
    reader = reader_lock("m.pkl")
    threading.Timer(1.0, reader.close).start()
    began = time.monotonic()
    save_quietly(tagged_trainer(2), "m")
    ended = time.monotonic()
    timer = signal.getitimer(signal.ITIMER_REAL)
    kept = signal.getsignal(signal.SIGALRM) is handler
    signal.setitimer(signal.ITIMER_REAL, 0)
    rang_while_waiting = sum(began < t < ended for t in rings)
    return kept, timer[1], ended - began, rang_while_waiting


def test_a_waiting_save_leaves_the_users_alarm_alone(tmp_path):
    # a guard: the waiting line's timer is a thread, not SIGALRM
    save_quietly(tagged_trainer(1), "m")
    kept, interval, waited, rang = in_child(alarmed_save_beside_a_reader_thread, timeout=30)
    assert kept
    assert interval == pytest.approx(0.02)
    assert waited > 0.5  # it did wait for the reader
    assert rang > 5  # the handler ran during the wait, which went on after each ring
    assert pair_on_disk("m") == (2, [2])


# ------------------------------------------- blocked in the lock, not polling

# counts the save lock's flock calls of a process, with what each returned
COUNTING_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>

int flock(int fd, int op) {
    int (*real)(int, int) = dlsym(RTLD_NEXT, "flock");
    int result = real(fd, op);
    int error = errno;
    const char *log = getenv("SHIM_FLOCK_LOG");
    if (log) {
        FILE *f = fopen(log, "a");
        if (f) { fprintf(f, "%d %d\n", op, result); fclose(f); }
    }
    errno = error;
    return result;
}
"""

COUNTED_SAVE = textwrap.dedent("""
    import os, sys, tempfile
    from unittest import mock
    import pandas as pd
    from varquel.training.recommsys.affinity import TrainAffinityModel

    def save(prefix, tag):
        t = TrainAffinityModel({"save": tag},
                               pd.DataFrame({"user": [1], "item": [1], "rating": [1.0]}), "user")
        t.usr_idx_map = pd.Series([tag], name="user")
        with mock.patch("builtins.print"):
            t.save_model(prefix)

    with tempfile.TemporaryDirectory() as warm_up:
        save(os.path.join(warm_up, "m"), 0)
    os.environ["SHIM_FLOCK_LOG"] = sys.argv[2]  # counted from here on
    save(sys.argv[1], 2)
""")


@pytest.fixture(scope="module")
def counting_shim():
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the shim")
    where = pathlib.Path(tempfile.mkdtemp(prefix="varquel-flock-shim-"))
    (where / "shim.c").write_text(COUNTING_SHIM)
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(where / "shim.so"),
                    str(where / "shim.c"), "-ldl"], check=True, capture_output=True, timeout=120)
    yield where / "shim.so"
    shutil.rmtree(where)


def test_a_waiting_save_tries_the_lock_once_then_blocks_in_it(counting_shim, tmp_path):
    save_quietly(tagged_trainer(1), "m")
    log = tmp_path / "flock.log"
    reader = reader_lock("m.pkl")
    saver = subprocess.Popen([sys.executable, "-c", COUNTED_SAVE, str(tmp_path / "m"), str(log)],
                             env=dict(os.environ, LD_PRELOAD=str(counting_shim)),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # the try at once has failed: the save waits
        deadline = time.monotonic() + 60
        while not (log.exists() and log.read_text()) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(1.0)  # a save that polls would try again and again meanwhile
    finally:
        reader.close()
        out, err = saver.communicate(timeout=60)
    assert saver.returncode == 0, err
    calls = [tuple(map(int, line.split())) for line in log.read_text().splitlines()]
    # one try at once, refused; one blocking call that gets the lock; the release
    assert calls == [(fcntl.LOCK_EX | fcntl.LOCK_NB, -1), (fcntl.LOCK_EX, 0), (fcntl.LOCK_UN, 0)]
    assert pair_on_disk("m") == (2, [2])


# ------------------------------------------- the reading recipe of docs/saving.md

def readme_read_pair():
    """read_pair as docs/saving.md defines it, run from its own code block."""
    [recipe] = [body for body in blocks("python", "docs/saving.md") if "def read_pair(" in body]
    namespace = {"__name__": "readme_recipe"}
    exec(compile(recipe, "<docs/saving.md reading recipe>", "exec"), namespace)
    return namespace


def saves_in_turn(prefix, tags):
    for tag in tags:
        save_quietly(tagged_trainer(tag), prefix)


def test_the_readme_recipe_reads_one_saves_pair_while_saves_run(tmp_path):
    read_pair = readme_read_pair()["read_pair"]
    save_quietly(tagged_trainer(0), "m")
    ctx = multiprocessing.get_context("fork")
    savers = [ctx.Process(target=saves_in_turn, args=("m", range(100 * n + 1, 100 * n + 16)))
              for n in range(3)]
    for saver in savers:
        saver.start()
    reads = []
    try:
        while any(saver.is_alive() for saver in savers) or not reads:
            model, users = read_pair("m")
            reads.append((model["save"], users["user"].tolist()))
    finally:
        for saver in savers:
            saver.join(120)
            if saver.is_alive():
                saver.kill()
                saver.join()
    assert [saver.exitcode for saver in savers] == [0, 0, 0]
    assert all(table == [model] for model, table in reads), "a model of one save, a table of another"
    model, users = read_pair("m")
    assert (model["save"], users["user"].tolist()) == pair_on_disk("m")


def test_a_process_forked_while_the_recipe_reads_keeps_no_lock(tmp_path):
    recipe = readme_read_pair()
    save_quietly(tagged_trainer(1), "m")
    real_joblib = recipe["joblib"]
    ctx = multiprocessing.get_context("fork")
    release = ctx.Event()
    children = []

    class ForkingJoblib:
        """joblib whose load forks a process that lives on (a pool made while
        the reader holds the lock)."""

        @staticmethod
        def load(path):
            child = ctx.Process(target=release.wait, args=(60,))
            child.start()
            children.append(child)
            return real_joblib.load(path)

    recipe["joblib"] = ForkingJoblib
    try:
        model, users = recipe["read_pair"]("m")
        assert model == {"save": 1} and users["user"].tolist() == [1]
        assert children[0].is_alive()
        assert not lock_is_held(LOCK)
        # so a save goes through while the child lives
        assert in_child(save_quietly, tagged_trainer(2), "m", timeout=30) is None
        assert children[0].is_alive()
    finally:
        release.set()
        for child in children:
            child.join(30)
    assert pair_on_disk("m") == (2, [2])
    assert readme_says("Let the lock go with `fcntl.LOCK_UN`, as above, not by closing the file "
                       "alone", "docs/saving.md")


def read_pair_in_child(prefix):
    model, users = readme_read_pair()["read_pair"](prefix)
    return model, users["user"].tolist()


def test_the_recipe_does_not_wait_on_a_fifo_at_the_lock_files_name(tmp_path):
    save_quietly(tagged_trainer(1), "m")
    os.remove(LOCK)
    os.mkfifo(LOCK)  # no save runs here: each would refuse it
    assert in_child(read_pair_in_child, "m", timeout=30) == ({"save": 1}, [1])


def test_the_recipe_refuses_a_link_at_the_lock_files_name(tmp_path):
    save_quietly(tagged_trainer(1), "m")
    os.rename(LOCK, "elsewhere.lock")
    os.symlink("elsewhere.lock", LOCK)
    with pytest.raises(OSError):
        readme_read_pair()["read_pair"]("m")


def test_the_readme_says_how_readers_and_clean_ups_meet_saves():
    assert readme_says("readers whose holds overlap hold a save up for as long as they overlap "
                       "(the kernel grants a new shared lock while a save waits for its "
                       "exclusive one)", "docs/saving.md")
    assert readme_says("a save in the thread that holds a reader's lock on the folder waits for "
                       "ever", "docs/saving.md")
    assert readme_says("to be removed by hand only while no process that saves into that folder "
                       "runs: a save writes its temporary files before it takes the lock, so "
                       "taking the lock yourself proves nothing", "docs/saving.md")
