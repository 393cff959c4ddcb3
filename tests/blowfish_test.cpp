/*
 * Tests the Blowfish cipher against published vectors and a Python library, then the IOLayerEnc
 * stream layer that encrypts with it. CBlowFish takes a block as two little-endian words while the
 * published tables use big-endian ones, so table data passes through SwapHalves on the way in and
 * out. A cipher object needs Initialize with a key before it encodes or decodes. The layer tests
 * send data down a write chain into a recording sink, which shows both how the stream was cut and
 * which bytes came out.
 */
#include "IOLayerEnc.h"
#include "IOProcess.h"
#include "IOLayerString.h"
#include "blowfish.h"
#include "support/PythonCodecPeer.h"
#include "support/StreamTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Published Blowfish test vectors (key, clear text, cipher text), written in the
// usual big-endian convention.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// Clear text FEDCBA9876543210 under the first n bytes of this key, n = 1..24.
const char* kVarKey = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
// Entry n - 1 belongs to a key of n bytes, so the order and the count of 24 must stay; the loop in
// VariableKeyLengthVectorsMatch indexes the list without a bounds check.
const char* kVarKeyCipher[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

// Our blocks are two little-endian halves: reversing each 4-byte half maps the
// standard convention to ours and back.
std::string SwapHalves(const std::string& s)
{
    std::string r = s;
    // For example, 4EF99745 becomes 4597F94E. Swapping twice restores the input, and a tail of
    // fewer than 4 bytes stays as it is.
    for (size_t i = 0; i + 4 <= r.size(); i += 4)
        std::swap(r[i], r[i + 3]), std::swap(r[i + 1], r[i + 2]);
    return r;
}

std::string EncipherOurs(const std::string& key, const std::string& plain)
{
    CBlowFish bf;
    EXPECT_TRUE(bf.Initialize(reinterpret_cast<const unsigned char*>(key.data()), (int)key.size()));
    // Encode works in place and pads to whole blocks, so the buffer is sized for the rounded
    // length: 9 bytes need 16. The 8 spare bytes also keep the buffer non-empty for empty input.
    std::vector<unsigned char> buf(CBlowFish::GetOutputLength((unsigned)plain.size()) + 8, 0);
    memcpy(buf.data(), plain.data(), plain.size());
    unsigned n = bf.Encode(buf.data(), buf.data(), (unsigned)plain.size());
    return std::string(reinterpret_cast<char*>(buf.data()), n);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

}  // namespace

TEST(Blowfish, PublishedVectorsMatchInOurBlockLayout)
{
    for (const Vector& v : kVectors) {
        std::string key = FromHex(v.key);
        std::string ours = EncipherOurs(key, SwapHalves(FromHex(v.plain)));
        EXPECT_EQ(ToHex(SwapHalves(ours)), Lower(v.cipher)) << "key " << v.key;

        // Decrypts with a second object, so decoding depends on the key alone and not on state
        // left over from encoding.
        CBlowFish bf;
        bf.Initialize(reinterpret_cast<const unsigned char*>(key.data()), (int)key.size());
        std::string back = ours;
        bf.Decode(reinterpret_cast<unsigned char*>(back.data()), reinterpret_cast<unsigned char*>(back.data()), 8);
        EXPECT_EQ(ToHex(SwapHalves(back)), Lower(v.plain)) << "key " << v.key;
    }
}

TEST(Blowfish, VariableKeyLengthVectorsMatch)
{
    std::string fullKey = FromHex(kVarKey);
    for (int n = 1; n <= 24; ++n) {
        // Blowfish repeats a short key to fill its subkeys, so a key length that was off by one
        // would normally give another cipher text.
        std::string ours = EncipherOurs(fullKey.substr(0, n), SwapHalves(FromHex("FEDCBA9876543210")));
        EXPECT_EQ(ToHex(SwapHalves(ours)), Lower(kVarKeyCipher[n - 1])) << "key length " << n;
    }
}

TEST(Blowfish, BlockHalvesAreLittleEndianWords)
{
    // The word interface and the byte interface must agree: bytes 1, 2, 3, 4 make the word
    // 0x04030201, lowest byte first. The first and last byte of each half are compared, which is
    // enough to tell the byte order.
    CBlowFish bf;
    unsigned char key[8] = {0};
    bf.Initialize(key, 8);
    unsigned char block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t xl = 0x04030201, xr = 0x08070605;
    bf.Blowfish_encipher(&xl, &xr);
    bf.EncipherBlock(block);
    EXPECT_EQ(block[0], (unsigned char)(xl & 0xFF));
    EXPECT_EQ(block[3], (unsigned char)(xl >> 24));
    EXPECT_EQ(block[4], (unsigned char)(xr & 0xFF));
    EXPECT_EQ(block[7], (unsigned char)(xr >> 24));
}

TEST(Blowfish, MatchesPythonCryptographyOnRandomKeysAndData)
{
    // The independent implementation uses the standard convention; the script
    // swaps each half before and after, which is our layout.
    const char* script = R"PY(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
def swap(b):
    return b''.join(b[i:i+4][::-1] for i in range(0, len(b), 4))
for line in sys.stdin.read().splitlines():
    key, data = [bytes.fromhex(x) for x in line.split()]
    e = Cipher(algorithms.Blowfish(key), modes.ECB()).encryptor()
    print((swap(e.update(swap(data)) + e.finalize())).hex())
)PY";
    // The fixed seed gives the same 40 cases on each run, so a failing case number can be
    // reproduced.
    std::mt19937 rng(7);
    std::string lines;
    std::vector<std::string> expectOurs;
    for (int i = 0; i < 40; ++i) {
        // cryptography takes keys of 4 to 56 bytes.
        std::string key, data;
        size_t klen = 4 + rng() % 53;
        for (size_t k = 0; k < klen; ++k)
            key.push_back((char)(rng() & 0xFF));
        // Whole blocks, 8 to 160 bytes: the Python side runs ECB without padding and would reject
        // a partial block.
        size_t dlen = 8 * (1 + rng() % 20);
        for (size_t k = 0; k < dlen; ++k)
            data.push_back((char)(rng() & 0xFF));
        lines += ToHex(key) + " " + ToHex(data) + "\n";
        expectOurs.push_back(ToHex(EncipherOurs(key, data)));
    }
    std::string out;
    ASSERT_TRUE(RunPython(script, lines, out)) << out;
    std::vector<std::string> theirs;
    size_t pos = 0;
    // Takes one answer per line. The last line counts with or without its line break, and a final
    // break adds no empty entry, because pos then equals out.size() and the loop ends.
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos)
            nl = out.size();
        theirs.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    ASSERT_EQ(theirs.size(), expectOurs.size());
    for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(expectOurs[i], theirs[i]) << "case " << i;
}

