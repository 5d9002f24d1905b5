#!/usr/bin/env bash
# A private PulseAudio for one run of the tests, the demo or the benchmarks: a null sink and a null source that
# keep real time, as a player's sound card does (ALSA's null plugin does not, and the audio library's playback
# thread then spins a core). Programs reach it through ALSA's pulse plugin, Wine through its own pulse driver.
#   eval "$(scripts/audio-server.sh start OWNER_PID)"     starts one in a new temporary folder (its runtime
#       folder, state, log and ALSA configuration) and prints the exports that lead programs to it, among them
#       MOVRIK_AUDIO_SERVER, the folder
#   scripts/audio-server.sh stop FOLDER                   stops it and removes the folder
# The server also stops by itself once OWNER_PID has ended, so a run that is killed leaves nothing behind.
set -euo pipefail

start() {
    local owner=$1
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/movrik-audio.XXXXXX")
    mkdir -m 700 "$dir/runtime" "$dir/state"
    cat >"$dir/asoundrc" <<'ALSA'
pcm.!default { type pulse }
ctl.!default { type pulse }
ALSA
    # No D-Bus and no login session: the runtime folder, state and cookie all live in the folder; the server
    # never exits when idle and never asks for real-time scheduling on a shared machine.
    XDG_RUNTIME_DIR=$dir/runtime PULSE_STATE_PATH=$dir/state HOME=$dir \
        setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --realtime=no --high-priority=no \
        --log-target=stderr \
        -L "module-null-sink sink_name=movrik_speaker" \
        -L "module-null-source source_name=movrik_microphone" \
        -L "module-native-protocol-unix auth-anonymous=1" \
        </dev/null >"$dir/server.log" 2>&1 &
    local server=$!
    echo "$server" >"$dir/server.pid"
    # Ends the server when the owner is gone (or only a zombie), whatever way the owner ended.
    setsid bash -c 'alive() { local s; s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1; s=${s##*) }; [ "${s%% *}" != Z ]; }
                    while alive "$1" && alive "$2"; do sleep 1; done
                    kill "$2" 2>/dev/null' watcher "$owner" "$server" </dev/null >/dev/null 2>&1 &

    local socket=$dir/runtime/pulse/native
    for _ in $(seq 100); do
        if [ -S "$socket" ] && PULSE_SERVER=unix:$socket PULSE_COOKIE=$dir/cookie pactl info >/dev/null 2>&1; then
            printf 'export MOVRIK_AUDIO_SERVER=%q\n' "$dir"
            printf 'export PULSE_SERVER=%q\n' "unix:$socket"
            printf 'export PULSE_COOKIE=%q\n' "$dir/cookie"
            printf 'export ALSA_CONFIG_PATH=%q\n' "$dir/asoundrc"
            return 0
        fi
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    echo "audio-server.sh: PulseAudio did not start; its log ($dir/server.log):" >&2
    cat "$dir/server.log" >&2
    stop "$dir"
    return 1
}

stop() {
    local dir=$1 server
    [ -f "$dir/server.pid" ] || { echo "audio-server.sh: no server in $dir" >&2; return 1; }
    server=$(cat "$dir/server.pid")
    kill "$server" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$server" 2>/dev/null || true
    rm -rf "$dir"
}

case "${1:-}" in
start) [ $# = 2 ] || { echo "usage: audio-server.sh start OWNER_PID" >&2; exit 2; }; start "$2" ;;
stop) [ $# = 2 ] || { echo "usage: audio-server.sh stop FOLDER" >&2; exit 2; }; stop "$2" ;;
*) echo "usage: audio-server.sh start OWNER_PID | stop FOLDER" >&2; exit 2 ;;
esac
