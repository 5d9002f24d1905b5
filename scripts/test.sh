#!/usr/bin/env bash
# Sets up the machine, builds both systems and runs every unit and end-to-end test.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
"$repo/scripts/build.sh"
source "$repo/scripts/wine-env.sh"

systems=linux
status=0
echo "== unit and stand-in tests, Linux"
ctest --preset linux-i386 || status=1
if wine_usable; then
    systems="linux windows"
    echo "== unit and stand-in tests, Windows (Wine)"
    ctest --preset windows-i686 || status=1
fi
echo "== end-to-end tests: $systems"
MOVRIK_E2E_SYSTEMS="$systems" /usr/bin/python3 -m pytest -q tests/e2e || status=1
exit $status
