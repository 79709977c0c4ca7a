"""What a report leaves when something goes wrong: a report whose document is
written is the user's even when showing it fails; one that fails before
leaves nothing, even when a second interrupt arrives while its files are
being removed."""
import os

import matplotlib.pyplot as plt
import pytest

from test_parallel_reports import DT, JOBS, REPORT_MODULES, check_complete, workdir  # noqa: F401

pytestmark = pytest.mark.filterwarnings("ignore")

ENACTMENTS = ["linear", "logistic", "tree"]


@pytest.mark.parametrize("kind", list(JOBS))
def test_a_written_report_is_kept_when_showing_it_fails(kind, workdir, monkeypatch):
    module, folder, stem, charts, run = JOBS[kind]

    def no_notebook(shown):
        raise RuntimeError("no notebook")

    monkeypatch.setattr(module, "display", no_notebook)
    with pytest.raises(RuntimeError, match="no notebook"):
        run()
    assert check_complete(workdir / folder, stem, charts, 1) == {stem + DT + ".md": DT}
    # its names stay taken: the next report moves on
    monkeypatch.setattr(module, "display", lambda shown: None)
    run()
    assert sorted(check_complete(workdir / folder, stem, charts, 2).values()) == [DT, DT + "_2"]


def assert_nothing_left(module, folder):
    """No file of the report is left; an enactment takes away the directory it
    made as well, a routine's report keeps it."""
    if module.__name__.endswith(".remedy"):
        assert not folder.exists()
    else:
        assert os.listdir(folder) == []


class Interrupts:
    """The first error of a report raised at its first saved chart, and an
    interrupt at the second file removal of the clean-up that follows."""

    def __init__(self, monkeypatch, first):
        self.first = first
        self.removals = 0
        self.armed = False
        real_remove = os.remove

        def remove(path, *args, **kwargs):
            if self.armed:
                self.removals += 1
                if self.removals == 2:
                    raise KeyboardInterrupt("second")
            return real_remove(path, *args, **kwargs)

        monkeypatch.setattr(os, "remove", remove)

    def savefig(self, *args, **kwargs):
        self.armed = True
        raise self.first

    def __getattr__(self, name):
        return getattr(plt, name)


@pytest.mark.parametrize("kind", list(JOBS))
def test_a_second_interrupt_during_the_clean_up_leaves_nothing(kind, workdir, monkeypatch):
    module, folder, _, _, run = JOBS[kind]
    interrupts = Interrupts(monkeypatch, KeyboardInterrupt("first"))
    monkeypatch.setattr(module, "plt", interrupts)
    with pytest.raises(KeyboardInterrupt):
        run()
    assert interrupts.removals > 2  # the clean-up went on after the second interrupt
    assert_nothing_left(module, workdir / folder)


@pytest.mark.parametrize("kind", ENACTMENTS)
def test_an_interrupt_during_an_enactments_clean_up_goes_on_after_it(kind, workdir,
                                                                      monkeypatch):
    module, folder, _, _, run = JOBS[kind]
    monkeypatch.setattr(module, "plt", Interrupts(monkeypatch, RuntimeError("chart failed")))
    with pytest.raises(KeyboardInterrupt, match="second"):
        run()
    assert_nothing_left(module, workdir / folder)

