#!/usr/bin/env bash
# The test command: sets everything up when needed, then runs the whole suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root"
export FQT_BUILD_DIR="${FQT_BUILD_DIR:-$root/build}"
export FQT_PROBE_DIR="$FQT_BUILD_DIR/probe"
exec "${FQT_VENV:-$root/.venv}/bin/python" -m pytest -q "$@"
