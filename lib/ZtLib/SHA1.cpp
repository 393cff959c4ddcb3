#include "SHA1.h"

#include "logger.h"

#include <cstdio>
#include <cstring>

namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a note.
const EVP_MD* Sha1Md()
{
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

} // namespace

CSHA1::CSHA1()
    : m_pCtx(EVP_MD_CTX_new())
{
    memset(m_digest, 0, sizeof(m_digest));
    Reset();
}

CSHA1::~CSHA1()
{
    EVP_MD_CTX_free(m_pCtx);
}

void CSHA1::Reset()
{
    memset(m_digest, 0, sizeof(m_digest));
    if (!m_pCtx || !Sha1Md() || EVP_DigestInit_ex(m_pCtx, Sha1Md(), nullptr) != 1)
        xLog(LOG_ERROR, "SHA1: cannot start digest\n");
}

void CSHA1::Update(const unsigned char* data, unsigned long length)
{
    if (m_pCtx && length > 0)
        EVP_DigestUpdate(m_pCtx, data, length);
}

void CSHA1::Final()
{
    unsigned int len = 0;
    if (!m_pCtx || EVP_DigestFinal_ex(m_pCtx, m_digest, &len) != 1)
        xLog(LOG_ERROR, "SHA1: cannot finish digest\n");
}

void CSHA1::GetHash(unsigned char* out) const
{
    memcpy(out, m_digest, HASH_SIZE);
}

void CSHA1::ReportHash(char* buffer, unsigned char type, size_t bufferSize) const
{
    if (!buffer || bufferSize == 0)
        return;
    if (type != 0 && type != 1) {
        buffer[0] = '\0';
        return;
    }
    size_t pos = strnlen(buffer, bufferSize - 1);
    buffer[pos] = '\0';
    for (int i = 0; i < HASH_SIZE; i++) {
        int n = snprintf(buffer + pos, bufferSize - pos, type == 0 ? "%s%02x" : "%s%u", i ? " " : "",
                         (unsigned)m_digest[i]);
        if (n < 0 || (size_t)n >= bufferSize - pos)
            break; // cut, still terminated
        pos += n;
    }
}

bool CSHA1::HashFile(const char* path)
{
    if (!path)
        return false;
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    // Read in 8000-byte blocks; a short read before the end fails the hash.
    unsigned char block[8000];
    bool ok = true;
    for (;;) {
        size_t n = fread(block, 1, sizeof(block), f);
        if (n > 0)
            Update(block, (unsigned long)n);
        if (n < sizeof(block)) {
            ok = !ferror(f);
            break;
        }
    }
    fclose(f);
    return ok;
}
