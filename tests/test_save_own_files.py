"""What a save may write into, with other users about: it follows only links its
own user or root made, at the pair's names and on the way to them; it writes
its temporary files through the descriptors that made them; it walks its names
again under the lock and starts over once where they lead elsewhere by then; it
does not try to replace another user's file in a sticky folder; and it keeps
no descriptor open, whatever way it ends.

Saves as another user run in a forked process that takes that user's ids (the
test itself runs as root), as the save-lock tests do."""
import errno
import grp
import os
import pathlib
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import textwrap
from unittest import mock

import joblib
import pandas as pd
import pytest

from readme_cells import readme_says
from test_save_lock import LOCK, pair_on_disk, save_quietly, tagged_trainer
from test_save_lock_edges import (OTHER_GROUP, OTHER_USER, in_child, mode_of, save_in_child,
                                  tree)
from varquel.training.recommsys import affinity

pytestmark = pytest.mark.filterwarnings("ignore")

DUMP = joblib.dump  # the stand-ins' own, whatever is patched
SAVER = 4243  # the user who saves, a member of the shared folder's group
PAIR = ["m.pkl", "m_user_idx_map.csv"]


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def needs_root():
    if os.geteuid() != 0:
        pytest.skip("saving as other users needs root")
    if not pathlib.Path(tempfile.gettempdir()).stat().st_mode & stat.S_IXOTH:
        pytest.skip("no temporary folder that other users can reach")


def made_folder(owner, mode, group=OTHER_GROUP):
    folder = pathlib.Path(tempfile.mkdtemp(prefix="varquel-own-", dir=tempfile.gettempdir()))
    os.chown(folder, owner, group)
    folder.chmod(mode)
    return folder


@pytest.fixture
def folders():
    """Folders made on demand, each removed after the test: made(owner, mode)."""
    needs_root()
    made = []

    def make(owner, mode, group=OTHER_GROUP):
        made.append(made_folder(owner, mode, group))
        return made[-1]

    yield make
    for folder in made:
        shutil.rmtree(folder, ignore_errors=True)


def as_user(uid, fn, *args):
    return in_child(fn, *args, user=uid, group=OTHER_GROUP)


def file_of(owner, path, data=b"", mode=0o644):
    path = pathlib.Path(path)
    path.write_bytes(data)
    os.chown(path, owner, OTHER_GROUP)
    path.chmod(mode)
    return path


def link_of(owner, path, target):
    """A symbolic link at `path` to `target`, made by `owner`."""
    os.symlink(target, path)
    os.lchown(path, owner, OTHER_GROUP)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


# --------------------------------------------- links the saver made, and no other

def saver_private_file(private):
    """The saver's own notes, in a folder of its own no one else may enter."""
    return file_of(SAVER, private / "notes.txt", b"the saver's notes", 0o600)


# where another user's link is: at a name of the pair, or at a folder on the way
LINK_PLACES = ["at the model's name", "at the table's name", "at a folder on the way"]


def plant_link(place, shared, private, owner):
    """A link made by `owner` that leads the save into the saver's private
    folder; the prefix to save under."""
    if place == "at a folder on the way":
        link_of(owner, shared / "current", str(private))
        return str(shared / "current" / "m")
    name = PAIR[0] if place == "at the model's name" else PAIR[1]
    link_of(owner, shared / name, str(private / "notes.txt"))
    return str(shared / "m")


@pytest.mark.parametrize("place", LINK_PLACES)
@pytest.mark.parametrize("folder_mode", [0o2775, 0o3775, 0o1777])
def test_another_users_link_is_refused_before_anything_is_made(folder_mode, place, folders):
    shared = folders(0, folder_mode)
    private = folders(SAVER, 0o700)
    notes = saver_private_file(private)
    prefix = plant_link(place, shared, private, OTHER_USER)
    before = tree(shared), tree(private)

    with pytest.raises(PermissionError) as refused:
        as_user(SAVER, save_in_child, prefix, 1, 0o077)
    message = str(refused.value)
    link = shared / ("current" if "folder" in place else
                     PAIR[0] if "model" in place else PAIR[1])
    assert message.startswith(f"{link} is a symbolic link owned by nobody, in the folder "
                              f"{shared}: a save follows only links that its own user or "
                              "root made, so this save has written nothing")
    assert message.endswith(f"If the link is meant, pass the path it resolves to in its place: "
                            f"{os.path.realpath(link)}")
    assert refused.value.printed == 0
    # nothing written anywhere, no lock file made, the saver's notes as they were
    assert (tree(shared), tree(private)) == before
    assert notes.read_bytes() == b"the saver's notes"
    assert stat.S_IMODE(notes.stat().st_mode) == 0o600


