/*
 * Shuffles a 256-byte table under the key, then XORs each data byte with a table byte while the
 * swapping goes on, so a second call with the same key restores the data.
 */
#include "Rc4.h"

#include <cassert>
#include <utility>

void Rc4Crypt(const unsigned char* key, size_t keyLength, unsigned char* data, size_t length)
{
    assert(keyLength > 0 && keyLength <= 256);
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        // The modulo repeats a short key over all 256 steps.
        j = (j + s[i] + key[i % keyLength]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    unsigned x = 0, y = 0;
    for (size_t n = 0; n < length; ++n) {
        x = (x + 1) & 0xFF;
        y = (y + s[x]) & 0xFF;
        std::swap(s[x], s[y]);
        data[n] ^= s[(s[x] + s[y]) & 0xFF];
    }
}
