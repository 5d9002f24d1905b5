#!/usr/bin/env bash
# Builds the notation reader's fuzz target for the host (clang, libFuzzer,
# ASan+UBSan) and runs it over the seed corpus for a bounded time.
#   scripts/fuzz.sh [seconds]    (default 60; FUZZ_FORK=N runs N processes in fork mode)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=$repo/build/fuzz
seconds=${1:-60}
mkdir -p "$out/corpus"

clang++-14 -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$repo/src" "$repo/fuzz/zon_fuzz.cpp" "$repo"/src/config/zon.cpp "$repo"/src/config/zon_*.cpp -o "$out/zon_fuzz"
# The judge of server resource paths: scripts/fuzz.sh resource_path [seconds]
if [ "${1:-}" = resource_path ]; then
    seconds=${2:-60}
    mkdir -p "$out/resource_path_corpus"
    clang++-19 -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$repo/src" "$repo/fuzz/resource_path_fuzz.cpp" "$repo/src/downloads/resource_path.cpp" \
        -o "$out/resource_path_fuzz"
    cd "$out"
    exec "$out/resource_path_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$out/" "$out/resource_path_corpus" "$repo/fuzz/corpus_resource_path"
fi

# Player model names from other players: FUZZ_TARGET=model_name scripts/fuzz.sh
if [ "${FUZZ_TARGET:-zon}" = model_name ]; then
    mkdir -p "$out/model_name_corpus"
    clang++-19 -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$repo/src" "$repo/fuzz/model_name_fuzz.cpp" "$repo/src/models/model_name.cpp" \
        "$repo/src/core/errors.cpp" "$repo/src/core/fmt.cpp" -o "$out/model_name_fuzz"
    cd "$out"
    exec "$out/model_name_fuzz" -max_total_time="$seconds" -max_len=512 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$out/" "$out/model_name_corpus" "$repo/fuzz/corpus/model_name"
fi

# New inputs go to build/fuzz/corpus; the seeds in the repository stay as they are.
args=(-max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$out/")
if [ "${FUZZ_FORK:-1}" -gt 1 ]; then
    args+=(-fork="$FUZZ_FORK")
fi
cd "$out"
exec "$out/zon_fuzz" "${args[@]}" "$out/corpus" "$repo/fuzz/corpus"
