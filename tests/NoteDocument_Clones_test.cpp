// Clone relations: the reverse index from originals to clones and the
// resolution of a clone to its original.
#include "NoteDocument.h"

#include "RecursiveTreeWalker.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOSqlite.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/SqliteDocPeer.h"
#include "support/TempDir.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using IdSet = std::set<std::string>;

// C1 and C2 are clones of A, while C3 names an original that does not exist. SetUp writes
// strCloneOfID directly, which leaves m_mapClones empty until a test registers relations or calls
// RefreshCloneMaps.
class NoteDocumentClonesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  C1\nB\n  C2\nC3"));
        Note("C1").strCloneOfID = "A";
        Note("C2").strCloneOfID = "A";
        Note("C3").strCloneOfID = "gone";
        ASSERT_TRUE(TreeIsValid(doc));
    }
    // The title must exist, because the index found goes into m_lstNodes without a check.
    NoteNode& Note(const char* title) { return doc.m_lstNodes[static_cast<size_t>(FindNoteByTitle(doc, title))]; }
    int Idx(const char* title) const { return FindNoteByTitle(doc, title); }

    NoteDocument doc;
};

}  // namespace

TEST_F(NoteDocumentClonesTest, RegisterAndUnregisterKeepOneEntryPerClone)
{
    doc.RegisterCloneRelation("A", "C1");
    // Clones are kept as a set, so a repeated registration adds nothing and a single unregister
    // removes the pair. The return value tells whether something was removed.
    doc.RegisterCloneRelation("A", "C1");
    EXPECT_EQ(doc.GetCloneRelations("A"), IdSet({"C1"}));
    EXPECT_TRUE(doc.UnregisterCloneRelation("A", "C1"));
    EXPECT_FALSE(doc.UnregisterCloneRelation("A", "C1"));
    EXPECT_FALSE(doc.UnregisterCloneRelation("nobody", "C1"));
    // The entry stays with an empty set.
    ASSERT_EQ(doc.m_mapClones.count("A"), 1u);
    EXPECT_TRUE(doc.GetCloneRelations("A").empty());
    // This drops the map entry itself, where removing clones one by one leaves an empty set
    // behind. Calling it again without an entry has no effect.
    doc.UnregisterAllCloneRelation("A");
    EXPECT_EQ(doc.m_mapClones.count("A"), 0u);
    doc.UnregisterAllCloneRelation("A");
}

TEST_F(NoteDocumentClonesTest, GetCloneRelationsOfUnknownIdCreatesNoEntry)
{
    EXPECT_TRUE(doc.GetCloneRelations("X").empty());
    // A lookup with the map's operator[] would have inserted an empty set for "X", so the map is
    // checked as well as the answer.
    EXPECT_TRUE(doc.m_mapClones.empty());
}

TEST_F(NoteDocumentClonesTest, RefreshFindsClonesAndReportsMissingOriginals)
{
    DocLogCapture log;
    // No note has the ID "kept", so a rebuild from the notes alone would lose it. Its survival
    // shows that the refresh only adds to what is there.
    doc.RegisterCloneRelation("B", "kept");
    doc.RefreshCloneMaps();
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(doc.GetCloneRelations("A"), IdSet({"C1", "C2"}));
    EXPECT_EQ(doc.GetCloneRelations("B"), IdSet({"kept"}));  // not emptied first
    EXPECT_TRUE(log.Has("Note (C3) is a clone of non-existing note (gone)", 1));
    // A missing original is logged but gets no entry, so the keys added by a refresh belong to
    // existing notes.
    EXPECT_EQ(doc.m_mapClones.count("gone"), 0u);
}

TEST_F(NoteDocumentClonesTest, RemapReplacesMappedClonesInOnePass)
{
    doc.RegisterCloneRelation("A", "C1");
    doc.RegisterCloneRelation("A", "C2");
    // D1 sorts after C2: inserting while walking would visit it again.
    EXPECT_TRUE(doc.RemapCloneRelation("A", {{"C1", "D1"}, {"D1", "E1"}}));
    // C1 became D1 and stopped there, although the mapping also holds D1 to E1: only IDs present
    // at the start are replaced. C2 has no mapping and stays.
    EXPECT_EQ(doc.GetCloneRelations("A"), IdSet({"C2", "D1"}));
    // False means that no clone was replaced, either because none of the mapped IDs is in the set
    // or because the original has no set.
    EXPECT_FALSE(doc.RemapCloneRelation("A", {{"zz", "yy"}}));
    EXPECT_FALSE(doc.RemapCloneRelation("none", {{"C2", "x"}}));
    EXPECT_EQ(doc.GetCloneRelations("A"), IdSet({"C2", "D1"}));
}

