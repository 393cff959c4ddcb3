/*
 * Checks CSHA1 against published digests, Python's hashlib and its own results for the same bytes
 * fed in other ways. A digest is made by feeding bytes, calling Final, then reading it with
 * GetHash or ReportHash. The choice of transform is a static setting that outlives each object, so
 * a test that changes it must put the old value back.
 */
#include "SHA1.h"
#include "support/PythonCodecPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>
#include <string>
#include <unistd.h>

namespace {

// Writes two lower-case digits per byte, high half first, so 0xa9 gives "a9". The bytes must be
// unsigned, or the shift could yield a negative index.
std::string Hex(const unsigned char* d, int n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string Sha1Hex(const std::string& data)
{
    CSHA1 sha;
    sha.Update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    sha.Final();
    unsigned char d[20];
    sha.GetHash(d);
    return Hex(d, 20);
}

struct Vector {
    std::string message;
    const char* digest;
};

// gtest finds this by argument-dependent lookup, so a failure prints the size instead of up to
// 1000000 message bytes.
void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.message.size() << " bytes";
}

}  // namespace

// The transform the digests of a case run through.
enum class Sha1Path { kProcessor, kPortable };

// Selects one transform for the test's lifetime and restores the default.
class Sha1PathGuard
{
public:
    // UseProcessorSha returns the setting it replaces, so this one call both switches and saves.
    explicit Sha1PathGuard(Sha1Path path) : m_bPrevious(CSHA1::UseProcessorSha(path == Sha1Path::kProcessor)) {}
    ~Sha1PathGuard() { CSHA1::UseProcessorSha(m_bPrevious); }

private:
    bool m_bPrevious;
};