def test_a_link_put_over_the_model_after_a_save_is_refused(folders):
    """In a group folder any member may rename a link over the model at any
    time: the next save must not write the saver's pair where it leads."""
    shared = folders(0, 0o2775)
    private = folders(SAVER, 0o700)
    notes = saver_private_file(private)
    theirs = folders(OTHER_USER, 0o755)
    file_of(OTHER_USER, theirs / "pair.pkl", b"theirs")
    assert as_user(SAVER, save_in_child, str(shared / "m"), 1, 0o077) == 1

    def rename_links_over_the_pair():
        os.symlink(str(private / "notes.txt"), str(shared / "tmp-link-1"))
        os.symlink(str(theirs / "pair.pkl"), str(shared / "tmp-link-2"))
        os.rename(str(shared / "tmp-link-1"), str(shared / PAIR[0]))
        os.rename(str(shared / "tmp-link-2"), str(shared / PAIR[1]))

    as_user(OTHER_USER, rename_links_over_the_pair)
    before = tree(shared), tree(private), tree(theirs)
    with pytest.raises(PermissionError, match="is a symbolic link owned by nobody"):
        as_user(SAVER, save_in_child, str(shared / "m"), 2, 0o077)
    assert (tree(shared), tree(private), tree(theirs)) == before
    assert notes.read_bytes() == b"the saver's notes"


# who made the link the save meets, and whether the save follows it
LINK_OWNERS = {"the saver": (SAVER, True), "root": (0, True), "another member": (OTHER_USER,
                                                                                  False)}


@pytest.mark.parametrize("owner", list(LINK_OWNERS))
def test_a_teammates_current_link_is_refused_with_the_resolved_path_that_saves(owner, folders):
    uid, followed = LINK_OWNERS[owner]
    shared = folders(0, 0o2775)
    version = shared / "v1"
    version.mkdir()
    os.chown(version, 0, OTHER_GROUP)
    version.chmod(0o2775)
    link_of(uid, shared / "current", "v1")
    prefix = str(shared / "current" / "m")

    if followed:
        assert as_user(SAVER, save_in_child, prefix, 1) == 1
        assert pair_on_disk(str(version / "m")) == (1, [1])
        assert os.path.islink(shared / "current")
        return
    with pytest.raises(PermissionError) as refused:
        as_user(SAVER, save_in_child, prefix, 1)
    assert sorted(os.listdir(version)) == []
    # the way out the message gives, as written
    resolved = str(refused.value).rsplit("pass the path it resolves to in its place: ", 1)[1]
    assert resolved == str(version)
    assert as_user(SAVER, save_in_child, os.path.join(resolved, "m"), 2) == 1
    assert pair_on_disk(str(version / "m")) == (2, [2])
    assert readme_says("follows a symbolic link only where you or root made it", "docs/saving.md")
    assert readme_says("a `current` link a teammate made", "docs/saving.md")


# ----------------------------------- temporary files written through their descriptors

def swap_for_a_link(folder, pattern, target):
    """What another member of a group folder can do to the temporary file a
    save writes: rename a link of their own over it."""
    temporary = list(folder.glob(pattern))
    assert len(temporary) == 1, temporary
    os.symlink(str(target), str(folder / "their-link"))
    os.rename(str(folder / "their-link"), str(temporary[0]))
    return temporary[0].name


