// The outline fixture builder and the tree invariant checker that every tree
// test relies on: they must build what the text says and catch each kind of
// broken tree.
#include "support/DocOutline.h"

#include "NoteDocument.h"
#include "UniqueId.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

TEST(DocOutline, BuildsTreeAndRendersItBack)
{
    NoteDocument doc;
    // Titles serve as IDs by default, and the blank line before C makes no note, which gives six.
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n    A11\n  A2\nB\n\nC"));
    EXPECT_EQ(doc.GetNodeCount(), 6);
    EXPECT_EQ(DocToOutline(doc), "A\n  A1\n    A11\n  A2\nB\nC");
    const NoteNode& a2 = doc.m_lstNodes[static_cast<size_t>(FindNoteByTitle(doc, "A2"))];
    EXPECT_EQ(a2.strID, "A2");
    EXPECT_EQ(a2.strParentID, "A");
    // Positions count from 0 among the children of one parent, so A2 comes second after A1.
    EXPECT_EQ(a2.nPos, 1);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(DocOutline, AnyIndentWidthAndGeneratedIds)
{
    NoteDocument doc;
    // Four spaces make a level here, yet the rendered text uses two, so only the nesting has to
    // survive. Passing false gives notes generated IDs in place of their titles.
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n    A1\n        A11\n    A2", false));
    EXPECT_EQ(DocToOutline(doc), "A\n  A1\n    A11\n  A2");
    EXPECT_TRUE(IsUniqueIdShape(doc.m_lstNodes[0].strID));
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(DocOutline, RepeatedTitleIsRefusedWhenTitlesAreIds)
{
    NoteDocument doc;
    std::string error;
    // Two notes titled X would get the same ID although their parents differ. With generated IDs
    // the same outline is accepted.
    EXPECT_FALSE(BuildDocFromOutline(doc, "A\n  X\nB\n  X", true, &error));
    EXPECT_NE(error.find("repeated title 'X'"), std::string::npos);
    EXPECT_TRUE(BuildDocFromOutline(doc, "A\n  X\nB\n  X", false));
    EXPECT_EQ(FindNoteByTitle(doc, "nothing"), -1);
}

TEST(DocOutline, UnreachableNotesAreListedApart)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB"));
    // B now names a parent that does not exist, so a walk from the top level cannot reach it. The
    // rendering must still show it, below a marker, rather than lose it.
    doc.m_lstNodes[1].strParentID = "GONE";
    EXPECT_EQ(DocToOutline(doc), "A\n(unreachable)\nB");
}

namespace {

// One way to spoil a valid tree, paired with the complaint it must cause.
struct Breakage {
    const char* name;
    void (*apply)(NoteDocument&);
    const char* expected;  // part of the checker's text
};

// The indexes refer to the outline built in IsReported: 0 is A, 1 is A1, 2 is A2 and 3 is B. For
// example, "gap" moves A2 from position 1 to 5 although A has only two children.
const Breakage kBreakages[] = {
    {"gap", [](NoteDocument& d) { d.m_lstNodes[2].nPos = 5; }, "gap or overflow"},
    {"shared position", [](NoteDocument& d) { d.m_lstNodes[2].nPos = 0; }, "share position 0"},
    {"missing parent", [](NoteDocument& d) { d.m_lstNodes[3].strParentID = "GONE"; }, "missing parent 'GONE'"},
    {"cycle", [](NoteDocument& d) { d.m_lstNodes[0].strParentID = "A1"; }, "lies on a parent cycle"},
    {"stale child count", [](NoteDocument& d) { d.m_mapChildCount[DocTreeCache::HashID("A")] = 3; },
     "child count of 'A' is 3, expected 2"},
    {"stale id map", [](NoteDocument& d) { d.m_mapId2Idx[DocTreeCache::HashID("B")] = 0; }, "ID map gives 0"},
    {"stale position map", [](NoteDocument& d) { d.RemoveNodeMap("A", 1); }, "position map lacks note 2"},
    {"wrong cache", [](NoteDocument& d) { d.m_mapIdx2Rec[3] = 1; }, "cache says note 3 has recursive index 1"},
    {"count", [](NoteDocument& d) { d.m_nNodeCount = 9; }, "note count 9"},
    {"empty id", [](NoteDocument& d) { d.m_lstNodes[3].strID.clear(); }, "has an empty ID"},
};

}  // namespace

class TreeInvariantBreakage : public ::testing::TestWithParam<Breakage>
{};

TEST_P(TreeInvariantBreakage, IsReported)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n  A2\nB"));
    // The tree must be valid first, or the report could not be put down to the breakage.
    ASSERT_TRUE(TreeIsValid(doc));
    // Writes to the notes or maps directly and rebuilds nothing, so stored and derived data
    // disagree. One change can cause several complaints, hence the search for a part of the text.
    GetParam().apply(doc);
    const std::string problems = CheckTreeInvariant(doc);
    EXPECT_NE(problems.find(GetParam().expected), std::string::npos) << problems;
    EXPECT_FALSE(TreeIsValid(doc));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TreeInvariantBreakage, ::testing::ValuesIn(kBreakages),
                         [](const ::testing::TestParamInfo<Breakage>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "stale id map" becomes "stale_id_map".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });
