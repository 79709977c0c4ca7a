#!/usr/bin/env bash
# The main job: validates two fitted models on scikit-learn's sample data.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
export MPLBACKEND=${MPLBACKEND:-Agg}
exec .venv/bin/python examples/validate_models.py "$@"
