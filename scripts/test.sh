#!/usr/bin/env bash
# Sets up the machine, builds both systems and runs every unit and end-to-end test.
# Each step prints its time, and the run ends with a table of them.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
export MOVRIK_DEPS=${MOVRIK_DEPS:-$HOME/.cache/movrik}
status=0
times=()
# A step that fails makes the run fail; the others still run.
step() {  # title, command...
    local title=$1 started=$SECONDS
    shift
    echo "== $title"
    "$@" || status=1
    times+=("$((SECONDS - started))s	$title")
    echo "== $title: $((SECONDS - started))s"
}
summary() {
    echo "== time per step"
    printf '%s\n' "${times[@]}"
}

step "set-up and build" "$repo/scripts/build.sh"
[ $status = 0 ] || { summary; exit 1; }
source "$repo/scripts/wine-env.sh"
# One audio server for every program run below (pytest's workers share it); it and the wineserver are stopped
# however the run ends.
audio_env=$("$repo/scripts/audio-server.sh" start $$)
eval "$audio_env"
trap '"$repo/scripts/audio-server.sh" stop "$MOVRIK_AUDIO_SERVER"; wine_stop' EXIT

emulated=1
[ -e "$MOVRIK_DEPS/i386-native" ] && emulated=0
workers=$(nproc); [ "$workers" -gt 6 ] && workers=6
e2e() {  # pytest's arguments...
    /usr/bin/python3 -m pytest -q -rs -n "$workers" --durations=15 "$@" tests/e2e
}

systems=linux
step "unit and stand-in tests, Linux" ctest --preset linux-i386 -j "$workers"
# The fuzz targets run side by side, each for its own time on a processor of its own while there are enough;
# a failing one's log is shown.
fuzz_all() {
    mkdir -p build/fuzz
    printf '%s\n' "zon 60" "voice_frame 60" "resource_path 30" "model_name 30" | xargs -P "$(nproc)" -L 1 sh -c \
        'scripts/fuzz.sh "$0" "$1" >"build/fuzz/$0.log" 2>&1 || { tail -n 40 "build/fuzz/$0.log"; exit 1; }'
}
step "fuzzing four parsers side by side (configuration, voice frames: 60 s; resource paths, model names: 30 s)" \
    fuzz_all
step "threaded tests under ThreadSanitizer (host)" scripts/tsan.sh
if wine_usable; then
    systems="linux windows"
    step "unit and stand-in tests, Windows (Wine)" ctest --preset windows-i686 -j 3 --timeout 1200
fi
skipped=$MOVRIK_DEPS/bullseye-i386.skipped
[ -e "$skipped" ] && echo "== the Linux program's run on Debian 11 skipped: $(cat "$skipped")"
MOVRIK_E2E_SYSTEMS="$systems" step "end-to-end tests: $systems" e2e
# The Linux suite again, against a test-only build with AddressSanitizer and UndefinedBehaviorSanitizer.
if [ $emulated = 0 ]; then
    sanitized_build() {
        cmake --preset linux-i386-sanitize >/dev/null && cmake --build --preset linux-i386-sanitize
    }
    step "sanitized build" sanitized_build
    MOVRIK_E2E_SYSTEMS=linux MOVRIK_E2E_LINUX_PROGRAM="$repo/build/linux-i386-sanitize/movrikcoop" \
        step "end-to-end tests: linux, sanitized" e2e
else
    echo "== sanitized end-to-end tests skipped: i386 code runs emulated here, where the sanitized program spins without end"
fi
demo() { DEMO_NO_BUILD=1 scripts/demo.sh >build/demo.log 2>&1 || { tail -n 20 build/demo.log; return 1; }; }
step "the demo (the README's first command), output in build/demo.log" demo
[ $emulated = 1 ] && echo "== i386 code runs emulated here: the benchmarks' figures are not judged on this machine"
BENCH_SHORT=1 BENCH_NO_BUILD=1 step "benchmarks, short form (proves they still run; no time is asserted)" scripts/bench.sh
summary
exit $status
