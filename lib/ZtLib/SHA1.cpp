#include "SHA1.h"

#include "File64.h"
#include "logger.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a note.
const EVP_MD* Sha1Md()
{
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

}  // namespace

CSHA1::CSHA1() : m_pCtx(EVP_MD_CTX_new())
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
            break;  // cut, still terminated
        pos += n;
    }
}

bool CSHA1::Digest(const void* data, size_t length, unsigned char* out)
{
    // Reused, a context keeps its digest state between calls: no allocation
    // per digest.
    struct tContext {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~tContext() { EVP_MD_CTX_free(ctx); }
    };
    thread_local tContext context;
    unsigned int len = 0;
    if (context.ctx && Sha1Md() && EVP_DigestInit_ex2(context.ctx, Sha1Md(), nullptr) == 1 &&
        (length == 0 || EVP_DigestUpdate(context.ctx, data, length) == 1) &&
        EVP_DigestFinal_ex(context.ctx, out, &len) == 1 && len == HASH_SIZE)
        return true;
    xLog(LOG_ERROR, "SHA1: cannot compute digest\n");
    memset(out, 0, HASH_SIZE);
    return false;
}

// Reads exactly n bytes; false on a read error or an early end of file.
static bool ReadExactly(File64& file, unsigned char* buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        int got = file.Read(buffer + done, n - done);
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

bool CSHA1::HashFile(const char* path)
{
    if (!path)
        return false;
    // Read-only and sharing everything: hashing must not lock anyone out.
    File64 file;
    if (!file.Open(path, F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING))
        return false;
    int64_t size = file.FileSize();
    if (size < 0) {
        xLog(LOG_WARNING, "SHA1: cannot read the size of %s\n", path);
        return false;
    }
    // Whole 8000-byte blocks, then the rest in one piece; the size is taken
    // first, so a file that shrinks meanwhile fails instead of hashing less.
    unsigned char block[8000];
    uint64_t remaining = uint64_t(size);
    while (remaining > 0) {
        size_t n = remaining >= sizeof(block) ? sizeof(block) : size_t(remaining);
        if (!ReadExactly(file, block, n)) {
            xLog(LOG_WARNING, "SHA1: short read while hashing %s\n", path);
            return false;
        }
        Update(block, (unsigned long)n);
        remaining -= n;
    }
    return true;
}
