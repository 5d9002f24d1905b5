#!/usr/bin/env bash
# Runs every benchmark program of the Linux build and prints one table:
# what, launcher, baseline, ratio, goal. MOVRIK_BENCH_SHORT=1 runs the short form.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
cmake --preset linux-i386 >/dev/null
cmake --build --preset linux-i386 -j4 >/dev/null
{
    printf 'what\tlauncher\tbaseline\tratio\tgoal\n'
    for program in build/linux-i386/bench/*_bench; do
        "$program"
    done
} | column -t -s $'\t'
