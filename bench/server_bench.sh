#!/usr/bin/env bash
# The real ZtSyncServer under load: "/ping" with a logged-in session (wrk, a
# Lua script adds the "Auth" header) and logins per second, beside nginx
# answering an empty 200 on the same machine in the same run, once with
# `worker_processes auto` (as nginx is deployed) and once with 4 workers.
# "/ping" runs at 1, 4, 15, 30 and 60 connections; ours has a pool of 15
# connection slots, so from 30 on only nginx is measured. Prints requests per
# second, p50/p99 latency, the server's CPU time per request (user and
# system, microseconds) and our ratio to each nginx per connection count.
# ZT_BENCH_SECONDS: seconds per run (5); ZT_BENCH_ROUNDS: rounds of every
# row (1); ZT_BENCH_PIN=1: wrk on the first 4 CPUs, the servers on the rest;
# ZT_BENCH_REQUESTS: any of "ping", "login" and "logfile" ("ping login
# logfile" is the default); ZT_BENCH_BASELINE=PATH: another ZtSyncServer
# binary (an older build) run beside ours on the same requests in every row,
# with our ratio to it.
# "logfile": "/ping" at 15 connections on a second instance of ours started
# with `--log_file 4 PATH` (every line synced to the device before the
# logging call returns) beside the first one, which has no file target; the
# two alternate, ZT_BENCH_ROUNDS times. PATH is in ZT_BENCH_LOG_DIR (the
# scratch folder by default); the table says which file system holds it and
# how many lines each request put into the file.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/nginx_wrk.sh"
BUILD="${1:-build}"
DURATION="${ZT_BENCH_SECONDS:-5}"
ROUNDS="${ZT_BENCH_ROUNDS:-1}"
SERVER="$BUILD/tools/SyncServer/ZtSyncServer"
[ -x "$SERVER" ] || { echo "server_bench: $SERVER not built"; exit 1; }
need_wrk_nginx
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
POOL_SLOTS=15

WRK_PREFIX=""
SERVER_PREFIX=""
PIN_NOTE="not pinned"
CPUS="$(nproc)"
if [ "${ZT_BENCH_PIN:-0}" = 1 ] && [ "$CPUS" -ge 8 ] && command -v taskset >/dev/null; then
  WRK_PREFIX="taskset -c 0-3"
  SERVER_PREFIX="taskset -c 4-$((CPUS - 1))"
  PIN_NOTE="wrk on CPUs 0-3, servers on 4-$((CPUS - 1))"
fi
NGINX_PREFIX="$SERVER_PREFIX"

TMP="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -INT "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
  if [ -n "${LOG_FILE:-}" ]; then rm -f "$LOG_FILE"; fi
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
TARVOLIXPLUS_HOME="$TMP/home" $SERVER_PREFIX "$SERVER" --port "$OUR_PORT" --log_screen 0 >"$TMP/server.log" 2>&1 &
PIDS+=($!)
OUR_PID=$!
BASELINE="${ZT_BENCH_BASELINE:-}"
if [ -n "$BASELINE" ]; then
  [ -x "$BASELINE" ] || { echo "server_bench: baseline $BASELINE not executable"; exit 1; }
  mkdir -p "$TMP/home-base/.tarvolix"
  cp "$TMP/home/.tarvolix/sync_server.ini" "$TMP/home/.tarvolix/server.pem" "$TMP/home-base/.tarvolix/"
  BASE_PORT="$(free_port)"
  TARVOLIXPLUS_HOME="$TMP/home-base" $SERVER_PREFIX "$BASELINE" --port "$BASE_PORT" --log_screen 0 \
    >"$TMP/server-base.log" 2>&1 &
  PIDS+=($!)
  BASE_PID=$!
fi

REQUESTS="${ZT_BENCH_REQUESTS:-ping login logfile}"
LOG_DIR="${ZT_BENCH_LOG_DIR:-$TMP}"
if [[ " $REQUESTS " == *" logfile "* ]]; then
  mkdir -p "$TMP/home-log/.tarvolix" "$LOG_DIR"
  cp "$TMP/home/.tarvolix/sync_server.ini" "$TMP/home/.tarvolix/server.pem" "$TMP/home-log/.tarvolix/"
  LOG_FILE="$LOG_DIR/zt-bench-server.log"
  LOG_PORT="$(free_port)"
  TARVOLIXPLUS_HOME="$TMP/home-log" $SERVER_PREFIX "$SERVER" --port "$LOG_PORT" --log_screen 0 \
    --log_file 4 "$LOG_FILE" >"$TMP/server-logfile.log" 2>&1 &
  PIDS+=($!)
  LOG_PID=$!
fi

