#!/usr/bin/env bash
# Download benchmarks: table rows (what, launcher, baseline, ratio, goal; tab-separated) on standard output.
# A local nginx from Debian's package serves the files on 127.0.0.1 and is stopped at the end.
#   BENCH_SHORT=1 runs a short form (small sizes) that only proves the benchmarks still work.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$repo/build/linux-i386}
bench=$build/bench/download_bench

if ! command -v nginx >/dev/null; then
    # RUNLEVEL=1 keeps the package from starting its own server on port 80.
    RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nginx >/dev/null
fi

if [ "${BENCH_SHORT:-0}" = 1 ]; then
    bulk_size=16M files=50 idle_seconds=1
else
    bulk_size=1G files=500 idle_seconds=10
fi

work=$(mktemp -d /tmp/movrik-bench.XXXXXX)
chmod 755 "$work"
nginx_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/small" "$work/www/big" "$work/out" "$work/logs"
truncate -s "$bulk_size" "$work/www/big/file.bin"
head -c 8192 /dev/urandom > "$work/www/small/seed"
for ((i = 0; i < files; i++)); do cp "$work/www/small/seed" "$work/www/small/$i"; done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
error_log $work/logs/error.log;
pid $work/logs/nginx.pid;
events {}
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/logs/body;
    proxy_temp_path $work/logs/proxy;
    fastcgi_temp_path $work/logs/fastcgi;
    uwsgi_temp_path $work/logs/uwsgi;
    scgi_temp_path $work/logs/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 50); do
    curl_ok=$(python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/small/0'); print(1)" 2>/dev/null || true)
    [ "$curl_ok" = 1 ] && break
    sleep 0.1
done

# The transfer trace goes to standard error; it is not part of what is measured.
"$bench" bulk "http://127.0.0.1:$port/big/file.bin" "$work/out" 2>/dev/null
"$bench" many "http://127.0.0.1:$port/small" "$files" "$work/out" 2>/dev/null
"$bench" idle "$idle_seconds" "$work/out" 2>/dev/null

# The whole launcher, download client idle, while the stand-in engine runs a frame every 10 ms. Start-up is
# left out: the CPU time is read from the running process after 2 s and again SECONDS later.
game=$work/game
mkdir -p "$game"
cp "$build/movrikcoop" "$build"/standin/*.so "$game/"
printf 'http_update_until_retry %d\n' $(((idle_seconds + 4) * 1000)) > "$game/standin_scenario.txt"
python3 - "$game" "$idle_seconds" <<'PY'
import os, subprocess, sys, time
game, seconds = sys.argv[1], float(sys.argv[2])
tick = os.sysconf("SC_CLK_TCK")
def cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime + stime
proc = subprocess.Popen(["./movrikcoop"], cwd=game, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(2)
c0, t0 = cpu(proc.pid), time.monotonic()
time.sleep(seconds)
c1, t1 = cpu(proc.pid), time.monotonic()
proc.wait()
print(f"launcher process, download client idle, engine frames every 10 ms, % of a core\t{100 * (c1 - c0) / (t1 - t0):.3f}\t-\t-\t< 1 %")
PY
