#include "SHA1.h"
#include "support/PythonCodecPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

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

void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.message.size() << " bytes";
}

}  // namespace

class Sha1Vectors : public ::testing::TestWithParam<Vector>
{};

// FIPS 180 / NIST example messages.
TEST_P(Sha1Vectors, MatchesPublishedDigest)
{
    EXPECT_EQ(Sha1Hex(GetParam().message), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Nist, Sha1Vectors,
    ::testing::Values(
        Vector{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        Vector{"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        Vector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        Vector{"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
               "nopqrsmnopqrstnopqrstu",
               "a49b2446a02c645bf419f995b67091253a04a259"},
        Vector{std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}));

TEST(Sha1, PiecewiseUpdateEqualsOneUpdateAndResetStartsOver)
{
    std::string msg = "The quick brown fox jumps over the lazy dog, again and again and again.";
    std::string whole = Sha1Hex(msg);
    CSHA1 sha;
    sha.Update(reinterpret_cast<const unsigned char*>("garbage"), 7);
    sha.Reset();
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
    ASSERT_TRUE(
        RunPython("import sys,hashlib\n"
                  "d=sys.stdin.buffer.read()\n"
                  "print(' '.join(hashlib.sha1(d[:n]).hexdigest() for n in range(len(d)+1)))\n",
                  all, expected));
    std::string ours;
    for (size_t n = 0; n <= all.size(); n++)
        ours += (n ? " " : "") + Sha1Hex(all.substr(0, n));
    EXPECT_EQ(ours + "\n", expected);
}

TEST(Sha1, ReportHashFormats)
{
    CSHA1 sha;
    sha.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    sha.Final();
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
    sha.Final();
    unsigned char d[20];
    sha.GetHash(d);
    EXPECT_EQ(Hex(d, 20), Sha1Hex(data));
    std::remove(path);
    CSHA1 missing;
    EXPECT_FALSE(missing.HashFile(path));
    EXPECT_FALSE(missing.HashFile(nullptr));
}
