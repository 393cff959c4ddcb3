/*
 * Checks SHA-256 digests against published examples and Python's hashlib, then feeds one message
 * to CSha256 in pieces. Sha256Hex takes a whole message at once, while CSha256 gathers it over
 * Update calls and gives 32 raw bytes at Final, with Init to start over.
 */
#include "crypt/Sha256.h"
#include "support/PythonCodecPeer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

// GoogleTest finds this overload through the type's namespace and describes a parameter by its
// size, which keeps the million-byte message out of the output.
void PrintTo(const Vector& v, std::ostream* os)
{
    *os << v.message.size() << " bytes";
}

}  // namespace

class Sha256Vectors : public ::testing::TestWithParam<Vector>
{};

// FIPS 180-4 / NIST example messages.
TEST_P(Sha256Vectors, MatchesPublishedDigest)
{
    EXPECT_EQ(Sha256Hex(GetParam().message), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    Nist, Sha256Vectors,
    ::testing::Values(
        Vector{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
               "rstnopqrstu",
               "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        Vector{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

TEST(Sha256, MatchesPythonHashlibForEveryPaddingCase)
{
    // Lengths 0-300 cover every position of the length field in the last block.
    std::string all;
    // 151 is odd, so the first 256 bytes are all different and include zero and line breaks; the
    // script therefore reads binary stdin.
    for (int i = 0; i < 300; i++)
        all += char((i * 151 + 3) & 0xFF);
    std::string expected;
    ASSERT_TRUE(
        RunPython("import sys,hashlib\n"
                  "d=sys.stdin.buffer.read()\n"
                  "print(' '.join(hashlib.sha256(d[:n]).hexdigest() for n in range(len(d)+1)))\n",
                  all, expected));
    std::string ours;
    // Runs up to and including all.size(), 301 digests, like the script's range. Lengths 55 and 56
    // are an edge: 55 + 1 + 8 just fills a 64-byte block, 56 needs another.
    for (size_t n = 0; n <= all.size(); n++)
        ours += (n ? " " : "") + Sha256Hex(all.substr(0, n));
    EXPECT_EQ(ours + "\n", expected);
}

TEST(Sha256, PiecewiseUpdateAndInitStartOver)
{
    std::string msg(200, 'z');
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = char('a' + i % 26);
    CSha256 sha;
    sha.Update(reinterpret_cast<const unsigned char*>("junk"), 4);
    // Must drop the 4 bytes already taken in, or d would cover them too.
    sha.Init();
    // 7 doesn't divide 64, so pieces cross block boundaries: the one at 63 covers bytes 63 to 69.
    // The last has 4 bytes, as 200 = 28 * 7 + 4.
    for (size_t i = 0; i < msg.size(); i += 7)
        sha.Update(reinterpret_cast<const unsigned char*>(msg.data() + i), std::min<size_t>(7, msg.size() - i));
    unsigned char d[32];
    sha.Final(d);
    CSha256 whole;
    whole.Update(reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    unsigned char e[32];
    whole.Final(e);
    EXPECT_EQ(std::string((char*)d, 32), std::string((char*)e, 32));
    EXPECT_EQ(Sha256Hex("user:digest:nonce"), Sha256Hex(std::string("user:") + "digest:nonce"));
}
