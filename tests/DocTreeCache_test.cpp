// Tree index maps: the ID hash, the keys, RebuildMap and the recursive caches.
#include "DocTreeCache.h"

#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/IdHashCollision.h"
#include "support/PythonCodecPeer.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A text and the hash it must have under the default seed.
struct HashCase {
    const char* text;
    uint64_t hash;
};

// Pinned: clients fold the same function into the document hashes.
const HashCase kGoldenHashes[] = {
    {"", 0x553e93901e462a6eULL},
    {"A", 0x600668de4345e18eULL},
    {"abc", 0x32d82bf8ed3dba39ULL},
    {"HelloWorld1234567890xy", 0x4011451dc591fa49ULL},
    {"8BpuOpSoUzUhJb0XQxNf8w", 0x17331cb81d300c36ULL},
};

// An independent implementation of the ID hash (MurmurHash64A as g++'s
// 64-bit std::_Hash_bytes computes it); reads hex lines, writes hex hashes.
const char kPythonIdHash[] = R"PY(
import sys
M = 0xc6a4a7935bd1e995
W = (1 << 64) - 1
def id_hash(data, seed=0xc70f6907):
    h = (seed ^ (len(data) * M)) & W
    whole = len(data) - len(data) % 8
    for at in range(0, whole, 8):
        k = (int.from_bytes(data[at:at + 8], 'little') * M) & W
        k = ((k ^ (k >> 47)) * M) & W
        h = ((h ^ k) * M) & W
    if whole != len(data):
        h = ((h ^ int.from_bytes(data[whole:], 'little')) * M) & W
    h = ((h ^ (h >> 47)) * M) & W
    return h ^ (h >> 47)
for line in sys.stdin.read().split('\n'):
    if line != '.':
        print('%016x' % id_hash(bytes.fromhex(line)))
)PY";

std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned so that values from 0x80 up give a valid digit index: 0xc3
    // becomes 12 and 3, written "c3". As hex, a newline or zero byte cannot upset the line-based
    // input of the script.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Empty, every tail length, IDs, long texts, every byte value, UTF-8.
std::vector<std::string> HashSamples()
{
    std::vector<std::string> samples;
    const std::string alphabet = "8BpuOpSoUzUhJb0XQxNf8wHelloWorld";
    // The alphabet has 32 characters, so the lengths run from nothing to four whole 8-byte blocks
    // and meet each possible tail of 0 to 7 bytes.
    for (size_t len = 0; len <= 32; ++len)
        samples.push_back(alphabet.substr(0, len));
    // Puts each byte value first and adds c % 11 bytes of 0xff, for lengths of 1 to 11. Bytes with
    // the high bit set would expose a tail read as signed characters.
    for (int c = 0; c < 256; ++c)
        samples.push_back(std::string(1, static_cast<char>(c)) + std::string(static_cast<size_t>(c % 11), '\xff'));
    samples.push_back(
        "\xc3\x9cnic\xc3\xb8"
        "d\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9d");
    // The explicit length is needed because a plain literal would end at the first zero byte.
    samples.push_back(std::string("a\0b\0c", 5));
    std::string longText;
    // 4099 is 512 blocks of 8 and a tail of 3, so the long text ends in a partial block.
    for (int i = 0; i < 4099; ++i)
        longText += static_cast<char>('!' + (i * 7) % 90);
    samples.push_back(longText);
    for (int i = 0; i < 200; ++i) {
        std::string id;
        NoteDocument::GenerateUniqueNodeID(id);
        samples.push_back(id);
    }
    return samples;
}

}  // namespace

TEST(IdHash, MatchesGoldenValuesAndStdHash)
{
    for (const HashCase& c : kGoldenHashes) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PidSibKey::HashString(c.text), c.hash);
        // The index hash and the ID hash agree as long as nothing narrows the index hash, as the
        // collision test further down does.
        EXPECT_EQ(DocTreeCache::IndexHash(c.text), c.hash);
        EXPECT_EQ(DocTreeCache::HashID(c.text).GetHash(), c.hash);
        EXPECT_EQ(PidSibKey::HashString(c.text, kIdHashSeed), std::hash<std::string>{}(c.text));
    }
}

