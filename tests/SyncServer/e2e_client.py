#!/usr/bin/env python3
"""Independent client for the ZtSyncServer end-to-end tests: Python's ssl and
http.client against the real server. Usage: e2e_client.py SCENARIO PORT ARGS...
Prints what it checked; exits 0 when every check held, 1 with the failed check
otherwise."""
import gzip
import hashlib
import http.client
import json
import os
import socket
import ssl
import sys
import time

HOST = "127.0.0.1"


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)
    print("ok: " + msg, flush=True)


def sha256hex(text):
    return hashlib.sha256(text.encode()).hexdigest()


def stored_digest(user, password):
    return sha256hex(user + ":" + password)


def tls_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def connect(port):
    return http.client.HTTPSConnection(HOST, port, context=tls_context(), timeout=10)


def request(conn, method, path, body=None, session=None, headers=None):
    h = dict(headers or {})
    if session:
        h["Auth"] = session
    data = None
    if body is not None:
        data = json.dumps(body).encode() if not isinstance(body, (bytes, str)) else body
    conn.request(method, path, body=data, headers=h)
    r = conn.getresponse()
    payload = r.read()
    return r.status, r, payload


def login(conn, user, password, digest=None):
    nonce = os.urandom(16).hex()
    d = digest if digest is not None else stored_digest(user, password)
    body = {"user": user, "nonce": nonce, "auth": sha256hex(user + ":" + d + ":" + nonce), "protocol": "2"}
    status, r, _ = request(conn, "POST", "/login", body)
    return status, r.getheader("Auth")


def fingerprint(port):
    with socket.create_connection((HOST, port), timeout=10) as raw:
        with tls_context().wrap_socket(raw) as s:
            return hashlib.sha1(s.getpeercert(binary_form=True)).hexdigest()