TEST_F(NoteDocumentClonesTest, OriginalByIdxFollowsOneStep)
{
    DocLogCapture log;
    // No index can be -5, so the check below proves that the call wrote its output.
    int orig = -5;
    EXPECT_EQ(doc.GetOriginalByIdx(Idx("C1"), &orig), &Note("A"));
    EXPECT_EQ(orig, Idx("A"));
    EXPECT_EQ(doc.GetOriginalByIdx(Idx("B"), &orig), &Note("B"));
    EXPECT_EQ(orig, Idx("B"));
    // A clone of a missing note stands for itself.
    EXPECT_EQ(doc.GetOriginalByIdx(Idx("C3"), &orig), &Note("C3"));
    EXPECT_EQ(orig, Idx("C3"));
    EXPECT_TRUE(log.Has("Note:'C3' is a clone of non-existing note:'gone'"));
    // A clone of a clone resolves one step only.
    Note("C2").strCloneOfID = "C1";
    // The index output is optional. C2 leads to C1 and on to A, but the answer is C1.
    EXPECT_EQ(doc.GetOriginalByIdx(Idx("C2"), nullptr), &Note("C1"));
    EXPECT_EQ(doc.GetOriginalByIdx(99, &orig), nullptr);
    EXPECT_EQ(doc.GetOriginalByIdx(-1, nullptr), nullptr);
    const NoteDocument& cdoc = doc;
    EXPECT_EQ(cdoc.GetOriginalByIdx(Idx("C1"), nullptr), &Note("A"));
}

// The original's branch holds one of its clones; two more live elsewhere.
TEST(NoteDeleteClones, DeletingAnOriginalMakesItsFirstSurvivingCloneTheOriginal)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  C1\nB\n  C2\nC3\nC4"));
    // Looks the note up by ID on each call, so it stays usable after the deletion, when earlier
    // indexes and references may no longer fit.
    auto note = [&](const char* id) -> NoteNode& { return doc.GetNodeByIdx(doc.GetIdxFromID(id)); };
    note("A").SetText("alpha text", nullptr, nullptr, true);
    note("A").SetKeywords(";k;");
    for (const char* c : {"C1", "C2", "C4"})
        note(c).strCloneOfID = "A";
    note("C3").strCloneOfID = "C1";  // a clone of a clone inside the deleted branch: left as it is
    // The assignments above change the notes only, so the map has to be filled here before the
    // deletion works with these relations.
    doc.RefreshCloneMaps();

    ASSERT_TRUE(doc.NodeDelete("A"));
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(doc.GetIdxFromID("C1"), -1);
    // C1 goes with A's branch, which leaves C2 and C4. C2 takes over A's text and keywords and
    // stops being a clone, and C4 is pointed at C2 so that it does not name a deleted note.
    NoteNode& heir = note("C2");  // before C4 in tree order
    EXPECT_FALSE(heir.IsClone());
    ASSERT_NE(heir.pData, nullptr);
    EXPECT_EQ(heir.pData->richText.strText, "alpha text");
    EXPECT_EQ(heir.pData->strKeywords, ";k;");
    EXPECT_EQ(note("C4").strCloneOfID, "C2");
    EXPECT_EQ(doc.GetCloneRelations("C2"), (IdSet{"C4"}));
    EXPECT_TRUE(doc.GetCloneRelations("A").empty());
    // C3 still names C1, but C1 went with the branch, so no set is kept under that ID.
    EXPECT_TRUE(doc.GetCloneRelations("C1").empty());

    // The default controller is never asked: the save succeeds and keeps it all.
    RegisterSqliteFormat();
    TempDir dir;
    const std::string path = dir.File("after.ztdb");
    RecursiveTreeWalker walker;
    walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
    ASSERT_EQ(doc.Save(path.c_str(), walker, false, 0, nullptr, nullptr, FORMAT_SQLITE, 0, true), SAVE_OK);
    NoteDocument back;
    ASSERT_EQ(back.Load(path.c_str(), nullptr, 0, false, false, -1), LOAD_OK);
    // B, C2, C3 and C4 remain; A and C1 were deleted.
    EXPECT_EQ(back.GetNodeCount(), 4);
    NoteNode& c2 = back.GetNodeByIdx(back.GetIdxFromID("C2"));
    // The content is requested from the format before pData is read, so the check sees what was
    // stored and not just the tree.
    SqliteFormatOf(back).FetchNodeInfo(c2, NODE_ALL);
    ASSERT_NE(c2.pData, nullptr);
    EXPECT_EQ(c2.pData->richText.strText, "alpha text");
    EXPECT_EQ(back.GetNodeByIdx(back.GetIdxFromID("C4")).strCloneOfID, "C2");
}

TEST(NoteDeleteClones, DeletingACloneLeavesItsOriginalsSet)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB\nC"));
    doc.GetNodeByIdx(doc.GetIdxFromID("B")).strCloneOfID = "A";
    doc.GetNodeByIdx(doc.GetIdxFromID("C")).strCloneOfID = "A";
    doc.RefreshCloneMaps();
    ASSERT_TRUE(doc.NodeDelete("B"));
    // Removing a clone takes just its own ID out of the original's set: {B, C} becomes {C}, and C
    // goes on pointing at A.
    EXPECT_EQ(doc.GetCloneRelations("A"), (IdSet{"C"}));
    EXPECT_TRUE(doc.GetNodeByIdx(doc.GetIdxFromID("C")).IsClone());
    EXPECT_TRUE(TreeIsValid(doc));
}