TEST(IdHash, MatchesAnIndependentPythonImplementation)
{
    // Kept in one variable because the list includes freshly generated IDs; a second call would
    // give other samples than those sent to the script.
    const std::vector<std::string> samples = HashSamples();
    std::string input;
    // "." ends the list, so the empty text is an empty line of its own.
    for (const std::string& s : samples)
        input += Hex(s) + "\n";
    input += ".";
    std::string output;
    ASSERT_TRUE(RunPython(kPythonIdHash, input, output)) << "python3 is needed as the peer: " << output;
    std::vector<std::string> lines;
    size_t at = 0;
    // Only text closed by a newline counts as a line, and at moves past each newline, so the final
    // one adds no empty entry.
    for (size_t nl; (nl = output.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(output.substr(at, nl - at));
    // Must stop the test on a mismatch, since the loop below reads lines[i] for each sample.
    ASSERT_EQ(lines.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i) + " of " + std::to_string(samples[i].size()) + " bytes");
        EXPECT_EQ(std::stoull(lines[i], nullptr, 16), PidSibKey::HashString(samples[i]));
    }
}

#if defined(__GLIBCXX__) && __SIZEOF_SIZE_T__ == 8
// Compiled only for libstdc++ with a 64-bit size_t, because std::_Hash_bytes is internal to that
// library and its result depends on the width.
TEST(IdHash, EqualsTheStandardLibrarysHashBytes)
{
    for (const std::string& s : HashSamples())
        for (uint64_t seed : {kIdHashSeed, uint64_t{0}, uint64_t{0x0123456789abcdefULL}})
            EXPECT_EQ(PidSibKey::HashString(s, seed),
                      static_cast<uint64_t>(std::_Hash_bytes(s.data(), s.size(), static_cast<size_t>(seed))))
                << s.size() << " bytes";
}
#endif

TEST(IdHash, HashesEmbeddedZeroBytes)
{
    // A hash that stopped at the zero byte would see just "a" and give equal values.
    const std::string withZero("a\0b", 3);
    EXPECT_NE(PidSibKey::HashString(withZero), PidSibKey::HashString("a"));
}

TEST(PidSibKey, EqualityOrderAndHash)
{
    PidSibKey a("P", 1), b("P", 1), c("P", 2), top("", 0);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);
    EXPECT_EQ(top.m_parent.GetHash(), 0x553e93901e462a6eULL);
    // The key's hash is the parent's hash XORed with the position shifted left by one, so position
    // 2 contributes 4.
    EXPECT_EQ(std::hash<PidSibKey>{}(c), static_cast<size_t>(PidSibKey::HashString("P") ^ 4ULL));
    PidSibKey neg("P", -1);
    // The position is widened with its sign before the shift: -1 becomes 64 one bits, and shifting
    // them left by one clears the lowest.
    EXPECT_EQ(std::hash<PidSibKey>{}(neg), static_cast<size_t>(PidSibKey::HashString("P") ^ 0xFFFFFFFFFFFFFFFEULL));
    PidSibKey copy = a;
    copy = copy;
    EXPECT_EQ(copy, a);
}

TEST(DocTreeCache, EmptyIdGivesMinusOne)
{
    DocTreeCache cache;
    cache.m_mapId2Idx[""] = 5;  // even a stored empty ID is not used
    EXPECT_EQ(cache.GetIdxFromID(""), -1);
    EXPECT_EQ(cache.GetIdxFromID("nope"), -1);
}

TEST(DocTreeCache, UpdateAndRemoveNodeMap)
{
    DocTreeCache cache;
    cache.UpdateNodeMap("P", 0, "X");
    // The same parent and position make the same key, so Y replaces X instead of adding a second
    // entry.
    cache.UpdateNodeMap("P", 0, "Y");
    ASSERT_EQ(cache.m_mapPidSib2Id.size(), 1u);
    EXPECT_EQ(cache.m_mapPidSib2Id[PidSibKey("P", 0)], DocTreeCache::HashID("Y"));
    cache.RemoveNodeMap("P", 0);
    // Position 7 was never stored; removing it must have no effect.
    cache.RemoveNodeMap("P", 7);
    EXPECT_TRUE(cache.m_mapPidSib2Id.empty());
}

TEST(DocTreeCache, SelfAssignmentKeepsMaps)
{
    DocTreeCache cache;
    cache.m_mapId2Idx["one"] = 2;
    cache.m_mapRec2Idx[0] = 3;
    cache.UpdateNodeMap("", 0, "A");
    DocTreeCache& self = cache;
    // An assignment that cleared its own maps before copying would lose everything here.
    cache = self;
    EXPECT_EQ(cache.m_mapId2Idx.at("one"), 2);
    EXPECT_EQ(cache.m_mapRec2Idx.at(0), 3);
    EXPECT_EQ(cache.m_mapPidSib2Id.size(), 1u);

    DocTreeCache other;
    other = cache;
    EXPECT_EQ(other.m_mapId2Idx.at("one"), 2);
}

