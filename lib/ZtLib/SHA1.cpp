#include "SHA1.h"

#include "File64.h"
#include "logger.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZT_SHA1_X86 1
#endif

namespace {

// FIPS 180-4 initial hash value.
constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

inline uint32_t Rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadBigEndian32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

// The portable transform. The message schedule lives in a ring of 16 words
// and every round is written out, so the compiler keeps the five working
// variables in registers and needs no round counter or branch.
#define ZT_SHA1_W(i) (w[(i)&15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define ZT_SHA1_STEP(a, b, c, d, e, f, k, wi) \
    do {                                      \
        e += Rol(a, 5) + (f) + (k) + (wi);    \
        b = Rol(b, 30);                       \
    } while (0)
#define ZT_SHA1_CH(b, c, d) (((c) ^ (d)) & (b)) ^ (d)
#define ZT_SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define ZT_SHA1_MAJ(b, c, d) ((((b) | (c)) & (d)) | ((b) & (c)))
// Five rounds rotate the roles of a..e back to where they started.
#define ZT_SHA1_FIVE(F, k, i, W)                          \
    ZT_SHA1_STEP(a, b, c, d, e, F(b, c, d), k, W(i));     \
    ZT_SHA1_STEP(e, a, b, c, d, F(a, b, c), k, W(i + 1)); \
    ZT_SHA1_STEP(d, e, a, b, c, F(e, a, b), k, W(i + 2)); \
    ZT_SHA1_STEP(c, d, e, a, b, F(d, e, a), k, W(i + 3)); \
    ZT_SHA1_STEP(b, c, d, e, a, F(c, d, e), k, W(i + 4))
// Rounds 20-39, 40-59 and 60-79 each use one function and constant.
#define ZT_SHA1_TWENTY(F, k, i)            \
    ZT_SHA1_FIVE(F, k, i, ZT_SHA1_W);      \
    ZT_SHA1_FIVE(F, k, i + 5, ZT_SHA1_W);  \
    ZT_SHA1_FIVE(F, k, i + 10, ZT_SHA1_W); \
    ZT_SHA1_FIVE(F, k, i + 15, ZT_SHA1_W)
#define ZT_SHA1_LOAD(i) (w[i] = LoadBigEndian32(data + 4 * (i)))

void TransformPortable(uint32_t state[5], const unsigned char* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += CSHA1::BLOCK_SIZE) {
        uint32_t w[16];
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        ZT_SHA1_FIVE(ZT_SHA1_CH, 0x5A827999u, 0, ZT_SHA1_LOAD);
        ZT_SHA1_FIVE(ZT_SHA1_CH, 0x5A827999u, 5, ZT_SHA1_LOAD);
        ZT_SHA1_FIVE(ZT_SHA1_CH, 0x5A827999u, 10, ZT_SHA1_LOAD);
        ZT_SHA1_STEP(a, b, c, d, e, ZT_SHA1_CH(b, c, d), 0x5A827999u, ZT_SHA1_LOAD(15));
        ZT_SHA1_STEP(e, a, b, c, d, ZT_SHA1_CH(a, b, c), 0x5A827999u, ZT_SHA1_W(16));
        ZT_SHA1_STEP(d, e, a, b, c, ZT_SHA1_CH(e, a, b), 0x5A827999u, ZT_SHA1_W(17));
        ZT_SHA1_STEP(c, d, e, a, b, ZT_SHA1_CH(d, e, a), 0x5A827999u, ZT_SHA1_W(18));
        ZT_SHA1_STEP(b, c, d, e, a, ZT_SHA1_CH(c, d, e), 0x5A827999u, ZT_SHA1_W(19));
        ZT_SHA1_TWENTY(ZT_SHA1_PARITY, 0x6ED9EBA1u, 20);
        ZT_SHA1_TWENTY(ZT_SHA1_MAJ, 0x8F1BBCDCu, 40);
        ZT_SHA1_TWENTY(ZT_SHA1_PARITY, 0xCA62C1D6u, 60);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef ZT_SHA1_W
#undef ZT_SHA1_STEP
#undef ZT_SHA1_CH
#undef ZT_SHA1_PARITY
#undef ZT_SHA1_MAJ
#undef ZT_SHA1_FIVE
#undef ZT_SHA1_TWENTY
#undef ZT_SHA1_LOAD

#ifdef ZT_SHA1_X86

bool DetectProcessorSha()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return ssse3 && sse41 && (ebx & bit_SHA) != 0;
}

// Four rounds: e absorbs the next four schedule words (the first group adds
// them to E itself), then sha1rnds4 runs the rounds with function f.
#define ZT_SHA1NI_FIRST(eIn, eOut, msg) \
    eIn = _mm_add_epi32(eIn, msg);      \
    eOut = abcd;                        \
    abcd = _mm_sha1rnds4_epu32(abcd, eIn, 0)
#define ZT_SHA1NI_ROUNDS(eIn, eOut, msg, f) \
    eIn = _mm_sha1nexte_epu32(eIn, msg);    \
    eOut = abcd;                            \
    abcd = _mm_sha1rnds4_epu32(abcd, eIn, f)

// The schedule words of group g + 3 start (msg1), those of g + 2 take their
// xor and those of g + 1 finish (msg2), each from the words of group g.
__attribute__((target("sha,sse4.1,ssse3"))) void TransformShaNi(uint32_t state[5], const unsigned char* data,
                                                                size_t blocks)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += CSHA1::BLOCK_SIZE) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i e1;
        const __m128i* p = reinterpret_cast<const __m128i*>(data);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(p), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), byteSwap);

        ZT_SHA1NI_FIRST(e0, e1, m0);  // rounds 0-3
        ZT_SHA1NI_ROUNDS(e1, e0, m1, 0);
        m0 = _mm_sha1msg1_epu32(m0, m1);
        ZT_SHA1NI_ROUNDS(e0, e1, m2, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);
        ZT_SHA1NI_ROUNDS(e1, e0, m3, 0);  // rounds 12-15
        m0 = _mm_sha1msg2_epu32(m0, m3);
        m2 = _mm_sha1msg1_epu32(m2, m3);
        m1 = _mm_xor_si128(m1, m3);
        // Groups 4 to 16 repeat with the four message registers rotating.
