#!/usr/bin/env bash
# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer: the modules and the probe
# are built with both into a build directory of their own and shadow the installed modules; the
# sanitizer runtime is preloaded into the (uninstrumented) interpreter, whose own allocator is
# switched off so that every Python object is checked. Any sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh" >/dev/null   # the virtual environment and its tools
cd "$root"
venv="${FQT_VENV:-$root/.venv}"
py="$venv/bin/python"
san="${FQT_BUILD_DIR:-$root/build}/sanitized"

"$venv/bin/cmake" -S . -B "$san/cmake" -G Ninja -DCMAKE_MAKE_PROGRAM="$venv/bin/ninja" -DPython_EXECUTABLE="$py" \
  -DFQT_SANITIZE=ON -DFQT_BUILD_PROBE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  >/dev/null
"$venv/bin/cmake" --build "$san/cmake" >/dev/null

# The package as the tests import it: the stand-ins, with the sanitized modules in their places.
site="$san/site"
rm -rf "$site"
"$py" -m pip install -q --no-build-isolation --no-deps --target "$site" ./standins
"$venv/bin/cmake" --install "$san/cmake" --component modules --prefix "$site" >/dev/null

reports="$san/reports"
rm -rf "$reports"
mkdir -p "$reports"
export PYTHONPATH="$site${PYTHONPATH:+:$PYTHONPATH}"
export FQT_SANITIZED=1
export FQT_PROBE_DIR="$san/cmake"
export PYTHONMALLOC=malloc
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# The interpreter frees little at exit by design, so leak reports would be noise; the memory
# tests judge leaks. Reports go to files, so that one in a subprocess is seen as well.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"

status=0
"$py" -m pytest -q -p no:cacheprovider "$@" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports:" >&2
  cat "$reports"/* >&2
  status=1
fi
exit $status
