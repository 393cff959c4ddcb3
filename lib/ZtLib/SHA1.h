// CSHA1: SHA-1 digests for note hashes and the password digest of encrypted
// documents, computed through OpenSSL's EVP interface (which uses the
// processor's SHA instructions where it has them).
// Thread-safety: one object is used by one thread at a time; separate objects
// may be used from any threads, and so may Digest.
#pragma once

#include <openssl/evp.h>

#include <cstddef>

class CSHA1
{
public:
    CSHA1();
    ~CSHA1();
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
    // call, through a context each thread keeps, so that hashing many short
    // texts allocates nothing. False (logged, out zeroed) when the digest
    // cannot be computed.
    static bool Digest(const void* data, size_t length, unsigned char* out);

    enum { HASH_SIZE = 20 };

private:
    EVP_MD_CTX* m_pCtx;
    unsigned char m_digest[HASH_SIZE];
};
