#!/usr/bin/env bash
# The whole launcher idling in the stand-in client, thread by thread: table rows (tab-separated) on standard
# output. Needs the audio server that scripts/bench.sh starts.
#   BENCH_SHORT=1 measures over 1 s instead of 10 s (and still fails unless the launcher runs).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$repo/build/linux-i386}
seconds=10
[ "${BENCH_SHORT:-0}" = 1 ] && seconds=1

game=$(mktemp -d /tmp/movrik-idle.XXXXXX)
trap 'rm -rf "$game"' EXIT
cp "$build/movrikcoop" "$build"/standin/*.so "$game/"
# Frames every 10 ms through the download hook, with nothing to download, for longer than the measurement.
printf 'http_update_until_retry %d\n' $(((seconds + 180) * 1000)) > "$game/standin_scenario.txt"
python3 "$repo/bench/idle_threads.py" "$game" "$seconds"
