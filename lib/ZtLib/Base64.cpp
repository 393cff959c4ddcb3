/*
 * Turns bytes into Base64 text and back using one alphabet string, from which the decoding table
 * is filled at construction. Both encoders share the appending one, which computes the exact
 * output size first and then writes through a raw pointer, so the size formula and the writing
 * loops must change together. The decoder instead reserves an upper bound and trims it. The input
 * must not lie inside the output string, which is cleared or resized before the input is read.
 */
#include "Base64.h"

#include <cstring>
#include <limits>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lines of the encoding hold 72 characters: 18 groups.
const int kGroupsPerLine = 18;

struct DecodeTable {
    unsigned char value[256];
    DecodeTable()
    {
        memset(value, 0, sizeof(value));
        for (int i = 0; i < 64; i++)
            value[(unsigned char)kAlphabet[i]] = (unsigned char)i;
        value[(unsigned char)'-'] = 62;
        value[(unsigned char)'_'] = 63;
        value[(unsigned char)'.'] = 62;
        value[(unsigned char)','] = 63;
    }
};

const DecodeTable kDecode;

}  // namespace

void b64encode(const unsigned char* data, uint64_t length, std::string& out, bool pad)
{
    out.clear();
    b64encodeAppend(data, length, out, pad);
}

bool b64encodeAppend(const unsigned char* data, uint64_t length, std::string& out, bool pad)
{
    if (length == 0)
        return false;
    const uint64_t full = length / 3;
    const uint64_t rest = length % 3;
    // 4 characters per whole group and a line feed after every 18th, then
    // the last partial group (padded to 4 or not).
    if (full > (std::numeric_limits<uint64_t>::max() - 8) / 5)
        return false;
    // For 55 bytes, full is 18 and rest is 1: 72 characters, one line feed, then 4 padded or 2
    // unpadded, giving 77 or 75.
    const uint64_t size = full * 4 + full / kGroupsPerLine + (rest == 0 ? 0 : pad ? 4 : rest + 1);
    if (size > out.max_size() - out.size())
        return false;
    const size_t start = out.size();
    out.resize(start + size_t(size));
    char* p = &out[start];
    int inLine = 0;
    for (uint64_t g = 0; g < full; g++, data += 3) {
        const uint32_t v = (uint32_t(data[0]) << 16) | (uint32_t(data[1]) << 8) | uint32_t(data[2]);
        p[0] = kAlphabet[(v >> 18) & 63];
        p[1] = kAlphabet[(v >> 12) & 63];
        p[2] = kAlphabet[(v >> 6) & 63];
        p[3] = kAlphabet[v & 63];
        p += 4;
        if (++inLine == kGroupsPerLine) {
            *p++ = '\n';
            inLine = 0;
        }
    }
    if (rest != 0) {
        const uint32_t v = (uint32_t(data[0]) << 16) | (rest == 2 ? uint32_t(data[1]) << 8 : 0);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        if (rest == 2)
            *p++ = kAlphabet[(v >> 6) & 63];
        if (pad) {
            *p++ = '=';
            if (rest == 1)
                *p++ = '=';
        }
    }
    return true;
}

void b64decode(const void* data, uint64_t length, std::string& out)
{
    out.clear();
    const unsigned char* in = static_cast<const unsigned char*>(data);
    if (length == 0 || !in)
        return;
    // Enough for a partial last group too: 7 characters reserve 6 bytes and yield at most 5.
    out.resize(size_t(length / 4 * 3 + 3));
    char* p = &out[0];
    uint32_t acc = 0;
    int pending = 0;
    for (uint64_t i = 0; i < length; i++) {
        unsigned char c = in[i];
        if (c == '\r' || c == '\n')
            continue;
        if (c == '=')
            break;
        acc = (acc << 6) | kDecode.value[c];
        if (++pending == 4) {
            *p++ = char(acc >> 16);
            *p++ = char(acc >> 8);
            *p++ = char(acc);
            acc = 0;
            pending = 0;
        }
    }
    // Three leftover characters hold 18 bits, of which the low 2 are dropped; two hold 12 and lose
    // 4. A single one has only 6 bits, less than a byte, and yields nothing.
    if (pending == 3) {
        *p++ = char(acc >> 10);
        *p++ = char(acc >> 2);
    } else if (pending == 2) {
        *p++ = char(acc >> 4);
    }
    out.resize(size_t(p - out.data()));
}
