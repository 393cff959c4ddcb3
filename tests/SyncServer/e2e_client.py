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
import statistics
import subprocess
import sys
import time
import zlib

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
    check(request(c2, "POST", "/ping", session=alice_session)[0] == 401,
          "the session opened with the old password has ended")
    check(login(c2, "alice", "secret1")[0] == 401, "the old password no longer logs in")
    status, alice_session = login(c2, "alice", "secret2")
    check(status == 200, "the new password logs in")
    check(request(c2, "POST", "/ping", session=alice_session)[0] == 200, "the new session works")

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


def try_served(port, timeout=2):
    """One fresh connection and request; True when it was answered."""
    try:
        raw = socket.create_connection((HOST, port), timeout=timeout)
        s = tls_context().wrap_socket(raw)
        s.settimeout(timeout)
        r = Raw.__new__(Raw)
        r.s, r.buf = s, b""
        r.send(req_text("POST", "/ping"))
        ok = r.reply()[0] == 401
        r.close()
        return ok
    except (ssl.SSLError, OSError, EOFError, ValueError, IndexError):
        return False


def closed_by_peer(sock):
    sock.setblocking(False)
    try:
        return sock.recv(4096) == b""
    except (BlockingIOError, ssl.SSLWantReadError):
        return False
    except (ssl.SSLError, OSError):
        return True
    finally:
        sock.setblocking(True)


def count_closed(socks, limit):
    """How many of the sockets the server has closed, waiting up to `limit`
    seconds for all of them (their time limits end within moments)."""
    deadline = time.time() + limit
    closed = set()
    while True:
        for i, s in enumerate(socks):
            if i not in closed and closed_by_peer(s):
                closed.add(i)
        if len(closed) == len(socks) or time.time() >= deadline:
            return len(closed)
        time.sleep(0.1)


def wait_served(port, limit):
    start = time.time()
    while time.time() - start < limit:
        if try_served(port, 1):
            return time.time() - start
        time.sleep(0.25)
    return None


def scenario_silent(port):
    silent = [socket.create_connection((HOST, port), timeout=10) for _ in range(15)]
    time.sleep(0.5)
    check(not try_served(port, 1), "15 silent TCP connections fill every slot")
    took = wait_served(port, 10 + 5)
    check(took is not None, "a 16th client is served within the handshake limit (after %s s)" % took)
    gone = count_closed(silent, 3)
    check(gone == 15, "the server closed every silent connection (%d)" % gone)
    for s in silent:
        s.close()


def scenario_slowheader(port):
    slow = []
    for _ in range(15):
        r = Raw(port)
        r.send(b"POST /ping HTTP/1.1\r\n")
        slow.append(r)
    time.sleep(0.5)
    check(not try_served(port, 1), "15 slow-header connections fill every slot")
    start = time.time()
    last_byte = 0
    took = None
    while time.time() - start < 30 + 8:
        if time.time() - last_byte >= 5:
            # One more header byte every 5 seconds, never the end of the header.
            for r in slow:
                try:
                    r.send(b"X")
                except (ssl.SSLError, OSError):
                    pass
            last_byte = time.time()
        if try_served(port, 1):
            took = time.time() - start
            break
        time.sleep(0.25)
    check(took is not None, "a 16th client is served within the header limit (after %s s)" % took)
    gone = count_closed([r.s for r in slow], 3)
    check(gone == 15, "the server closed every slow-header connection (%d)" % gone)
    for r in slow:
        r.close()


