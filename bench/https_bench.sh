#!/usr/bin/env bash
# Requests per second and p50/p99 latency of an empty 200 over TLS keep-alive:
# our HTTPS stack (bench_https_echo) beside nginx, same certificate, same
# machine, same run, driven by wrk at 1, 4 and 15 connections.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/nginx_wrk.sh"
BUILD="${1:-build}"
DURATION="${ZT_BENCH_SECONDS:-5}"
ECHO="$BUILD/bench/bench_https_echo"
[ -x "$ECHO" ] || { echo "https_bench: $ECHO not built"; exit 1; }

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "https_bench: installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

TMP="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=localhost \
  -keyout "$TMP/key.pem" -out "$TMP/cert.pem" 2>/dev/null

wait_up() {
  for _ in $(seq 1 100); do
    curl -k -s -o /dev/null "https://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "https_bench: server on port $1 did not come up"; exit 1
}

OUR_PORT="$(free_port)"
"$ECHO" "$TMP/cert.pem" "$TMP/key.pem" "$OUR_PORT" >"$TMP/echo.log" 2>&1 &
PIDS+=($!)

NGX_PORT="$(free_port)"
start_nginx "$NGX_PORT"

wait_up "$OUR_PORT"
wait_up "$NGX_PORT"

# "rps p50 p99" from wrk's output; latencies normalised to milliseconds.
run_wrk() {
  local port=$1 conns=$2 threads=$(( $2 < 4 ? $2 : 4 ))
  wrk -t "$threads" -c "$conns" -d "${DURATION}s" --latency "https://127.0.0.1:$port/" 2>&1 | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    END { printf "%s %s %s\n", rps, p50, p99 }'
}

echo "Empty 200 over TLS keep-alive, wrk ${DURATION}s per run (nginx: 4 workers; ours: a thread per connection)"
printf "%-6s | %12s %9s %9s | %12s %9s %9s | %s\n" "conns" "ours req/s" "p50 ms" "p99 ms" "nginx req/s" "p50 ms" "p99 ms" "ours/nginx"
for c in 1 4 15; do
  read -r o_rps o_p50 o_p99 < <(run_wrk "$OUR_PORT" "$c")
  read -r n_rps n_p50 n_p99 < <(run_wrk "$NGX_PORT" "$c")
  ratio=$(awk -v a="$o_rps" -v b="$n_rps" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
  printf "%-6s | %12s %9.3f %9.3f | %12s %9.3f %9.3f | %s\n" "$c" "$o_rps" "$o_p50" "$o_p99" "$n_rps" "$n_p50" "$n_p99" "$ratio"
done
