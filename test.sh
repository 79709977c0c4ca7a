#!/usr/bin/env bash
# Runs every test: the project's own and the shipped self-checks.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
export MPLBACKEND=Agg
export MPLCONFIGDIR=${MPLCONFIGDIR:-$(mktemp -d)}
# one worker per core; "-n 0" after it runs the tests in this process
exec .venv/bin/python -m pytest -q -p no:cacheprovider -n auto "$@"