TEST(RebuildMap, EmptyDocumentHasEmptyMaps)
{
    NoteDocument doc;
    // A leftover count with no notes behind it; RebuildMap must count the list itself and arrive
    // at 0.
    doc.m_nNodeCount = 3;
    doc.RebuildMap();
    EXPECT_EQ(doc.GetNodeCount(), 0);
    EXPECT_TRUE(doc.m_mapId2Idx.empty());
    EXPECT_TRUE(doc.m_mapPidSib2Id.empty());
}

TEST(RebuildMap, IndexesEveryNoteAndCountsThem)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n  A2\nB"));
    // Emptied so that what is found after RebuildMap can only come from the note list.
    doc.m_mapId2Idx.clear();
    doc.m_mapPidSib2Id.clear();
    doc.m_nNodeCount = 0;
    doc.RebuildMap();
    EXPECT_EQ(doc.GetNodeCount(), 4);
    EXPECT_EQ(doc.GetIdxFromID("A2"), 2);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(RebuildMap, RepeatedIdHashIndexesLaterNoteAndLogsIt)
{
    NoteDocument doc;
    NoteNode a, b;
    a.strID = b.strID = "SAME";
    // Different positions keep the parent and position keys apart, so the ID is the only clash.
    a.nPos = 0;
    b.nPos = 1;
    doc.m_lstNodes.push_back(a);
    doc.m_lstNodes.push_back(b);
    DocLogCapture log;
    doc.RebuildMap();
    // Notes are indexed in list order and the later one overwrites the earlier, so index 1 is
    // kept.
    EXPECT_EQ(doc.GetIdxFromID("SAME"), 1);
    EXPECT_TRUE(log.Has("Hash value the same for two different notes (ID2=SAME)!"));
    EXPECT_TRUE(log.Has("Hash value the same", 1));
}

TEST(RecCache, FullRebuildFillsOnePairPerNoteAndLogsNothing)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n    A11\n  A2\nB\n  B1\nC"));
    DocLogCapture log;
    doc.UpdateNodeRec2IdxMap(0);
    // Seven notes need seven entries in each direction; fewer in the map from recursive index to
    // note would mean that two notes shared an index.
    EXPECT_EQ(doc.m_mapIdx2Rec.size(), 7u);
    EXPECT_EQ(doc.m_mapRec2Idx.size(), 7u);
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_TRUE(log.IsEmpty());
}

TEST(RecCache, RebuildIsCorrectWhenRecordOrderIsNotTreeOrder)
{
    // Record order breadth first: walking back from B passes A's branch,
    // whose entries the walk stores on the way.
    NoteDocument doc;
    // The columns are ID, parent ID and position among the siblings.
    const char* ids[][3] = {{"A", "", "0"},   {"B", "", "1"},   {"A1", "A", "0"},
                            {"A2", "A", "1"}, {"B1", "B", "0"}, {"A21", "A2", "0"}};
    for (auto& row : ids) {
        NoteNode n;
        n.strID = n.strTitle = row[0];
        n.strParentID = row[1];
        n.nPos = std::stoi(row[2]);
        doc.m_lstNodes.push_back(n);
    }
    // The notes went straight into the list, so the child counts are set by hand here. Notes
    // without children get no entry, and the checker accepts that.
    doc.m_mapChildCount[DocTreeCache::HashID("")] = 2;
    doc.m_mapChildCount[DocTreeCache::HashID("A")] = 2;
    doc.m_mapChildCount[DocTreeCache::HashID("B")] = 1;
    doc.m_mapChildCount[DocTreeCache::HashID("A2")] = 1;
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(doc.m_mapIdx2Rec.at(1), 4);  // B after A, A1, A2, A21
    // Record 5 is A21, the fourth note in the walk A, A1, A2, A21, so its index is 3.
    EXPECT_EQ(doc.m_mapIdx2Rec.at(5), 3);
}

TEST(RecCache, BlockMapRecalcFalseRebuildsEvenWhenNotBlocked)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\nB"));
    doc.ClearRecCache();
    doc.m_mapIdx2Rec[0] = 99;  // a stale entry must go
    // Passing false rebuilds the cache even though blocking was never turned on, so the 99
    // disappears and three correct entries remain.
    doc.BlockMapRecalc(false);
    EXPECT_FALSE(doc.m_bBlockMapRecalc);
    EXPECT_EQ(doc.m_mapIdx2Rec.size(), 3u);
    EXPECT_TRUE(TreeIsValid(doc));
    doc.BlockMapRecalc(true);
    EXPECT_TRUE(doc.m_bBlockMapRecalc);
}

