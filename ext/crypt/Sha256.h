// CSha256: SHA-256 (FIPS 180-4) for the server's login digests, self-contained
// so that it needs no library state and has no failure path.
// Thread-safety: one object is used by one thread at a time. The input block is
// wiped when the digest is finished, since callers hash passwords with it.
#pragma once

#include <cstdint>
#include <string>

class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = default;
    CSha256& operator=(const CSha256&) = default;

    // Initial state, zero count.
    void Init();
    // Adds bytes.
    void Update(const unsigned char* data, uint64_t length);
    // Pads, finishes and writes the 32-byte digest; call Init before reusing.
    void Final(unsigned char* out);

    enum { HASH_SIZE = 32 };

private:
    // Turns the buffer into 16 big-endian words and transforms them.
    void WriteByteBlock();
    void Transform(const uint32_t* data);

    uint32_t m_state[8];
    uint64_t m_count;
    unsigned char m_buffer[64];
};

// Two lowercase hexadecimal digits per byte, high half first; empty for no data.
std::string Bin2Hex(const unsigned char* data, int size);
// SHA-256 of `text` as 64 lowercase hexadecimal digits (the digest is wiped).
std::string Sha256Hex(const std::string& text);
