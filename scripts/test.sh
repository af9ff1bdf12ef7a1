#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
# Includes run down the layers of cmake/layers.txt; the check's own tests come first.
python3 -m unittest discover -s "$root/scripts/tests" -p '*_test.py'
python3 "$root/scripts/check-layers.py"
build="$root/build/test"
# Let every clone of the project share ccache hits (paths are rewritten relative to the clone).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# The tests asked for: the build's cache keeps an earlier configure's choice, which may have left them out.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON -DVISTREL_TESTS=ON
jobs="${VISTREL_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
# Quoted: the sanitizers split their options at spaces, which a clone's path may hold;
# a quote ends the value at the next one of its kind, so it must be one the path lacks.
quote="'"
[[ "$root" != *"'"* ]] || quote='"'
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$quote$root/scripts/lsan.supp$quote}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A run that finds no test has checked nothing.
cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300
