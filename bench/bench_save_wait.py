"""How long the recommender trainer's saves take where they meet: beside readers
that read the pair in a loop by the recipe of docs/saving.md, and ten at once to one name.

Two figures, each a median (and the worst) over its rounds, in wall-clock seconds:
- a save beside two reader processes that loop over the `read_pair` of docs/saving.md
  (its code block, run as written), one save after another in this process;
- ten processes that save one name at once, from a barrier to the last one done.
A save on its own is timed too, as the yardstick. Figures only, not a pass/fail test.

Run after ./test.sh or ./run.sh, for this build and for another built package
(a folder holding a built `varquel` package, such as an earlier build's):
    .venv/bin/python bench/bench_save_wait.py [--rounds 10] [--package DIR]
"""
import argparse
import multiprocessing
import os
import pathlib
import re
import statistics
import sys
import tempfile
import time
from unittest import mock

ROOT = pathlib.Path(__file__).resolve().parent.parent


def use_package(folder):
    """Makes `import varquel` load the built package in `folder`."""
    where = pathlib.Path(tempfile.mkdtemp(prefix="varquel-bench-package-"))
    (where / "varquel").symlink_to(pathlib.Path(folder).resolve())
    sys.path.insert(0, str(where))


def readme_read_pair():
    readme = (ROOT / "docs" / "saving.md").read_text()
    [recipe] = [body for body in re.findall(r"^```python\n(.*?)^```", readme, flags=re.S | re.M)
                if "def read_pair(" in body]
    namespace = {"__name__": "readme_recipe"}
    exec(compile(recipe, "<docs/saving.md reading recipe>", "exec"), namespace)
    return namespace["read_pair"]


def trained(tag):
    """A trained matrix factorisation model of 300 users and 200 items, its
    user table carrying `tag`."""
    import numpy as np
    import pandas as pd
    from cornac.models import MF
    from varquel.training.recommsys.affinity import TrainAffinityModel

    draw = np.random.default_rng(0)
    table = pd.DataFrame({"user": draw.integers(0, 300, 5000), "item": draw.integers(0, 200, 5000),
                          "rating": draw.integers(1, 6, 5000).astype(float)})
    trainer = TrainAffinityModel(MF(k=10, max_iter=20, seed=0, verbose=False), table, "user")
    trainer.run()
    trainer.usr_idx_map = pd.Series([tag] * len(trainer.usr_idx_map), name="user")
    return trainer


def save(trainer, prefix):
    with mock.patch("builtins.print"):
        trainer.save_model(prefix)


def timed_save(trainer, prefix):
    began = time.perf_counter()
    save(trainer, prefix)
    return time.perf_counter() - began


def read_in_a_loop(prefix, stop):
    read_pair = readme_read_pair()
    reads = 0
    while not stop.is_set():
        read_pair(prefix)
        reads += 1


def saves_beside_readers(folder, rounds):
    prefix = os.path.join(folder, "m")
    trainer = trained(1)
    save(trainer, prefix)
    alone = [timed_save(trainer, prefix) for _ in range(rounds)]
    ctx = multiprocessing.get_context("fork")
    stop = ctx.Event()
    readers = [ctx.Process(target=read_in_a_loop, args=(prefix, stop)) for _ in range(2)]
    for reader in readers:
        reader.start()
    time.sleep(1.0)  # both read in their loops
    try:
        beside = [timed_save(trainer, prefix) for _ in range(rounds)]
    finally:
        stop.set()
        for reader in readers:
            reader.join()
    return alone, beside


def one_of_ten(trainer, prefix, barrier):
    barrier.wait()
    save(trainer, prefix)


def ten_at_once(folder, rounds):
    prefix = os.path.join(folder, "ten")
    trainer = trained(2)
    save(trainer, prefix)
    ctx = multiprocessing.get_context("fork")
    times = []
    for _ in range(rounds):
        barrier = ctx.Barrier(11)
        savers = [ctx.Process(target=one_of_ten, args=(trainer, prefix, barrier))
                  for _ in range(10)]
        for saver in savers:
            saver.start()
        barrier.wait()
        began = time.perf_counter()
        for saver in savers:
            saver.join()
        times.append(time.perf_counter() - began)
        assert [saver.exitcode for saver in savers] == [0] * 10
    return times


def line(label, times):
    return (f"  {label:<42} median {statistics.median(times):7.3f} s   "
            f"worst {max(times):7.3f} s   ({len(times)} rounds)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--package", help="a folder holding a built varquel package")
    args = parser.parse_args()
    if args.package:
        use_package(args.package)
    import varquel.training.recommsys.affinity as affinity

    print(f"build: {pathlib.Path(affinity.__file__).resolve()}")
    with tempfile.TemporaryDirectory() as folder:
        alone, beside = saves_beside_readers(folder, args.rounds)
        ten = ten_at_once(folder, args.rounds)
    print(line("one save, no one else", alone))
    print(line("one save beside two looping readers", beside))
    print(line("ten saves at once of one name (all done)", ten))


if __name__ == "__main__":
    main()