@pytest.mark.parametrize("which", ["model", "table"])
def test_a_temporary_file_swapped_for_a_link_is_not_written_through(which, folders,
                                                                     monkeypatch):
    shared = folders(0, 0o2775)
    private = folders(0, 0o700)
    notes = file_of(0, private / "notes.txt", b"root's notes", 0o600)
    prefix = str(shared / "m")
    save_quietly(tagged_trainer(1), prefix)
    swapped = []

    def swapping(write, pattern):
        def wrapped(value, file, *args, **kwargs):
            swapped.append(as_user(OTHER_USER, swap_for_a_link, shared, pattern,
                                   private / "notes.txt"))
            return write(value, file, *args, **kwargs)
        return wrapped

    if which == "model":
        monkeypatch.setattr(affinity.joblib, "dump", swapping(DUMP, "m.pkl.*.tmp"))
    else:
        monkeypatch.setattr(pd.Series, "to_csv",
                            swapping(pd.Series.to_csv, "m_user_idx_map.csv.*.tmp"))
    with mock.patch("builtins.print") as printed, pytest.raises(OSError) as raised:
        tagged_trainer(2).save_model(prefix)
    printed.assert_not_called()
    assert str(raised.value).startswith(
        f"The temporary file {shared / swapped[0]} that this save wrote is no longer at its "
        "name: another file took its place (another user's, or a clean-up's)")
    # root's notes untouched; the pair of the save before in place, and the other
    # member's link left where they put it
    assert notes.read_bytes() == b"root's notes"
    assert pair_on_disk(prefix) == (1, [1])
    assert os.path.islink(shared / swapped[0])
    assert sorted(os.listdir(shared)) == sorted([LOCK, *PAIR, swapped[0]])
    assert readme_says("cannot make a save write outside the folder", "docs/saving.md")


SAVE_IN_THE_C_LOCALE = textwrap.dedent("""
    import sys
    from unittest import mock
    import pandas as pd
    from varquel.training.recommsys.affinity import TrainAffinityModel
    user = "us\\u00e9r"
    t = TrainAffinityModel({"model": 1}, pd.DataFrame(
        {user: ["Zo\\u00eb", "\\u6771\\u4eac", "Zo\\u00eb"], "item": [1, 2, 3],
         "rating": [1.0, 2.0, 3.0]}), user)
    with mock.patch("builtins.print"):
        t.save_model(sys.argv[1])
""")