def scenario_names(port, password):
    c = connect(port)
    status, admin = login(c, "admin", password)
    check(status == 200, "admin logs in")
    digest = stored_digest("x", "y")

    def create(raw_name):
        body = b'{"user":"' + raw_name + b'","hash":"' + digest.encode() + b'"}'
        return request(c, "POST", "/user/create", body, admin, {"Content-Type": "application/json"})[0]

    for name, what in ((b"\xff\xfe", "invalid UTF-8"), (b"a\xc3", "a cut UTF-8 character"),
                       (b"\xed\xa0\x80", "a UTF-16 surrogate"), (b"\xc0\xaf", "an overlong form"),
                       (b"a\\nb", "a line feed"), (b"a\\rb", "a carriage return"), (b"a\\u0001b", "a control character"),
                       (b"a\x7fb", "DEL"), (b"a\\u0085b", "a C1 control"), (b"", "an empty name"),
                       (b"n" * 256, "256 bytes"), (b"n" * (10 << 20), "10 MB")):
        check(create(name) == 400, "a name with %s answers 400" % what)
    good = "J\u00fcrgen \U0001F600"
    check(create(good.encode()) == 200, "a UTF-8 name without control characters is created")
    check(create(("\u20ac" * 85).encode()) == 200, "a name of 255 bytes is created")
    status, r, payload = request(c, "GET", "/user/list", session=admin)
    text = payload.decode("utf-8")  # strict: fails on invalid UTF-8
    names = [u["name"] for u in json.loads(text)["users"]]
    check(status == 200 and sorted(names) == sorted(["admin", good, "\u20ac" * 85]),
          "/user/list is valid UTF-8 with exactly the accepted names")


def scenario_nul(port):
    for text, what in ((b"POST /ping\x00x HTTP/1.1\r\nHost: x\r\n\r\n", "the URI"),
                       (b"POST /ping HTTP/1.1\r\nHost: x\x00y\r\n\r\n", "a header")):
        r = Raw(port)
        r.send(text)
        status = r.reply()[0]
        check(status == 400, "a NUL byte in %s answers 400" % what)
        check(r.at_eof(), "and the connection is closed")
        r.close()
    r = Raw(port)
    r.send(req_text("POST", "/ping"))
    check(r.reply()[0] == 401, "a clean request is still served")
    r.close()


def scenario_latency(port):
    firsts, laters = [], []
    for _ in range(12):
        r = Raw(port)
        for i in range(6):
            t = time.perf_counter()
            r.send(req_text("POST", "/ping"))
            r.reply()
            (firsts if i == 0 else laters).append(time.perf_counter() - t)
        r.close()
    first, later = statistics.median(firsts), statistics.median(laters)
    print("first %.2f ms, later %.2f ms" % (first * 1000, later * 1000), flush=True)
    # A millisecond of slack for the scheduler on tiny figures.
    check(first <= 2 * later + 0.001, "the first request is as fast as later ones (within 2x)")


def s_client(port, args):
    p = subprocess.run(["openssl", "s_client", "-connect", "%s:%d" % (HOST, port)] + args,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=20)
    out = p.stdout.decode("utf-8", "replace")
    ok = p.returncode == 0 and "Cipher is (NONE)" not in out and "Cipher is " in out
    return ok, out


def scenario_tls(port):
    # The client side allows the old versions, so only the server can refuse.
    weak = ["-cipher", "ALL:@SECLEVEL=0"]
    for flag in ("-tls1", "-tls1_1"):
        ok, out = s_client(port, [flag] + weak)
        check(not ok, "openssl s_client %s fails" % flag)
    for flag, line in (("-tls1_2", "TLSv1.2"), ("-tls1_3", "TLSv1.3")):
        ok, out = s_client(port, [flag])
        check(ok and ("Protocol  : " + line in out or "New, " + line in out), "openssl s_client %s succeeds" % flag)
    for cipher in ("AES128-GCM-SHA256", "AES256-SHA256", "AES128-SHA"):
        ok, out = s_client(port, ["-tls1_2", "-cipher", cipher + ":@SECLEVEL=0"])
        check(not ok, "RSA key exchange (%s) is refused" % cipher)
    ok, out = s_client(port, ["-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"])
    check(ok, "ECDHE key exchange is accepted")


def rss_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def refused(port, head, pieces):
    """Sends a header and then body pieces until the server stops taking them.
    True when the server closed (or answered 413) long before the end."""
    r = Raw(port)
    r.s.settimeout(20)
    sent = 0
    try:
        r.send(head)
        for piece in pieces:
            r.send(piece)
            sent += len(piece)
    except (ssl.SSLError, OSError):
        pass
    try:
        status = r.reply()[0]
        result = status == 413
    except (ssl.SSLError, OSError, EOFError, ValueError, IndexError):
        result = True
    r.close()
    print("sent %d body bytes before the refusal" % sent, flush=True)
    return result


