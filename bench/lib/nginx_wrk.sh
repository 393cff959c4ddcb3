# Shared by the bench/*.sh scripts that measure against nginx: sourced, it only
# defines functions. The caller sets TMP (a scratch folder holding cert.pem and
# key.pem), NGINX (the nginx binary) and the PIDS array its cleanup kills.

# Prints a free TCP port on 127.0.0.1.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts nginx (keep-alive, $2 workers: a count or "auto", 4 when not given)
# answering an empty 200 over TLS on 127.0.0.1:$1 with the caller's
# certificate; its pid goes to PIDS. $NGINX_PREFIX (for example a taskset
# call) is put before the command.
start_nginx() {
  local port=$1 workers=${2:-4}
  local dir="$TMP/nginx-$workers"
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
user $(id -un);
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $TMP/cert.pem;
    ssl_certificate_key $TMP/key.pem;
    location / { return 200 ""; }
  }
}
CONF
  ${NGINX_PREFIX:-} "$NGINX" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" 2>"$dir/start.log" &
  PIDS+=($!)
}

# Installs wrk and nginx when missing (Debian packages).
need_wrk_nginx() {
  local need=()
  command -v wrk >/dev/null || need+=(wrk)
  command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
  if [ ${#need[@]} -gt 0 ]; then
    local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "installing ${need[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  fi
}
