// Note move and delete.
#include "NoteDocument.h"

#include "DocumentIterator.h"
#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

namespace {

// Six notes in list order A=0, A1=1, A1a=2, A2=3, B=4, C=5. The outline builder is called without
// its last argument here, and the tests then use the titles as IDs too.
const char* const kTree =
    "A\n"
    "  A1\n"
    "    A1a\n"
    "  A2\n"
    "B\n"
    "C";

}  // namespace

TEST(NoteMove, FirstOfThreeToTheEndRenumbersTheOthersAndTellsTheFormat)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB\nC"));
    // m_pFormat owns the object after reset; the raw pointer stays usable for reading m_lstCalls
    // as long as doc lives.
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    ASSERT_TRUE(doc.NodeMove("A", "", 2));
    EXPECT_EQ(DocToOutline(doc), "B\nC\nA");
    // B goes from position 1 to 0 and C from 2 to 1, then A from 0 to 2. The shifted siblings come
    // first with 0x100; the moved note comes last with 0x140.
    EXPECT_EQ(format->m_lstCalls,
              (std::vector<std::string>{"OnNodeUpdate B 0x100", "OnNodeUpdate C 0x100", "OnNodeUpdate A 0x140"}));
    EXPECT_GT(doc.m_lstNodes[0].nDateModified, 0);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteMove, SamePlaceReturnsFalseAndChangesNothing)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, kTree));
    // A1 holds position 0 under A and A2 already holds 1, so nothing would change. A refused move
    // must leave the date and the modified flag alone.
    EXPECT_FALSE(doc.NodeMove("A2", "A", 1));
    EXPECT_FALSE(doc.NodeMove("C", "", -1));  // already the last
    EXPECT_EQ(doc.m_lstNodes[FindNoteByTitle(doc, "A2")].nDateModified, 0);
    EXPECT_FALSE(doc.m_bModified);
}

struct MoveCase {
    const char* id;
    const char* parent;
    int pos;
    bool moved;
    const char* outline;  // null: unchanged
};

// GoogleTest finds this overload by argument-dependent lookup and names the case with it in
// failure output, instead of dumping the raw bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.id << " to (" << c.parent << ", " << c.pos << ")";
}

class NoteMoveTable : public ::testing::TestWithParam<MoveCase>
{};

TEST_P(NoteMoveTable, KeepsTheTreeWhole)
{
    const MoveCase& c = GetParam();
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, kTree));
    const std::string before = DocToOutline(doc);
    EXPECT_EQ(doc.NodeMove(c.id, c.parent, c.pos), c.moved);
    // Refused cases carry no outline of their own, so they are compared with the text taken before
    // the call.
    EXPECT_EQ(DocToOutline(doc), c.outline ? std::string(c.outline) : before);
    EXPECT_EQ(doc.GetNodeCount(), 6);
    EXPECT_TRUE(TreeIsValid(doc));
}

// Positions are those the note has after the move. A1 to ("", 1) lands right after A, which pushes
// B from 1 to 2 and C from 2 to 3. Each case starts from a newly built kTree, so no case depends
// on another.
INSTANTIATE_TEST_SUITE_P(Cases, NoteMoveTable,
                         ::testing::Values(
                             // Refused: missing note or parent, the note itself, its own branch.
                             MoveCase{"nope", "", 0, false, nullptr}, MoveCase{"A", "nope", 0, false, nullptr},
                             MoveCase{"A", "A", 0, false, nullptr}, MoveCase{"A", "A1", 0, false, nullptr},
                             MoveCase{"A", "A1a", 0, false, nullptr}, MoveCase{"A1", "A1a", -1, false, nullptr},
                             // Clamped: huge and negative positions mean after the last child.
                             MoveCase{"A", "", 1000000, true, "B\nC\nA\n  A1\n    A1a\n  A2"},
                             MoveCase{"A", "", -5, true, "B\nC\nA\n  A1\n    A1a\n  A2"},
                             MoveCase{"C", "A", 99, true, "A\n  A1\n    A1a\n  A2\n  C\nB"},
                             MoveCase{"C", "A1a", -1, true, "A\n  A1\n    A1a\n      C\n  A2\nB"},
                             // Plain moves within and across parents.
                             MoveCase{"C", "", 0, true, "C\nA\n  A1\n    A1a\n  A2\nB"},
                             MoveCase{"A1", "", 1, true, "A\n  A2\nA1\n  A1a\nB\nC"},
                             MoveCase{"A2", "A", 0, true, "A\n  A2\n  A1\n    A1a\nB\nC"},
                             MoveCase{"A1a", "B", 0, true, "A\n  A1\n  A2\nB\n  A1a\nC"}));

