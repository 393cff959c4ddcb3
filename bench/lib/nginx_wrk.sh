# Shared by the bench/*.sh scripts that measure against nginx: sourced, it only
# defines functions. The caller sets TMP (a scratch folder holding cert.pem and
# key.pem), NGINX (the nginx binary) and the PIDS array its cleanup kills.

# Prints a free TCP port on 127.0.0.1.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts nginx (4 workers, keep-alive) answering an empty 200 over TLS on
# 127.0.0.1:$1 with the caller's certificate; its pid goes to PIDS.
start_nginx() {
  local port=$1
  mkdir -p "$TMP/nginx"
  cat >"$TMP/nginx.conf" <<CONF
daemon off;
user $(id -un);
worker_processes 4;
pid $TMP/nginx.pid;
error_log $TMP/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $TMP/nginx/body;
  proxy_temp_path $TMP/nginx/proxy;
  fastcgi_temp_path $TMP/nginx/fastcgi;
  uwsgi_temp_path $TMP/nginx/uwsgi;
  scgi_temp_path $TMP/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $TMP/cert.pem;
    ssl_certificate_key $TMP/key.pem;
    location / { return 200 ""; }
  }
}
CONF
  "$NGINX" -p "$TMP/nginx" -c "$TMP/nginx.conf" -e "$TMP/nginx/error.log" 2>"$TMP/nginx/start.log" &
  PIDS+=($!)
}
