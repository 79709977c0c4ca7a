"""Pseudo R squares from weights and a data frame: microseconds per call at 4,
30 and 200 columns, this build beside another one (figures, not a pass/fail
test).

A table of plain numbers (float64 and int64 columns) is read as numpy reads
it, without a step per column; the goal is at most 20 % above the build of
commit 9960cd9, which read such a table directly, at every width. Tables in
pandas' nullable dtypes are timed too: that build could not read them.

A large table (100,000 x 30) in Float64 with a missing cell is read into one
float64 matrix without an array of objects in between. Goals, within this
build: a call takes at most twice a call on the same table converted by hand
(`to_numpy(dtype="float64", na_value=np.nan)` first, the conversion timed
with the call), and its tracemalloc peak is at most 2.5 times the table's
size in float64. The same numbers in float64 are timed beside them.

Object columns are timed too, without a goal: the table's numbers as Python
floats in objects, and a column of Decimals (what a NUMERIC column of a
database gives) beside the float64 ones, which that build could not read.

A table with one categorical column beside its float64 ones (a category of
numbers, read as its numbers) is read into the float64 matrix straight from
each column's array, without a copy of the number columns. Goals, on the
large table (100,000 x 30 float64 and the category): a tracemalloc peak at
most 2 times the table's size in float64, and a call no slower than the
build of commit 5353977, which read such a table with a copy of the whole
table (run with --against that build; its peak is shown beside this one's).

Run after ./test.sh or ./run.sh, from the worktree root:

    .venv/bin/python bench/bench_pseudo_r_squares.py                  # this build
    .venv/bin/python bench/bench_pseudo_r_squares.py --against OTHER_PYTHON

OTHER_PYTHON is the interpreter of an environment that holds the other build,
for commit 9960cd9 for instance:

    git worktree add --detach /tmp/varquel-9960cd9 9960cd9
    bash /tmp/varquel-9960cd9/scripts/setup.sh
    .venv/bin/python bench/bench_pseudo_r_squares.py \\
        --against /tmp/varquel-9960cd9/.venv/bin/python
    git worktree remove --force /tmp/varquel-9960cd9

Each build runs this file as a worker (--worker) in its own interpreter, so
each imports its own package; the workers take the cases in turns, case by
case and round by round, so that both see the same load on the machine. A
figure is the median over the rounds of the best of a few timed runs.
Options: --rows N (default 1000), --big-rows N (default 100000),
--rounds N (default 7). On a machine busy with other work, run with
OPENBLAS_NUM_THREADS=1 (both workers inherit it): the products' threads
otherwise make either build's figures swing by several times.
"""
import json
import statistics
import subprocess
import sys
import timeit

WIDTHS = (4, 30, 200)
GOAL = 1.20  # at most 20 % above the other build, on the plain tables
BIG_WIDTH = 30
NULLABLE_GOAL = 2.0  # the large Float64 table: at most twice the call converted by hand
PEAK_GOAL = 2.5  # and a tracemalloc peak at most 2.5 times its float64 size
CATEGORY_PEAK_GOAL = 2.0  # the large table with a category: peak at most twice its size
CATEGORY_GOAL = 1.0  # and no slower than the other build (commit 5353977)


def option(name, default):
    if name in sys.argv:
        return int(sys.argv[sys.argv.index(name) + 1])
    return default


ROWS = option("--rows", 1000)
BIG_ROWS = option("--big-rows", 100000)
ROUNDS = option("--rounds", 7)

# (case, shown as, on a plain table): the goal holds for the plain tables
CASES = []
for _k in WIDTHS:
    CASES += [
        (f"mcfadden float64 {_k}", f"r_square_mcfadden     float64         {_k:>3}", True),
        (f"cox_snell float64 {_k}", f"r_square_cox_snell    float64         {_k:>3}", True),
        (f"mcfadden mixed {_k}", f"r_square_mcfadden     float64+int64   {_k:>3}", True),
        (f"getter float64 {_k}", f"get_r_square_mcfadden float64         {_k:>3}", True),
        (f"mcfadden Float64 {_k}", f"r_square_mcfadden     Float64 (NA)    {_k:>3}", False),
        (f"mcfadden object {_k}", f"r_square_mcfadden     object          {_k:>3}", False),
        (f"mcfadden Decimal {_k}", f"r_square_mcfadden     float64+Decimal {_k:>3}", False),
        (f"mcfadden category {_k}", f"r_square_mcfadden     one category    {_k:>3}", False),
    ]
CASES += [
    ("big Float64", f"r_square_mcfadden     Float64 (NA)    {BIG_WIDTH:>3}", False),
    ("big by hand", f"r_square_mcfadden     to_numpy first  {BIG_WIDTH:>3}", False),
    ("big float64", f"r_square_mcfadden     float64         {BIG_WIDTH:>3}", False),
    ("big category", f"r_square_mcfadden     one category    {BIG_WIDTH + 1:>3}", False),
]


