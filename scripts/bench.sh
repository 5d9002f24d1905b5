#!/usr/bin/env bash
# Runs every benchmark (bench/*.sh, each printing tab-separated rows) and prints one table.
#   scripts/bench.sh            full run (builds the Linux program first)
#   BENCH_SHORT=1 scripts/bench.sh   a short form that only proves the benchmarks still work
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
    cmake --preset linux-i386 >/dev/null
    cmake --build --preset linux-i386 -j4 >/dev/null
fi

rows=$(mktemp)
audio_server=
cleanup() {
    rm -f "$rows"
    [ -z "$audio_server" ] || "$repo/scripts/audio-server.sh" stop "$audio_server"
}
trap cleanup EXIT
# The launcher runs with voice devices that keep real time, as on a player's machine.
if [ -z "${MOVRIK_AUDIO_SERVER:-}" ]; then
    audio_env=$("$repo/scripts/audio-server.sh" start $$)
    eval "$audio_env"
    audio_server=$MOVRIK_AUDIO_SERVER
fi
for script in bench/*.sh; do
    "$script" >>"$rows"
done
{
    printf 'what\tlauncher\tbaseline\tratio (middle half)\tgoal\tmet\n'
    cat "$rows"
} | column -t -s $'\t'