TEST(Blowfish, OutputLengthRoundsUpToWholeBlocks)
{
    const unsigned cases[][2] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {1023, 1024}, {1024, 1024}};
    for (const auto& c : cases)
        EXPECT_EQ(CBlowFish::GetOutputLength(c[0]), c[1]) << c[0];
}

TEST(Blowfish, EncodeInPlaceZeroPadsTheLastBlock)
{
    CBlowFish bf;
    bf.Initialize(reinterpret_cast<const unsigned char*>("secret"), 6);
    // The 0x55 bytes play the part of leftovers in the caller's buffer. The count covers 3 bytes,
    // and Encode must zero the other 5 before it encrypts, or the cipher text would depend on
    // them.
    unsigned char buf[8] = {'a', 'b', 'c', 0x55, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(bf.Encode(buf, buf, 3), 8u);
    unsigned char expect[8] = {'a', 'b', 'c', 0, 0, 0, 0, 0};
    bf.EncipherBlock(expect);
    EXPECT_EQ(memcmp(buf, expect, 8), 0);
}

TEST(Blowfish, DecodeCoversWholeBlocksOfTheCount)
{
    CBlowFish bf;
    bf.Initialize(reinterpret_cast<const unsigned char*>("k"), 1);
    unsigned char plain[24], buf[24];
    for (int i = 0; i < 24; ++i)
        plain[i] = (unsigned char)i;
    bf.Encode(plain, buf, 24);
    unsigned char out[24];
    // 0xEE marks bytes that Decode hasn't written. A count of 12 is rounded up to 16, so the
    // output needs room for the rounded count; byte 16 keeps its mark, and a count of 0 writes
    // nothing.
    memset(out, 0xEE, sizeof(out));
    bf.Decode(buf, out, 12);  // two blocks
    EXPECT_EQ(memcmp(out, plain, 16), 0);
    EXPECT_EQ(out[16], 0xEE);
    bf.Decode(buf, out, 0);
    EXPECT_EQ(out[16], 0xEE);
}

TEST(Blowfish, EmptyKeyIsRefused)
{
    CBlowFish bf;
    EXPECT_FALSE(bf.Initialize(reinterpret_cast<const unsigned char*>(""), 0));
}

TEST(Blowfish, KeyBytesPast72AreNotUsed)
{
    // Blowfish mixes the key into 18 subkeys of 4 bytes, 72 in all. These keys agree in their
    // first 72 bytes and differ after them, in length too (80 and 82), yet must encrypt alike.
    // Changing the 72nd byte to y must still matter, which places the limit exactly.
    std::string a(72, 'x'), b(72, 'x');
    a += "tail one";
    b += "other tail";
    EXPECT_EQ(EncipherOurs(a, "12345678"), EncipherOurs(b, "12345678"));
    EXPECT_NE(EncipherOurs(a.substr(0, 71) + "y", "12345678"), EncipherOurs(b, "12345678"));
}

namespace {
// Records each chunk the cipher layer passes on.
class RecordingLayer : public IOLayerString
{
public:
    int Process(char* data, int len) override
    {
        // Notes the length before the base class stores the bytes, so a test can see the cuts as
        // well as the joined output.
        m_lstChunks.push_back(len);
        return IOLayerString::Process(data, len);
    }
    std::vector<int> m_lstChunks;
};
}  // namespace

TEST(IOLayerEnc, WritePassesWhole1024BlocksAndFinalizePadsTheRest)
{
    struct Case {
        int len;
        std::vector<int> beforeFinalize;
        std::vector<int> afterFinalize;
    };
    // The layer passes on 1024 bytes as soon as it has them and holds the rest until Finalize. Of
    // 3001 bytes, 2048 go out at once and the remaining 953 are padded to 960. Of 3000 the rest is
    // 952, or 119 whole blocks, so no padding is added.
    const Case cases[] = {
        {1025, {1024}, {1024, 8}},
        {1024, {1024}, {1024}},
        {0, {}, {}},
        {7, {}, {8}},
        {3000, {1024, 1024}, {1024, 1024, 952}},
        {3001, {1024, 1024}, {1024, 1024, 960}},
    };
    for (const Case& c : cases) {
        IOProcess chain(IOLayerBase::MODE_WRITE);
        IOLayerEnc* enc = new IOLayerEnc();
        ASSERT_TRUE(enc->SetPassword("pw"));
        RecordingLayer* sink = new RecordingLayer();
        // Data moves through the layers in the order they are pushed, so enc must come first for
        // sink to receive cipher text.
        chain.PushLayer(enc);
        chain.PushLayer(sink);
        std::string data = MakeTestData((size_t)c.len);
        chain.Write(data.data(), (int)data.size());
        EXPECT_EQ(sink->m_lstChunks, c.beforeFinalize) << c.len;
        EXPECT_GE(chain.Finalize(), 0);
        EXPECT_EQ(sink->m_lstChunks, c.afterFinalize) << c.len;
        ASSERT_EQ(sink->m_str.size(), CBlowFish::GetOutputLength((unsigned)c.len));

        // The padding is zero bytes before encryption.
        CBlowFish bf;
        // The password's bytes serve directly as the key. Blocks are encrypted independently of
        // each other, so the joined chunks can be decoded in one call wherever the cuts were.
        bf.Initialize(reinterpret_cast<const unsigned char*>("pw"), 2);
        std::string plain = sink->m_str;
        bf.Decode(reinterpret_cast<unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(plain.data()),
                  (unsigned)plain.size());
        EXPECT_EQ(plain.substr(0, data.size()), data);
        EXPECT_EQ(plain.substr(data.size()), std::string(plain.size() - data.size(), '\0'));
    }
}

TEST(IOLayerEnc, EmptyPasswordIsRefusedAndFailsTheChain)
{
    IOProcess chain(IOLayerBase::MODE_WRITE);
    IOLayerEnc* enc = chain.Emplace<IOLayerEnc>();
    chain.Emplace<IOLayerString>();
    EXPECT_FALSE(enc->SetPassword(""));
    // Even 3 bytes, too few to fill a chunk, must fail here and not first at Finalize.
    EXPECT_EQ(chain.Write("abc", 3), -1);
    EXPECT_EQ(chain.Finalize(), -1);
}

TEST(IOLayerEnc, LayerWithoutPasswordRefusesData)
{
    IOProcess chain(IOLayerBase::MODE_WRITE);
    chain.Emplace<IOLayerEnc>();
    IOLayerString* sink = chain.Emplace<IOLayerString>();
    // 2000 bytes are more than one 1024-byte chunk, so a layer that passed data on without a key
    // would leave clear text in sink; the last check rules that out.
    std::string data(2000, 'x');
    EXPECT_EQ(chain.Write(data.data(), (int)data.size()), -1);
    EXPECT_EQ(chain.Finalize(), -1);
    EXPECT_TRUE(sink->m_str.empty());
}