def test_the_table_keeps_its_utf8_bytes_under_a_c_locale(tmp_path):
    """A guard: the table goes through a binary file object, so no locale's
    encoding comes in."""
    env = dict(os.environ, LC_ALL="C", LANG="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0",
               PYTHONIOENCODING="ascii")
    done = subprocess.run([sys.executable, "-c", SAVE_IN_THE_C_LOCALE, str(tmp_path / "m")],
                          env=env, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert (tmp_path / "m_user_idx_map.csv").read_bytes() == (
        ",usér\n0,Zoë\n1,東京\n".encode("utf-8"))


def save_with_a_file_size_limit(prefix, limit):
    """A save whose files may not grow beyond `limit` bytes, as on a full disk:
    the error shows when the buffered file is flushed and closed."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    t = tagged_trainer(2)
    t.model = {"save": 2, "weights": list(range(1000))}  # pickled, less than a buffer
    with mock.patch("builtins.print") as printed:
        try:
            t.save_model(prefix)
        except OSError as e:
            return e.errno, printed.call_count
    return None, printed.call_count


def test_an_error_on_flushing_or_closing_fails_the_save(tmp_path):
    """A guard: the last of the bytes reach the file when it is flushed and
    closed, and an error there is the save's."""
    save_quietly(tagged_trainer(1), "m")
    before = tree(tmp_path)
    assert in_child(save_with_a_file_size_limit, "m", 1024) == (errno.EFBIG, 0)
    assert tree(tmp_path) == before
    assert pair_on_disk("m") == (1, [1])


# ------------------------------------- the names walked again before the first move

def rename_away_and_make_anew(root):
    os.rename(root / "models", root / "models.old")
    (root / "models").mkdir()


def remove_and_make_anew(root):
    shutil.rmtree(root / "models")
    (root / "models").mkdir()


def repoint_the_link(root):
    os.symlink("v2", root / "next")
    os.rename(root / "next", root / "models")


# name: (the folders before, what happens while the model is written, the
# folder that gets the pair, what stays in the folder the save began in)
MOVED_FOLDERS = {
    "renamed away and made anew": (
        ["models"], rename_away_and_make_anew, "models", ("models.old", [LOCK])),
    "removed and made anew": (["models"], remove_and_make_anew, "models", None),
    "a link on the way repointed": (
        ["v1", "v2", "models->v1"], repoint_the_link, "v2", ("v1", [LOCK])),
}


def make_layout(root, entries):
    for entry in entries:
        if "->" in entry:
            name, target = entry.split("->")
            os.symlink(target, root / name)
        else:
            (root / entry).mkdir()


def changing_once(change, root):
    """A dump that makes `change` while the first model is written."""
    calls = []

    def dump(value, file, *args, **kwargs):
        calls.append(file)
        if len(calls) == 1:
            change(root)
        return DUMP(value, file, *args, **kwargs)

    return dump, calls


@pytest.mark.parametrize("case", list(MOVED_FOLDERS))
def test_a_folder_that_moves_while_the_save_runs_is_walked_again(case, tmp_path, monkeypatch):
    entries, change, lands_in, left = MOVED_FOLDERS[case]
    make_layout(tmp_path, entries)
    dump, calls = changing_once(change, tmp_path)
    monkeypatch.setattr(affinity.joblib, "dump", dump)
    with mock.patch("builtins.print") as printed:
        tagged_trainer(2).save_model("models/m")
    # it started over once, and the line names the files it put in place
    assert len(calls) == 2
    printed.assert_called_once_with("\n", "models/m.pkl",
                                    "models/m_user_idx_map.csv files had been saved !")
    assert pair_on_disk("models/m") == (2, [2])
    assert sorted(os.listdir(tmp_path / lands_in)) == [LOCK, *PAIR]
    if left is not None:  # no temporary file left where it began, its lock file kept
        assert sorted(os.listdir(tmp_path / left[0])) == left[1]
    assert readme_says("walks the names again", "docs/saving.md")


def test_a_folder_that_moves_again_after_the_save_started_over_is_named(tmp_path,
                                                                          monkeypatch):
    (tmp_path / "models").mkdir()
    save_quietly(tagged_trainer(1), "models/m")
    generations = []

    def dump(value, file, *args, **kwargs):
        generations.append(len(generations))
        os.rename(tmp_path / "models", tmp_path / f"models.{len(generations)}")
        shutil.copytree(tmp_path / f"models.{len(generations)}", tmp_path / "models",
                        ignore=shutil.ignore_patterns("*.tmp"))
        return DUMP(value, file, *args, **kwargs)

    monkeypatch.setattr(affinity.joblib, "dump", dump)
    with mock.patch("builtins.print") as printed, pytest.raises(OSError) as raised:
        tagged_trainer(2).save_model("models/m")
    printed.assert_not_called()
    assert len(generations) == 2
    assert str(raised.value).startswith(
        f"'models/m.pkl' led to {tmp_path / 'models' / 'm.pkl'} when this save began, and "
        "to a new folder at that path now")
    assert "again after the save started over. This save moved nothing" in str(raised.value)
    # nothing moved anywhere, no temporary file left
    for folder in ("models", "models.1", "models.2"):
        assert pair_on_disk(str(tmp_path / folder / "m")) == (1, [1])
    assert list(tmp_path.rglob("*.tmp")) == []


def test_a_folder_replaced_by_another_members_link_is_refused_not_followed(folders,
                                                                          monkeypatch):
    shared = folders(0, 0o2775)
    private = folders(0, 0o700)
    (shared / "models").mkdir()
    os.chown(shared / "models", 0, OTHER_GROUP)
    save_quietly(tagged_trainer(1), str(shared / "models" / "m"))

    def replace_by_a_link():
        os.rename(str(shared / "models"), str(shared / "models.old"))
        os.symlink(str(private), str(shared / "models"))

    def dump(value, file, *args, **kwargs):
        as_user(OTHER_USER, replace_by_a_link)
        return DUMP(value, file, *args, **kwargs)

    monkeypatch.setattr(affinity.joblib, "dump", dump)
    with mock.patch("builtins.print") as printed, pytest.raises(PermissionError) as raised:
        tagged_trainer(2).save_model(str(shared / "models" / "m"))
    printed.assert_not_called()
    assert str(raised.value).startswith(f"{shared / 'models'} is a symbolic link owned by nobody")
    assert os.listdir(private) == []
    assert pair_on_disk(str(shared / "models.old" / "m")) == (1, [1])
    assert sorted(os.listdir(shared / "models.old")) == [LOCK, *PAIR]


# ------------------------------------------ another user's file in a sticky folder

# who saves over another user's file in a 1777 folder, and whether it may
SAVERS = {"another user": (SAVER, False), "the folder's owner": ("owner", True),
          "root": (0, True)}


@pytest.mark.parametrize("via", ["its name", "the saver's own link"])
@pytest.mark.parametrize("which", PAIR)
@pytest.mark.parametrize("saver", list(SAVERS))
def test_another_users_file_in_a_sticky_folder(saver, which, via, folders):
    uid, may = SAVERS[saver]
    owner = 4244
    uid = owner if uid == "owner" else uid
    scratch = folders(owner, 0o1777)
    home = scratch
    if via == "the saver's own link":
        home = folders(uid, 0o755)
        for name in PAIR:
            link_of(uid, home / name, str(scratch / name))
    # the pair was last saved by another user, who owns one of its files
    as_user(OTHER_USER, save_in_child, str(scratch / "m"), 1)
    os.chown(scratch / (PAIR[1] if which == PAIR[0] else PAIR[0]), uid, -1)
    before = tree(scratch)

    if may:
        assert as_user(uid, save_in_child, str(home / "m"), 2) == 1
        assert pair_on_disk(str(scratch / "m")) == (2, [2])
        assert list(scratch.glob("*.tmp")) == []
        return
    with pytest.raises(PermissionError) as refused:
        as_user(uid, save_in_child, str(home / "m"), 2)
    assert str(refused.value).startswith(
        f"{scratch / which} belongs to nobody, and its folder {scratch} is sticky (mode 1777)")
    assert str(refused.value).endswith("Save under another name, or ask nobody to remove it")
    assert tree(scratch) == before  # nothing made, not even a temporary file
    # the ways out: another name, or the file removed by its owner
    assert as_user(uid, save_in_child, str(scratch / "mine"), 3) == 1
    as_user(OTHER_USER, os.remove, str(scratch / which))
    assert as_user(uid, save_in_child, str(home / "m"), 4) == 1
    assert pair_on_disk(str(scratch / "m")) == (4, [4])
    assert readme_says("a file another user owns in a sticky folder", "docs/saving.md")


# ----------------------------------------------------------- no descriptor kept

def many_saves(root):
    for tag in range(100):
        save_quietly(tagged_trainer(tag), str(root / "m"))


def failed_dump(root):
    with mock.patch.object(affinity.joblib, "dump", side_effect=OSError(errno.ENOSPC, "full")):
        with pytest.raises(OSError):
            save_quietly(tagged_trainer(1), str(root / "m"))


def refused(error, prefix):
    def case(root):
        with pytest.raises(error):
            save_quietly(tagged_trainer(1), str(root / prefix))
    return case


def put_back(root):
    real = os.replace

    def replace(src, dst, **folders):
        if str(dst).endswith(".csv"):
            raise OSError(errno.EIO, "I/O")
        return real(src, dst, **folders)

    with mock.patch.object(os, "replace", replace), pytest.raises(OSError, match="I/O"):
        save_quietly(tagged_trainer(1), str(root / "m"))


def started_over(times):
    def case(root):
        count = [0]

        def dump(value, file, *args, **kwargs):
            count[0] += 1
            if count[0] <= times:
                os.rename(root / "models", root / f"models.{count[0]}")
                (root / "models").mkdir()
            return DUMP(value, file, *args, **kwargs)

        (root / "models").mkdir(exist_ok=True)
        with mock.patch.object(affinity.joblib, "dump", dump):
            if times == 1:
                save_quietly(tagged_trainer(1), str(root / "models" / "m"))
            else:
                with pytest.raises(OSError, match="started over"):
                    save_quietly(tagged_trainer(1), str(root / "models" / "m"))
    return case


def lock_file_a_folder(root):
    (root / "f").mkdir()
    (root / "f" / LOCK).mkdir()
    refused(IsADirectoryError, "f/m")(root)


def unlockable_lock_file(root):
    """Set up as root: a lock file only root may open."""
    (root / "g").mkdir()
    os.chown(root / "g", SAVER, OTHER_GROUP)
    file_of(0, root / "g" / LOCK, mode=0o600)


def nested_save(root):
    real = os.replace
    errors = []

    def replace(src, dst, **folders):
        if not errors:
            try:
                save_quietly(tagged_trainer(9), str(root / "n"))
            except RuntimeError as e:
                errors.append(e)
        return real(src, dst, **folders)

    with mock.patch.object(os, "replace", replace):
        save_quietly(tagged_trainer(1), str(root / "m"))
    assert errors


def others_link(root):
    """Set up as root: another user's link at the model's name."""
    link_of(OTHER_USER, root / "o.pkl", "elsewhere.pkl")


def two_names_one_file(root):
    os.symlink("t.pkl", root / "t_user_idx_map.csv")
    refused(ValueError, "t")(root)


def swapped_temporary(root):
    def dump(value, file, *args, **kwargs):
        temporary = next(root.glob("s.pkl.*.tmp"))
        os.remove(temporary)
        temporary.write_bytes(b"a clean-up's")
        return DUMP(value, file, *args, **kwargs)

    with mock.patch.object(affinity.joblib, "dump", dump):
        refused(OSError, "s")(root)


def others_file_in_a_sticky_folder(root):
    """Set up as root: a sticky folder of root's, with another user's model."""
    (root / "k").mkdir()
    (root / "k").chmod(0o1777)
    file_of(OTHER_USER, root / "k" / "m.pkl")


# name: (set up as root, or None; run as the saver)
DESCRIPTOR_CASES = {
    "100 saves": (None, many_saves),
    "a failed dump": (None, failed_dump),
    "the put-back": (None, put_back),
    "a start over": (None, started_over(1)),
    "a second change, refused": (None, started_over(2)),
    "a nested save, refused": (None, nested_save),
    "another user's link": (others_link, refused(PermissionError, "o")),
    "two names of one file": (None, two_names_one_file),
    "a swapped temporary file": (None, swapped_temporary),
    "a lock file that is a folder": (None, lock_file_a_folder),
    "a lock file the saver cannot open": (unlockable_lock_file, refused(PermissionError, "g/m")),
    "another user's file in a sticky folder": (others_file_in_a_sticky_folder,
                                               refused(PermissionError, "k/m")),
    "a missing folder": (None, refused(FileNotFoundError, "missing/m")),
}


def descriptors_after(case, root):
    """How many more descriptors the process has open after the case, run three
    times, than before (once run first, so what the libraries open lazily is open)."""
    save_quietly(tagged_trainer(0), str(root / "warm"))
    before = open_descriptors()
    for n in range(3):
        DESCRIPTOR_CASES[case][1](root / str(n))
    return open_descriptors() - before


@pytest.mark.parametrize("case", list(DESCRIPTOR_CASES))
def test_a_save_keeps_no_descriptor_whatever_way_it_ends(case, folders):
    set_up = DESCRIPTOR_CASES[case][0]
    root = folders(SAVER, 0o755)
    for n in range(3):
        (root / str(n)).mkdir()
        os.chown(root / str(n), SAVER, OTHER_GROUP)
        if set_up is not None:
            set_up(root / str(n))
    assert as_user(SAVER, descriptors_after, case, root) == 0


# ------------------------------- an earlier model the saver can neither link nor read

def hard_links_protected():
    try:
        return pathlib.Path("/proc/sys/fs/protected_hardlinks").read_text().strip() == "1"
    except OSError:
        return False


def group_name(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


NOT_THE_SAVERS_GROUP = 4245

# the earlier model's owner, group and mode, who saves over it, and whether it saves
EARLIER_MODELS = {
    "another member's, 0600": (OTHER_USER, OTHER_GROUP, 0o600, SAVER, False),
    "another user's, 0640, in a group the saver is not in": (
        OTHER_USER, NOT_THE_SAVERS_GROUP, 0o640, SAVER, False),
    "another member's, 0640": (OTHER_USER, OTHER_GROUP, 0o640, SAVER, True),
    "another member's, 0644": (OTHER_USER, OTHER_GROUP, 0o644, SAVER, True),
    "the saver's own, 0400": (SAVER, OTHER_GROUP, 0o400, SAVER, True),
    "another member's 0600, saved over by root": (OTHER_USER, OTHER_GROUP, 0o600, 0, True),
}


@pytest.mark.parametrize("case", list(EARLIER_MODELS))
def test_an_earlier_model_the_saver_can_neither_link_nor_read(case, folders):
    """The save keeps the earlier model under a second name to put it back
    should the table fail: a hard link where the kernel allows one (its owner,
    root, or a user who may read and write it), a copy where the saver may
    read it, and otherwise a refusal that says why and the ways out."""
    if not hard_links_protected():
        pytest.skip("needs the kernel's protection of hard links (fs.protected_hardlinks 1)")
    owner, group, mode, saver, saves = EARLIER_MODELS[case]
    shared = folders(0, 0o2775)
    prefix = str(shared / "m")
    assert as_user(OTHER_USER, save_in_child, prefix, 1) == 1
    model = shared / PAIR[0]
    os.chown(model, owner, group)
    model.chmod(mode)
    before = tree(shared)

    if saves:
        assert as_user(saver, save_in_child, prefix, 2) == 1
        assert pair_on_disk(prefix) == (2, [2])
        assert mode_of(model) == mode
        assert sorted(os.listdir(shared)) == sorted([LOCK, *PAIR])
        return
    with pytest.raises(PermissionError) as refused:
        as_user(saver, save_in_child, prefix, 2)
    assert refused.value.errno == errno.EACCES
    assert refused.value.printed == 0
    # the owner's command where the saver is in the file's group
    command = f"chmod g+r {model}" if group == OTHER_GROUP else None
    assert str(refused.value) == (
        f"[Errno 13] {model} (owner nobody, group {group_name(group)}, mode {mode:04o}) is "
        "the earlier model, which a save keeps under a second name until the user index "
        "table is in place, to put it back should the table fail; this user can neither "
        "link to it nor read it, so this save has moved nothing, and the files saved before "
        "are as they were. Save under another name, or ask nobody to let this user read it"
        + (f": {command}" if command else ""))
    assert tree(shared) == before  # the earlier pair as it was, nothing left behind
    # the ways out, as written: another name, or its owner's command
    assert as_user(saver, save_in_child, str(shared / "mine"), 3) == 1
    assert sorted(os.listdir(shared)) == sorted([LOCK, *PAIR, "mine.pkl",
                                                 "mine_user_idx_map.csv"])
    if command:
        subprocess.run(command, shell=True, check=True, user=owner, timeout=60)
        assert as_user(saver, save_in_child, prefix, 4) == 1
        assert pair_on_disk(prefix) == (4, [4])


def test_a_temporary_file_replaced_just_before_its_move_is_moved_into_place(folders,
                                                                           monkeypatch):
    """A guard of what the README says: a member of the folder's group who
    replaces a temporary file after the save's last look at it has their
    file moved into place, and the save prints its success line."""
    shared = folders(0, 0o2775)
    prefix = str(shared / "m")
    save_quietly(tagged_trainer(1), prefix)
    real = os.replace

    def theirs_in_place(temporary):
        (shared / "theirs").write_bytes(b"a member's")
        os.rename(shared / "theirs", shared / temporary)

    def replace(src, dst, **folders):
        if str(dst).endswith(".pkl") and str(src).endswith(".tmp"):
            as_user(OTHER_USER, theirs_in_place, src)
        return real(src, dst, **folders)

    monkeypatch.setattr(os, "replace", replace)
    with mock.patch("builtins.print") as printed:
        tagged_trainer(2).save_model(prefix)
    printed.assert_called_once_with("\n", prefix + ".pkl",
                                    prefix + "_user_idx_map.csv files had been saved !")
    assert (shared / PAIR[0]).read_bytes() == b"a member's"
    assert sorted(os.listdir(shared)) == sorted([LOCK, *PAIR])
    assert readme_says("has that file moved into place, and the save prints its success line",
                       "docs/saving.md")
    assert readme_says("The success line says that the save moved into place what stood at "
                       "its temporary names, not that this was what it wrote, nor that nobody "
                       "has replaced it since.", "docs/saving.md")
