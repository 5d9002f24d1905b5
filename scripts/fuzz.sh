#!/usr/bin/env bash
# Builds one fuzz target for the host (clang-19, libFuzzer, ASan+UBSan) and
# runs it over its seed corpus for a bounded time.
#   scripts/fuzz.sh TARGET [seconds]    (default 60; FUZZ_FORK=N runs N processes in fork mode;
#                                        FUZZ_RUNS=N stops after N executions, if the time lasts)
# A target is fuzz/TARGET_fuzz.cpp with its seeds in fuzz/corpus/TARGET/.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)

# The launcher's sources each target links, relative to src/ (globs allowed).
declare -A target_sources=(
    [zon]="config/zon.cpp config/zon_*.cpp config/Config.cpp core/errors.cpp core/fmt.cpp"
    [voice_frame]="voice/SteamVoiceFrame.cpp voice/RingBuffer.cpp core/pages.cpp"
    [resource_path]="downloads/resource_path.cpp"
    [model_name]="models/model_name.cpp downloads/resource_path.cpp core/errors.cpp core/fmt.cpp"
)

target=${1:-}
if [ -z "$target" ] || [ -z "${target_sources[$target]:-}" ]; then
    echo "usage: scripts/fuzz.sh TARGET [seconds]; targets: ${!target_sources[*]}" >&2
    exit 2
fi
seconds=${2:-60}
out=$repo/build/fuzz/$target
mkdir -p "$out/corpus"

sources=()
for pattern in ${target_sources[$target]}; do
    sources+=("$repo"/src/$pattern)
done
clang++-19 -std=c++23 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$repo/src" "$repo/fuzz/${target}_fuzz.cpp" "${sources[@]}" -o "$out/${target}_fuzz"

# New inputs go to build/fuzz/TARGET/corpus; the seeds in the repository stay as they are.
seeds=()
[ -d "$repo/fuzz/corpus/$target" ] && seeds+=("$repo/fuzz/corpus/$target")
args=(-max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$out/")
if [ -n "${FUZZ_RUNS:-}" ]; then
    args+=(-runs="$FUZZ_RUNS")
fi
if [ "${FUZZ_FORK:-1}" -gt 1 ]; then
    args+=(-fork="$FUZZ_FORK")
fi
cd "$out"
exec "$out/${target}_fuzz" "${args[@]}" "$out/corpus" "${seeds[@]}"
