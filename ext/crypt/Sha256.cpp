/*
 * Computes SHA-256 digests incrementally and renders bytes as hexadecimal text. Update gathers
 * input in m_buffer and, whenever 64 bytes are there, WriteByteBlock turns them into words for
 * Transform, which folds them into m_state. m_count is the total of input bytes, and its low six
 * bits double as the fill position in m_buffer. Final pads through the same path and overwrites
 * the buffer, so a further message needs Init first.
 */
#include "crypt/Sha256.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// clang-format off
const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
// clang-format on

inline uint32_t Rotr(uint32_t x, int n)
{
    // n must stay within 1 to 31: a shift by 32 would be undefined.
    return (x >> n) | (x << (32 - n));
}

}  // namespace

CSha256::CSha256()
{
    Init();
}

CSha256::~CSha256()
{
    // Covers an object destroyed after Update without Final, when input bytes still sit in the
    // buffer.
    OPENSSL_cleanse(m_buffer, sizeof(m_buffer));
}

void CSha256::Init()
{
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(m_state, initial, sizeof(m_state));
    m_count = 0;
    memset(m_buffer, 0, sizeof(m_buffer));
}

void CSha256::Transform(const uint32_t* data)
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = data[i];
    // Each further word mixes four earlier ones; w[16] comes from w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a, so each variable is read before it is overwritten; e
        // needs the old d.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
    // w begins with a plain copy of the input block; OPENSSL_cleanse is used as a compiler may
    // drop a memset on a dying array.
    OPENSSL_cleanse(w, sizeof(w));
}

void CSha256::WriteByteBlock()
{
    uint32_t words[16];
    for (int i = 0; i < 16; i++) {
        const unsigned char* p = m_buffer + 4 * i;
        // Widening before the shift keeps a high p[0] out of the sign bit of int. Bytes 61 62 63
        // 80 give 0x61626380.
        words[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    }
    Transform(words);
    OPENSSL_cleanse(words, sizeof(words));
}

void CSha256::Update(const unsigned char* data, uint64_t length)
{
    while (length > 0) {
        // A full block is transformed at once, so used is at most 63 and take at least 1. With an
        // empty buffer, 70 bytes go in as 64, then 6.
        size_t used = size_t(m_count & 63);
        size_t take = 64 - used;
        if (take > length)
            take = size_t(length);
        memcpy(m_buffer + used, data, take);
        m_count += take;
        data += take;
        length -= take;
        if ((m_count & 63) == 0)
            WriteByteBlock();
    }
}

void CSha256::Final(unsigned char* out)
{
    // Padding is written straight to the buffer and never counted, so this is the message length
    // alone, modulo 2^64.
    uint64_t bits = m_count << 3;
    size_t used = size_t(m_count & 63);
    m_buffer[used++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte message leaves used at 56 and fits; a 56-byte
    // one gives 57 and takes an extra block.
    if (used > 56) {
        memset(m_buffer + used, 0, 64 - used);
        WriteByteBlock();
        used = 0;
    }
    memset(m_buffer + used, 0, 56 - used);
    // Big-endian: a 3-byte message has 24 bits, so the last byte is 0x18.
    for (int i = 0; i < 8; i++)
        m_buffer[56 + i] = (unsigned char)(bits >> (56 - 8 * i));
    WriteByteBlock();
    for (int i = 0; i < 8; i++) {
        out[4 * i] = (unsigned char)(m_state[i] >> 24);
        out[4 * i + 1] = (unsigned char)(m_state[i] >> 16);
        out[4 * i + 2] = (unsigned char)(m_state[i] >> 8);
        out[4 * i + 3] = (unsigned char)(m_state[i]);
    }
    OPENSSL_cleanse(m_buffer, sizeof(m_buffer));
}

std::string Bin2Hex(const unsigned char* data, int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    if (data == nullptr || size <= 0)
        return out;
    // Widened before doubling, so a large size can't overflow int.
    out.reserve((size_t)size * 2);
    for (int i = 0; i < size; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[CSha256::HASH_SIZE];
    CSha256 sha;
    // Passing the size means embedded NUL bytes are hashed too.
    sha.Update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    sha.Final(digest);
    std::string out = Bin2Hex(digest, CSha256::HASH_SIZE);
    OPENSSL_cleanse(digest, sizeof(digest));
    return out;
}
