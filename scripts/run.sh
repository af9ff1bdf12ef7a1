#!/usr/bin/env bash
# Builds the engine and its tools (RelWithDebInfo), packs the sample scene into
# a player bundle and plays it with the demo host: PNG frames, a Y4M clip per
# view, a contact sheet, the event log and a summary land in out/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup-deps.sh"
build="$root/build/release"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_TESTS=OFF
cmake --build "$build" -j "${VISTREL_JOBS:-$(nproc)}"

bundle="$build/sample-bundle"
mkdir -p "$bundle"
"$build/tools/vistrel-pack/vistrel-pack" "$root/tools/vistrel-pack/sample/sample.json" "$bundle/Data"
out="$root/out"
rm -rf "$out"
mkdir -p "$out"
log="$out/engine.log"
echo "Playing the sample scene (the engine's own messages go to $log)..."
if ! "$build/tools/vistrel-host/vistrel-host" --bundle "$bundle" --out "$out" 2>"$log"; then
  tail -n 20 "$log" >&2
  echo "vistrel-host failed; its messages are in $log and $out/events.jsonl" >&2
  exit 1
fi
echo
echo "PNG frames:    $out/view0/frame-00001.png ... (any image viewer)"
echo "Y4M clip:      $out/view0.y4m (ffplay, mpv or VLC)"
echo "Contact sheet: $out/contact-sheet.png"
echo "Events:        $out/events.jsonl; summary: $out/summary.json"
