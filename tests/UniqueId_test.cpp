/*
 * Checks that a node ID is the MD5 of a seed in Base64, with x for +, y for / and no padding, 22
 * characters long. Fixed inputs and a Python run pin the encoding; generated IDs can't be
 * foretold, so those tests look at shape and distinctness, on one thread and on several. A
 * ScratchIdScope switches the generator on its own thread to IDs with a common prefix. Threaded
 * tests join their threads before reading the results. A document counter and an ASCII
 * case-insensitive comparison are tested last.
 */
#include "UniqueId.h"
#include "support/PythonCodecPeer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string IdOf(const std::string& input)
{
    // Starts non-empty so that a call which appended to out, or left it alone, would fail the
    // caller's comparison.
    std::string out = "stale";
    EXPECT_TRUE(MakeUniqueIdFromSeed(input.data(), input.size(), out));
    return out;
}

// Python's answer to script, without the final line break.
std::string PythonAnswer(const std::string& script)
{
    std::string out;
    EXPECT_TRUE(RunPython(script, "", out)) << out;
    // Strips \r as well, since Python's print ends lines with \r\n on Windows.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace

TEST(UniqueId, GoldenIdsOfFixedInputs)
{
    struct Case {
        // A std::string with its own length, because the seed row holds zero bytes: 1234 is stored
        // as D2 04 00 00.
        std::string input;
        const char* id;  // standard Base64 of the MD5 in the comment
    };
    const Case cases[] = {
        {"abc", "kAFQmDzST7DWlj99KOFycg"},    // kAFQmDzST7DWlj99KOF/cg==
        {"note6", "SBT3gNx2vTdLMjFyIMAKNA"},  // SBT3gN+2vTdLMjF/IMAKNA==
        {"", "1B2M2Y8AsgTpgAmY7PhCfg"},       // 1B2M2Y8AsgTpgAmY7PhCfg==
        {UniqueIdSeedBytes(1767225600, 1234, 16807, 282475249, 1622650073), "Cq1sVyx1d0NH0e2ttaDg8Q"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IdOf(c.input), c.id) << c.input;
}

TEST(UniqueId, SeedBytesAreLittleEndianInOrder)
{
    // The first argument fills 8 bytes and the other four 4 bytes each, 24 in all. The bytes of
    // the first two are all different, so a wrong byte order shows up: 0x0a0b0c0d must give 0d 0c
    // 0b 0a.
    const std::string seed = UniqueIdSeedBytes(0x0102030405060708LL, 0x0a0b0c0d, 1, 2, 0xffffffff);
    const unsigned char expected[24] = {8, 7, 6, 5, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a,
                                        1, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(seed, std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
}

TEST(UniqueId, MatchesPythonHashlibAndBase64)
{
    // The same seed through Python's MD5 and Base64, the way a client would.
    const std::string python = PythonAnswer(
        "import hashlib,base64,struct;"
        "s=struct.pack('<qIIII',1700000000,99,1,2,3);"
        "print(base64.b64encode(hashlib.md5(s).digest()).decode().rstrip('=')"
        ".replace('+','x').replace('/','y'))");
    ASSERT_EQ(python.size(), kUniqueIdLength);
    EXPECT_EQ(IdOf(UniqueIdSeedBytes(1700000000, 99, 1, 2, 3)), python);
}

TEST(UniqueId, GeneratedIdsHaveTheShapeAndDiffer)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; i++) {
        std::string id;
        GenerateUniqueNodeID(id);
        ASSERT_TRUE(IsUniqueIdShape(id)) << id;
        EXPECT_EQ(id.find_first_of("+/="), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

TEST(UniqueId, ShapeCheckRejectsMalformedIds)
{
    // The entry ending in B has the right length and alphabet, yet must fail: 22 characters carry
    // 132 bits for a 128-bit digest, so the low four bits of the last one must be zero. That
    // allows A, Q, g and w, while B has the value 1.
    const char* bad[] = {"",
                         "kAFQmDzST7DWlj99KOFyc",
                         "kAFQmDzST7DWlj99KOFycgA",
                         "kAFQmDzST7DWlj99KOF/cg",
                         "kAFQmDzST7DWlj99KOF+cg",
                         "kAFQmDzST7DWlj99KOFycB",
                         "kAFQmDzST7DWlj99KOFyc="};
    for (const char* id : bad)
        EXPECT_FALSE(IsUniqueIdShape(id)) << id;
    EXPECT_TRUE(IsUniqueIdShape("kAFQmDzST7DWlj99KOFycg"));
}

TEST(UniqueId, ConcurrentGenerationGivesDistinctIds)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop changes it while threads run. made already has
        // its final size and each thread appends to its own inner vector, so no lock is needed.
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; i++) {
                std::string id;
                GenerateUniqueNodeID(id);
                made[t].push_back(id);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    for (const auto& list : made)
        for (const auto& id : list) {
            EXPECT_TRUE(IsUniqueIdShape(id)) << id;
            all.insert(id);
        }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

// A scratch parse's IDs: the shape of every ID, distinct across threads
// and scopes, and only on the thread and for the time of the scope (the
// scratch ones share their first 11 characters, the random prefix).
TEST(UniqueId, ScratchScopeIdsHaveTheShapeDifferAndStayInTheScope)
{
    std::set<std::string> seen;
    std::string prefix;
    auto scratch = [&](std::set<std::string>& into, int count) {
        ScratchIdScope scope;
        for (int i = 0; i < count; i++) {
            std::string id;
            GenerateUniqueNodeID(id);
            EXPECT_TRUE(IsUniqueIdShape(id)) << id;
            into.insert(id);
        }
    };
    scratch(seen, 500);
    ASSERT_EQ(seen.size(), 500u);
    // Ten characters hold 60 of the 128 bits, so an ordinary digest ID has practically no chance
    // of matching them.
    prefix = seen.begin()->substr(0, 10);
    for (const std::string& id : seen)
        EXPECT_EQ(id.substr(0, 10), prefix);
    std::set<std::string> other;
    std::thread([&] { scratch(other, 500); }).join();
    for (const std::string& id : other)
        EXPECT_EQ(seen.count(id), 0u) << id;
    {
        // The end of inner must leave outer in force: the next ID still has the scratch prefix,
        // the same one as in the earlier scope on this thread. A thread started meanwhile has no
        // scope of its own and must get another prefix.
        ScratchIdScope outer;
        std::string nested;
        {
            ScratchIdScope inner;
            GenerateUniqueNodeID(nested);
        }
        std::string still;
        GenerateUniqueNodeID(still);
        EXPECT_EQ(still.substr(0, 10), prefix);
        EXPECT_NE(still, nested);
        std::string onOtherThread;
        std::thread([&] { GenerateUniqueNodeID(onOtherThread); }).join();
        EXPECT_NE(onOtherThread.substr(0, 10), prefix);
    }
    int sharing = 0;
    for (int i = 0; i < 20; i++) {
        std::string id;
        GenerateUniqueNodeID(id);
        EXPECT_TRUE(IsUniqueIdShape(id));
        sharing += id.substr(0, 10) == prefix;
    }
    EXPECT_EQ(sharing, 0) << "digest IDs after the scope";
}

TEST(UniqueId, DocumentCounterIsSixtyFourBitAndStrictlyIncreasing)
{
    static_assert(sizeof(NextDocumentIDCounter()) == 8);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1000;
    std::vector<std::vector<int64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kPerThread; i++)
                got[t].push_back(NextDocumentIDCounter());
        });
    for (auto& th : threads)
        th.join();
    std::set<int64_t> all;
    for (const auto& list : got) {
        // Within a thread the numbers must rise; across threads the size of the set shows that
        // none of the 4 * 1000 repeats.
        for (size_t i = 1; i < list.size(); i++)
            EXPECT_LT(list[i - 1], list[i]);
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
    EXPECT_GE(*all.begin(), 1);
}

TEST(UniqueId, StringsEqualInsensitive)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The last two rows differ just in bit 0x20, as A and a do: 84 and A4, [ (5B) and { (7B). A
    // fold that set this bit without checking for a letter would call them equal.
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"Notes.ZTD", "notes.ztd", true},
        {"/Home/A", "/home/a", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"\xc3\x84", "\xc3\xa4", false},  // only ASCII letters fold
        {"[", "{", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringsEqualInsensitive(c.a, c.b), c.equal) << c.a << " / " << c.b;
}
