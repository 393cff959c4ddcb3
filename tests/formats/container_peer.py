# Independent reader and writer of the .zte and .ztz document containers, the
# interop peer of the container tests. Built only on hashlib, zlib, struct
# and python3-cryptography's Blowfish.
#   container_peer.py decode-zte PASSWORD      < container > inner html
#   container_peer.py encode-zte PASSWORD VER  < inner html > container
#   container_peer.py decode-ztz               < container > inner html
#   container_peer.py encode-ztz               < inner html > container
# Exit status 3 when python3-cryptography (with Blowfish) is missing.
import hashlib
import os
import struct
import sys
import warnings
import zlib

MAGIC = b"TARVOLIX"


def blowfish(password):
    warnings.simplefilter("ignore")
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, modes
        try:
            from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
        except ImportError:
            from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    except ImportError:
        sys.stderr.write("python3-cryptography with Blowfish is missing\n")
        sys.exit(3)
    return Cipher(Blowfish(password), modes.ECB())


def swap_words(data):
    # The containers read each 8-byte block as two little-endian 32-bit
    # words; the library's Blowfish is big-endian.
    out = bytearray(len(data))
    for i in range(0, len(data), 4):
        out[i:i + 4] = data[i:i + 4][::-1]
    return bytes(out)


def decipher(password, body):
    d = blowfish(password).decryptor()
    return swap_words(d.update(swap_words(body)) + d.finalize())


def encipher(password, data):
    if len(data) % 8:
        data += b"\0" * (8 - len(data) % 8)
    e = blowfish(password).encryptor()
    return swap_words(e.update(swap_words(data)) + e.finalize())


def decode_zte(password, blob):
    assert blob[:8] == MAGIC, "bad magic"
    pos, salt = 8, b""
    tag = blob[8:12]
    version = 3 if tag == b"enc3" else 2 if tag == b"enc2" else 1
    if version > 1:
        pos += 4
    if version == 3:
        salt = blob[pos:pos + 4]
        pos += 4
    digest = blob[pos:pos + 20]
    pos += 20
    assert digest == hashlib.sha1(password + salt).digest(), "wrong password"
    pos += 8  # reserved
    if version == 1:
        return decipher(password, blob[pos:]).rstrip(b"\0")
    (size,) = struct.unpack(">Q", blob[pos:pos + 8])
    pos += 8
    plain = decipher(password, blob[pos:])
    inflater = zlib.decompressobj()
    html = inflater.decompress(plain[:size])
    assert inflater.eof, "cut stream"
    return html


def encode_zte(password, version, html):
    out = MAGIC
    salt = b""
    if version == 3:
        salt = os.urandom(4)
        out += b"enc3" + salt
    elif version == 2:
        out += b"enc2"
    out += hashlib.sha1(password + salt).digest()
    out += b"\x01\x02\x03\x04\x05\x06\x07\x08"  # reserved: carried, never read
    if version == 1:
        return out + encipher(password, html)
    stream = zlib.compress(html, 4)
    return out + struct.pack(">Q", len(stream)) + encipher(password, stream)


def decode_ztz(blob):
    assert blob[:8] == MAGIC, "bad magic"
    (size,) = struct.unpack(">Q", blob[21:29])
    inflater = zlib.decompressobj()
    html = inflater.decompress(blob[29:29 + size])
    assert inflater.eof, "cut stream"
    return html


def encode_ztz(html):
    stream = zlib.compress(html, 4)
    return MAGIC + b"zlib1" + b"\x08\x07\x06\x05\x04\x03\x02\x01" + struct.pack(">Q", len(stream)) + stream


def main():
    mode = sys.argv[1]
    data = sys.stdin.buffer.read()
    if mode == "decode-zte":
        result = decode_zte(sys.argv[2].encode(), data)
    elif mode == "encode-zte":
        result = encode_zte(sys.argv[2].encode(), int(sys.argv[3]), data)
    elif mode == "decode-ztz":
        result = decode_ztz(data)
    elif mode == "encode-ztz":
        result = encode_ztz(data)
    else:
        sys.exit("unknown mode " + mode)
    sys.stdout.buffer.write(result)


main()
