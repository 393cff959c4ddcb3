// Note creation, insertion and registration.
#include "NoteDocument.h"

#include "DocumentIterator.h"
#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

namespace {

// Inserts a new note and names it, so outlines can show it.
std::string InsertNamed(NoteDocument& doc, const std::string& parent, int pos, const std::string& title)
{
    // NodeInsert puts the new note at the end of m_lstNodes whatever pos is, so back() is the new
    // note even when it was inserted in front of its siblings. The title is set only afterwards,
    // so hooks that run during the insertion do not see it.
    doc.NodeInsert(parent, pos, true, true);
    doc.m_lstNodes.back().strTitle = title;
    return doc.m_lstNodes.back().strID;
}

}  // namespace

TEST(NoteInsert, TopLevelAppendsGetConsecutivePositionsAndExtendTheCaches)
{
    NoteDocument doc;
    for (int i = 0; i < 3; ++i) {
        InsertNamed(doc, "", -1, "N" + std::to_string(i));
        // The caches grow by exactly the new note: nothing was rebuilt away.
        EXPECT_EQ(doc.m_mapRec2Idx.size(), static_cast<size_t>(i + 1));
    }
    DocumentIterator it(doc);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(doc.m_lstNodes[i].nPos, i);
        // The list order and the tree order agree only because these are childless appends; an
        // insert at position 0 would still get the last list index.
        EXPECT_EQ(it.NodeIdx2RecursiveIdx(i), i);
        EXPECT_GT(doc.m_lstNodes[i].nDateCreated, 0);
        EXPECT_EQ(doc.m_lstNodes[i].nDateCreated, doc.m_lstNodes[i].nDateModified);
        // A generated ID is 22 characters long, which keeps it apart from the short titles that
        // outlines use as IDs.
        EXPECT_EQ(doc.m_lstNodes[i].strID.size(), 22u);
    }
    EXPECT_TRUE(doc.m_bModified);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteInsert, InsertAtZeroMovesExistingChildrenUp)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P\n  C0\n  C1"));
    // "P" works as a parent ID because BuildDocFromOutline uses each title as the note's ID.
    InsertNamed(doc, "P", 0, "New");
    EXPECT_EQ(DocToOutline(doc), "P\n  New\n  C0\n  C1");
    // C1 moves from position 1 to 2. The lookup goes through the position cache, so it shows that
    // the cache was renumbered along with the notes.
    EXPECT_EQ(DocumentIterator(doc).GetChildIdx("P", 2), FindNoteByTitle(doc, "C1"));
    EXPECT_TRUE(TreeIsValid(doc));
}

struct InsertPosCase {
    int pos;
    const char* outline;
};

void PrintTo(const InsertPosCase& c, std::ostream* os)
{
    *os << "pos " << c.pos;
}

class NoteInsertPosition : public ::testing::TestWithParam<InsertPosCase>
{};

TEST_P(NoteInsertPosition, PositionsAreClampedToTheChildCount)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P\n  C0\n  C1"));
    // P has two children, so 0 to 2 are the usable positions. A negative pos means append, and
    // anything above 2 is cut to 2.
    InsertNamed(doc, "P", GetParam().pos, "New");
    EXPECT_EQ(DocToOutline(doc), GetParam().outline);
    EXPECT_TRUE(TreeIsValid(doc));

    // The same for a prepared note.
    NoteDocument doc2;
    ASSERT_TRUE(BuildDocFromOutline(doc2, "P\n  C0\n  C1"));
    NoteNode note;
    note.strID = note.strTitle = "New";
    note.strParentID = "P";
    note.nPos = GetParam().pos;
    doc2.NodeInsert(note, true, true);
    EXPECT_EQ(DocToOutline(doc2), GetParam().outline);
    // The clamped position is written back into the caller's note: with pos -77 both sides are 2.
    EXPECT_EQ(note.nPos, doc2.m_lstNodes.back().nPos);
    EXPECT_TRUE(TreeIsValid(doc2));
}

// Position 1 is the one case here that lands between the children; 2 is already the append
// position, and the other values have to be brought to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteInsertPosition,
    ::testing::Values(InsertPosCase{-1, "P\n  C0\n  C1\n  New"}, InsertPosCase{-77, "P\n  C0\n  C1\n  New"},
                      InsertPosCase{2, "P\n  C0\n  C1\n  New"}, InsertPosCase{3, "P\n  C0\n  C1\n  New"},
                      InsertPosCase{1000000, "P\n  C0\n  C1\n  New"}, InsertPosCase{1, "P\n  C0\n  New\n  C1"}));

