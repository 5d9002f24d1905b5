#!/usr/bin/env bash
# Word sound and player model benchmarks: table rows (what, launcher, baseline, ratio, goal; tab-separated).
# Each program measures both sides in one run. The Windows programs run too when Wine is usable
# (not in the short form).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$repo/build/linux-i386}
for name in word_lookup_bench setup_player_model_bench; do
    "$build/bench/$name"
done
windows=$repo/build/windows-i686/bench
if [ "${BENCH_SHORT:-0}" != 1 ] && [ -x "$windows/word_lookup_bench.exe" ] && source "$repo/scripts/wine-env.sh" && wine_usable; then
    for name in word_lookup_bench setup_player_model_bench; do
        WINEDEBUG=-all wine "$windows/$name.exe" | tr -d '\r' | sed 's/^\([^\t]*\)/\1 (Windows)/'
    done
fi
