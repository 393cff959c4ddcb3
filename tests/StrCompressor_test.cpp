/*
 * Tests StrCompressor in both directions against Python's gzip and zlib modules, then on its own
 * for levels, refused arguments, damaged input and error texts. Both compress and decompress
 * append to the output string, so the tests either start with an empty string, clear it between
 * calls or check that earlier text is kept. The generated inputs are the same on each run, which
 * makes a failure repeatable.
 */
#include "StrCompressor.h"
#include "support/PythonCodecPeer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds text that compresses well but is not one repeated line, because the numbers come from a
// fixed-seed generator whose unsigned arithmetic wraps. The loop may overshoot n; resize cuts the
// text to the exact length.
std::string Text(size_t n)
{
    std::string s;
    unsigned seed = 5;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += "note " + std::to_string(seed % 1000) + (seed & 0x100 ? " bold\n" : " text ");
    }
    s.resize(n);
    return s;
}

std::string Noise(size_t n)
{
    std::string s;
    unsigned seed = 17;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte of the state, since the low bits of such a generator repeat after
        // short periods and would make the data compressible.
        s += char(seed >> 24);
    }
    return s;
}

}  // namespace

struct PeerCase {
    int type;
    const char* pyCompress;    // reads stdin, writes the compressed form
    const char* pyDecompress;  // reads stdin, writes the plain form
};

class StrCompressorPeer : public ::testing::TestWithParam<PeerCase>
{};

TEST_P(StrCompressorPeer, PythonReadsWhatWeWrite)
{
    // Sizes around the 16384-byte work buffer and an incompressible block.
    for (const std::string& plain : {std::string(), Text(100), Text(16384), Text(200000), Noise(70000)}) {
        StrCompressor c;
        // The 7 bytes placed here must still lead the output; they are cut off again before Python
        // reads the stream. For the empty input Python still needs a complete stream, header and
        // trailer included.
        std::string packed = "prefix:";
        ASSERT_TRUE(c.compress(plain, packed, 6, GetParam().type));
        ASSERT_EQ(packed.substr(0, 7), "prefix:");  // appends
        std::string back;
        ASSERT_TRUE(RunPython(GetParam().pyDecompress, packed.substr(7), back)) << plain.size();
        EXPECT_EQ(back, plain);
    }
}

