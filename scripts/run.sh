#!/usr/bin/env bash
# Builds the engine (RelWithDebInfo). The demo host does not exist yet, so this
# builds libPellionVistrel.so and the benchmarks and stops there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
build="$root/build/release"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
echo "Built $build/libPellionVistrel.so. There is no demo host yet; benchmarks are in $build (*_bench)."
