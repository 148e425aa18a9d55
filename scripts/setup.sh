#!/usr/bin/env bash
# Makes .venv with CPython 3.12 (once), then builds and installs the native modules and the
# stand-ins into it (incrementally), plus the test-only probe module of the runtime layer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Both can be moved, so that two working copies of one checkout can build side by side.
venv="${FQT_VENV:-$root/.venv}"
build="${FQT_BUILD_DIR:-$root/build}"
cd "$root"

find_python() {
  local candidates=()
  [ -n "${PYTHON:-}" ] && candidates+=("$PYTHON")
  command -v python3.12 >/dev/null 2>&1 && candidates+=("$(command -v python3.12)")
  for p in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3.12; do
    [ -x "$p" ] && candidates+=("$p")
  done
  for p in "${candidates[@]}"; do
    if "$p" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

# The compiler and binutils come from the system; install them where they are missing and we can.
missing=()
for tool in g++ readelf nm; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    echo "setup: installing g++ and binutils (missing: ${missing[*]})"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq g++ binutils >/dev/null
  else
    echo "error: missing ${missing[*]}; install g++ and binutils" >&2
    exit 1
  fi
fi

stamp_of() { cat requirements-dev.txt pyproject.toml standins/pyproject.toml | sha256sum | cut -d' ' -f1; }

stamp="$venv/.setup-stamp"
if [ ! -x "$venv/bin/python" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$(stamp_of)" ]; then
  if ! py=$(find_python); then
    echo "error: CPython 3.12 not found; set \$PYTHON, put python3.12 on PATH or install it with pyenv" >&2
    exit 1
  fi
  echo "setup: creating $venv with $py"
  rm -rf "$venv"
  "$py" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q -r requirements-dev.txt
  stamp_of > "$stamp"
fi

py="$venv/bin/python"
echo "setup: installing stand-ins and native modules"
"$py" -m pip install -q --no-build-isolation --no-deps ./standins
"$py" -m pip install -q --no-build-isolation --no-deps --config-settings=build-dir="$build/wheel" .

# The probe module exercises the runtime layer in tests; it is not part of the wheel.
cmake_bin="$venv/bin/cmake"
"$cmake_bin" -S . -B "$build/probe" -G Ninja -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" -DFQT_BUILD_PROBE=ON \
  -DPython_EXECUTABLE="$py" -DCMAKE_BUILD_TYPE=Release >/dev/null
"$cmake_bin" --build "$build/probe" --target fqt_probe >/dev/null
