"""The support layer's rules, checked once through a small private module."""
import inspect
from unittest import mock

import numpy as np
import pytest

from varquel import _support_probe as probe


def test_print_goes_through_patched_builtin_print():
    with mock.patch("builtins.print") as printed:
        probe.say("first")
        probe.say([1, 2])
    assert printed.call_args_list == [mock.call("first"), mock.call([1, 2])]


def test_docstrings_are_exact_and_absent_docstrings_are_none():
    assert probe.say.__doc__ == "\n    Prints value through the interpreter's print\n    "
    assert probe.undocumented.__doc__ is None


def test_names_are_looked_up_at_call_time():
    with pytest.raises(NameError, match="name 'later' is not defined"):
        probe.lookup("later")
    with mock.patch.object(probe, "later", "patched", create=True):
        assert probe.lookup("later") == "patched"


def test_from_import_binds_in_order_and_raises_import_error():
    probe.bind_from("os.path", ["join"])
    assert probe.join is __import__("os").path.join
    with pytest.raises(ImportError, match="cannot import name 'nope' from 'os'") as err:
        probe.bind_from("os", ["sep", "nope"])
    assert type(err.value) is ImportError
    assert probe.sep == __import__("os").sep  # names before the failing one stay bound
    with pytest.raises(ModuleNotFoundError):
        probe.bind_from("no_such_module_here", ["x"])


def test_guard_catches_exceptions_but_not_interrupts():
    def fails():
        raise KeyError("x")

    def interrupted():
        raise KeyboardInterrupt

    assert probe.guard(lambda: None) is True
    assert probe.guard(fails) is False
    with pytest.raises(KeyboardInterrupt):
        probe.guard(interrupted)
    with pytest.raises(SystemExit):
        probe.guard(lambda: (_ for _ in ()).throw(SystemExit(3)))


@pytest.mark.parametrize(
    "a, b, expected",
    [(None, None, True), (np.array(None), None, True), (1, True, True), (2, True, False),
     ("True", True, False), (float("nan"), float("nan"), False)],
)
def test_python_equality(a, b, expected):
    assert probe.equals(a, b) is expected


def test_truth_of_an_array_is_ambiguous():
    with pytest.raises(ValueError, match="ambiguous"):
        probe.truthy(np.array([1, 2]))


def test_text_formatting_follows_python():
    assert probe.text(2.75) == "2.75"
    assert probe.text(3.0) == "3.0"
    assert probe.text(np.float64(0.1) + np.float64(0.2)) == "0.30000000000000004"
    assert probe.percent(0.8765) == "87.65%"


def test_plain_class_is_an_ordinary_python_class():
    Plain = probe.plain_class()
    assert Plain.__mro__ == (Plain, object)
    assert Plain.__module__ == "varquel._support_probe"
    assert Plain.__qualname__ == "Plain"
    assert Plain.__doc__ == "A plain record."
    obj = Plain(value=4)
    assert vars(obj) == {"value": 4}
    assert obj.doubled() == 8
    obj.extra = "free assignment"

    class Child(Plain):
        pass

    assert Child(3).doubled() == 6  # __init__ and methods are inherited
    assert not inspect.isclass(Plain.doubled)


def test_constructor_of_a_plain_class_reads_like_a_function():
    Plain = probe.plain_class()
    assert Plain.__init__.__name__ == "__init__"
    assert Plain.__init__.__qualname__ == "Plain.__init__"
    assert Plain.__init__.__module__ == "varquel._support_probe"
    assert inspect.isfunction(Plain.__init__)
    assert str(inspect.signature(Plain.__init__)) == "(self, value=1)"
    assert Plain.doubled.__qualname__ == "Plain.doubled"
    assert str(inspect.signature(Plain.doubled)) == "(self)"
    assert repr(Plain(2).doubled).startswith("<bound method Plain.doubled of ")
    assert Plain().value == 1


def test_a_missing_library_reaches_the_importer_unchanged():
    import subprocess
    import sys

    code = (
        "import sys; sys.modules['scikitplot'] = None\n"
        "try:\n"
        "    import varquel.validations.graphs.graphs\n"
        "except ModuleNotFoundError as e:\n"
        "    print('ModuleNotFoundError', e.name)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={**__import__("os").environ, "MPLBACKEND": "Agg"})
    assert out.stdout.strip() == "ModuleNotFoundError scikitplot", out.stderr