def zeros_gzip(total, piece=64 << 20):
    """gzip members of zeros inflating to `total` bytes."""
    member = gzip.compress(b"\0" * piece, 9)
    return member * (total // piece)


def array_gzip(values):
    """A gzip body holding [0,0,...] with `values` zeros (several members)."""
    piece = 32 << 20  # ",0" pairs per member
    member = gzip.compress(b",0" * piece, 9)
    full, rest = divmod(values - 1, piece)
    return gzip.compress(b"[0") + member * full + gzip.compress(b",0" * rest + b"]")


def ping_ok(port, password):
    c = connect(port)
    status, session = login(c, "admin", password)
    return status == 200 and request(c, "POST", "/ping", session=session)[0] == 200


def scenario_memory(port, pid, password):
    check(ping_ok(port, password), "the server answers before")
    bomb = zeros_gzip(10 << 30)  # about 10 MB inflating to 10 GiB
    array = array_gzip(250 * 1000 * 1000)
    print("bomb %d bytes, array %d bytes" % (len(bomb), len(array)), flush=True)
    # Peak resident memory from here on.
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")
    before = rss_kb(pid, "VmRSS")
    login_head = "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    pieces = lambda data: (data[i:i + 65536] for i in range(0, len(data), 65536))
    check(refused(port, (login_head + "Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(bomb)).encode(),
                  pieces(bomb)), "a 10 MB gzip bomb to /login is refused")
    chunked = lambda data: (b"%x\r\n" % len(p) + p + b"\r\n" for p in pieces(data))
    check(refused(port, (login_head + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n").encode(),
                  chunked(bomb)), "the same bomb sent chunked is refused")
    gib = 1 << 30
    check(refused(port, (login_head + "Content-Length: %d\r\n\r\n" % gib).encode(),
                  (b"\0" * (1 << 20) for _ in range(gib >> 20))), "a 1 GiB plain body to /login is refused")
    check(refused(port, (login_head + "Content-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(array)).encode(),
                  pieces(array)), "the 250-million-zero array to /login is refused")
    peak = rss_kb(pid, "VmHWM")
    print("resident before %d kB, peak after %d kB" % (before, peak), flush=True)
    check(peak - before < 64 * 1024, "resident memory grew by less than 64 MB (%d kB)" % (peak - before))
    check(ping_ok(port, password), "the server still answers")

    c = connect(port)
    status, admin = login(c, "admin", password)
    gz = {"Content-Encoding": "gzip", "Content-Type": "application/json"}
    check(request(c, "POST", "/user/create", array, admin, gz)[0] == 400,
          "the 250-million-zero array answers 400 with a session")
    check(request(c, "POST", "/user/create", array_gzip(10 * 1000 * 1000), admin, gz)[0] == 400,
          "a JSON array of ten million zeros (within the size limit) answers 400")
    c.close()
    check(ping_ok(port, password), "the server still answers at the end")


def main():
    scenario, port = sys.argv[1], int(sys.argv[2])
    args = sys.argv[3:]
    simple = {
        "routes": lambda: scenario_routes(port, args[0]),
        "keepalive": lambda: scenario_keepalive(port),
        "pipeline": lambda: scenario_pipeline(port),
        "pool": lambda: scenario_pool(port),
        "hold": lambda: scenario_hold(port),
        "silent": lambda: scenario_silent(port),
        "slowheader": lambda: scenario_slowheader(port),
        "names": lambda: scenario_names(port, args[0]),
        "nul": lambda: scenario_nul(port),
        "latency": lambda: scenario_latency(port),
        "tls": lambda: scenario_tls(port),
        "memory": lambda: scenario_memory(port, int(args[0]), args[1]),
        "ping": lambda: check(ping_ok(port, args[0]), "the server answers a login and /ping"),
    }
    if scenario in simple:
        simple[scenario]()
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
