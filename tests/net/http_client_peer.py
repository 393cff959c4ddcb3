#!/usr/bin/env python3
"""Local peers for the plain HTTP client tests, on free loopback ports.

  http_client_peer.py http DIR      an http.server; DIR/expect.json names the
                                    upload it expects
  http_client_peer.py proxy MODE    a CONNECT proxy (ok, cookie, split, 407,
                                    502, close, silent)
  http_client_peer.py tls PEM       a TLS server with the key and certificate
                                    of PEM; answers one line per connection

Each prints "PORT <n>" first, then one line per event ("REQ {json}",
"CONNECT {json}", "CLOSED", "OPEN", "TLS <line>"), and runs until killed.
"""
import base64
import email.parser
import email.policy
import http.server
import json
import re
import select
import socket
import ssl
import sys
import threading
import time

MAX_HEADER = 65536


def say(text):
    sys.stdout.write(text + '\n')
    sys.stdout.flush()


# ---- http ---------------------------------------------------------------

def check_upload(headers, body, expect):
    """The multipart form, field by field, against what the test expects."""
    ctype = headers.get('Content-type', '')
    m = re.fullmatch(r'multipart/form-data; boundary=([^\s;]+)', ctype)
    if not m:
        return 'bad content type: %r' % ctype
    boundary = m.group(1).encode()
    data = bytes.fromhex(expect['data'])
    # Python's own MIME parser reads the form.
    msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b'Content-Type: ' + ctype.encode() + b'\r\n\r\n' + body)
    if not msg.is_multipart():
        return 'not multipart'
    parts = list(msg.iter_parts())
    if len(parts) != 1:
        return 'parts: %d' % len(parts)
    p = parts[0]
    if p.get_content_disposition() != 'form-data':
        return 'disposition: %r' % p.get_content_disposition()
    if p.get_param('name', header='content-disposition') != expect['field']:
        return 'field name: %r' % p.get_param('name', header='content-disposition')
    if p.get_filename() != expect['file']:
        return 'file name: %r' % p.get_filename()
    if p.get_content_type() != 'application/octet-stream':
        return 'part type: %r' % p.get_content_type()
    if p.get('Content-Transfer-Encoding') != 'binary':
        return 'transfer encoding: %r' % p.get('Content-Transfer-Encoding')
    if p.get_payload(decode=True) != data:
        return 'payload differs (mime parser)'
    # And the exact framing, byte for byte.
    head = b'--' + boundary + b'\r\n'
    tail = b'\r\n--' + boundary + b'--\r\n'
    if not body.startswith(head) or not body.endswith(tail):
        return 'framing'
    start = body.index(b'\r\n\r\n') + 4
    if body[start:len(body) - len(tail)] != data:
        return 'payload differs (framing)'
    lines = body[len(head):start - 4].split(b'\r\n')
    want = [b'Content-Disposition: form-data; name="' + expect['field'].encode() +
            b'"; filename="' + expect['file'].encode() + b'"',
            b'Content-Type: application/octet-stream',
            b'Content-Transfer-Encoding: binary']
    if lines != want:
        return 'part header lines: %r' % lines
    return 'ok'


