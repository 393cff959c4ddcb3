/*
 * Builds repeatable input for codecs and converts bytes to hex and back. The generator's sequence
 * is fixed by the C++ standard, so equal n and seed give equal bytes.
 */
#include "support/StreamTestUtil.h"

#include <random>

std::string MakeTestData(size_t n, uint32_t seed)
{
    static const char* words[] = {"note ", "<p>", "tree ", "</p>\n", "zt ", "sync ", "document ", "\t"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        uint32_t r = rng();
        if (r % 4 == 0) {
            for (int i = 0; i < 4; ++i)
                s.push_back((char)(rng() & 0xFF));
        } else {
            s += words[r % 8];
        }
    }
    // The last piece can overshoot by up to 8 bytes, as "document " has 9.
    s.resize(n);
    return s;
}

std::string ToHex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}

std::string FromHex(const std::string& hex)
{
    std::string s;
    // "0aff" gives the bytes 0A and FF; a single digit left over at the end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}
