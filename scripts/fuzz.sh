#!/usr/bin/env bash
# Builds a fuzz target for the host (clang, libFuzzer, ASan+UBSan) and runs
# it over its seed corpus for a bounded time.
#   scripts/fuzz.sh [voice_frame] [seconds]    (default: the notation reader, 60 s;
#   FUZZ_FORK=N runs N processes in fork mode)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = voice_frame ]; then
    # The voice frame walk into a receive ring; the voice code needs clang-19's std::expected.
    target=voice_frame; shift
    out=$repo/build/fuzz/$target
    mkdir -p "$out/corpus"
    clang++-19 -std=c++23 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$repo/src" "$repo/fuzz/voice_frame_fuzz.cpp" "$repo/src/voice/SteamVoiceFrame.cpp" \
        "$repo/src/voice/RingBuffer.cpp" -o "$out/${target}_fuzz"
    seeds=$repo/fuzz/voice_corpus
    max_len=8192
else
    target=zon
    out=$repo/build/fuzz
    mkdir -p "$out/corpus"
    clang++-14 -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$repo/src" "$repo/fuzz/zon_fuzz.cpp" "$repo"/src/config/zon.cpp "$repo"/src/config/zon_*.cpp -o "$out/zon_fuzz"
    seeds=$repo/fuzz/corpus
    max_len=65536
fi
seconds=${1:-60}

# New inputs go to build/fuzz/corpus; the seeds in the repository stay as they are.
args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$out/")
if [ "${FUZZ_FORK:-1}" -gt 1 ]; then
    args+=(-fork="$FUZZ_FORK")
fi
cd "$out"
exec "$out/${target}_fuzz" "${args[@]}" "$out/corpus" "$seeds"
