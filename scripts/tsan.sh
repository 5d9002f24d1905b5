#!/usr/bin/env bash
# Builds the threaded unit tests for the x86_64 host with ThreadSanitizer and
# runs them; any report fails the run.
#   scripts/tsan.sh    (TSAN_CXX picks another compiler, e.g. g++)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=$repo/build/tsan
cxx=${TSAN_CXX:-clang++-19}
mkdir -p "$out"
cd "$repo"

# One line per test program: the test file, then the sources and libraries it needs.
suites=(
    "tests/unit/core/test_locks.cpp src/core/MutexWrapper.cpp src/core/RwLockWrapper.cpp src/core/io.cpp src/core/errors.cpp src/engine/sven.cpp src/engine/console_log.cpp src/core/log.cpp src/core/fmt.cpp src/core/Arena.cpp src/core/pages.cpp"
    "tests/unit/core/test_thread.cpp src/core/Thread.cpp src/core/errors.cpp"
    "tests/tsan/test_voice_threads.cpp tests/tsan/miniaudio_null.cpp src/voice/voice.cpp src/voice/send.cpp src/voice/receive.cpp src/voice/SteamVoiceFrame.cpp src/voice/RingBuffer.cpp src/voice/opus.cpp src/core/audio_alloc.cpp src/patching/hook.cpp src/core/wtf8.cpp src/core/MutexWrapper.cpp src/core/io.cpp src/core/log.cpp src/core/fmt.cpp src/core/errors.cpp src/core/pages.cpp src/core/Thread.cpp src/engine/engine.cpp src/engine/sven.cpp src/engine/console_log.cpp -lopus"
    "tests/unit/downloads/test_DownloadClient.cpp src/downloads/DownloadClient.cpp src/core/wyhash.cpp src/core/Arena.cpp src/core/pages.cpp src/core/MutexWrapper.cpp src/core/RwLockWrapper.cpp src/core/Thread.cpp src/core/io.cpp src/core/log.cpp src/core/fmt.cpp src/core/errors.cpp src/engine/sven.cpp src/engine/console_log.cpp tests/tsan/curl_bridge_stub.cpp"
)

flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=thread -Wall -Wextra -Wno-unused-parameter -Isrc -Itests/unit)
# Reports name functions and lines only through a symbolizer; any version will do.
symbolizer_option=
for s in /usr/lib/llvm-19/bin/llvm-symbolizer /usr/bin/llvm-symbolizer-19 /usr/bin/llvm-symbolizer; do
    [ -x "$s" ] && { symbolizer_option="external_symbolizer_path=$s"; break; }
done
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $symbolizer_option ${TSAN_OPTIONS:-}"

status=0
for suite in "${suites[@]}"; do
    read -ra parts <<<"$suite"
    name=$(basename "${parts[0]}" .cpp)
    echo "== ThreadSanitizer: $name"
    "$cxx" "${flags[@]}" "${parts[@]}" -lgtest_main -lgtest -pthread -o "$out/$name"
    "$out/$name" --gtest_brief=1 || status=1
done
exit $status
