/*
 * Turns a password into a document key, and that key plus a page number into the AES key and IV of
 * one page. CryptPage derives both anew for each call, so pages can be processed in any order.
 * Transform wraps DeriveKey and CryptPage in an object for the VFS. Each step feeds the file
 * format: a change in a constant, a round count or the byte order makes existing documents
 * unreadable.
 */
#include "SqlitePageCodec.h"

#include "crypt/Rc4.h"

#include <openssl/evp.h>

#include <cassert>
#include <cstring>

namespace SqlitePageCodec {

namespace {

// The fixed 4-byte salt of every page key. Files written with one value open
// only with the same value: never change it.
constexpr unsigned char kPageKeySalt[4] = {0x5A, 0x74, 0x44, 0x65};

// Padding string of the PDF standard security handler.
constexpr unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                        0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                        0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

void Md5(const unsigned char* data, size_t length, unsigned char out[16])
{
    unsigned int n = 0;
    const int ok = EVP_Digest(data, length, out, &n, EVP_md5(), nullptr);
    assert(ok == 1 && n == 16);
    (void)ok;
}

// MD5 of the digest, 50 times over.
void Md5Rounds(unsigned char digest[16])
{
    for (int i = 0; i < 50; ++i)
        Md5(digest, 16, digest);
}

// Fills 32 bytes with the password and then the start of the padding. "abc" gives 3 password bytes
// and 29 padding bytes, an empty password gives the padding alone, and a 40-byte one is cut to 32.
void PadPassword(const void* password, size_t length, unsigned char out[32])
{
    const size_t n = length < 32 ? length : 32;
    if (n)
        std::memcpy(out, password, n);
    std::memcpy(out + n, kPadding, 32 - n);
}

// Shifts fix the byte order whatever the host's is.
void PutLe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

void DeriveKey(const void* password, size_t length, unsigned char key[KEY_SIZE])
{
    unsigned char uo[64];
    PadPassword(password, length, uo);
    unsigned char d[16];
    Md5(kPadding, sizeof kPadding, d);
    Md5Rounds(d);
    // The first half keeps the padded password; the copy in the second half is encrypted 20 times
    // in place, and the final digest covers both.
    std::memcpy(uo + 32, uo, 32);
    for (int j = 0; j < 20; ++j) {
        unsigned char rc4Key[16];
        // Round 0 uses the digest itself; round 19 has every byte XORed with 19.
        for (int i = 0; i < 16; ++i)
            rc4Key[i] = static_cast<unsigned char>(d[i] ^ j);
        Rc4Crypt(rc4Key, sizeof rc4Key, uo + 32, 32);
    }
    Md5(uo, sizeof uo, key);
    Md5Rounds(key);
    // The buffer still holds the password.
    OPENSSL_cleanse(uo, sizeof uo);
}

void PageKey(const unsigned char key[KEY_SIZE], uint32_t pageNumber, unsigned char out[KEY_SIZE])
{
    unsigned char buf[24];
    std::memcpy(buf, key, 16);
    PutLe32(buf + 16, pageNumber);
    std::memcpy(buf + 20, kPageKeySalt, 4);
    Md5(buf, sizeof buf, out);
    OPENSSL_cleanse(buf, sizeof buf);
}

void PageIv(uint32_t pageNumber, unsigned char out[16])
{
    unsigned char buf[16];
    int64_t s = static_cast<int64_t>(pageNumber) + 1;
    for (int i = 0; i < 4; ++i) {
        // Computes 40692 * s mod 2147483399 by splitting s, with a negative result brought back
        // into range. For page 1, s starts at 2 and becomes 81384, stored as E8 3D 01 00.
        s = 40692 * (s % 52774) - 3791 * (s / 52774);
        if (s < 0)
            s += 2147483399;
        PutLe32(buf + 4 * i, static_cast<uint32_t>(s));
    }
    Md5(buf, sizeof buf, out);
}

bool CryptPage(const unsigned char key[KEY_SIZE], uint32_t pageNumber, unsigned char* data, size_t length, bool encrypt)
{
    assert(length % 16 == 0 && length <= static_cast<size_t>(MAX_PAGE_SIZE));
    unsigned char pageKey[16], iv[16];
    PageKey(key, pageNumber, pageKey);
    PageIv(pageNumber, iv);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding is off because a page must keep its length; with it on, encryption would add a
    // block.
    bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, pageKey, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    int outLen = 0;
    ok = ok && EVP_CipherUpdate(ctx, data, &outLen, data, static_cast<int>(length)) == 1 &&
         outLen == static_cast<int>(length);
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(pageKey, sizeof pageKey);
    return ok;
}

const SqliteCodecVfs::PageTransform& Transform()
{
    class Codec : public SqliteCodecVfs::PageTransform
    {
    public:
        void DeriveKey(const void* password, size_t length, unsigned char key[KEY_SIZE]) const override
        {
            // The qualified name is needed: a plain DeriveKey would find this member and recurse.
            SqlitePageCodec::DeriveKey(password, length, key);
        }
        bool CryptPage(const unsigned char key[KEY_SIZE], uint32_t pageNumber, unsigned char* data, size_t length,
                       bool encrypt) const override
        {
            return SqlitePageCodec::CryptPage(key, pageNumber, data, length, encrypt);
        }
    };
    static const Codec codec;
    return codec;
}

}  // namespace SqlitePageCodec
