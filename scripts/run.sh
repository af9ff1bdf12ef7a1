#!/usr/bin/env bash
# Builds the engine (RelWithDebInfo) and packs the sample scene into a player
# data folder. The demo host that renders it does not exist yet.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
build="$root/build/release"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
"$build/tools/vistrel-pack/vistrel-pack" "$root/tools/vistrel-pack/sample/sample.json" "$build/sample-data"
echo "Built $build/libPellionVistrel.so and packed the sample scene into $build/sample-data."
echo "There is no demo host yet; benchmarks are in $build (*_bench)."
