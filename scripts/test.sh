#!/usr/bin/env bash
# Sets up the machine, builds both systems and runs every unit and end-to-end test.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
"$repo/scripts/build.sh"
source "$repo/scripts/wine-env.sh"

status=0
echo "== unit and stand-in tests, Linux"
ctest --preset linux-i386 || status=1
echo "== end-to-end tests, Linux"
MOVRIK_E2E_SYSTEMS=linux /usr/bin/python3 -m pytest -q tests/e2e || status=1

if wine_usable; then
    echo "== unit and stand-in tests, Windows (Wine)"
    ctest --preset windows-i686 || status=1
    echo "== end-to-end tests, Windows (Wine)"
    MOVRIK_E2E_SYSTEMS=windows /usr/bin/python3 -m pytest -q tests/e2e || status=1
fi
exit $status
