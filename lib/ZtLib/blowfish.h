// Blowfish block cipher (16 rounds, ECB) with this system's block layout: each
// 8-byte block is read as two little-endian 32-bit halves, enciphered with the
// standard Blowfish function, and written back the same way. Encrypted document
// files depend on that layout; a standard big-endian Blowfish gives the same bytes
// when each 4-byte half is byte-reversed before and after.
// Thread-safety: one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

class CBlowFish
{
public:
    // P-array and S-boxes start at the published initial values.
    CBlowFish();
    ~CBlowFish();

    CBlowFish(const CBlowFish&) = delete;
    CBlowFish& operator=(const CBlowFish&) = delete;

    // The standard key schedule over the raw key bytes (bytes past 72 are not
    // used). Returns false, and leaves the cipher unkeyed, when len < 1.
    bool Initialize(const unsigned char* key, int len);
    // The smallest multiple of 8 that is at least n.
    static unsigned GetOutputLength(unsigned n);
    // Enciphers GetOutputLength(size) bytes block by block, the last partial block
    // completed with zero bytes (so out, and in when it is the same buffer, must
    // hold that many bytes). in == out works in place. Returns the output length.
    unsigned Encode(const unsigned char* in, unsigned char* out, unsigned size);
    // Deciphers the whole blocks that cover count bytes (count rounded up to a
    // multiple of 8; both buffers must hold that many). in == out works in place.
    void Decode(const unsigned char* in, unsigned char* out, unsigned count);

    // One block on its two halves.
    void Blowfish_encipher(uint32_t* xl, uint32_t* xr) const;
    void Blowfish_decipher(uint32_t* xl, uint32_t* xr) const;

    // Enciphers or deciphers one 8-byte block in place in the system's layout.
    void EncipherBlock(unsigned char* block) const;
    void DecipherBlock(unsigned char* block) const;

private:
    uint32_t F(uint32_t x) const;

    std::unique_ptr<uint32_t[]> PArray;       // 18 words
    std::unique_ptr<uint32_t[][256]> SBoxes;  // 4 x 256 words
};
