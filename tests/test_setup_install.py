"""The setup's install decision: a built wheel is installed only where it differs
from what is installed. Made-up wheels and folders; nothing is built and the
project's environment is never touched."""
import base64
import hashlib
import importlib.util
import zipfile

import pytest

from readme_cells import ROOT

spec = importlib.util.spec_from_file_location("same_install", ROOT / "scripts" / "same_install.py")
same_install = importlib.util.module_from_spec(spec)
spec.loader.exec_module(same_install)

INFO = "pkg-1.0.dist-info"
FILES = {
    "pkg/__init__.py": b"from ._core import *\n",
    "pkg/_core.so": b"\x7fELF built bytes",
    f"{INFO}/METADATA": b"Name: pkg\nVersion: 1.0\n",
    f"{INFO}/WHEEL": b"Wheel-Version: 1.0\n",
}


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def record(rows):
    return "".join(f"{path},{h},{size}\n" for path, h, size in rows)


def make_wheel(folder, files):
    wheel = folder / "pkg-1.0-cp311-cp311-linux_x86_64.whl"
    rows = [(path, digest(data), len(data)) for path, data in files.items()]
    rows.append((f"{INFO}/RECORD", "", ""))
    with zipfile.ZipFile(wheel, "w") as z:
        for path, data in files.items():
            z.writestr(path, data)
        z.writestr(f"{INFO}/RECORD", record(rows))
    return wheel


def install(site, files, extra_rows=(), record_file=True):
    rows = []
    for path, data in files.items():
        (site / path).parent.mkdir(parents=True, exist_ok=True)
        (site / path).write_bytes(data)
        rows.append((path, digest(data), len(data)))
    rows.extend(extra_rows)
    if record_file:
        (site / INFO).mkdir(parents=True, exist_ok=True)
        (site / INFO / "RECORD").write_text(record(rows))


PIP_OWN = [(f"{INFO}/INSTALLER", digest(b"pip\n"), 4), (f"{INFO}/REQUESTED", digest(b""), 0),
           (f"{INFO}/direct_url.json", digest(b"{}"), 2), (f"{INFO}/RECORD", "", ""),
           ("pkg/__pycache__/__init__.cpython-311.pyc", "", "")]


def case_same(site):
    install(site, FILES, PIP_OWN)


def case_one_file_differs(site):
    install(site, dict(FILES, **{"pkg/_core.so": b"\x7fELF older bytes"}), PIP_OWN)


def case_file_changed_after_install(site):
    install(site, FILES, PIP_OWN)
    (site / "pkg/__init__.py").write_bytes(b"edited by hand\n")


def case_file_missing(site):
    install(site, FILES, PIP_OWN)
    (site / "pkg/_core.so").unlink()


def case_installed_file_the_build_lacks(site):
    install(site, dict(FILES, **{"pkg/renamed_away.py": b"x = 1\n"}), PIP_OWN)


def case_built_file_not_installed(site):
    install(site, {k: v for k, v in FILES.items() if k != "pkg/__init__.py"}, PIP_OWN)


def case_no_record(site):
    install(site, FILES, PIP_OWN, record_file=False)


def case_other_version_installed(site):
    install(site, FILES, PIP_OWN)
    (site / INFO).rename(site / "pkg-0.9.dist-info")


def case_hashed_pyc_the_build_lacks(site):
    install(site, FILES, PIP_OWN + [("pkg/__pycache__/x.cpython-311.pyc", digest(b"c"), 1)])


@pytest.mark.parametrize("arrange, same", [
    (case_same, True),
    (case_one_file_differs, False),
    (case_file_changed_after_install, False),
    (case_file_missing, False),
    (case_installed_file_the_build_lacks, False),
    (case_built_file_not_installed, False),
    (case_no_record, False),
    (case_other_version_installed, False),
    (case_hashed_pyc_the_build_lacks, False),
])
def test_the_install_decision(tmp_path, arrange, same):
    wheel = make_wheel(tmp_path, FILES)
    site = tmp_path / "site-packages"
    site.mkdir()
    arrange(site)
    assert same_install.same_install(wheel, site) is same


def test_pip_own_entries_alone_do_not_make_a_difference(tmp_path):
    # the same install with and without pip's own entries
    wheel = make_wheel(tmp_path, FILES)
    for i, extra in enumerate(([], PIP_OWN)):
        site = tmp_path / f"site{i}"
        site.mkdir()
        install(site, FILES, extra)
        assert same_install.same_install(wheel, site)

