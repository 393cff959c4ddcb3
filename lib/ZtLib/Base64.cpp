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
    if (length == 0)
        return;
    uint64_t groups = length / 3 + 1;
    // 4 characters per group plus a line feed per 18 groups, plus 3.
    if (groups > (std::numeric_limits<uint64_t>::max() - 3) / 5 || groups * 5 + 3 > out.max_size())
        return;
    out.resize(size_t(groups * 4 + groups / kGroupsPerLine + 3 + 1));
    char* p = &out[0];
    uint64_t i = 0;
    int inLine = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | uint32_t(data[i + 2]);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
        if (++inLine == kGroupsPerLine) {
            *p++ = '\n';
            inLine = 0;
        }
    }
    uint64_t rest = length - i;
    if (rest == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        if (pad) {
            *p++ = '=';
            *p++ = '=';
        }
    } else if (rest == 2) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        if (pad)
            *p++ = '=';
    }
    out.resize(size_t(p - out.data()));
}

void b64decode(const void* data, uint64_t length, std::string& out)
{
    out.clear();
    const unsigned char* in = static_cast<const unsigned char*>(data);
    if (length == 0 || !in)
        return;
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
    if (pending == 3) {
        *p++ = char(acc >> 10);
        *p++ = char(acc >> 2);
    } else if (pending == 2) {
        *p++ = char(acc >> 4);
    }
    out.resize(size_t(p - out.data()));
}
