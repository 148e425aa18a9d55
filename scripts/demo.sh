#!/usr/bin/env bash
# The demo command: sets everything up when needed, then runs the demo.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh" >/dev/null
exec "${FQT_VENV:-$root/.venv}/bin/python" "$root/examples/demo.py"
