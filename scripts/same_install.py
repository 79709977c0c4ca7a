"""Whether a freshly built wheel holds exactly what is already installed.

Used by setup.sh: the build folder and CMake decide what to rebuild, and this
decides whether the result needs installing at all. Reinstalling removes every
installed file for a moment, which breaks whoever is importing the package at
that time (the test suite runs several workers on one environment).

    python scripts/same_install.py WHEEL SITE_PACKAGES
exits 0 where the installed files are the wheel's, 1 where they differ.
"""
import base64
import csv
import hashlib
import io
import pathlib
import sys
import zipfile

# entries pip writes of its own when it installs a wheel
PIP_OWN = {"INSTALLER", "REQUESTED", "direct_url.json", "RECORD"}


def file_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return "sha256=" + base64.urlsafe_b64encode(digest.digest()).rstrip(b"=").decode()


def record_rows(text):
    return [row for row in csv.reader(io.StringIO(text)) if row]


def wheel_entries(wheel):
    """{path: hash} of a wheel's RECORD, without the RECORD itself."""
    with zipfile.ZipFile(wheel) as z:
        record = [n for n in z.namelist() if n.endswith(".dist-info/RECORD") and n.count("/") == 1]
        if len(record) != 1:
            raise ValueError(f"{wheel} holds no single RECORD")
        info = record[0].split("/")[0]
        rows = record_rows(z.read(record[0]).decode())
    return info, {row[0]: row[1] for row in rows if row[0] != f"{info}/RECORD"}


def pip_own(path, info, digest):
    """pip's own entries: its files in the dist-info folder and the byte code it compiled."""
    if path.startswith(info + "/") and path[len(info) + 1:] in PIP_OWN:
        return True
    return not digest and "/__pycache__/" in "/" + path and path.endswith(".pyc")


def same_install(wheel, site):
    site = pathlib.Path(site)
    info, built = wheel_entries(wheel)
    record = site / info / "RECORD"
    if not record.is_file():
        return False
    installed = {}
    for row in record_rows(record.read_text()):
        digest = row[1] if len(row) > 1 else ""
        if not pip_own(row[0], info, digest):
            installed[row[0]] = digest
    if set(installed) != set(built):
        return False
    for path, digest in built.items():
        target = site / path
        if not digest or not target.is_file() or file_hash(target) != digest:
            return False
    return True


if __name__ == "__main__":
    sys.exit(0 if same_install(sys.argv[1], sys.argv[2]) else 1)