TEST(NoteInsert, NotifyTellsOnlyADynamicFormat)
{
    NoteDocument doc;
    // The document owns the format after reset(); the raw pointer is kept only to read the
    // recorded calls and is valid as long as doc keeps this format.
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    // An append moves no sibling: the format is not asked to shift any.
    const std::string id = InsertNamed(doc, "", -1, "A");
    EXPECT_EQ(format->m_lstCalls,
              (std::vector<std::string>{"OnNodeInsert " + id + " 0", "OnNodeUpdate " + id + " 0x41"}));
    format->m_lstCalls.clear();
    // B goes in front of A, so this time the flag passed to OnNodeInsert is 1: the format has to
    // shift the stored siblings itself.
    const std::string first = InsertNamed(doc, "", 0, "B");
    EXPECT_EQ(format->m_lstCalls,
              (std::vector<std::string>{"OnNodeInsert " + first + " 1", "OnNodeUpdate " + first + " 0x41"}));
    format->m_lstCalls.clear();
    // With the last argument false the note is still inserted, but no hook runs.
    doc.NodeInsert("", -1, true, false);
    EXPECT_TRUE(format->m_lstCalls.empty());

    NoteDocument plain;
    plain.m_pFormat.reset(new FakeFormat);
    plain.NodeInsert("", -1, true, true);  // a whole-file format has no hooks to call
    EXPECT_EQ(plain.GetNodeCount(), 1);
}

TEST(NoteInsert, PreparedNoteIsRegisteredWithAllPartsAndItsTags)
{
    NoteDocument doc;
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    NoteNode note;
    note.strID = note.strTitle = "A";
    note.nPos = 0;
    // Keywords are split at the semicolon, and each part is counted on its own in m_mapTags.
    note.SetKeywords("red;blue");
    doc.NodeInsert(note, true, true);
    EXPECT_EQ(doc.GetIdxFromID("A"), 0);
    EXPECT_EQ(doc.m_mapTags["red"], 1);
    EXPECT_EQ(doc.m_mapTags["blue"], 1);
    EXPECT_EQ(format->m_lstCalls[0], "OnNodeInsert A 0");
    // A prepared note may already carry content, so its update covers 0xffff, where a note created
    // by the document is reported with 0x41.
    EXPECT_EQ(format->m_lstCalls[1], "OnNodeUpdate A 0xffff");
    EXPECT_EQ(format->m_lstCalls[2], "FetchNodeInfo A 0x20");
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteInsert, PreparedNoteWithEmptyOrTakenIdGetsAFreshId)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A"));
    DocLogCapture log;
    NoteNode empty;
    empty.strTitle = "E";
    doc.NodeInsert(empty, true, true);
    EXPECT_TRUE(log.Has("Trying to insert note with empty ID!"));
    // The note is passed by reference, and the fresh ID is written back into it, so the caller can
    // go on using strID to find the note.
    EXPECT_EQ(empty.strID.size(), 22u);
    EXPECT_EQ(doc.GetIdxFromID(empty.strID), 1);

    NoteNode twin;
    twin.strID = "A";
    twin.strTitle = "Twin";
    doc.NodeInsert(twin, true, true);
    // The note already in the document keeps its ID; the newcomer is the one renamed.
    EXPECT_NE(twin.strID, "A");
    EXPECT_EQ(doc.GetIdxFromID("A"), 0);
    EXPECT_EQ(doc.GetIdxFromID(twin.strID), 2);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteInsert, MissingParentPutsTheNoteAtTheTopLevel)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1"));
    // The position still counts after the fallback to the top level: 0 puts New before A, while
    // Prep's 5 is cut to 2, behind New and A.
    InsertNamed(doc, "nowhere", 0, "New");
    NoteNode note;
    note.strID = note.strTitle = "Prep";
    note.strParentID = "gone";
    note.nPos = 5;
    doc.NodeInsert(note, true, true);
    EXPECT_EQ(DocToOutline(doc), "New\nA\n  A1\nPrep");
    EXPECT_TRUE(TreeIsValid(doc));
}