#define ZT_SHA1NI_GROUP(eIn, eOut, cur, next, after, last, f) \
    ZT_SHA1NI_ROUNDS(eIn, eOut, cur, f);                      \
    next = _mm_sha1msg2_epu32(next, cur);                     \
    last = _mm_sha1msg1_epu32(last, cur);                     \
    after = _mm_xor_si128(after, cur)
        ZT_SHA1NI_GROUP(e0, e1, m0, m1, m2, m3, 0);  // rounds 16-19
        ZT_SHA1NI_GROUP(e1, e0, m1, m2, m3, m0, 1);
        ZT_SHA1NI_GROUP(e0, e1, m2, m3, m0, m1, 1);
        ZT_SHA1NI_GROUP(e1, e0, m3, m0, m1, m2, 1);
        ZT_SHA1NI_GROUP(e0, e1, m0, m1, m2, m3, 1);
        ZT_SHA1NI_GROUP(e1, e0, m1, m2, m3, m0, 1);  // rounds 36-39
        ZT_SHA1NI_GROUP(e0, e1, m2, m3, m0, m1, 2);
        ZT_SHA1NI_GROUP(e1, e0, m3, m0, m1, m2, 2);
        ZT_SHA1NI_GROUP(e0, e1, m0, m1, m2, m3, 2);
        ZT_SHA1NI_GROUP(e1, e0, m1, m2, m3, m0, 2);
        ZT_SHA1NI_GROUP(e0, e1, m2, m3, m0, m1, 2);  // rounds 56-59
        ZT_SHA1NI_GROUP(e1, e0, m3, m0, m1, m2, 3);
        ZT_SHA1NI_GROUP(e0, e1, m0, m1, m2, m3, 3);  // rounds 64-67