NGX_AUTO_PORT="$(free_port)"
start_nginx "$NGX_AUTO_PORT" auto
NGX_AUTO_PID="${PIDS[-1]}"
NGX_4_PORT="$(free_port)"
start_nginx "$NGX_4_PORT" 4
NGX_4_PID="${PIDS[-1]}"

wait_up "$OUR_PORT"
wait_up "$NGX_AUTO_PORT"
wait_up "$NGX_4_PORT"
[ -n "$BASELINE" ] && wait_up "$BASE_PORT"
[ -n "${LOG_PORT:-}" ] && wait_up "$LOG_PORT"

# A login before each round of ping runs (the login runs fill the session
# table, whose oldest sessions then make way); the login runs reuse one nonce
# (the server does not track nonces), so every request is a full digest
# check and a new session.
NONCE="0123456789abcdef0123456789abcdef"
AUTH="$(sha "admin:$DIGEST:$NONCE")"
LOGIN_BODY="{\"user\":\"admin\",\"nonce\":\"$NONCE\",\"auth\":\"$AUTH\",\"protocol\":\"2\"}"
login_session() {
  curl -sk -D - -o /dev/null "https://127.0.0.1:$1/login" -d "$LOGIN_BODY" | tr -d '\r' | sed -n 's/^Auth: //p'
}
# Writes ping.lua (and ping-base.lua) with fresh sessions.
ping_scripts() {
  local session base_session
  session="$(login_session "$OUR_PORT")"
  [ -n "$session" ] || { echo "server_bench: login failed"; cat "$TMP/server.log"; exit 1; }
  printf 'wrk.method = "POST"\nwrk.headers["Auth"] = "%s"\nwrk.headers["Connection"] = "Keep-Alive"\n' \
    "$session" >"$TMP/ping.lua"
  if [ -n "$BASELINE" ]; then
    base_session="$(login_session "$BASE_PORT")"
    [ -n "$base_session" ] || { echo "server_bench: baseline login failed"; cat "$TMP/server-base.log"; exit 1; }
    sed "s/$session/$base_session/" "$TMP/ping.lua" >"$TMP/ping-base.lua"
  fi
}
cat >"$TMP/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Connection"] = "Keep-Alive"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$LOGIN_BODY'
LUA

# CPU time (clock ticks, user and system) of a process and its children
# (nginx's workers).
TICKS_PER_SEC="$(getconf CLK_TCK)"
cpu_ticks() {
  local t=0 p v
  for p in "$1" $(pgrep -P "$1" || true); do
    v="$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)"
    t=$((t + v))
  done
  echo "$t"
}