TEST_P(StrCompressorPeer, ReadsWhatPythonWrites)
{
    for (const std::string& plain : {std::string(), Text(100), Text(300000), Noise(40000)}) {
        std::string packed;
        ASSERT_TRUE(RunPython(GetParam().pyCompress, plain, packed));
        StrCompressor c;
        // Shows that decompress appends too: the result must be this byte followed by the plain
        // text.
        std::string back = "x";
        ASSERT_TRUE(c.decompress(packed, back, GetParam().type)) << plain.size();
        EXPECT_EQ(back, "x" + plain);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wrappers, StrCompressorPeer,
    ::testing::Values(PeerCase{StrCompressor::TYPE_GZIP,
                               "import sys,gzip\nsys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))\n",
                               "import sys,gzip\nsys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))\n"},
                      PeerCase{StrCompressor::TYPE_ZLIB,
                               "import sys,zlib\nsys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))\n",
                               "import sys,zlib\nsys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))\n"}),
    [](const ::testing::TestParamInfo<PeerCase>& info) {
        return std::string(info.param.type == StrCompressor::TYPE_GZIP ? "Gzip" : "Zlib");
    });

TEST(StrCompressor, EveryLevelRoundTrips)
{
    std::string plain = Text(50000);
    // -1 asks zlib for its default level, 0 stores without compressing and 9 compresses hardest.
    for (int level = -1; level <= 9; level++) {
        for (int type : {1, 2}) {
            StrCompressor c;
            std::string packed, back;
            ASSERT_TRUE(c.compress(plain, packed, level, type));
            ASSERT_TRUE(c.decompress(packed, back, type));
            EXPECT_EQ(back, plain) << level << " " << type;
        }
    }
}

TEST(StrCompressor, RefusesBadLevelAndType)
{
    StrCompressor c;
    std::string out;
    // 10 and -2 lie one step outside the accepted levels, 3 and 0 one step outside the accepted
    // types. A refused call must leave out untouched.
    EXPECT_FALSE(c.compress("abc", out, 10, 1));
    EXPECT_FALSE(c.compress("abc", out, -2, 2));
    EXPECT_FALSE(c.compress("abc", out, 5, 3));
    EXPECT_FALSE(c.compress("abc", out, 5, 0));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(c.decompress("abc", out, 3));
}

TEST(StrCompressor, TruncatedStreamFailsAndKeepsPartialOutput)
{
    std::string plain = Text(100000);
    StrCompressor c;
    std::string packed;
    ASSERT_TRUE(c.compress(plain, packed, 6, 1));
    std::string back;
    // Half a stream never reaches its end mark, so the call fails, yet the bytes decoded so far
    // stay in back and must be an exact prefix of the text.
    EXPECT_FALSE(c.decompress(packed.substr(0, packed.size() / 2), back, 1));
    EXPECT_GT(back.size(), 0u);
    EXPECT_EQ(back, plain.substr(0, back.size()));
    std::string none;
    // Empty input counts as an incomplete stream, not as empty text.
    EXPECT_FALSE(c.decompress("", none, 2));
}

TEST(StrCompressor, CorruptDataFails)
{
    StrCompressor c;
    std::string packed;
    ASSERT_TRUE(c.compress(Text(5000), packed, 6, 2));
    // Even if the changed bytes still decode, the Adler-32 checksum at the end of a zlib stream no
    // longer matches.
    packed[packed.size() / 2] ^= 0x55;
    packed[packed.size() / 2 + 1] ^= 0x55;
    std::string back;
    EXPECT_FALSE(c.decompress(packed, back, 2));
    std::string junk;
    // The input lacks the gzip signature, so it fails at the header, before any output.
    EXPECT_FALSE(c.decompress("this is not compressed at all", junk, 1));
    EXPECT_EQ(junk, "");
}

TEST(StrCompressor, WrappersAreNotInterchangeableAndTrailingBytesIgnored)
{
    StrCompressor c;
    std::string gz, z, out;
    ASSERT_TRUE(c.compress("hello", gz, -1, 1));
    ASSERT_TRUE(c.compress("hello", z, -1, 2));
    // Type 1 is recognised by the two signature bytes of gzip.
    EXPECT_EQ((unsigned char)gz[0], 0x1f);
    EXPECT_EQ((unsigned char)gz[1], 0x8b);
    EXPECT_FALSE(c.decompress(z, out, 1));
    out.clear();
    EXPECT_FALSE(c.decompress(gz, out, 2));
    out.clear();
    // Decoding stops at the end of the stream, so what follows is neither an error nor output.
    EXPECT_TRUE(c.decompress(z + "trailing junk", out, 2));
    EXPECT_EQ(out, "hello");
}

TEST(StrCompressor, ErrorTexts)
{
    // The negative codes are zlib's own, from Z_VERSION_ERROR (-6) up to Z_ERRNO (-1). Codes
    // outside that range, Z_OK included, share one text.
    EXPECT_STREQ(StrCompressor::err2string(-6), "zlib version mismatch!");
    EXPECT_STREQ(StrCompressor::err2string(-5), "Z_BUF_ERROR");
    EXPECT_STREQ(StrCompressor::err2string(-4), "out of memory");
    EXPECT_STREQ(StrCompressor::err2string(-3), "invalid or incomplete deflate data");
    EXPECT_STREQ(StrCompressor::err2string(-2), "invalid compression level");
    EXPECT_STREQ(StrCompressor::err2string(-1), "error reading/writing files");
    EXPECT_STREQ(StrCompressor::err2string(0), "unknown error");
    EXPECT_STREQ(StrCompressor::err2string(7), "unknown error");
}