#undef ZT_SHA1NI_GROUP
        // The last groups need fewer schedule steps: words up to 79 only.
        ZT_SHA1NI_ROUNDS(e1, e0, m1, 3);
        m2 = _mm_sha1msg2_epu32(m2, m1);
        m3 = _mm_xor_si128(m3, m1);
        ZT_SHA1NI_ROUNDS(e0, e1, m2, 3);
        m3 = _mm_sha1msg2_epu32(m3, m2);
        ZT_SHA1NI_ROUNDS(e1, e0, m3, 3);  // rounds 76-79

        e0 = _mm_sha1nexte_epu32(e0, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef ZT_SHA1NI_FIRST
#undef ZT_SHA1NI_ROUNDS

#else

bool DetectProcessorSha()
{
    return false;
}

#endif

bool ProcessorSha()
{
    static const bool has = DetectProcessorSha();
    return has;
}

std::atomic<bool> g_bUseProcessorSha{true};

void Transform(uint32_t state[5], const unsigned char* data, size_t blocks)
{
#ifdef ZT_SHA1_X86
    if (g_bUseProcessorSha.load(std::memory_order_relaxed) && ProcessorSha()) {
        TransformShaNi(state, data, blocks);
        return;
    }
#endif
    TransformPortable(state, data, blocks);
}

// Pads the last partial block (tail bytes, fewer than 64) of a message of
// total bytes and writes the digest.
void FinishDigest(uint32_t state[5], const unsigned char* tail, size_t tailLen, uint64_t total, unsigned char* out)
{
    unsigned char last[2 * CSHA1::BLOCK_SIZE] = {};
    std::memcpy(last, tail, tailLen);
    last[tailLen] = 0x80;
    // The bit length goes in the last 8 bytes; one block holds it when the
    // tail leaves room for the 0x80 byte and those 8.
    const size_t blocks = tailLen < CSHA1::BLOCK_SIZE - 8 ? 1 : 2;
    const uint64_t bits = total * 8;
    unsigned char* end = last + blocks * CSHA1::BLOCK_SIZE;
    for (int i = 1; i <= 8; ++i)
        end[-i] = static_cast<unsigned char>(bits >> (8 * (i - 1)));
    Transform(state, last, blocks);
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<unsigned char>(state[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(state[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(state[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(state[i]);
    }
}

}  // namespace

bool CSHA1::HasProcessorSha()
{
    return ProcessorSha();
}

bool CSHA1::UseProcessorSha(bool use)
{
    return g_bUseProcessorSha.exchange(use, std::memory_order_relaxed);
}

CSHA1::CSHA1()
{
    Reset();
}

void CSHA1::Reset()
{
    std::memcpy(m_state, kInitialState, sizeof(m_state));
    m_nLength = 0;
    std::memset(m_digest, 0, sizeof(m_digest));
}

void CSHA1::Update(const unsigned char* data, unsigned long length)
{
    if (length == 0)
        return;
    size_t buffered = static_cast<size_t>(m_nLength % BLOCK_SIZE);
    m_nLength += length;
    if (buffered > 0) {
        const size_t take = length < BLOCK_SIZE - buffered ? length : BLOCK_SIZE - buffered;
        std::memcpy(m_buffer + buffered, data, take);
        data += take;
        length -= take;
        buffered += take;
        if (buffered < BLOCK_SIZE)
            return;
        Transform(m_state, m_buffer, 1);
    }
    // Whole blocks straight from the caller's bytes, without a copy.
    const size_t blocks = length / BLOCK_SIZE;
    if (blocks > 0)
        Transform(m_state, data, blocks);
    std::memcpy(m_buffer, data + blocks * BLOCK_SIZE, length % BLOCK_SIZE);
}

void CSHA1::Final()
{
    // On a copy: a second Final gives the same digest.
    uint32_t state[5];
    std::memcpy(state, m_state, sizeof(state));
    FinishDigest(state, m_buffer, static_cast<size_t>(m_nLength % BLOCK_SIZE), m_nLength, m_digest);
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
    uint32_t state[5];
    std::memcpy(state, kInitialState, sizeof(state));
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const size_t blocks = length / BLOCK_SIZE;
    if (blocks > 0)
        Transform(state, p, blocks);
    FinishDigest(state, p + blocks * BLOCK_SIZE, length % BLOCK_SIZE, length, out);
    return true;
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