# "rps p50 p99 non2xx cpu" from wrk's output and the server's CPU time
# (process $5): latencies in milliseconds, cpu in microseconds per request.
run_wrk() {
  local port=$1 conns=$2 path=$3 script=$4 pid=$5 threads=$(( $2 < 4 ? $2 : 4 )) before after
  before="$(cpu_ticks "$pid")"
  $WRK_PREFIX wrk -t "$threads" -c "$conns" -d "${DURATION}s" --latency -s "$script" "https://127.0.0.1:$port$path" \
    >"$TMP/wrk.out" 2>&1
  after="$(cpu_ticks "$pid")"
  awk -v ticks=$((after - before)) -v hz="$TICKS_PER_SEC" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    / requests in / { n = $1 }
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { bad = $NF }
    END { printf "%s %s %s %s %.0f\n", (rps == "" ? 0 : rps), (p50 == "" ? 0 : p50), (p99 == "" ? 0 : p99), (bad == "" ? 0 : bad),
                 (n > 0 ? ticks * 1000000 / hz / n : 0) }' "$TMP/wrk.out"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
cell() { printf "%10s %7.3f %7.3f %5s" "$1" "$2" "$3" "$4"; }

echo "ZtSyncServer over TLS keep-alive beside nginx (empty 200; workers auto = $(nproc --all) CPUs, and 4)"
echo "wrk ${DURATION}s per run, $ROUNDS round(s), $PIN_NOTE; latencies p50/p99 in ms, cpu in us per request"
BASE_HEAD=""; [ -n "$BASELINE" ] && BASE_HEAD="$(printf "%-32s | " "baseline: req/s p50 p99 cpu")"
printf "%-7s %-5s | %-32s | %s%-32s | %-32s | %s\n" "request" "conns" "ours: req/s p50 p99 cpu" "$BASE_HEAD" \
  "nginx auto: req/s p50 p99 cpu" "nginx 4: req/s p50 p99 cpu" "ours/auto ours/4${BASELINE:+ ours/baseline}"
for round in $(seq 1 "$ROUNDS"); do
  for what in $REQUESTS; do
    [ "$what" = logfile ] && continue
    conns_list="1 4 15"
    [ "$what" = ping ] && conns_list="1 4 15 30 60" && ping_scripts
    for c in $conns_list; do
      if [ "$what" = ping ]; then
        path=/ping; script="$TMP/ping.lua"
      else
        path=/login; script="$TMP/login.lua"
      fi
      base_script="$script"; [ "$what" = ping ] && base_script="$TMP/ping-base.lua"
      # nginx gets the very same request (path, headers, body) and answers
      # every one with an empty 200.
      read -r a_rps a_p50 a_p99 _ a_cpu < <(run_wrk "$NGX_AUTO_PORT" "$c" "$path" "$script" "$NGX_AUTO_PID")
      if [ "$c" -le "$POOL_SLOTS" ]; then
        read -r o_rps o_p50 o_p99 o_bad o_cpu < <(run_wrk "$OUR_PORT" "$c" "$path" "$script" "$OUR_PID")
        ours="$(cell "$o_rps" "$o_p50" "$o_p99" "$o_cpu")"
        if [ -n "$BASELINE" ]; then
          read -r b_rps b_p50 b_p99 _ b_cpu < <(run_wrk "$BASE_PORT" "$c" "$path" "$base_script" "$BASE_PID")
          base="$(cell "$b_rps" "$b_p50" "$b_p99" "$b_cpu") | "
        fi
      else
        o_rps=0; o_bad=0
        ours="$(printf "%-32s" "- (pool of $POOL_SLOTS slots)")"
        [ -n "$BASELINE" ] && base="$(printf "%-32s | " "-")"
      fi
      read -r f_rps f_p50 f_p99 _ f_cpu < <(run_wrk "$NGX_4_PORT" "$c" "$path" "$script" "$NGX_4_PID")
      note=""; [ "$o_bad" != 0 ] && note=" ($o_bad non-2xx replies)"
      ratios="-"
      [ "$c" -le "$POOL_SLOTS" ] && ratios="$(ratio "$o_rps" "$a_rps") $(ratio "$o_rps" "$f_rps")"
      [ "$c" -le "$POOL_SLOTS" ] && [ -n "$BASELINE" ] && ratios="$ratios $(ratio "$o_rps" "$b_rps")"
      printf "%-7s %-5s | %s | %s%s | %s | %s%s\n" "/$what" "$c" "$ours" "${base:-}" "$(cell "$a_rps" "$a_p50" "$a_p99" "$a_cpu")" \
        "$(cell "$f_rps" "$f_p50" "$f_p99" "$f_cpu")" "$ratios" "$note"
    done
  done
done

# The log file target: the same server with and without it, same requests.
if [ -n "${LOG_PORT:-}" ]; then
  log_fs="$(df -PT "$LOG_DIR" | awk 'NR == 2 { print $2 }')"
  echo
  echo "/ping with the file target (--log_file 4, every line synced to the device; the file on $log_fs) beside the same server without one"
  printf "%-7s %-5s | %-32s | %-32s | %s\n" "request" "conns" "no file: req/s p50 p99 cpu" \
    "log file: req/s p50 p99 cpu" "file/none lines/req"
  for round in $(seq 1 "$ROUNDS"); do
    c=15
    ping_scripts
    log_session="$(login_session "$LOG_PORT")"
    [ -n "$log_session" ] || { echo "server_bench: login failed"; cat "$TMP/server-logfile.log"; exit 1; }
    printf 'wrk.method = "POST"\nwrk.headers["Auth"] = "%s"\nwrk.headers["Connection"] = "Keep-Alive"\n' \
      "$log_session" >"$TMP/ping-log.lua"
    read -r n_rps n_p50 n_p99 n_bad n_cpu < <(run_wrk "$OUR_PORT" "$c" /ping "$TMP/ping.lua" "$OUR_PID")
    lines_before="$(wc -l <"$LOG_FILE")"
    read -r l_rps l_p50 l_p99 l_bad l_cpu < <(run_wrk "$LOG_PORT" "$c" /ping "$TMP/ping-log.lua" "$LOG_PID")
    lines="$(( $(wc -l <"$LOG_FILE") - lines_before ))"
    per_req="$(awk -v l="$lines" -v r="$l_rps" -v d="$DURATION" 'BEGIN { if (r > 0) printf "%.2f", l / (r * d); else print "n/a" }')"
    note=""
    if [ "$n_bad" != 0 ] || [ "$l_bad" != 0 ]; then note=" (non-2xx replies: $n_bad without, $l_bad with the file)"; fi
    printf "%-7s %-5s | %s | %s | %9s %9s%s\n" "/ping" "$c" "$(cell "$n_rps" "$n_p50" "$n_p99" "$n_cpu")" \
      "$(cell "$l_rps" "$l_p50" "$l_p99" "$l_cpu")" "$(ratio "$l_rps" "$n_rps")" "$per_req" "$note"
  done
fi
