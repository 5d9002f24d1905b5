#!/usr/bin/env bash
# Runs every benchmark of the built programs and prints one table:
# what was measured, the launcher's figure, the baseline's, the ratio, the goal.
# Each side runs in the same program, on the same system, one after the other.
#   scripts/bench.sh    (after scripts/build.sh; Windows rows under Wine when it is usable)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/scripts/wine-env.sh"

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for program in "$repo"/build/linux-i386/bench/*_bench; do
    "$program" | sed 's/^/linux\t/' >>"$rows"
done
if wine_usable && compgen -G "$repo/build/windows-i686/bench/*_bench.exe" >/dev/null; then
    for program in "$repo"/build/windows-i686/bench/*_bench.exe; do
        WINEDEBUG=-all wine "$program" | tr -d '\r' | sed 's/^/windows\t/' >>"$rows"
    done
fi
{
    printf 'system\twhat\tlauncher\tbaseline\tratio\tgoal\n'
    cat "$rows"
} | column -t -s $'\t'
