#!/usr/bin/env bash
# Installs what is needed, builds ScoutSvc and starts it in the console from a run directory
# beside the build (a copy of the program and its content). Extra arguments go to ScoutSvc.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
run="$root/run"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DSCOUT_TESTS=OFF -DSCOUT_BENCH=OFF
mkdir -p "$run"
cp "$root/build/app/ScoutSvc" "$run/"
if [ -d "$root/content" ]; then
  cp -r "$root/content/." "$run/"
fi
cd "$run"
exec ./ScoutSvc -e "$@"
