// IDs that share an index hash under a narrowed width.
#include "support/IdHashCollision.h"

#include "DocTreeCache.h"

// SetIndexHashBits hands back the width it replaces, which the destructor restores. Nested guards
// must therefore end in reverse order.
ScopedIndexHashBits::ScopedIndexHashBits(int bits) : m_nPrevious(DocTreeCache::SetIndexHashBits(bits))
{
}

ScopedIndexHashBits::~ScopedIndexHashBits()
{
    DocTreeCache::SetIndexHashBits(m_nPrevious);
}

std::string IdSharingIndexHash(const std::string& target, const std::string& like)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kLetters = sizeof kAlphabet - 1;
    const uint64_t wanted = DocTreeCache::IndexHash(target);
    // The last four characters are the ones varied, so a shorter ID is padded first: "ab" becomes
    // "abAA" and the result is longer than like.
    std::string id = like.size() < 4 ? like + std::string(4 - like.size(), 'A') : like;
    const size_t tail = id.size() - 4;
    // 62^4 candidates: enough for widths up to about 22 bits.
    for (size_t n = 0; n < kLetters * kLetters * kLetters * kLetters; ++n) {
        // Writes n in base 62, lowest digit first: n = 63 leaves 1, 1, 0, 0 and gives the tail
        // "BBAA".
        size_t rest = n;
        for (size_t k = 0; k < 4; ++k, rest /= kLetters)
            id[tail + k] = kAlphabet[rest % kLetters];
        if (id != target && DocTreeCache::IndexHash(id) == wanted)
            return id;
    }
    return std::string();
}
