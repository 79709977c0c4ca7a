#!/usr/bin/env bash
# Creates the virtual environment, installs the pinned releases and builds
# the extension modules. Safe to run again: it only redoes what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
VENV=${VARQUEL_VENV:-.venv}
PY=$(command -v python3.11 || command -v python3)
if [ ! -x "$VENV/bin/python" ]; then
  "$PY" -m venv "$VENV"
fi
stamp="$VENV/.requirements.sha256"
want=$(cat requirements.txt requirements-dev.txt | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  "$VENV/bin/python" -m pip install --quiet -r requirements-dev.txt
  echo "$want" > "$stamp"
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The build folder knows what changed, so building is cheap when nothing did.
# The wheel is installed only where it differs from what is installed: a
# reinstall removes every installed file for a moment, under whoever imports
# the package meanwhile (the tests run several workers on this environment).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$VENV/bin/python" -m pip wheel --quiet --no-build-isolation --no-deps -w "$tmp" .
wheel=$(ls "$tmp"/varquel-*.whl)
site=$("$VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
if ! "$VENV/bin/python" scripts/same_install.py "$wheel" "$site"; then
  "$VENV/bin/python" -m pip install --quiet --no-deps --force-reinstall "$wheel"
fi
