#!/usr/bin/env bash
# Installs the Debian packages the project builds with. Each file in scripts/deps/
# lists packages one per line ('#' starts a comment). Idempotent: when nothing is
# missing it neither updates the package lists nor installs anything.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Read whole first: a list that cannot be read would otherwise install a partial set.
shopt -s nullglob
lists=("$here"/deps/*.txt)
[ ${#lists[@]} -gt 0 ] || { echo "setup-deps: no package list in $here/deps" >&2; exit 1; }
text="$(cat "${lists[@]}")"
mapfile -t wanted < <(printf '%s\n' "$text" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  # The status is "<wanted> <error> <state>": a held package ("hold ok installed") is there too.
  dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q ' ok installed$' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