const Vector kVectors[] = {
    // FIPS 180 / NIST example messages.
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
     "nopqrsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    // Around the block edges: 55 bytes leave room for the length in the
    // last block, 56 do not; 64 fill a block exactly (Python's hashlib).
    {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
    {std::string(57, 'a'), "f08f24908d682555111be7ff6f004e78283d989a"},
    {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
    {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
    {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6"},
    {std::string(127, 'a'), "89d95fa32ed44a7c610b7ee38517ddf57e0bb975"},
    {std::string(128, 'a'), "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
    {std::string(129, 'a'), "d96debf1bdcbc896e6c134ea76e8141f40d78536"},
};

class Sha1Vectors : public ::testing::TestWithParam<std::tuple<Sha1Path, Vector>>
{};

// Each vector through the object (in one piece and in pieces that straddle
// the block edges) and through Digest, on both transforms.
TEST_P(Sha1Vectors, MatchesPublishedDigest)
{
    // Lives to the end of the body, so all three digests below use this transform, and an early
    // return from the ASSERT still undoes it.
    const Sha1PathGuard path(std::get<0>(GetParam()));
    const Vector& v = std::get<1>(GetParam());
    EXPECT_EQ(Sha1Hex(v.message), v.digest);
    unsigned char d[20];
    ASSERT_TRUE(CSHA1::Digest(v.message.data(), v.message.size(), d));
    EXPECT_EQ(Hex(d, 20), v.digest);
    CSHA1 pieces;
    const auto* bytes = reinterpret_cast<const unsigned char*>(v.message.data());
    // Piece sizes run 1, 14, 27, 40, 53, 66, 79, 22 and so on, below and above the 64-byte block.
    // The offset moves by the old step before the new one is computed, and min cuts the last
    // piece: 57 bytes go in as 1, 14, 27 and 15. An empty message skips the loop, so Final runs
    // without an Update.
    for (size_t at = 0, step = 1; at < v.message.size(); at += step, step = step % 70 + 13)
        pieces.Update(bytes + at, static_cast<unsigned long>(std::min(step, v.message.size() - at)));
    pieces.Final();
    pieces.GetHash(d);
    EXPECT_EQ(Hex(d, 20), v.digest);
}

INSTANTIATE_TEST_SUITE_P(Known, Sha1Vectors,
                         ::testing::Combine(::testing::Values(Sha1Path::kProcessor, Sha1Path::kPortable),
                                            ::testing::ValuesIn(kVectors)),
                         [](const ::testing::TestParamInfo<Sha1Vectors::ParamType>& info) {
                             // Combine varies its last argument fastest, so with 16 vectors index
                             // 18 is vector 2 on the portable transform. The vector number keeps
                             // names unique, as two messages have 56 bytes: Processor2_56bytes and
                             // Processor6_56bytes.
                             return std::string(std::get<0>(info.param) == Sha1Path::kProcessor ? "Processor"
                                                                                                : "Portable") +
                                    std::to_string(info.index % std::size(kVectors)) + "_" +
                                    std::to_string(std::get<1>(info.param).message.size()) + "bytes";
                         });

TEST(Sha1, ForcingThePortableTransformIsReportedAndUndone)
{
    const bool previous = CSHA1::UseProcessorSha(false);
    EXPECT_FALSE(CSHA1::UseProcessorSha(true));
    // Also restores the setting for later tests; the EXPECT macros above let this line run even
    // after a mismatch.
    EXPECT_TRUE(CSHA1::UseProcessorSha(previous));
}

TEST(Sha1, PiecewiseUpdateEqualsOneUpdateAndResetStartsOver)
{
    std::string msg = "The quick brown fox jumps over the lazy dog, again and again and again.";
    std::string whole = Sha1Hex(msg);
    CSHA1 sha;
    // Leaves 7 bytes that Reset must drop, or they would be hashed ahead of msg.
    sha.Update(reinterpret_cast<const unsigned char*>("garbage"), 7);
    sha.Reset();
    // msg has 71 bytes, so the single-byte calls fill one 64-byte block and leave 7 bytes for
    // Final.
    for (char c : msg)
        sha.Update(reinterpret_cast<const unsigned char*>(&c), 1);
    sha.Final();
    unsigned char d[20];
    sha.GetHash(d);
    EXPECT_EQ(Hex(d, 20), whole);
}

TEST(Sha1, MatchesPythonHashlibForManyLengths)
{
    std::string all;
    for (int i = 0; i < 300; i++)
        all += char((i * 131 + 7) & 0xFF);
    std::string expected;
    // One Python process prints the digests of all 301 prefixes, 0 to 300 bytes long, on one line.
    // Both transforms are then compared with that line.
    ASSERT_TRUE(
        RunPython("import sys,hashlib\n"
                  "d=sys.stdin.buffer.read()\n"
                  "print(' '.join(hashlib.sha1(d[:n]).hexdigest() for n in range(len(d)+1)))\n",
                  all, expected));
    for (Sha1Path path : {Sha1Path::kProcessor, Sha1Path::kPortable}) {
        const Sha1PathGuard guard(path);
        std::string ours;
        for (size_t n = 0; n <= all.size(); n++)
            ours += (n ? " " : "") + Sha1Hex(all.substr(0, n));
        EXPECT_EQ(ours + "\n", expected) << (path == Sha1Path::kProcessor ? "processor" : "portable");
    }
}

TEST(Sha1, ReportHashFormats)
{
    CSHA1 sha;
    sha.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    sha.Final();
    // Room for the longest decimal report: 20 three-digit numbers, 19 spaces and the NUL. It
    // starts empty because ReportHash appends.
    char buf[80] = "";
    sha.ReportHash(buf, 0);
    EXPECT_EQ(strlen(buf), 59u);
    EXPECT_STREQ(buf, "a9 99 3e 36 47 06 81 6a ba 3e 25 71 78 50 c2 6c 9c d0 d8 9d");
    buf[0] = '\0';
    sha.ReportHash(buf, 1);
    EXPECT_STREQ(buf, "169 153 62 54 71 6 129 106 186 62 37 113 120 80 194 108 156 208 216 157");
    // Appends to the text already there.
    strcpy(buf, "x:");
    sha.ReportHash(buf, 0);
    EXPECT_EQ(std::string(buf).substr(0, 4), "x:a9");
    // An unknown format empties the buffer, dropping the text that was there.
    sha.ReportHash(buf, 7);
    EXPECT_STREQ(buf, "");
    sha.ReportHash(nullptr, 0);
}

TEST(Sha1, ReportHashNeverWritesPastBufferSize)
{
    CSHA1 sha;
    sha.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    sha.Final();
    char buf[70];
    memset(buf, '#', sizeof(buf));
    buf[0] = '\0';
    // The full decimal report has 71 characters, so the limit of 64 must cut it. The '#' in
    // buf[64], the first byte past the limit, has to survive.
    sha.ReportHash(buf, 1, 64);
    EXPECT_LT(strlen(buf), 64u);
    EXPECT_EQ(buf[64], '#');
}

TEST(Sha1, HashFileFeedsWholeFile)
{
    TempDir dir;
    const std::string file = dir.File("data");
    const char* path = file.c_str();
    // Two full 8000-byte blocks and one byte more.
    std::string data;
    for (int i = 0; i < 16001; i++)
        data += char(i * 7);
    ASSERT_TRUE(TempDir::WriteFile(file, data));
    CSHA1 sha;
    ASSERT_TRUE(sha.HashFile(path));
    // HashFile only feeds the data; finishing the digest is left to the caller.
    sha.Final();
    unsigned char d[20];
    sha.GetHash(d);
    EXPECT_EQ(Hex(d, 20), Sha1Hex(data));
    std::remove(path);
    CSHA1 missing;
    EXPECT_FALSE(missing.HashFile(path));
    EXPECT_FALSE(missing.HashFile(nullptr));
}
