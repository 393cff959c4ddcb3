// Clone relations: the reverse index from originals to clones and the
// resolution of a clone to its original.
#include "NoteDocument.h"

#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using IdSet = std::set<std::string>;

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
    NoteNode& Note(const char* title) { return doc.m_lstNodes[static_cast<size_t>(FindNoteByTitle(doc, title))]; }
    int Idx(const char* title) const { return FindNoteByTitle(doc, title); }

    NoteDocument doc;
};

}  // namespace

TEST_F(NoteDocumentClonesTest, RegisterAndUnregisterKeepOneEntryPerClone)
{
    doc.RegisterCloneRelation("A", "C1");
    doc.RegisterCloneRelation("A", "C1");
    EXPECT_EQ(doc.GetCloneRelations("A"), IdSet({"C1"}));
    EXPECT_TRUE(doc.UnregisterCloneRelation("A", "C1"));
    EXPECT_FALSE(doc.UnregisterCloneRelation("A", "C1"));
    EXPECT_FALSE(doc.UnregisterCloneRelation("nobody", "C1"));
    // The entry stays with an empty set.
    ASSERT_EQ(doc.m_mapClones.count("A"), 1u);
    EXPECT_TRUE(doc.GetCloneRelations("A").empty());
    doc.UnregisterAllCloneRelation("A");
    EXPECT_EQ(doc.m_mapClones.count("A"), 0u);
    doc.UnregisterAllCloneRelation("A");
}

TEST_F(NoteDocumentClonesTest, GetCloneRelationsOfUnknownIdCreatesNoEntry)
{
    EXPECT_TRUE(doc.GetCloneRelations("X").empty());
    EXPECT_TRUE(doc.m_mapClones.empty());
}

TEST_F(NoteDocumentClonesTest, RefreshFindsClonesAndReportsMissingOriginals)
{
    DocLogCapture log;
    doc.RegisterCloneRelation("B", "kept");
    doc.RefreshCloneMaps();
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(doc.GetCloneRelations("A"), IdSet({"C1", "C2"}));
    EXPECT_EQ(doc.GetCloneRelations("B"), IdSet({"kept"}));  // not emptied first
    EXPECT_EQ(log.Count("Note (C3) is a clone of non-existing note (gone)"), 1);
    EXPECT_EQ(doc.m_mapClones.count("gone"), 0u);
}

TEST_F(NoteDocumentClonesTest, RemapReplacesMappedClonesInOnePass)
{
    doc.RegisterCloneRelation("A", "C1");
    doc.RegisterCloneRelation("A", "C2");
    // D1 sorts after C2: inserting while walking would visit it again.
    EXPECT_TRUE(doc.RemapCloneRelation("A", {{"C1", "D1"}, {"D1", "E1"}}));
    EXPECT_EQ(doc.GetCloneRelations("A"), IdSet({"C2", "D1"}));
    EXPECT_FALSE(doc.RemapCloneRelation("A", {{"zz", "yy"}}));
    EXPECT_FALSE(doc.RemapCloneRelation("none", {{"C2", "x"}}));
    EXPECT_EQ(doc.GetCloneRelations("A"), IdSet({"C2", "D1"}));
}

TEST_F(NoteDocumentClonesTest, OriginalByIdxFollowsOneStep)
{
    DocLogCapture log;
    int orig = -5;
    EXPECT_EQ(doc.GetOriginalByIdx(Idx("C1"), &orig), &Note("A"));
    EXPECT_EQ(orig, Idx("A"));
    EXPECT_EQ(doc.GetOriginalByIdx(Idx("B"), &orig), &Note("B"));
    EXPECT_EQ(orig, Idx("B"));
    // A clone of a missing note stands for itself.
    EXPECT_EQ(doc.GetOriginalByIdx(Idx("C3"), &orig), &Note("C3"));
    EXPECT_EQ(orig, Idx("C3"));
    EXPECT_TRUE(log.Contains("Note:'C3' is a clone of non-existing note:'gone'"));
    // A clone of a clone resolves one step only.
    Note("C2").strCloneOfID = "C1";
    EXPECT_EQ(doc.GetOriginalByIdx(Idx("C2"), nullptr), &Note("C1"));
    EXPECT_EQ(doc.GetOriginalByIdx(99, &orig), nullptr);
    EXPECT_EQ(doc.GetOriginalByIdx(-1, nullptr), nullptr);
    const NoteDocument& cdoc = doc;
    EXPECT_EQ(cdoc.GetOriginalByIdx(Idx("C1"), nullptr), &Note("A"));
}