class Raw:
    """One TLS connection with hand-written requests and a reply reader that
    keeps bytes of a following reply."""

    def __init__(self, port):
        raw = socket.create_connection((HOST, port), timeout=10)
        self.s = tls_context().wrap_socket(raw)
        self.buf = b""

    def send(self, data):
        self.s.sendall(data)

    def _fill(self):
        chunk = self.s.recv(65536)
        if not chunk:
            raise EOFError()
        self.buf += chunk

    def reply(self):
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode().split("\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, value = line.split(": ", 1)
            headers[name.lower()] = value
        length = int(headers.get("content-length", "0"))
        while len(self.buf) < length:
            self._fill()
        body, self.buf = self.buf[:length], self.buf[length:]
        return status, headers, body

    def at_eof(self):
        try:
            return self.s.recv(1) == b""
        except (ssl.SSLError, OSError):
            return True

    def close(self):
        try:
            self.s.close()
        except OSError:
            pass


def req_text(method, path, headers=(), body=b""):
    text = "%s %s HTTP/1.1\r\nHost: x\r\n" % (method, path)
    for name, value in headers:
        text += "%s: %s\r\n" % (name, value)
    if body:
        text += "Content-Length: %d\r\n" % len(body)
    return text.encode() + b"\r\n" + body


def scenario_routes(port, password):
    c = connect(port)
    status, _ = login(c, "admin", "wrong password")
    check(status == 401, "login with a wrong password answers 401")
    status, _ = login(c, "nobody", "x")
    check(status == 401, "login of an unknown user answers 401")
    body = {"user": "admin", "nonce": "n", "auth": "a", "protocol": "1"}
    check(request(c, "POST", "/login", body)[0] == 400, "login with another protocol version answers 400")
    check(request(c, "POST", "/login", b"{not json")[0] == 400, "login with a body that is no JSON answers 400")
    status, admin = login(c, "admin", password)
    check(status == 200 and admin and admin.startswith("session="), "admin logs in with the nonce digest")

    check(request(c, "POST", "/ping", session=admin)[0] == 200, "ping with the session answers 200")
    check(request(c, "POST", "/ping")[0] == 401, "ping without a session answers 401")
    check(request(c, "POST", "/ping", session="session=0123")[0] == 401, "ping with an unknown session answers 401")

    status, r, payload = request(c, "GET", "/user/list", session=admin)
    users = json.loads(payload)["users"]
    check(status == 200 and [u["name"] for u in users] == ["admin"], "user list holds the administrator")
    check(request(c, "GET", "/user/list")[0] == 401, "user list without a session answers 401")

    alice = stored_digest("alice", "secret1")
    status, r, payload = request(c, "POST", "/user/create", {"user": "alice", "hash": alice}, admin)
    check(status == 200, "user create answers 200")
    alice_id = json.loads(payload)["id"]
    check(request(c, "POST", "/user/create", {"user": "alice", "hash": alice}, admin)[0] == 400,
          "creating an existing user answers 400")
    check(request(c, "POST", "/user/create", {"user": "bob", "hash": "abc"}, admin)[0] == 400,
          "a digest that is not 64 hex digits answers 400")
    check(request(c, "POST", "/user/create", {"user": "", "hash": alice}, admin)[0] == 400,
          "an empty user name answers 400")
    check(request(c, "POST", "/user/create", {"user": "admin", "hash": alice}, admin)[0] == 401,
          "creating the user admin answers 401")

    c2 = connect(port)
    status, alice_session = login(c2, "alice", "secret1")
    check(status == 200, "the new user logs in")
    check(request(c2, "GET", "/user/list", session=alice_session)[0] == 401,
          "an ordinary user gets 401 on an administrator route")
    check(request(c2, "POST", "/user/stats/traffic", {"user": "alice"}, alice_session)[0] == 200,
          "traffic statistics answer 200 for any session")
    check(request(c, "POST", "/user/stats/traffic/reset", {"user": "alice"}, admin)[0] == 200,
          "traffic reset answers 200 for the administrator")

    new_digest = stored_digest("alice", "secret2")
    check(request(c, "POST", "/user/password", {"id": alice_id, "hash": new_digest}, admin)[0] == 200,
          "password change answers 200")
    check(request(c, "POST", "/user/password", {"id": 999999, "hash": new_digest}, admin)[0] == 400,
          "password change of an unknown id answers 400")
    check(login(c2, "alice", "secret1")[0] == 401, "the old password no longer logs in")
    check(login(c2, "alice", "secret2")[0] == 200, "the new password logs in")

    check(request(c, "POST", "/user/delete", {"id": 1}, admin)[0] == 401, "deleting the administrator answers 401")
    check(request(c, "POST", "/user/delete", {"id": alice_id}, admin)[0] == 200, "user delete answers 200")
    check(request(c2, "POST", "/ping", session=alice_session)[0] == 401,
          "the deleted user's session has ended")
    check(request(c, "POST", "/user/delete", {"id": alice_id}, admin)[0] == 400,
          "deleting an unknown id answers 400")

    status, r, payload = request(c, "GET", "/log", session=admin, headers={"Accept-Encoding": "identity"})
    text = gzip.decompress(payload).decode("utf-8", "replace")
    check(status == 200 and r.getheader("Content-Encoding") == "gzip", "/log is sent gzip")
    check((r.getheader("Content-Type") or "").startswith("text/plain"), "/log is text/plain")
    check("POST /user/create (admin)" in text, "/log holds the request lines")
    check(alice not in text and new_digest not in text, "/log holds no digest")
    check(admin[len("session="):] not in text, "/log holds no whole session id")
    check(request(c2, "GET", "/log")[0] == 401, "/log without a session answers 401")

    for method, path in (("GET", "/nothing"), ("GET", "/ping"), ("POST", "/user/listing"),
                         ("POST", "/document/list"), ("GET", "/")):
        status, r, payload = request(c, method, path, session=admin)
        check(status == 404 and payload == b"Error, invalid URL" and r.getheader("Content-Length") == "18"
              and r.getheader("Content-Type") is None, "%s %s answers the 404 reply" % (method, path))
    check(request(c, "POST", "/ping", session=admin)[0] == 200, "the connection stays open after a 404")

    check(request(c, "POST", "/logout", session=admin)[0] == 200, "logout answers 200")
    check(request(c, "POST", "/ping", session=admin)[0] == 401, "the session ends at logout")


def scenario_keepalive(port):
    r = Raw(port)
    r.send(req_text("POST", "/ping", [("Connection", "Keep-Alive")]))
    status, headers, _ = r.reply()
    check(status == 401 and headers.get("connection") == "Keep-Alive", "Keep-Alive is echoed in the reply")
    r.send(req_text("POST", "/ping", [("connection", "Keep-Alive")]))
    status, headers, _ = r.reply()
    check(headers.get("connection") == "Keep-Alive", "the header name matches in any case")
    r.send(req_text("POST", "/ping", [("Connection", "keep-alive")]))
    status, headers, _ = r.reply()
    check("connection" not in headers, "a lowercase keep-alive value is not echoed")
    r.send(req_text("POST", "/ping", [("Connection", "CLOSE")]))
    status, headers, _ = r.reply()
    check(status == 401, "a reply comes for Connection: CLOSE")
    r.send(req_text("GET", "/nothing"))
    status, _, body = r.reply()
    check(status == 404, "the same word in capitals keeps the connection open")
    r.send(req_text("GET", "/nothing", [("Connection", "close")]))
    status, _, body = r.reply()
    check(status == 404 and body == b"Error, invalid URL", "Connection: close gets its full reply")
    check(r.at_eof(), "the server closes after Connection: close")
    r.close()


def scenario_pipeline(port):
    r = Raw(port)
    r.send(req_text("GET", "/one") + req_text("POST", "/ping") + req_text("GET", "/three"))
    replies = [r.reply() for _ in range(3)]
    check([x[0] for x in replies] == [404, 401, 404], "three pipelined requests are answered in order")
    r.send(req_text("POST", "/ping"))
    check(r.reply()[0] == 401, "the connection serves the next request")
    r.close()


def handshake_fails(port):
    try:
        r = Raw(port)
    except (ssl.SSLError, OSError, EOFError):
        return True
    try:
        r.send(req_text("POST", "/ping"))
        r.reply()
    except (ssl.SSLError, OSError, EOFError):
        return True
    finally:
        r.close()
    return False


def scenario_pool(port):
    held = []
    for i in range(15):
        r = Raw(port)
        r.send(req_text("POST", "/ping"))
        if r.reply()[0] != 401:
            fail("connection %d was not served" % i)
        held.append(r)
    print("ok: 15 connections are served at once", flush=True)
    check(handshake_fails(port), "the 16th connection is closed at once")
    held.pop().close()
    # The freed slot is reused once its thread has seen the close.
    deadline = time.time() + 5
    served = False
    while time.time() < deadline and not served:
        served = not handshake_fails(port)
    check(served, "a new connection is served after one of the 15 ends")
    for r in held:
        r.send(req_text("POST", "/ping"))
        if r.reply()[0] != 401:
            fail("a held connection stopped serving")
    print("ok: the held connections still serve", flush=True)
    for r in held:
        r.close()


def scenario_hold(port):
    r = Raw(port)
    r.send(req_text("POST", "/ping", [("Connection", "Keep-Alive")]))
    r.reply()
    print("HELD", flush=True)
    r.s.settimeout(30)
    print("EOF" if r.at_eof() else "NO EOF", flush=True)


def main():
    scenario, port = sys.argv[1], int(sys.argv[2])
    args = sys.argv[3:]
    if scenario == "routes":
        scenario_routes(port, args[0])
    elif scenario == "keepalive":
        scenario_keepalive(port)
    elif scenario == "pipeline":
        scenario_pipeline(port)
    elif scenario == "pool":
        scenario_pool(port)
    elif scenario == "hold":
        scenario_hold(port)
    elif scenario == "fingerprint":
        print("FINGERPRINT " + fingerprint(port), flush=True)
    elif scenario == "create-user":
        c = connect(port)
        status, admin = login(c, "admin", args[0])
        check(status == 200, "admin logs in")
        status = request(c, "POST", "/user/create", {"user": args[1], "hash": stored_digest(args[1], args[2])},
                         admin)[0]
        check(status == 200, "user %s created" % args[1])
    elif scenario == "login":
        # login PORT USER PASSWORD EXPECTED_STATUS
        status = login(connect(port), args[0], args[1])[0]
        check(status == int(args[2]), "login of %s answers %s (got %d)" % (args[0], args[2], status))
    else:
        fail("unknown scenario " + scenario)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
