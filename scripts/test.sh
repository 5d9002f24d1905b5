#!/usr/bin/env bash
# Sets up the machine, builds both systems and runs every unit and end-to-end test.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
"$repo/scripts/build.sh"
source "$repo/scripts/wine-env.sh"
# One audio server for every program run below (pytest's workers share it); stopped however the run ends.
audio_env=$("$repo/scripts/audio-server.sh" start $$)
eval "$audio_env"
trap '"$repo/scripts/audio-server.sh" stop "$MOVRIK_AUDIO_SERVER"' EXIT

systems=linux
status=0
echo "== unit and stand-in tests, Linux"
ctest --preset linux-i386 || status=1
echo "== fuzzing the configuration reader for 60 s"
scripts/fuzz.sh zon 60 || status=1
echo "== fuzzing the voice frame walk for 60 s"
scripts/fuzz.sh voice_frame 60 || status=1
echo "== fuzzing the judge of server resource paths for 30 s"
scripts/fuzz.sh resource_path 30 || status=1
echo "== fuzzing the player model name check for 30 s"
scripts/fuzz.sh model_name 30 || status=1
echo "== threaded tests under ThreadSanitizer (host)"
scripts/tsan.sh || status=1
if wine_usable; then
    systems="linux windows"
    echo "== unit and stand-in tests, Windows (Wine)"
    SECONDS=0
    ctest --preset windows-i686 -j 3 --timeout 1200 || status=1
    echo "== Windows unit and stand-in tests took ${SECONDS}s"
fi
echo "== end-to-end tests: $systems"
skipped=${MOVRIK_DEPS:-$repo/.deps}/bullseye-i386.skipped
[ -e "$skipped" ] && echo "== the Linux program's run on Debian 11 skipped: $(cat "$skipped")"
SECONDS=0
# Wine starts slowly where it runs emulated: the runs go in parallel.
workers=$(nproc); [ "$workers" -gt 6 ] && workers=6
MOVRIK_E2E_SYSTEMS="$systems" /usr/bin/python3 -m pytest -q -n "$workers" tests/e2e || status=1
echo "== end-to-end tests took ${SECONDS}s"
# The Linux suite again, against a test-only build with AddressSanitizer and UndefinedBehaviorSanitizer.
if [ -e "${MOVRIK_DEPS:-$repo/.deps}/i386-native" ]; then
    SECONDS=0
    cmake --preset linux-i386-sanitize >/dev/null && cmake --build --preset linux-i386-sanitize || status=1
    echo "== sanitized build took ${SECONDS}s"
    echo "== end-to-end tests: linux, sanitized"
    SECONDS=0
    MOVRIK_E2E_SYSTEMS=linux MOVRIK_E2E_LINUX_PROGRAM="$repo/build/linux-i386-sanitize/movrikcoop" \
        /usr/bin/python3 -m pytest -q -n "$workers" tests/e2e || status=1
    echo "== sanitized end-to-end tests took ${SECONDS}s"
else
    echo "== sanitized end-to-end tests skipped: i386 code runs emulated here, where the sanitizers cannot start"
fi
echo "== the demo (the README's first command), output in build/demo.log"
DEMO_NO_BUILD=1 scripts/demo.sh >build/demo.log 2>&1 || { tail -n 20 build/demo.log; status=1; }
echo "== benchmarks, short form (proves they still run; no time is asserted)"
BENCH_SHORT=1 BENCH_NO_BUILD=1 scripts/bench.sh || status=1
exit $status
