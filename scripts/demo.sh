#!/usr/bin/env bash
# Builds everything, then starts the stand-in game's client through the launcher.
# The launcher's log appears on standard error and in the stand-in's console file.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
[ "${DEMO_NO_BUILD:-0}" = 1 ] || "$repo/scripts/build.sh"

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
server_pid= audio_server=
cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    [ -z "$audio_server" ] || "$repo/scripts/audio-server.sh" stop "$audio_server"
}
trap cleanup EXIT
# This machine may have no sound card: the launcher's voice devices are a private PulseAudio's null sink and
# source (unless the caller already runs one).
if [ -z "${MOVRIK_AUDIO_SERVER:-}" ]; then
    audio_env=$("$repo/scripts/audio-server.sh" start $$)
    eval "$audio_env"
    audio_server=$MOVRIK_AUDIO_SERVER
fi
# A local web server holds the map and the sound file that the joined server's players lack.
www=$game/www
mkdir -p "$www/maps" "$www/sound/demo"
head -c 300000 /dev/urandom > "$www/maps/stadium4.bsp"
head -c 40000 /dev/urandom > "$www/sound/demo/hello.wav"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" >/dev/null 2>&1 &
server_pid=$!
sleep 0.5

cat > "$game/standin_scenario.txt" <<SCENARIO
conprint Stand-in engine running the client\\n
load_client $game/client.so
load_server server.so
level_name stadium4
download_url http://127.0.0.1:$port
http_can_use
http_mark_map
http_queue maps/stadium4.bsp
http_queue sound/demo/hello.wav
http_update_until_retry 20000
http_can_use
run_result 0
SCENARIO
cd "$game"
echo "== $game: ./movrikcoop +map stadium4 (joins a server that lacks a map and a sound file)" >&2
./movrikcoop +map stadium4
echo "== the stand-in's console (standin_console.log):" >&2
cat standin_console.log >&2
echo "== progress and reconnect as the engine saw them (standin_trace.log, repeats folded):" >&2
grep -E 'ProgressBar|cbuf|cl_can_use|http_update_until_retry' standin_trace.log | uniq -c >&2
echo "== fetched:" >&2
ls -l svencoop_downloads/maps svencoop_downloads/sound/demo >&2