TEST(NoteMove, StepMovesFollowTheirRules)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "T0\n  K\n  L\nT1\nT2"));
    DocLogCapture log;
    // K is a first child, so it has no previous sibling to go under. The refusal must also stay
    // out of the log.
    EXPECT_FALSE(doc.MoveNodeRight(FindNoteByTitle(doc, "K")));
    EXPECT_EQ(log.Text(), "");
    // The other refusals: K is already first in its row, T1 has no parent to leave, T2 is last,
    // and -1 is no note index.
    EXPECT_FALSE(doc.MoveNodeUp(FindNoteByTitle(doc, "K")));
    EXPECT_FALSE(doc.MoveNodeLeft(FindNoteByTitle(doc, "T1")));
    EXPECT_FALSE(doc.MoveNodeDown(FindNoteByTitle(doc, "T2")));
    EXPECT_FALSE(doc.MoveNodeUp(-1));

    // Moving right makes L a child of its previous sibling K.
    ASSERT_TRUE(doc.MoveNodeRight(FindNoteByTitle(doc, "L")));
    EXPECT_EQ(DocToOutline(doc), "T0\n  K\n    L\nT1\nT2");
    // Moving left puts K directly after its former parent T0 and takes L along. T1 goes from
    // position 1 to 2 and T2 from 2 to 3, which the nPos check confirms.
    ASSERT_TRUE(doc.MoveNodeLeft(FindNoteByTitle(doc, "K")));
    EXPECT_EQ(DocToOutline(doc), "T0\nK\n  L\nT1\nT2");
    EXPECT_EQ(doc.m_lstNodes[FindNoteByTitle(doc, "T2")].nPos, 3);
    // T0 swaps with K, giving K, T0, T1, T2; then T2 swaps with T1, giving K, T0, T2, T1.
    ASSERT_TRUE(doc.MoveNodeDown(FindNoteByTitle(doc, "T0")));
    ASSERT_TRUE(doc.MoveNodeUp(FindNoteByTitle(doc, "T2")));
    EXPECT_EQ(DocToOutline(doc), "K\n  L\nT0\nT2\nT1");
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteDelete, DeletesTheBranchAndClosesTheGap)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P\n  X\n    X1\n    X2\n  Y\n  Z"));
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    // X1 is the current history entry and lies inside the deleted branch, so the history has to
    // fall back to P.
    doc.m_lstHistory.Push("P");
    doc.m_lstHistory.Push("X1");
    ASSERT_TRUE(doc.NodeDelete("X"));
    EXPECT_EQ(DocToOutline(doc), "P\n  Y\n  Z");
    EXPECT_EQ(doc.GetNodeCount(), 3);
    // Children are reported before their parent and the last child first; only the branch root X
    // gets 1. After that the siblings close the gap: Y goes from 1 to 0 and Z from 2 to 1.
    EXPECT_EQ(format->m_lstCalls,
              (std::vector<std::string>{"OnNodeDeleted X2 0", "OnNodeDeleted X1 0", "OnNodeDeleted X 1",
                                        "OnNodeUpdate Y 0x100", "OnNodeUpdate Z 0x100"}));
    EXPECT_EQ(doc.m_mapDeletedNotes.size(), 3u);
    EXPECT_EQ(doc.m_mapDeletedNotes.count("X1"), 1u);
    EXPECT_EQ(doc.m_lstHistory.GetCurrent(), "P");
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteDelete, OnlyChildClearsTheParentsExpandedFlag)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P\n  C\nQ\n  D\n  E"));
    // List order follows the outline, so 0 is P and 2 is Q. P loses its only child and must drop
    // the flag; Q still has E and keeps it.
    doc.m_lstNodes[0].bExpanded = true;
    doc.m_lstNodes[2].bExpanded = true;
    ASSERT_TRUE(doc.NodeDelete("C"));
    ASSERT_TRUE(doc.NodeDelete("D"));
    EXPECT_FALSE(doc.m_lstNodes[FindNoteByTitle(doc, "P")].bExpanded);
    EXPECT_TRUE(doc.m_lstNodes[FindNoteByTitle(doc, "Q")].bExpanded);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteDelete, UnknownIdReturnsFalseSilently)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, kTree));
    DocLogCapture log;
    EXPECT_FALSE(doc.NodeDelete("nope"));
    EXPECT_FALSE(doc.NodeDelete(""));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(doc.GetNodeCount(), 6);
}

