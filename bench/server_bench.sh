#!/usr/bin/env bash
# The real ZtSyncServer under load: "/ping" with a logged-in session (wrk, a
# Lua script adds the "Auth" header) at 1, 4 and 15 connections, and logins
# per second, beside nginx answering an empty 200 on the same machine in the
# same run. Prints requests per second, p50/p99 latency and the ratios.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/nginx_wrk.sh"
BUILD="${1:-build}"
DURATION="${ZT_BENCH_SECONDS:-5}"
SERVER="$BUILD/tools/SyncServer/ZtSyncServer"
[ -x "$SERVER" ] || { echo "server_bench: $SERVER not built"; exit 1; }
command -v wrk >/dev/null || { echo "server_bench: wrk missing (apt-get install wrk)"; exit 1; }
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$NGINX" ] || { echo "server_bench: nginx missing (apt-get install nginx)"; exit 1; }

TMP="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -INT "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT

sha() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }
wait_up() {
  for _ in $(seq 1 300); do
    curl -k -s -o /dev/null -X POST "https://127.0.0.1:$1/ping" && return 0
    sleep 0.1
  done
  echo "server_bench: server on port $1 did not come up"; exit 1
}

# Our server: its own settings home with a known administrator password.
PASSWORD="bench-password"
DIGEST="$(sha "admin:$PASSWORD")"
mkdir -p "$TMP/home/.tarvolix"
printf '[Security]\nAdminPasswordHash=%s\n' "$DIGEST" > "$TMP/home/.tarvolix/sync_server.ini"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=localhost \
  -keyout "$TMP/key.pem" -out "$TMP/cert.pem" 2>/dev/null
cat "$TMP/key.pem" "$TMP/cert.pem" > "$TMP/home/.tarvolix/server.pem"
OUR_PORT="$(free_port)"
TARVOLIXPLUS_HOME="$TMP/home" "$SERVER" --port "$OUR_PORT" --log_screen 0 >"$TMP/server.log" 2>&1 &
PIDS+=($!)

NGX_PORT="$(free_port)"
start_nginx "$NGX_PORT"

wait_up "$OUR_PORT"
wait_up "$NGX_PORT"

# One login for the ping runs; the login runs reuse one nonce (the server
# does not track nonces), so every request is a full digest check and a new
# session.
NONCE="0123456789abcdef0123456789abcdef"
AUTH="$(sha "admin:$DIGEST:$NONCE")"
LOGIN_BODY="{\"user\":\"admin\",\"nonce\":\"$NONCE\",\"auth\":\"$AUTH\",\"protocol\":\"2\"}"
SESSION="$(curl -sk -D - -o /dev/null "https://127.0.0.1:$OUR_PORT/login" -d "$LOGIN_BODY" | tr -d '\r' | sed -n 's/^Auth: //p')"
[ -n "$SESSION" ] || { echo "server_bench: login failed"; cat "$TMP/server.log"; exit 1; }

cat >"$TMP/ping.lua" <<LUA
wrk.method = "POST"
wrk.headers["Auth"] = "$SESSION"
wrk.headers["Connection"] = "Keep-Alive"
LUA
cat >"$TMP/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Connection"] = "Keep-Alive"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$LOGIN_BODY'
LUA
cat >"$TMP/plain.lua" <<LUA
wrk.method = "POST"
LUA

# "rps p50 p99 non2xx" from wrk's output; latencies in milliseconds.
run_wrk() {
  local port=$1 conns=$2 path=$3 script=$4 threads=$(( $2 < 4 ? $2 : 4 ))
  wrk -t "$threads" -c "$conns" -d "${DURATION}s" --latency -s "$script" "https://127.0.0.1:$port$path" 2>&1 | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { bad = $NF }
    END { printf "%s %s %s %s\n", rps, p50, p99, (bad == "" ? 0 : bad) }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo "ZtSyncServer over TLS keep-alive beside nginx (empty 200, 4 workers), wrk ${DURATION}s per run"
printf "%-14s %-6s | %12s %9s %9s | %12s %9s %9s | %s\n" "request" "conns" "ours req/s" "p50 ms" "p99 ms" \
  "nginx req/s" "p50 ms" "p99 ms" "ours/nginx"
for what in ping login; do
  for c in 1 4 15; do
    if [ "$what" = ping ]; then
      read -r o_rps o_p50 o_p99 o_bad < <(run_wrk "$OUR_PORT" "$c" /ping "$TMP/ping.lua")
    else
      read -r o_rps o_p50 o_p99 o_bad < <(run_wrk "$OUR_PORT" "$c" /login "$TMP/login.lua")
    fi
    read -r n_rps n_p50 n_p99 n_bad < <(run_wrk "$NGX_PORT" "$c" / "$TMP/plain.lua")
    note=""; [ "$o_bad" != 0 ] && note=" ($o_bad non-2xx replies)"
    printf "%-14s %-6s | %12s %9.3f %9.3f | %12s %9.3f %9.3f | %s%s\n" "/$what" "$c" "$o_rps" "$o_p50" "$o_p99" \
      "$n_rps" "$n_p50" "$n_p99" "$(ratio "$o_rps" "$n_rps")" "$note"
  done
done