// A note registered again under its own descendant would close a cycle; it
// goes to the top level instead (the ancestor walk runs whenever some note
// already has the note's ID).
TEST(NoteInsert, RegisteringANoteBelowItsOwnChildPutsItAtTheTopLevel)
{
    NoteDocument doc;
    NoteNode child;
    child.strID = child.strTitle = "Z";
    child.strParentID = "Y";
    child.nPos = 0;
    // Z is pushed before its parent Y exists, so the ID lookups have to wait for RebuildMap below.
    doc.PushNode(child);
    NoteNode note;
    note.strID = note.strTitle = "Y";
    note.nPos = 0;
    doc.PushNode(note);
    doc.RebuildMap();
    // Take Y out of the top level again, then register it below Z.
    doc.RemoveNodeMap("", 0);
    // The child count is held apart from the position entries, under the hash of the parent's ID.
    // Y was the only top-level note, so the count goes back to 0.
    doc.m_mapChildCount[DocTreeCache::HashID("")] = 0;
    doc.m_lstNodes.back().strParentID = "Z";
    DocLogCapture log;
    // Z's parent is Y, so the walk up from Z meets Y itself, and hanging Y below Z would cut both
    // notes off from the top level.
    doc.NodeRegister(doc.m_lstNodes.back(), true, false);
    EXPECT_TRUE(log.Has("parent (Z) lies below note (Y)"));
    EXPECT_EQ(doc.m_lstNodes.back().strParentID, "");
    EXPECT_EQ(DocToOutline(doc), "Y\n  Z");
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteInsert, InitIdReplacesTheIdInTheMaps)
{
    NoteDocument doc;
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    const std::string old = InsertNamed(doc, "", -1, "A");
    format->m_lstCalls.clear();
    doc.NodeInitID(0, "fromfile");
    EXPECT_EQ(doc.GetIdxFromID(old), -1);
    EXPECT_EQ(doc.GetIdxFromID("fromfile"), 0);
    // The format sees one rename and no insert or update, so the stored note stays the same
    // record.
    EXPECT_EQ(format->m_lstCalls, (std::vector<std::string>{"ModifyNoteID " + old + " fromfile"}));
    // Adding a child under the new ID checks that the child maps, too, work with it.
    InsertNamed(doc, "fromfile", -1, "Child");
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteInsert, InitIdRefusesAnIdAnotherNoteHas)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB"));
    DocLogCapture log;
    doc.NodeInitID(1, "A");
    EXPECT_EQ(doc.m_lstNodes[1].strID, "B");
    EXPECT_EQ(doc.GetIdxFromID("A"), 0);
    EXPECT_TRUE(log.Has("already belongs"));
    // Index 7 is past the two notes, and the second call passes an empty ID; neither may upset the
    // tree.
    doc.NodeInitID(7, "Z");
    doc.NodeInitID(0, "");
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteInsert, PushNodeMoveCountsChildrenButLeavesTheIdMapToRebuildMap)
{
    NoteDocument doc;
    for (const char* id : {"c1", "c2"}) {
        NoteNode note;
        note.strID = id;
        note.strParentID = "X";
        doc.PushNodeMove(note);
        // PushNodeMove takes the content out of the note, so the caller must not use it
        // afterwards; PushNode below leaves its argument intact.
        EXPECT_TRUE(note.strID.empty());
    }
    DocumentIterator it(doc);
    // Children are counted by parent ID alone: no note X exists here.
    EXPECT_EQ(it.GetChildCount("X"), 2);
    EXPECT_EQ(doc.GetNodeCount(), 2);
    EXPECT_EQ(doc.GetIdxFromID("c1"), -1);
    doc.RebuildMap();
    EXPECT_EQ(doc.GetIdxFromID("c2"), 1);

    NoteDocument raw;
    raw.NodeCreate().strID = "n";
    NoteNode copy;
    copy.strID = "m";
    raw.PushNode(copy);
    EXPECT_EQ(copy.strID, "m");
    EXPECT_EQ(raw.GetNodeCount(), 2);
    // NodeCreate only adds a note to the list. Of the two top-level notes, just the one from
    // PushNode is counted as a child.
    EXPECT_EQ(DocumentIterator(raw).GetChildCount(""), 1);
}
