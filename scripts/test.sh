#!/usr/bin/env bash
# Sets up the machine, builds both systems and runs every unit and end-to-end test.
# Each step prints its time, and the run ends with a table of them.
# A part of the proof that this machine cannot provide (Wine, Xvfb, a private /etc, the Debian 11 root) fails
# the run, naming the cause. Only these settings leave one out on purpose; the run's first and last lines say so:
#   MOVRIK_SKIP_WINE=1         no Windows program runs: the Windows unit and end-to-end tests are left out
#   MOVRIK_HEADLESS_WINDOWS=1  Windows programs run without a display: a fatal message is seen through the exit
#                              status only, and the Windows runs in a private /etc are left out
#   MOVRIK_NO_ROOT=1           what needs root rights is left out: the runs in a private /etc and on Debian 11
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
export MOVRIK_DEPS=${MOVRIK_DEPS:-$HOME/.cache/movrik}

left_out=()
[ "${MOVRIK_SKIP_WINE:-}" = 1 ] &&
    left_out+=("the Windows unit and end-to-end tests (MOVRIK_SKIP_WINE=1)")
[ "${MOVRIK_HEADLESS_WINDOWS:-}" = 1 ] &&
    left_out+=("the Windows message boxes and the Windows runs in a private /etc (MOVRIK_HEADLESS_WINDOWS=1)")
[ "${MOVRIK_NO_ROOT:-}" = 1 ] &&
    left_out+=("what needs root rights: the runs in a private /etc and on Debian 11 (MOVRIK_NO_ROOT=1)")
for line in "${left_out[@]}"; do echo "== left out on purpose: $line"; done
not_here=()   # facts of this machine
failed=()
times=()
# A step that fails makes the run fail; the others still run. step_ok tells how the last one ended.
step() {  # title, command...
    local title=$1 started=$SECONDS
    shift
    echo "== $title"
    step_ok=1
    "$@" || { step_ok=0; failed+=("$title"); }
    times+=("$((SECONDS - started))s	$title")
    echo "== $title: $((SECONDS - started))s"
}
summary() {
    echo "== time per step"
    printf '%s\n' "${times[@]}"
    for line in "${left_out[@]}"; do echo "== left out on purpose: $line"; done
    for line in "${not_here[@]}"; do echo "== not run on this machine: $line"; done
    for line in "${failed[@]}"; do echo "== FAILED: $line"; done
    [ ${#failed[@]} = 0 ]
}

step "set-up and build" "$repo/scripts/build.sh"
[ $step_ok = 1 ] || { summary; exit 1; }
source "$repo/scripts/wine-env.sh"
# One audio server for every program run below (pytest's workers share it); it and the wineserver are stopped
# however the run ends.
audio_env=$("$repo/scripts/audio-server.sh" start $$)
eval "$audio_env"
trap '"$repo/scripts/audio-server.sh" stop "$MOVRIK_AUDIO_SERVER"; wine_stop' EXIT

emulated=1
[ -e "$MOVRIK_DEPS/i386-native" ] && emulated=0
workers=$(nproc); [ "$workers" -gt 6 ] && workers=6
# pytest's output is kept too, so that the run's last lines can repeat the parts that could not run.
e2e_log=$repo/build/e2e.log
: >"$e2e_log"
e2e() {  # pytest's arguments...
    /usr/bin/python3 -m pytest -q -rs -n "$workers" --durations=15 "$@" tests/e2e 2>&1 | tee -a "$e2e_log"
}

systems=linux
step "unit and stand-in tests, Linux" ctest --preset linux-i386 -j "$workers" --no-tests=error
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
if [ "${MOVRIK_SKIP_WINE:-}" != 1 ]; then
    step "Wine: the prefix and a first program" wine_usable
    if [ $step_ok = 1 ]; then
        systems="linux windows"
        step "unit and stand-in tests, Windows (Wine)" \
            ctest --preset windows-i686 -j 3 --timeout 1200 --no-tests=error
    else
        failed+=("$WINE_FAILURE: the Windows unit and end-to-end tests did not run")
    fi
fi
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
    not_here+=("the sanitized end-to-end tests: i386 code runs emulated, and under qemu the sanitized program spins")
    echo "== ${not_here[-1]}"
fi
demo() { DEMO_NO_BUILD=1 scripts/demo.sh >build/demo.log 2>&1 || { tail -n 20 build/demo.log; return 1; }; }
step "the demo (the README's first command), output in build/demo.log" demo
[ $emulated = 1 ] && echo "== i386 code runs emulated here: the benchmarks' figures are not judged on this machine"
BENCH_SHORT=1 BENCH_NO_BUILD=1 step "benchmarks, short form (proves they still run; no time is asserted)" scripts/bench.sh
# Each part of the proof that could not run, once (the end-to-end tests name them so).
while read -r line; do
    failed+=("$line")
done < <(grep -h '^cannot run here: ' "$e2e_log" | sort -u)
summary