# ------------------------------------------------------------------ worker

def fixtures():
    """Per width: a float64 table whose first column is the intercept's ones,
    the same numbers with every other column as int64, and as Float64 with
    one missing cell, as objects (Python floats), with its last column as
    Decimals, and with its last column as a category of three numbers;
    weights as a k x 1 column; 0/1 targets."""
    from decimal import Decimal

    import numpy as np
    import pandas as pd

    rng = np.random.RandomState(0)
    tables = {}
    for k in WIDTHS:
        values = rng.normal(size=(ROWS, k))
        values[:, 0] = 1.0
        plain = pd.DataFrame(values, columns=[f"x{i}" for i in range(k)])
        mixed = plain.copy()
        for i in range(0, k, 2):
            mixed[f"x{i}"] = (mixed[f"x{i}"] * 3).round().astype("int64")
        nullable = plain.astype("Float64")
        nullable.iloc[1, k - 1] = pd.NA
        objects = plain.astype(object)
        decimals = plain.assign(**{f"x{k - 1}": plain[f"x{k - 1}"].map(
            lambda v: Decimal(f"{v:.6f}"))})
        categories = plain.assign(**{f"x{k - 1}": pd.Categorical(
            (plain[f"x{k - 1}"] > 0).astype(float) + (plain[f"x{k - 1}"] > 1))})
        w = rng.normal(size=(k, 1)) * 0.3
        y = (rng.uniform(size=ROWS) < 1 / (1 + np.exp(-(values @ w).ravel()))).astype(int)
        tables[k] = (plain, mixed, nullable, objects, decimals, categories, w, y)
    return tables


def big_fixture():
    """The large table: float64 with the intercept's ones, the same numbers in
    Float64 with one missing cell; weights as a k x 1 column; 0/1 targets;
    and the float64 table with a category of three numbers after its
    columns, with its weights."""
    import numpy as np
    import pandas as pd

    rng = np.random.RandomState(1)
    values = rng.normal(size=(BIG_ROWS, BIG_WIDTH))
    values[:, 0] = 1.0
    plain = pd.DataFrame(values, columns=[f"x{i}" for i in range(BIG_WIDTH)])
    nullable = plain.astype("Float64")
    nullable.iloc[1, BIG_WIDTH - 1] = pd.NA
    w = rng.normal(size=(BIG_WIDTH, 1)) * 0.3
    y = (rng.uniform(size=BIG_ROWS) < 1 / (1 + np.exp(-(values @ w).ravel()))).astype(int)
    with_category = plain.assign(category=pd.Categorical.from_codes(
        rng.randint(0, 3, size=BIG_ROWS), [0.0, 1.0, 2.0]))
    category_w = np.vstack([w, [[0.1]]])
    return plain, nullable, w, y, with_category, category_w


def calls(tables, big):
    import numpy as np

    from varquel.validations.routines.validator_core import BaseRoutine
    from varquel.validations.stats import stats as S

    made = {}
    for k, (plain, mixed, nullable, objects, decimals, categories, w, y) in tables.items():
        routine = BaseRoutine(actual=y, data=plain, weight=w)
        made[f"mcfadden float64 {k}"] = lambda w=w, t=plain, y=y: S.r_square_mcfadden(w, t, y)
        made[f"cox_snell float64 {k}"] = lambda w=w, t=plain, y=y: S.r_square_cox_snell(w, t, y)
        made[f"mcfadden mixed {k}"] = lambda w=w, t=mixed, y=y: S.r_square_mcfadden(w, t, y)
        made[f"getter float64 {k}"] = routine.get_r_square_mcfadden
        made[f"mcfadden Float64 {k}"] = lambda w=w, t=nullable, y=y: S.r_square_mcfadden(w, t, y)
        made[f"mcfadden object {k}"] = lambda w=w, t=objects, y=y: S.r_square_mcfadden(w, t, y)
        made[f"mcfadden Decimal {k}"] = lambda w=w, t=decimals, y=y: S.r_square_mcfadden(w, t, y)
        made[f"mcfadden category {k}"] = (
            lambda w=w, t=categories, y=y: S.r_square_mcfadden(w, t, y))
    plain, nullable, w, y, with_category, category_w = big
    made["big Float64"] = lambda: S.r_square_mcfadden(w, nullable, y)
    made["big by hand"] = lambda: S.r_square_mcfadden(
        w, nullable.to_numpy(dtype="float64", na_value=np.nan), y)
    made["big float64"] = lambda: S.r_square_mcfadden(w, plain, y)
    made["big category"] = lambda: S.r_square_mcfadden(category_w, with_category, y)
    return made


def peak_ratio(call, table):
    """The tracemalloc peak of a call over the table's size in float64."""
    import tracemalloc

    tracemalloc.start()
    try:
        call()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    return peak / (table.shape[0] * table.shape[1] * 8)


