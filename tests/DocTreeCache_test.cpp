// Tree index maps: the ID hash, the keys, RebuildMap and the recursive caches.
#include "DocTreeCache.h"

#include "NoteDocument.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct HashCase
{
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

}  // namespace

TEST(IdHash, MatchesGoldenValuesAndStdHash)
{
    for (const HashCase& c : kGoldenHashes) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PidSibKey::HashString(c.text), c.hash);
        EXPECT_EQ(DocTreeCache::HashID(c.text), c.hash);
        EXPECT_EQ(PidSibKey::HashString(c.text, kIdHashSeed), std::hash<std::string>{}(c.text));
    }
}

TEST(IdHash, HashesEmbeddedZeroBytes)
{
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
    EXPECT_EQ(top.m_nParentHash, 0x553e93901e462a6eULL);
    EXPECT_EQ(std::hash<PidSibKey>{}(c), static_cast<size_t>(PidSibKey::HashString("P") ^ 4ULL));
    PidSibKey neg("P", -1);
    EXPECT_EQ(std::hash<PidSibKey>{}(neg), static_cast<size_t>(PidSibKey::HashString("P") ^ 0xFFFFFFFFFFFFFFFEULL));
    PidSibKey copy = a;
    copy = copy;
    EXPECT_EQ(copy, a);
}

TEST(DocTreeCache, EmptyIdGivesMinusOne)
{
    DocTreeCache cache;
    cache.m_mapId2Idx[DocTreeCache::HashID("")] = 5;  // even a stored empty-ID hash is not used
    EXPECT_EQ(cache.GetIdxFromID(""), -1);
    EXPECT_EQ(cache.GetIdxFromID("nope"), -1);
}

TEST(DocTreeCache, UpdateAndRemoveNodeMap)
{
    DocTreeCache cache;
    cache.UpdateNodeMap("P", 0, "X");
    cache.UpdateNodeMap("P", 0, "Y");
    ASSERT_EQ(cache.m_mapPidSib2Id.size(), 1u);
    EXPECT_EQ(cache.m_mapPidSib2Id[PidSibKey("P", 0)], DocTreeCache::HashID("Y"));
    cache.RemoveNodeMap("P", 0);
    cache.RemoveNodeMap("P", 7);
    EXPECT_TRUE(cache.m_mapPidSib2Id.empty());
}

TEST(DocTreeCache, SelfAssignmentKeepsMaps)
{
    DocTreeCache cache;
    cache.m_mapId2Idx[1] = 2;
    cache.m_mapRec2Idx[0] = 3;
    cache.UpdateNodeMap("", 0, "A");
    DocTreeCache& self = cache;
    cache = self;
    EXPECT_EQ(cache.m_mapId2Idx.at(1), 2);
    EXPECT_EQ(cache.m_mapRec2Idx.at(0), 3);
    EXPECT_EQ(cache.m_mapPidSib2Id.size(), 1u);

    DocTreeCache other;
    other = cache;
    EXPECT_EQ(other.m_mapId2Idx.at(1), 2);
}

TEST(RebuildMap, EmptyDocumentHasEmptyMaps)
{
    NoteDocument doc;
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
    a.nPos = 0;
    b.nPos = 1;
    doc.m_lstNodes.push_back(a);
    doc.m_lstNodes.push_back(b);
    DocLogCapture log;
    doc.RebuildMap();
    EXPECT_EQ(doc.GetIdxFromID("SAME"), 1);
    EXPECT_TRUE(log.Contains("Hash value the same for two different notes (ID2=SAME)!"));
    EXPECT_EQ(log.Count("Hash value the same"), 1);
}

TEST(RecCache, FullRebuildFillsOnePairPerNoteAndLogsNothing)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n    A11\n  A2\nB\n  B1\nC"));
    DocLogCapture log;
    doc.UpdateNodeRec2IdxMap(0);
    EXPECT_EQ(doc.m_mapIdx2Rec.size(), 7u);
    EXPECT_EQ(doc.m_mapRec2Idx.size(), 7u);
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_TRUE(log.Text().empty()) << log.Text();
}

TEST(RecCache, RebuildIsCorrectWhenRecordOrderIsNotTreeOrder)
{
    // Record order breadth first: walking back from B passes A's branch,
    // whose entries the walk stores on the way.
    NoteDocument doc;
    const char* ids[][3] = {{"A", "", "0"}, {"B", "", "1"}, {"A1", "A", "0"}, {"A2", "A", "1"},
                            {"B1", "B", "0"}, {"A21", "A2", "0"}};
    for (auto& row : ids) {
        NoteNode n;
        n.strID = n.strTitle = row[0];
        n.strParentID = row[1];
        n.nPos = std::stoi(row[2]);
        doc.m_lstNodes.push_back(n);
    }
    doc.m_mapChildCount[DocTreeCache::HashID("")] = 2;
    doc.m_mapChildCount[DocTreeCache::HashID("A")] = 2;
    doc.m_mapChildCount[DocTreeCache::HashID("B")] = 1;
    doc.m_mapChildCount[DocTreeCache::HashID("A2")] = 1;
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(doc.m_mapIdx2Rec.at(1), 4);  // B after A, A1, A2, A21
    EXPECT_EQ(doc.m_mapIdx2Rec.at(5), 3);
}

TEST(RecCache, BlockMapRecalcFalseRebuildsEvenWhenNotBlocked)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\nB"));
    doc.ClearRecCache();
    doc.m_mapIdx2Rec[0] = 99;  // a stale entry must go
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
    EXPECT_EQ(doc.m_mapRec2Idx.at(0), 1);
    EXPECT_EQ(doc.m_mapIdx2Rec.at(0), 0);
    EXPECT_EQ(doc.m_mapIdx2Rec.at(1), 0);
    EXPECT_FALSE(CheckTreeInvariant(doc).empty());
}