TEST(RecCache, DuplicatedRecursiveIndexLetsLaterNoteWin)
{
    NoteDocument doc;
    NoteNode a, b;
    a.strID = a.strTitle = "A";
    b.strID = b.strTitle = "B";
    a.nPos = b.nPos = 0;  // both first at the top level: a broken tree
    doc.m_lstNodes = {a, b};
    doc.m_mapChildCount[DocTreeCache::HashID("")] = 2;
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    // Both notes work out at recursive index 0. The map from recursive index to note has one slot
    // for it, which the later note takes, while the opposite map keeps an entry for each note.
    EXPECT_EQ(doc.m_mapRec2Idx.at(0), 1);
    EXPECT_EQ(doc.m_mapIdx2Rec.at(0), 0);
    EXPECT_EQ(doc.m_mapIdx2Rec.at(1), 0);
    EXPECT_FALSE(CheckTreeInvariant(doc).empty());
}

// Two notes with children whose IDs share an index hash (so do the
// (parent, position) keys of their children): each is found by ID, by
// parent and position, and in the walk, and stays so through edits.
TEST(IdHashCollision, NotesSharingAnIndexHashStayApartThroughEdits)
{
    // Twelve bits leave 4096 index hashes, few enough to find a second ID with the same one. The
    // narrowing must be in force before the documents fill their maps, or x and y would not
    // collide there.
    ScopedIndexHashBits narrow(12);
    const std::string x = "NoteX000000";
    const std::string y = IdSharingIndexHash(x, "NoteY000000");
    // An empty result means that no colliding ID was found, and the rest would then prove nothing.
    ASSERT_FALSE(y.empty());
    ASSERT_EQ(DocTreeCache::IndexHash(x), DocTreeCache::IndexHash(y));
    ASSERT_NE(PidSibKey::HashString(x), PidSibKey::HashString(y));  // the ID hash itself is not narrowed
    {
        NoteDocument doc;
        DocLogCapture log;
        ASSERT_TRUE(BuildDocFromOutline(doc, x + "\n  X1\n  X2\n" + y + "\n  Y1"));
        // Sharing an index hash is not the same as repeating an ID, so the warning for repeated
        // IDs must stay away.
        EXPECT_TRUE(log.Lacks("Hash value the same"));
        EXPECT_TRUE(TreeIsValid(doc));
        // Created once and used through all the edits below, so it must read the document as it
        // stands at each call.
        const DocumentIterator it(doc);
        EXPECT_EQ(doc.GetNodeByIdx(doc.GetIdxFromID(x)).strID, x);
        EXPECT_EQ(doc.GetNodeByIdx(doc.GetIdxFromID(y)).strID, y);
        EXPECT_EQ(it.GetChildCount(x), 2);
        EXPECT_EQ(it.GetChildCount(y), 1);
        EXPECT_EQ(it.GetChildID(x, 0), "X1");
        EXPECT_EQ(it.GetChildID(y, 0), "Y1");
        // x does have a child at position 1, so a lookup that went by the colliding key hash alone
        // would return X2 here.
        EXPECT_EQ(it.GetChildID(y, 1), "");
        std::vector<std::string> walk;
        for (int rec = 0; rec < doc.GetNodeCount(); ++rec)
            walk.push_back(doc.GetNodeByIdx(it.RecursiveIdx2NodeIdx(rec)).strID);
        EXPECT_EQ(walk, (std::vector<std::string>{x, "X1", "X2", y, "Y1"}));

        // Moves Y1 in front of X1 and X2, leaving y without children, so entries change under both
        // colliding parents.
        ASSERT_TRUE(doc.NodeMove("Y1", x, 0));
        EXPECT_TRUE(TreeIsValid(doc));
        EXPECT_EQ(it.GetChildID(x, 0), "Y1");
        EXPECT_EQ(it.GetChildCount(y), 0);
        doc.NodeInsert(y, 0, true, true);
        EXPECT_EQ(it.GetChildCount(y), 1);
        // Deleting x takes Y1, X1 and X2 with it. Of six notes, y and the one just inserted under
        // it remain.
        ASSERT_TRUE(doc.NodeDelete(x));
        EXPECT_TRUE(TreeIsValid(doc));
        EXPECT_EQ(doc.GetNodeCount(), 2);
        EXPECT_EQ(doc.GetIdxFromID(x), -1);
        EXPECT_EQ(doc.GetNodeByIdx(doc.GetIdxFromID(y)).strID, y);

        // A merged branch brings the colliding ID back under the other note.
        NoteDocument branch;
        ASSERT_TRUE(BuildDocFromOutline(branch, x + "\n  X9"));
        // y already has a child at position 0, and -1 places the branch after it, so x is found at
        // position 1.
        ASSERT_TRUE(doc.Merge(branch, y, -1, true));
        EXPECT_TRUE(TreeIsValid(doc));
        EXPECT_EQ(it.GetChildID(y, 1), x);
        EXPECT_EQ(it.GetChildID(x, 0), "X9");
    }
}
