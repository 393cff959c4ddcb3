#!/usr/bin/env python3
"""Independent page codec of .ztde files, written from the file format alone.

    ztde_codec.py decrypt IN OUT PASSWORD   .ztde -> plain SQLite database
    ztde_codec.py encrypt IN OUT PASSWORD   plain SQLite database -> .ztde
"""
import hashlib
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PADDING = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")
SALT = bytes([0x5A, 0x74, 0x44, 0x65])


def md5(b):
    return hashlib.md5(b).digest()


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    x = y = 0
    for c in data:
        x = (x + 1) & 0xFF
        y = (y + s[x]) & 0xFF
        s[x], s[y] = s[y], s[x]
        out.append(c ^ s[(s[x] + s[y]) & 0xFF])
    return bytes(out)


def doc_key(password):
    u = (password[:32] + PADDING)[:32]
    d = md5(PADDING)
    for _ in range(50):
        d = md5(d)
    o = u
    for j in range(20):
        o = rc4(bytes(b ^ j for b in d), o)
    k = md5(u + o)
    for _ in range(50):
        k = md5(k)
    return k


def page_key(key, n):
    return md5(key + n.to_bytes(4, "little") + SALT)


def page_iv(n):
    s = n + 1
    buf = b""
    for _ in range(4):
        s = 40692 * (s % 52774) - 3791 * (s // 52774)
        if s < 0:
            s += 2147483399
        buf += s.to_bytes(4, "little")
    return md5(buf)


def crypt_page(key, n, data, encrypt):
    c = Cipher(algorithms.AES(page_key(key, n)), modes.CBC(page_iv(n)))
    t = c.encryptor() if encrypt else c.decryptor()
    return t.update(data) + t.finalize()


def page_size_of(plain_page1):
    assert plain_page1[:16] == b"SQLite format 3\0", "page 1 is not an SQLite header"
    n = int.from_bytes(plain_page1[16:18], "big")
    return 65536 if n == 1 else n


def main():
    cmd, src, dst, password = sys.argv[1:5]
    key = doc_key(password.encode("utf-8"))
    data = open(src, "rb").read()
    if cmd == "decrypt":
        size = page_size_of(crypt_page(key, 1, data[:512], False))
    else:
        size = page_size_of(data[:100])
    assert len(data) % size == 0
    out = bytearray()
    for i in range(len(data) // size):
        out += crypt_page(key, i + 1, data[i * size:(i + 1) * size], cmd == "encrypt")
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
