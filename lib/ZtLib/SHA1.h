// CSHA1: SHA-1 digests for note hashes and the password digest of encrypted
// documents. The block transform uses the processor's SHA instructions where
// it has them (checked once at run time) and portable code elsewhere; both
// give the same digests, and tests switch the instructions off to check the
// portable code on any machine.
// Thread-safety: one object is used by one thread at a time; separate objects
// may be used from any threads, and so may Digest. UseProcessorSha is a test
// seam: only while no other thread hashes.
#pragma once

#include <cstddef>
#include <cstdint>

class CSHA1
{
public:
    CSHA1();
    ~CSHA1() = default;
    CSHA1(const CSHA1&) = delete;
    CSHA1& operator=(const CSHA1&) = delete;

    // Starts a new digest (length 0).
    void Reset();
    // Adds bytes.
    void Update(const unsigned char* data, unsigned long length);
    // Pads and finishes; the digest stays in the object until Reset.
    void Final();
    // Copies the 20-byte digest made by Final.
    void GetHash(unsigned char* out) const;

    // Appends the digest as text to the zero-terminated text in buffer: type 0
    // "%02x" pairs separated by single spaces (59 characters), type 1 the bytes
    // in decimal separated by spaces (up to 79 characters); any other type makes
    // the buffer's text empty. Never writes more than bufferSize bytes (the
    // terminating NUL included); a null buffer is ignored.
    void ReportHash(char* buffer, unsigned char type = 0, size_t bufferSize = 80) const;

    // Feeds a whole file to Update (Final is left to the caller); false for a
    // null path or when the file cannot be opened or read completely.
    bool HashFile(const char* path);

    // The digest of length bytes at data into out (HASH_SIZE bytes) in one
    // call, without allocating, so that hashing many short texts costs only
    // the blocks. Always true (the signature stays for callers that check).
    static bool Digest(const void* data, size_t length, unsigned char* out);

    // Whether this processor has the SHA instructions the fast transform uses.
    static bool HasProcessorSha();
    // Test seam: false makes every digest use the portable transform, true
    // uses the instructions again where the processor has them. Returns the
    // previous setting.
    static bool UseProcessorSha(bool use);

    enum { HASH_SIZE = 20, BLOCK_SIZE = 64 };

private:
    uint32_t m_state[5];
    uint64_t m_nLength;  // bytes added since Reset
    unsigned char m_buffer[BLOCK_SIZE];
    unsigned char m_digest[HASH_SIZE];
};
