#!/usr/bin/env bash
# Download benchmarks: table rows (what, launcher, baseline, ratio, goal, met; tab-separated) on standard output.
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

# Paired rounds of both sides: enough that the median of the rounds' ratios holds still on a shared machine.
# Measured: the medians of 61 rounds of 500 files, and of 21 rounds of 1 GiB, stayed within about 2 % of each
# other on a quiet machine and within about 5 % while others built. BENCH_MANY_ROUNDS and BENCH_BULK_ROUNDS
# choose other counts; BENCH_ROUNDS_LOG names a file that gets each round's figures.
if [ "${BENCH_SHORT:-0}" = 1 ]; then
    bulk_size=16M bulk_rounds=3 files=50 many_rounds=3 idle_seconds=1
else
    bulk_size=1G bulk_rounds=${BENCH_BULK_ROUNDS:-21} files=500 many_rounds=${BENCH_MANY_ROUNDS:-61} idle_seconds=10
fi

work=$(mktemp -d /tmp/movrik-bench.XXXXXX)
chmod 755 "$work"
nginx_pid= shm_out=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work" ${shm_out:+"$shm_out"}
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
# The server on one processor and the clients on another, each the same one in every round: the server stands
# for a machine elsewhere, and otherwise where the scheduler happens to put the two (one processor or two; a
# hand-off between processors costs far more, on a virtual machine most of all) would decide a round's time.
cpus=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))'))
server_cpu=() client_cpu=()
if [ ${#cpus[@]} -ge 2 ]; then
    server_cpu=(taskset -c "${cpus[-2]}") client_cpu=(taskset -c "${cpus[-1]}")
fi
"${server_cpu[@]}" nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 50); do
    curl_ok=$(python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/small/0'); print(1)" 2>/dev/null || true)
    [ "$curl_ok" = 1 ] && break
    sleep 0.1
done

# The transfer trace goes to standard error; it is not part of what is measured. The files are written to
# memory where they can be, so the disk's writeback does not decide which side wins.
out=$work/out
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    out=$(mktemp -d /dev/shm/movrik-bench.XXXXXX)
    shm_out=$out
fi
"${client_cpu[@]}" "$bench" bulk "http://127.0.0.1:$port/big/file.bin" "$out" "$bulk_rounds" 2>/dev/null
"${client_cpu[@]}" "$bench" many "http://127.0.0.1:$port/small" "$files" "$out" "$many_rounds" 2>/dev/null
"$bench" idle "$idle_seconds" "$work/out" 2>/dev/null

