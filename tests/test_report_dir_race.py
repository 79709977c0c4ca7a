"""Two enactments and one reports folder: one finds the folder that the other
made, and the other then fails and takes its folder away again before the
first has written anything into it."""
import os

import pytest

from test_parallel_reports import (DT, ENACTMENTS, REPORT_MODULES,  # noqa: F401
                                   check_complete, enactment, workdir)
from varquel.validations import remedy

pytestmark = pytest.mark.filterwarnings("ignore")

FOLDER = "Enacting_Reports"


def failing_refit(kind):
    """An enactment whose refit fails, after it has made or found the folder."""
    enact = enactment(kind)

    def fit(X, y):
        raise RuntimeError("refit failed")

    enact.model.fit = fit
    return enact


class FolderTakenAway:
    """remedy's `os`. The second enactment's look for the folder runs the first
    enactment whole: the first makes the folder, the look sees it there, then
    the first fails and removes the folder it made, which the second found."""

    path = os.path

    def __init__(self, first):
        self.first = first
        self.seen = None

    def listdir(self, *args):
        first, self.first = self.first, None
        if first is None:
            return os.listdir(*args)
        with pytest.raises(RuntimeError, match="refit failed"):
            first()
        assert self.seen is not None and FOLDER in self.seen
        assert not os.path.exists(FOLDER)  # the first took its folder away
        return self.seen

    def mkdir(self, path):
        os.mkdir(path)
        if self.seen is None:
            self.seen = os.listdir()  # the second enactment's look, right after


@pytest.mark.parametrize("kind", list(ENACTMENTS))
@pytest.mark.parametrize("second_fails", [False, True])
def test_a_folder_taken_away_after_it_was_found_is_made_again(kind, second_fails, workdir,
                                                              monkeypatch):
    method, stem, charts = ENACTMENTS[kind]
    first = failing_refit(kind)
    second = failing_refit(kind) if second_fails else enactment(kind)
    monkeypatch.setattr(remedy, "os", FolderTakenAway(getattr(first, method)))
    if second_fails:
        with pytest.raises(RuntimeError, match="refit failed"):
            getattr(second, method)()
        # the folder is the second's now: it goes with the second's failure
        assert os.listdir(workdir) == []
        return
    getattr(second, method)()
    assert os.listdir(workdir) == [FOLDER]
    assert check_complete(workdir / FOLDER, stem, charts, 1) == {stem + DT + ".md": DT}
