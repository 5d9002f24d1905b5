#!/usr/bin/env bash
# Builds everything, then starts the stand-in game's client through the launcher.
# The launcher's log appears on standard error and in the stand-in's console file.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/build.sh"

build=$repo/build/linux-i386
game=$build/demo
rm -rf "$game" && mkdir -p "$game"
cp "$build/movrikcoop" "$build"/standin/*.so "$game/"
cat > "$game/movrik.zon" <<'ZON'
.{
    .input = .{ .disable_focus_key_clear = true },
    .voice = .{ .bitrate = 24000, .min_average_volume = 100 },
    .renderer = .{ .auto_model_download = true },
    .sound = .{ .cache_word_files = true },
    .http = .{ .new_resource_downloader = true },
}
ZON
cat > "$game/standin_scenario.txt" <<SCENARIO
conprint Stand-in engine running the client\\n
load_client $game/client.so
load_server server.so
run_result 0
SCENARIO
cd "$game"
echo "== $game: ./movrikcoop +map stadium4" >&2
./movrikcoop +map stadium4
echo "== the stand-in's console (standin_console.log):" >&2
cat standin_console.log >&2
