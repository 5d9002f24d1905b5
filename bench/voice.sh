#!/usr/bin/env bash
# Voice send and receive paths against libopus alone: table rows (tab-separated). The Windows program
# runs too when Wine is usable (not in the short form).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
"${BENCH_BUILD:-$repo/build/linux-i386}/bench/voice_bench"
windows=$repo/build/windows-i686/bench/voice_bench.exe
if [ "${BENCH_SHORT:-0}" != 1 ] && [ -x "$windows" ] && source "$repo/scripts/wine-env.sh" && wine_usable >/dev/null; then
    WINEDEBUG=-all wine "$windows" | tr -d '\r' | sed 's/^\([^\t]*\)/\1 (Windows)/'
fi
