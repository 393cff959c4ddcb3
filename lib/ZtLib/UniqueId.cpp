#include "UniqueId.h"

#include "Base64.h"
#include "Timestamp.h"
#include "logger.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

namespace {

// Guards the C library's random sequence as this module uses it (seeding and
// the three draws of one ID belong together), the last seeding time and the
// document counter. Never destroyed: IDs may be made while statics are torn
// down at exit.
std::mutex& UniqueIdLock()
{
    static std::mutex* s_pLock = new std::mutex();
    return *s_pLock;
}

int64_t s_nLastSeedTime = 0;
int64_t s_nDocumentIDCounter = 0;

void AppendLittleEndian(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string OpenSslErrorText()
{
    unsigned long code = ERR_get_error();
    if (code == 0)
        return "no error detail";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

// MD5 fetched from the default provider once: an implicit fetch on every
// digest (EVP_md5() with EVP_Digest) looks the algorithm up in the provider
// store under its lock each time, which costs more than the digest of an
// ID's 24 bytes. Never freed: IDs may be made while statics are torn down.
const EVP_MD* UniqueIdDigest()
{
    static const EVP_MD* s_pMd5 = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched != nullptr ? fetched : EVP_md5();
    }();
    return s_pMd5;
}

thread_local int t_nScratchScopes = 0;

// IDs only a scratch parse uses: 11 digits of a random prefix drawn once and
// 10 of a process-wide counter, base 62, then "A" (the shape of an ID; the
// digest IDs' "+" -> "x" mapping would not keep counted IDs apart).
void AppendBase62(uint64_t value, int digits, std::string& out)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < digits; i++) {
        out.push_back(kDigits[value % 62]);
        value /= 62;
    }
}

void MakeScratchId(std::string& out)
{
    static std::atomic<uint64_t> s_nScratchCounter{0};
    static const uint64_t s_nScratchPrefix = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }();
    out.clear();
    AppendBase62(s_nScratchPrefix, 11, out);
    AppendBase62(s_nScratchCounter.fetch_add(1, std::memory_order_relaxed), 10, out);
    out.push_back('A');
}

}  // namespace

ScratchIdScope::ScratchIdScope()
{
    t_nScratchScopes++;
}

ScratchIdScope::~ScratchIdScope()
{
    t_nScratchScopes--;
}

std::string UniqueIdSeedBytes(int64_t t, uint32_t processorTime, uint32_t rand1, uint32_t rand2, uint32_t rand3)
{
    std::string seed;
    seed.reserve(24);
    AppendLittleEndian(seed, static_cast<uint64_t>(t), 8);
    AppendLittleEndian(seed, processorTime, 4);
    AppendLittleEndian(seed, rand1, 4);
    AppendLittleEndian(seed, rand2, 4);
    AppendLittleEndian(seed, rand3, 4);
    return seed;
}

bool MakeUniqueIdFromSeed(const void* data, size_t length, std::string& out)
{
    out.clear();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data, length, digest, &digestLength, UniqueIdDigest(), nullptr) != 1 || digestLength != 16) {
        xLog(LOG_ERROR, "Unique ID: MD5 digest failed: %s\n", OpenSslErrorText().c_str());
        return false;
    }
    b64encode(digest, digestLength, out, false);
    // IDs appear in file names, URLs and anchors: keep them alphanumeric.
    for (char& c : out) {
        if (c == '+')
            c = 'x';
        else if (c == '/')
            c = 'y';
    }
    return true;
}

void GenerateUniqueNodeID(std::string& out)
{
    if (t_nScratchScopes > 0)
        return MakeScratchId(out);
    const int64_t t = Timestamp::GetCurrentTimestamp().m_nTime;
    std::string seed;
    {
        std::lock_guard<std::mutex> guard(UniqueIdLock());
        if (t != s_nLastSeedTime) {
            s_nLastSeedTime = t;
            srand(static_cast<unsigned>(t & 0xffffffff));
        }
        // IDs made in the same second differ through the processor time and
        // the continuing random sequence.
        const uint32_t processorTime = static_cast<uint32_t>(std::clock());
        const uint32_t r1 = static_cast<uint32_t>(rand());
        const uint32_t r2 = static_cast<uint32_t>(rand());
        const uint32_t r3 = static_cast<uint32_t>(rand());
        seed = UniqueIdSeedBytes(t, processorTime, r1, r2, r3);
    }
    MakeUniqueIdFromSeed(seed.data(), seed.size(), out);
}

bool IsUniqueIdShape(const std::string& id)
{
    if (id.size() != kUniqueIdLength)
        return false;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    // The last character carries only the digest's final 2 bits.
    const char last = id.back();
    return last == 'A' || last == 'Q' || last == 'g' || last == 'w';
}

int64_t NextDocumentIDCounter()
{
    std::lock_guard<std::mutex> guard(UniqueIdLock());
    return ++s_nDocumentIDCounter;
}

bool StringsEqualInsensitive(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + ('a' - 'A'));
        if (x != y)
            return false;
    }
    return true;
}