def worker():
    """Answers each case name read from stdin with the microseconds per call
    (null when the call fails on this build)."""
    import warnings

    warnings.simplefilter("ignore")
    big = big_fixture()
    made = calls(fixtures(), big)
    numbers = {}
    for case, call in made.items():
        try:
            call()
        except Exception:
            numbers[case] = None
            continue
        number, _ = timeit.Timer(call).autorange()  # runs of at least 0.2 s
        numbers[case] = max(1, number // 10)
    peaks = {}
    for case, table in [("big Float64", big[1]), ("big category", big[4])]:
        try:
            peaks[case] = peak_ratio(made[case], table) if numbers[case] else None
        except Exception:
            peaks[case] = None
    print(json.dumps({"ready": sys.executable, "peaks": peaks}), flush=True)
    for line in sys.stdin:
        case = line.strip()
        if numbers[case] is None:
            answer = None
        else:
            runs = timeit.repeat(made[case], number=numbers[case], repeat=3)
            answer = min(runs) / numbers[case] * 1e6
        print(json.dumps(answer), flush=True)


# ------------------------------------------------------------------ parent

class Worker:
    def __init__(self, python):
        self.process = subprocess.Popen(
            [python, __file__, "--worker", "--rows", str(ROWS), "--big-rows", str(BIG_ROWS)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = json.loads(self.process.stdout.readline())
        self.python, self.peaks = ready["ready"], ready["peaks"]

    def time(self, case):
        self.process.stdin.write(case + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def shown(us):
    return "fails" if us is None else f"{us:.1f}"


def main():
    against = sys.argv[sys.argv.index("--against") + 1] if "--against" in sys.argv else None
    workers = [Worker(sys.executable)] + ([Worker(against)] if against else [])
    figures = [{case: [] for case, _, _ in CASES} for _ in workers]
    for round_ in range(ROUNDS):
        for case, _, _ in CASES:
            # each build goes first in every other round
            order = list(range(len(workers)))
            if round_ % 2:
                order.reverse()
            for i in order:
                figures[i][case].append(workers[i].time(case))
    for w in workers:
        w.close()

    def median(i, case):
        runs = figures[i][case]
        return None if None in runs else statistics.median(runs)

    print(f"pseudo R squares from weights and a {ROWS}-row data frame (and a large one), "
          f"microseconds per call (median of {ROUNDS} rounds)")
    print(f"  this build:  {workers[0].python}")
    if against:
        print(f"  other build: {workers[1].python}")
    header = f"{'measure':<22}{'table':<16}{'cols':>4}{'this':>10}"
    print("\n" + header + (f"{'other':>10}{'ratio':>8}" if against else ""))
    worst = 0.0
    for case, label, plain in CASES:
        if case == "big Float64":
            print(f"{BIG_ROWS} rows:")
        this = median(0, case)
        line = f"{label}{shown(this):>10}"
        if against:
            other = median(1, case)
            line += f"{shown(other):>10}"
            if this is not None and other is not None:
                ratio = this / other
                line += f"{ratio:>8.2f}"
                if plain:
                    worst = max(worst, ratio)
        print(line)
    if against:
        verdict = "met" if worst <= GOAL else "NOT met"
        print(f"\nplain tables: at most {worst:.2f} x the other build "
              f"(goal: at most {GOAL:.2f}) - {verdict}")
    nullable, by_hand = median(0, "big Float64"), median(0, "big by hand")
    if nullable is not None and by_hand is not None:
        ratio = nullable / by_hand
        verdict = "met" if ratio <= NULLABLE_GOAL else "NOT met"
        print(f"large Float64 table: {ratio:.2f} x the call converted by hand "
              f"(goal: at most {NULLABLE_GOAL:.2f}) - {verdict}")
    peak = workers[0].peaks["big Float64"]
    if peak is not None:
        verdict = "met" if peak <= PEAK_GOAL else "NOT met"
        print(f"large Float64 table: tracemalloc peak {peak:.2f} x its float64 size "
              f"(goal: at most {PEAK_GOAL:.2f}) - {verdict}")
    peak = workers[0].peaks["big category"]
    if peak is not None:
        verdict = "met" if peak <= CATEGORY_PEAK_GOAL else "NOT met"
        other = workers[1].peaks["big category"] if against else None
        beside = f", the other build {other:.2f} x" if other is not None else ""
        print(f"large table with a category: tracemalloc peak {peak:.2f} x its float64 size"
              f"{beside} (goal: at most {CATEGORY_PEAK_GOAL:.2f}) - {verdict}")
    this, other = median(0, "big category"), median(1, "big category") if against else None
    if this is not None and other is not None:
        ratio = this / other
        verdict = "met" if ratio <= CATEGORY_GOAL else "NOT met"
        print(f"large table with a category: {ratio:.2f} x the time of the other build "
              f"(goal: at most {CATEGORY_GOAL:.2f}) - {verdict}")


if __name__ == "__main__":
    if "--worker" in sys.argv:
        worker()
    else:
        main()
