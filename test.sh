#!/usr/bin/env bash
# Runs every test: the project's own and the shipped self-checks.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
export MPLBACKEND=Agg
export MPLCONFIGDIR=${MPLCONFIGDIR:-$(mktemp -d)}
exec .venv/bin/python -m pytest -q -p no:cacheprovider "$@"
