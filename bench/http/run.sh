#!/usr/bin/env bash
# Serves one 1 MiB file with the host's HTTP stack and with nginx side by side on loopback and
# measures both with wrk. Usage: bench/http/run.sh BUILD_DIR [DURATION_S] [CONNECTIONS] [THREADS]
set -euo pipefail
build="${1:?build directory}"
duration="${2:-10}"
connections="${3:-32}"
threads="${4:-4}"
# Below the ephemeral range, so no client connection holds them.
ours_port=18801
nginx_port=18802

work="$(mktemp -d)"
trap 'kill $(cat "$work/ours.pid" 2>/dev/null) 2>/dev/null || true; nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/root" "$work/logs"
chmod 755 "$work"
head -c 1048576 /dev/urandom > "$work/root/file.bin"
head -c 4096 /dev/urandom > "$work/root/small.bin"
echo '<p>shell</p>' > "$work/root/200.html"
chmod -R a+rX "$work/root"

cat > "$work/nginx.conf" <<CONF
worker_processes ${threads};
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  types { application/octet-stream bin; }
  client_body_temp_path $work/tmp;
  server {
    listen 127.0.0.1:${nginx_port};
    root $work/root;
  }
}
CONF
mkdir -p "$work/tmp"
nginx -p "$work" -c "$work/nginx.conf"

"$build/bench/tavrin_http_bench" "$ours_port" "$work/root" "$threads" > "$work/ours.log" 2>&1 &
echo $! > "$work/ours.pid"
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:${ours_port}/file.bin" 2>/dev/null && break
  sleep 0.1
done
curl -fsS -o /dev/null "http://127.0.0.1:${nginx_port}/file.bin"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(uname -r)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrk -t${threads} -c${connections} -d${duration}s --latency, server threads ${threads}"
for file in file.bin small.bin; do
  for target in "tavrin:${ours_port}" "nginx:${nginx_port}"; do
    name="${target%%:*}"
    port="${target##*:}"
    echo "== ${name} /${file} ($(stat -c %s "$work/root/$file") bytes)"
    wrk -t"${threads}" -c"${connections}" -d"${duration}s" --latency "http://127.0.0.1:${port}/${file}" |
      grep -E 'Requests/sec|Transfer/sec|^ +(50|99)%|Socket errors|Non-2xx'
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