TEST(NoteDelete, RemembersIndexesFollowTheirNotes)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, kTree));
    // Both fields are list indexes, not IDs. Deleting A1 also removes A1a, so C slides from index
    // 5 to 3, while the index that pointed to A1a has no note left and becomes -1.
    doc.m_nCurNote = FindNoteByTitle(doc, "C");
    doc.m_nLastNote = FindNoteByTitle(doc, "A1a");
    ASSERT_TRUE(doc.NodeDelete("A1"));
    EXPECT_EQ(doc.m_lstNodes[doc.m_nCurNote].strID, "C");
    EXPECT_EQ(doc.m_nLastNote, -1);
    DocumentIterator it(doc);
    // The walk is now A, A2, B, C, so C is at 3 when counted from zero.
    EXPECT_EQ(it.NodeIdx2RecursiveIdx(FindNoteByTitle(doc, "C")), 3);
    EXPECT_TRUE(TreeIsValid(doc));
}

struct LevelCase {
    const char* title;
    int level;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.title;
}

class NoteLevel : public ::testing::TestWithParam<LevelCase>
{};

TEST_P(NoteLevel, CountsParentSteps)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, kTree));
    // A title that is not in the tree must give -1, which keeps it apart from level 0 of a
    // top-level note.
    EXPECT_EQ(doc.CalcNodeLevel(FindNoteByTitle(doc, GetParam().title)), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoteLevel,
                         ::testing::Values(LevelCase{"A", 0}, LevelCase{"A1", 1}, LevelCase{"A1a", 2},
                                           LevelCase{"C", 0}, LevelCase{"missing", -1}));

TEST(NoteLevel, ParentCycleEnds)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  B"));
    doc.m_lstNodes[0].strParentID = "B";  // damaged: A and B name each other
    // The climb from A to B and back has no natural end, so the number of steps is bounded by the
    // note count: at most 3 for these two notes.
    EXPECT_LE(doc.CalcNodeLevel(0), doc.GetNodeCount() + 1);
    EXPECT_FALSE(doc.NodeMove("B", "A", 0));  // the chain never ends: refused
    NoteDocument orphan;
    ASSERT_TRUE(BuildDocFromOutline(orphan, "A\n  B"));
    orphan.m_lstNodes[1].strParentID = "gone";
    // A parent ID that names no note ends the climb at once, so the note counts as top-level.
    EXPECT_EQ(orphan.CalcNodeLevel(1), 0);
}

TEST(NoteMove, AcrossParentsBothSiblingRowsAreRenumberedAndReported)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P\n  X\n  Y\n  Z\nQ\n  U\n  V"));
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    ASSERT_TRUE(doc.NodeMove("X", "Q", 1));
    EXPECT_EQ(DocToOutline(doc), "P\n  Y\n  Z\nQ\n  U\n  X\n  V");
    // The row that was left is closed first (Y 1 to 0, Z 2 to 1), then the target row opens (V 1
    // to 2), and the moved note is reported last.
    EXPECT_EQ(format->m_lstCalls, (std::vector<std::string>{"OnNodeUpdate Y 0x100", "OnNodeUpdate Z 0x100",
                                                            "OnNodeUpdate V 0x100", "OnNodeUpdate X 0x140"}));
    DocumentIterator it(doc);
    // The counts go through the iterator's own lookup by parent, so they would show a stale entry
    // that the outline text might not.
    EXPECT_EQ(it.GetChildCount("P"), 2);
    EXPECT_EQ(it.GetChildCount("Q"), 3);
    EXPECT_TRUE(TreeIsValid(doc));
}