class Handler(http.server.BaseHTTPRequestHandler):
    folder = '.'

    def log_message(self, *args):
        pass

    def report(self, check='', body_size=0):
        say('REQ ' + json.dumps({
            'method': self.command, 'path': self.path, 'version': self.request_version,
            'headers': [[k, v] for k, v in self.headers.items()],
            'check': check, 'body_size': body_size}))

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        self.report()
        path = self.path
        if path == '/text':
            body = b'hello from python\n'
            self.raw(b'HTTP/1.1 200 OK\r\nX-Reply-Secret: header-secret\r\nSet-Cookie: host=1\r\n'
                     b'Content-Length: %d\r\n\r\n' % len(body) + body)
        elif path == '/big':
            body = bytes((i * 7 + i // 251) & 0xff for i in range(300000))
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(body) + body)
        elif path == '/nolength':
            self.raw(b'HTTP/1.0 200 OK\r\n\r\nno length body\n')
        elif path == '/silent':
            # Body without a length, then the connection stays open and
            # silent: the client must end the read by its time-out.
            self.wfile.write(b'HTTP/1.1 200 OK\r\n\r\nsilent body\n')
            self.wfile.flush()
            time.sleep(5)
            self.close_connection = True
        elif path == '/chunked':
            self.raw(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n'
                     b'6\r\nfirst,\r\n7;ext=1\r\nsecond,\r\n5\r\nthird\r\n0\r\n\r\n')
        elif path == '/badchunk':
            self.raw(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst,\r\nzz\r\n')
        elif path == '/cutchunk':
            self.raw(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst,\r\n20\r\nonly')
        elif path == '/short':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789')
        elif path == '/huge-header':
            self.raw(b'HTTP/1.1 200 OK\r\nX-Big: ' + b'x' * 70000 + b'\r\nContent-Length: 2\r\n\r\nok')
        elif path == '/missing':
            self.raw(b'HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n')
        else:
            self.raw(b'HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n')

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length) if length else b''
        if self.path == '/upload':
            with open(self.folder + '/expect.json') as f:
                expect = json.load(f)
            check = check_upload(self.headers, body, expect)
            self.report(check, len(body))
            code = b'200 OK' if check == 'ok' else b'400 Bad Request'
            reply = check.encode()
            self.raw(b'HTTP/1.1 ' + code + b'\r\nContent-Length: %d\r\n\r\n' % len(reply) + reply)
        else:
            self.report('', len(body))
            reply = b'posted %d' % len(body)
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % len(reply) + reply)


def run_http(folder):
    Handler.folder = folder
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    say('PORT %d' % server.server_address[1])
    server.serve_forever()


# ---- proxy --------------------------------------------------------------

def read_header(conn):
    data = b''
    while b'\r\n\r\n' not in data:
        if len(data) > MAX_HEADER:
            return None
        d = conn.recv(4096)
        if not d:
            return None
        data += d
    return data.split(b'\r\n\r\n', 1)[0]


def wait_for_close(conn, seconds):
    conn.settimeout(seconds)
    try:
        while conn.recv(4096):
            pass
        say('CLOSED')
    except socket.timeout:
        say('OPEN')
    except OSError:
        say('CLOSED')


def relay(a, b):
    socks = [a, b]
    while True:
        readable, _, _ = select.select(socks, [], [], 30)
        if not readable:
            return
        for s in readable:
            d = s.recv(65536)
            if not d:
                return
            (b if s is a else a).sendall(d)


def serve_proxy(mode, conn):
    with conn:
        header = read_header(conn)
        if header is None:
            say('NOHEADER')
            return
        lines = header.decode('latin-1').split('\r\n')
        headers = [l.split(': ', 1) for l in lines[1:]]
        auth = None
        for name, value in headers:
            if name.lower() == 'proxy-authorization' and value.lower().startswith('basic '):
                auth = base64.b64decode(value[6:], validate=True).decode('latin-1')
        say('CONNECT ' + json.dumps({'request_line': lines[0], 'headers': headers, 'auth': auth}))
        if mode == 'close':
            return
        if mode == 'silent':
            wait_for_close(conn, 10)
            return
        if mode in ('407', '502'):
            text = {'407': b'407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="t"',
                    '502': b'502 Bad Gateway'}[mode]
            conn.sendall(b'HTTP/1.1 ' + text + b'\r\nContent-Length: 0\r\n\r\n')
            wait_for_close(conn, 10)
            return
        m = re.fullmatch(r'CONNECT ([^ :]+):(\d+) HTTP/1\.1', lines[0])
        if not m:
            say('BADREQUEST')
            return
        target = socket.create_connection((m.group(1), int(m.group(2))), timeout=10)
        target.settimeout(None)
        with target:
            if mode == 'cookie':
                conn.sendall(b'HTTP/1.1 200 Connection established\r\n'
                             b'Set-Cookie: proxy=secret-cookie\r\nX-Other: 1\r\nSet-Cookie: second=2\r\n\r\n')
            elif mode == 'split':
                # The end of the header in a separate piece from the rest.
                conn.sendall(b'HTTP/1.1 200 Connection established\r\n\r')
                time.sleep(0.3)
                conn.sendall(b'\n')
            else:
                conn.sendall(b'HTTP/1.0 200 Connection established\r\n\r\n')
            relay(conn, target)
        say('CLOSED')


def serve_forever(serve, *args):
    """Listens on a free loopback port and serves each connection on a thread."""
    ls = socket.socket()
    ls.bind(('127.0.0.1', 0))
    ls.listen(8)
    say('PORT %d' % ls.getsockname()[1])
    while True:
        conn, _ = ls.accept()
        threading.Thread(target=serve, args=args + (conn,), daemon=True).start()


def run_proxy(mode):
    serve_forever(serve_proxy, mode)


# ---- tls ----------------------------------------------------------------

def serve_tls(ctx, conn):
    try:
        with ctx.wrap_socket(conn, server_side=True) as s:
            line = b''
            while not line.endswith(b'\n'):
                d = s.recv(1024)
                if not d:
                    break
                line += d
            say('TLS ' + line.decode('latin-1').strip())
            s.sendall(b'pong:' + line)
    except (ssl.SSLError, OSError) as e:
        say('TLS-FAILED %s' % e.__class__.__name__)


def run_tls(pem):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # The certificate is signed with SHA-1, which the default level refuses.
    ctx.set_ciphers('DEFAULT:@SECLEVEL=0')
    ctx.load_cert_chain(pem, pem)
    serve_forever(serve_tls, ctx)


if __name__ == '__main__':
    {'http': run_http, 'proxy': run_proxy, 'tls': run_tls}[sys.argv[1]](sys.argv[2])
