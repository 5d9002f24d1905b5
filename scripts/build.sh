#!/usr/bin/env bash
# Builds both programs and the stand-in game (after setting up the machine).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
SECONDS=0
"$repo/scripts/setup.sh"
echo "== set-up took ${SECONDS}s"
SECONDS=0
for preset in linux-i386 windows-i686; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
echo "== build took ${SECONDS}s"
