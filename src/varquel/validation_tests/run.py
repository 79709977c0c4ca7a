"""Run one of the shipped self-check modules under the unit-test runner.

The self-check modules are compiled extensions, which ``python -m`` cannot
start as scripts. This launcher does what their script entry would do:

    python -m varquel.validation_tests.run selfcheck_measures
    python -m varquel.validation_tests.run selfcheck_measures -v
    python -m varquel.validation_tests.run selfcheck_measures SelfcheckMeasures.test_f_test

Arguments after the module name are handed to ``unittest.main`` (options such
as ``-v``, ``-f``, ``-k`` and test names relative to the module). The exit
status is the runner's, except that a run which selects no check (a ``-k``
pattern that matches none) is no pass: it says so and exits with status 5.
"""

import importlib
import pkgutil
import sys
import unittest

PREFIX = "selfcheck_"
NO_CHECKS_STATUS = 5  # as unittest itself exits from Python 3.12 on


class _Program(unittest.TestProgram):
    """The unit-test runner, refusing a run of no checks before it starts."""

    def runTests(self):
        if self.test.countTestCases() == 0:
            sys.stderr.write(
                f"no check matched: the names and -k patterns given select no check of "
                f"{self.module.__name__.rpartition('.')[2]}\n"
            )
            sys.exit(NO_CHECKS_STATUS)
        super().runTests()


def available():
    """Names of the self-check modules shipped in this package."""
    package = sys.modules[__package__]
    return sorted(
        info.name for info in pkgutil.iter_modules(package.__path__) if info.name.startswith(PREFIX)
    )


def _usage_text():
    names = ", ".join(available()) or "none found"
    return (
        f"usage: python -m {__package__}.run MODULE [unittest options]\n"
        f"self-check modules: {names}\n"
    )


def _usage(message):
    sys.stderr.write(f"{message}\n{_usage_text()}")
    return 2


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] in ("-h", "--help"):
        sys.stdout.write(_usage_text())
        return 0
    if not argv or argv[0].startswith("-"):
        return _usage("no self-check module named")
    name = argv[0]
    # Only the package's own self-check modules: a bare name, never a path or
    # a dotted name that would import something else.
    if not name.isidentifier() or not name.startswith(PREFIX) or name not in available():
        return _usage(f"unknown self-check module: {name!r}")
    try:
        module = importlib.import_module(f"{__package__}.{name}")
    except ModuleNotFoundError as error:
        # a library the module checks against (the AutoML one, say) is not
        # installed; a module of this package missing is a broken install
        missing = (error.name or "").partition(".")[0]
        if not missing or missing == __package__.partition(".")[0]:
            raise
        sys.stderr.write(f"{name} needs the {missing} library, which is not installed\n")
        return 1
    prog = f"python -m {__package__}.run {name}"
    # ends the process with the runner's status
    _Program(module=module, argv=[prog] + argv[1:])


if __name__ == "__main__":
    sys.exit(main())
