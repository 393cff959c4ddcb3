#!/usr/bin/env python3
"""Driver of bench_doc_routes_bench: starts ZtSyncServer with a home of its own,
uploads the document it is given, then measures in one run
  - "/document/tree" and "/document/note" requests per second with wrk (a Lua
    script sends the JSON body and the session; note reads cycle through
    every note ID) beside "/ping" with the same session, over TLS keep-alive;
  - the tree's time in the server (one request on a kept-alive connection,
    median of 15) beside Python's json.dumps of the same rows.
Usage: doc_routes_bench.py SERVER DOCUMENT NOTE_COUNT"""
import contextlib
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
SECONDS = int(os.environ.get("ZT_BENCH_SECONDS", "5"))


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def free_port():
    s = socket.socket()
    s.bind((HOST, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def connect(port):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return http.client.HTTPSConnection(HOST, port, context=ctx, timeout=60)


def call(conn, method, path, body=None, session=None, headers=None):
    h = dict(headers or {})
    if session:
        h["Auth"] = session
    if body is not None and not isinstance(body, bytes):
        body = json.dumps(body).encode()
    conn.request(method, path, body=body, headers=h)
    r = conn.getresponse()
    return r.status, r, r.read()


def wait_up(port, proc):
    for _ in range(600):
        if proc.poll() is not None:
            sys.exit("doc_routes_bench: the server ended at start-up")
        try:
            call(connect(port), "POST", "/ping")
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("doc_routes_bench: the server did not come up")


def run_wrk(port, path, script, conns):
    out = subprocess.run(["wrk", "-t", str(min(conns, 4)), "-c", str(conns), "-d", "%ds" % SECONDS, "--latency",
                          "-s", script, "https://%s:%d%s" % (HOST, port, path)],
                         capture_output=True, text=True).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    p50 = re.search(r"^\s+50%\s+(\S+)", out, re.M)
    return (float(rps.group(1)) if rps else 0.0, p50.group(1) if p50 else "?", int(bad.group(1)) if bad else 0)


@contextlib.contextmanager
def bench_server(server, prefix, log_screen=0):
    """start_server in a new temporary folder named with prefix; stops the
    server and removes the folder on the way out, whatever happened.
    Gives (process, port, home, connection, admin session, folder)."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    proc = None
    try:
        proc, port, home, c, session = start_server(server, tmp, log_screen)
        yield proc, port, home, c, session, tmp
    finally:
        if proc is not None:
            proc.terminate()
            proc.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)


def start_server(server, tmp, log_screen=0):
    """ZtSyncServer on a free port with a home, certificate and administrator
    of its own below tmp, its screen log (at level log_screen) in
    tmp/server.log; (process, port, home, connection, admin session)."""
    home = os.path.join(tmp, "home")
    config = os.path.join(home, ".tarvolix")
    os.makedirs(config)
    password = "bench-password"
    digest = sha("admin:" + password)
    with open(os.path.join(config, "sync_server.ini"), "w") as f:
        f.write("[Security]\nAdminPasswordHash=%s\n" % digest)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", os.path.join(tmp, "key.pem"), "-out",
                    os.path.join(tmp, "cert.pem")], check=True, capture_output=True)
    with open(os.path.join(config, "server.pem"), "wb") as f:
        for name in ("key.pem", "cert.pem"):
            with open(os.path.join(tmp, name), "rb") as part:
                f.write(part.read())
    port = free_port()
    env = dict(os.environ, TARVOLIXPLUS_HOME=home)
    log = open(os.path.join(tmp, "server.log"), "wb")
    proc = subprocess.Popen([server, "--port", str(port), "--log_screen", str(log_screen)], env=env, stdout=log,
                            stderr=subprocess.STDOUT)
    wait_up(port, proc)

    c = connect(port)
    nonce = "0123456789abcdef"
    body = {"user": "admin", "nonce": nonce, "auth": sha("admin:" + digest + ":" + nonce), "protocol": "2"}
    status, r, _ = call(c, "POST", "/login", body)
    session = r.getheader("Auth")
    if status != 200 or not session:
        proc.terminate()
        sys.exit("bench: login failed")
    return proc, port, home, c, session


def lua_post(session, body):
    """A wrk script sending the same JSON body every time (a JSON string is
    also a valid Lua string literal)."""
    return ('wrk.method = "POST"\nwrk.headers["Auth"] = "%s"\nwrk.headers["Content-Type"] = "application/json"\n'
            'wrk.body = %s\n' % (session, json.dumps(json.dumps(body))))


def main():
    server, document, note_count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if shutil.which("wrk") is None:
        sys.exit("doc_routes_bench: wrk missing (apt-get install wrk)")
    with bench_server(server, "zt_docroutes_") as (proc, port, _, c, session, tmp):
        status, _, payload = call(c, "POST", "/document/create", {"name": "bench.ztd", "uid": "u", "title": "b"},
                                  session)
        doc_id = json.loads(payload)["id"]
        with open(document, "rb") as f:
            data = f.read()
        t0 = time.perf_counter()
        status, _, _ = call(c, "PUT", "/document/upload/%d" % doc_id, data, session)
        upload_s = time.perf_counter() - t0
        tree_body = {"id": doc_id, "password": ""}
        t0 = time.perf_counter()
        status, _, payload = call(c, "POST", "/document/tree", tree_body, session)
        first_s = time.perf_counter() - t0
        tree = json.loads(payload)
        if status != 200 or len(tree["notes"]) != note_count:
            sys.exit("doc_routes_bench: the tree lists %d notes, not %d" % (len(tree.get("notes", [])), note_count))
        print("upload of %.1f MB %.3f s; first tree request (loads the document) %.3f s; tree reply %.1f MB"
              % (len(data) / 1e6, upload_s, first_s, len(payload) / 1e6))

        # The tree in the server (request to last byte on a kept-alive
        # connection) beside Python serialising the same rows.
        server_times, dumps_times = [], []
        for _ in range(15):
            t0 = time.perf_counter()
            call(c, "POST", "/document/tree", tree_body, session)
            server_times.append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            json.dumps(tree, separators=(",", ":"), ensure_ascii=False)
            dumps_times.append(time.perf_counter() - t0)
        srv, ref = statistics.median(server_times), statistics.median(dumps_times)
        print("tree of %d notes: server %.1f ms per request (TLS, loopback) vs Python json.dumps of the same rows "
              "%.1f ms; ratio %.2f" % (note_count, srv * 1e3, ref * 1e3, srv / ref))

        ids = [n["id"] for n in tree["notes"]]
        scripts = {}
        scripts["ping"] = os.path.join(tmp, "ping.lua")
        with open(scripts["ping"], "w") as f:
            f.write('wrk.method = "POST"\nwrk.headers["Auth"] = "%s"\n' % session)
        scripts["tree"] = os.path.join(tmp, "tree.lua")
        with open(scripts["tree"], "w") as f:
            f.write(lua_post(session, tree_body))
        scripts["note"] = os.path.join(tmp, "note.lua")
        with open(scripts["note"], "w") as f:
            f.write("local ids = {%s}\nlocal i = 0\n" % ",".join('"%s"' % x for x in ids))
            f.write('local headers = {["Auth"] = "%s", ["Content-Type"] = "application/json"}\n' % session)
            f.write("request = function()\n  i = i %% #ids + 1\n"
                    "  return wrk.format(\"POST\", \"/document/note\", headers, "
                    "'{\"id\":%d,\"password\":\"\",\"note\":\"' .. ids[i] .. '\"}')\nend\n" % doc_id)

        print("wrk %d s per run over TLS keep-alive, one session" % SECONDS)
        print("%-16s %-6s %12s %10s %s" % ("request", "conns", "req/s", "p50", "vs /ping"))
        for conns in (1, 4):
            ping = run_wrk(port, "/ping", scripts["ping"], conns)
            print("%-16s %-6d %12.1f %10s %s" % ("/ping", conns, ping[0], ping[1], ""))
            for what, path in (("tree", "/document/tree"), ("note", "/document/note")):
                rps, p50, bad = run_wrk(port, path, scripts[what], conns)
                note = "" if bad == 0 else " (%d non-2xx)" % bad
                ratio = rps / ping[0] if ping[0] else 0
                print("%-16s %-6d %12.1f %10s %.4f%s" % (path, conns, rps, p50, ratio, note))


if __name__ == "__main__":
    main()
