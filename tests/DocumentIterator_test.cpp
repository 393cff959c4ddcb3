// Navigation over outline fixtures.
#include "DocumentIterator.h"

#include "NoteDocument.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

namespace {

// The iterator is built on the still empty document and Build fills that document afterwards, so
// the tests rely on the iterator reading the document at the time of each call.
class DocumentIteratorTest : public ::testing::Test
{
protected:
    // Returns void because ASSERT macros need it. A failed ASSERT here leaves Build alone; the
    // test body that called it carries on.
    void Build(const char* outline)
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, outline));
        ASSERT_TRUE(TreeIsValid(doc));
    }
    int Idx(const char* title) const { return FindNoteByTitle(doc, title); }
    // A negative index becomes "-", so a lookup that finds nothing shows up as a text mismatch
    // instead of an index outside the list.
    std::string Title(int idx) const { return idx < 0 ? "-" : doc.m_lstNodes[static_cast<size_t>(idx)].strTitle; }

    // Must stay declared before the iterator, since members are constructed in declaration order
    // and the iterator takes the document in its constructor.
    NoteDocument doc;
    DocumentIterator it{doc};
};

const char* const kSmall = "A\n  A1\n  A2\nB";
// Ten notes. In pre-order their positions are A 0, A1 1, A11 2, A12 3, A2 4, B 5, C 6, C1 7, C11
// 8, C111 9; the tests below take their expected numbers from this.
const char* const kDeep = "A\n  A1\n    A11\n    A12\n  A2\nB\nC\n  C1\n    C11\n      C111";

}  // namespace

TEST_F(DocumentIteratorTest, RecursiveIndexesFollowPreOrder)
{
    Build(kSmall);
    doc.ClearRecCache();
    EXPECT_EQ(it.NodeIdx2RecursiveIdx(Idx("A")), 0);
    EXPECT_EQ(it.NodeIdx2RecursiveIdx(Idx("A1")), 1);
    EXPECT_EQ(it.NodeIdx2RecursiveIdx(Idx("A2")), 2);
    EXPECT_EQ(it.NodeIdx2RecursiveIdx(Idx("B")), 3);
    EXPECT_EQ(it.NodeIdx2RecursiveIdx(-1), -1);
    // The four notes have indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(it.NodeIdx2RecursiveIdx(4), -1);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST_F(DocumentIteratorTest, NextAndPreviousWalkTheTree)
{
    Build(kSmall);
    std::string forward;
    // The walk ends on the first negative index. Each title adds a space, which is why the
    // expected text ends with one.
    for (int i = Idx("A"); i >= 0; i = it.FindNextNodeIdx(i))
        forward += Title(i) + " ";
    EXPECT_EQ(forward, "A A1 A2 B ");
    // Going back from B does not land on its sibling A but on the last note of A's branch.
    EXPECT_EQ(Title(it.FindPreviousNodeIdx(Idx("B"))), "A2");
    // A first child has no earlier sibling, so the step back goes to the parent.
    EXPECT_EQ(Title(it.FindPreviousNodeIdx(Idx("A1"))), "A");
    EXPECT_EQ(it.FindPreviousNodeIdx(Idx("A")), -1);
    EXPECT_EQ(it.FindNextNodeIdx(-1), -1);
}

TEST_F(DocumentIteratorTest, WalksDeepTreeBothWays)
{
    Build(kDeep);
    std::vector<std::string> forward, backward;
    int last = -1;
    for (int i = Idx("A"); i >= 0; i = it.FindNextNodeIdx(i)) {
        forward.push_back(Title(i));
        // Remembers the final note, here C111, as the starting point of the backward walk.
        last = i;
    }
    // Inserting at the front turns the backward walk round again, so the two lists can be compared
    // directly.
    for (int i = last; i >= 0; i = it.FindPreviousNodeIdx(i))
        backward.insert(backward.begin(), Title(i));
    EXPECT_EQ(forward, (std::vector<std::string>{"A", "A1", "A11", "A12", "A2", "B", "C", "C1", "C11", "C111"}));
    EXPECT_EQ(forward, backward);
}

TEST_F(DocumentIteratorTest, LastNodeOfBranch)
{
    Build(kDeep);
    // The search follows the last child at each level, not the deepest note: A's last child A2 has
    // no children, so A12 is not the answer although it lies deeper.
    EXPECT_EQ(Title(it.GetLastNodeOfBranch(Idx("A"))), "A2");
    EXPECT_EQ(Title(it.GetLastNodeOfBranch(Idx("A1"))), "A12");
    // A note without children is the end of its own branch.
    EXPECT_EQ(Title(it.GetLastNodeOfBranch(Idx("B"))), "B");
    EXPECT_EQ(Title(it.GetLastNodeOfBranch(Idx("C"))), "C111");
    EXPECT_EQ(it.GetLastNodeOfBranch(-1), -1);
    EXPECT_EQ(it.GetLastNodeOfBranch(99), -1);
}

TEST_F(DocumentIteratorTest, SiblingsAndTheirMessages)
{
    Build(kSmall);
    EXPECT_EQ(Title(it.GetNextSibling(Idx("A1"))), "A2");
    EXPECT_EQ(Title(it.GetPrevSibling(Idx("A2"))), "A1");
    {
        // A2 is child 1 of A, so its next sibling would be child 2, the pair named in the message.
        // Each block has its own capture, so this message does not count in the next one.
        DocLogCapture log;
        EXPECT_EQ(it.GetNextSibling(Idx("A2")), -1);
        EXPECT_TRUE(log.Has("GetChildIdx: failed to find pid/sib entry (A, 2)"));
    }
    {
        DocLogCapture log;
        // A1 is child 0, and the step to -1 is refused without a message, unlike a step past the
        // last child.
        EXPECT_EQ(it.GetPrevSibling(Idx("A1")), -1);
        EXPECT_EQ(it.GetChildIdx("A", -1), -1);
        EXPECT_TRUE(log.IsEmpty());
    }
}

TEST_F(DocumentIteratorTest, ChildQueries)
{
    Build(kSmall);
    // An empty parent ID stands for the top level, which holds A and B.
    EXPECT_EQ(it.GetChildCount(""), 2);
    EXPECT_EQ(it.GetChildCount("A"), 2);
    EXPECT_EQ(it.GetChildCount("B"), 0);
    // Outline notes use their title as ID, so titles can be passed where an ID is wanted.
    EXPECT_EQ(it.GetChildID("A", 1), "A2");
    EXPECT_EQ(Title(it.GetChildIdx("", 1)), "B");
    // Asking a childless note for children is an ordinary question: the answers are false and an
    // empty ID, with nothing logged.
    DocLogCapture log;
    EXPECT_TRUE(it.HasChildren("A"));
    EXPECT_FALSE(it.HasChildren("B"));
    EXPECT_EQ(it.GetChildID("B", 0), "");
    EXPECT_TRUE(log.IsEmpty());
}

TEST_F(DocumentIteratorTest, LevelsAncestryAndSiblingship)
{
    Build(kDeep);
    EXPECT_EQ(it.CalcNodeLevel(Idx("A")), 0);
    EXPECT_EQ(it.CalcNodeLevel(Idx("A1")), 1);
    EXPECT_EQ(it.CalcNodeLevel(Idx("C111")), 3);
    EXPECT_EQ(it.CalcNodeLevel(-1), -1);
    // A note counts as its own sibling, yet further down it does not count as its own ancestor.
    EXPECT_TRUE(it.IsSiblingByIdx(Idx("A"), Idx("A")));
    EXPECT_TRUE(it.IsSiblingByIdx(Idx("A"), Idx("C")));
    EXPECT_FALSE(it.IsSiblingByIdx(Idx("A"), Idx("A1")));
    EXPECT_FALSE(it.IsAncestorByIdx(Idx("A"), Idx("A")));
    EXPECT_TRUE(it.IsAncestorByIdx(Idx("A"), Idx("A12")));
    EXPECT_TRUE(it.IsAncestorByIdx(Idx("C1"), Idx("C111")));
    EXPECT_FALSE(it.IsAncestorByIdx(Idx("A1"), Idx("A2")));
    EXPECT_FALSE(it.IsAncestorByIdx(-1, Idx("A2")));
}

TEST_F(DocumentIteratorTest, MissingParentCountsOneLevel)
{
    Build("A");
    // The parent now names no note. The step up to it is still counted, giving level 1 rather than
    // 0 or an error.
    doc.m_lstNodes[0].strParentID = "GONE";
    EXPECT_EQ(it.CalcNodeLevel(0), 1);
}

TEST_F(DocumentIteratorTest, GetNodeByIdLogsWhenMissing)
{
    Build(kSmall);
    ASSERT_NE(it.GetNodeByID("A2"), nullptr);
    EXPECT_EQ(it.GetNodeByID("A2")->strTitle, "A2");
    // Opened after the successful lookups, so it holds the two misses; the empty ID is reported
    // like an unknown one, hence the 2.
    DocLogCapture log;
    EXPECT_EQ(it.GetNodeByID("nope"), nullptr);
    EXPECT_EQ(it.GetNodeByID(""), nullptr);
    EXPECT_TRUE(log.Has("GetNodeByID: no note found with ID (", 2));
}

TEST_F(DocumentIteratorTest, DescendantAndScannedChildCounts)
{
    Build(kDeep);
    EXPECT_EQ(it.GetDescendantCount(""), 10);
    // A1, A11, A12 and A2; the note itself is not counted.
    EXPECT_EQ(it.GetDescendantCount("A"), 4);
    EXPECT_EQ(it.GetDescendantCount("B"), 0);
    // With false the direct children count (A, B, C), with true the whole branch below, which for
    // the top level is all ten notes.
    EXPECT_EQ(it.CalcChildCount("", false), 3);
    EXPECT_EQ(it.CalcChildCount("", true), 10);
    EXPECT_EQ(it.CalcChildCount("C", true), 3);
    EXPECT_EQ(it.CalcChildCount("A", false), 2);
}

TEST_F(DocumentIteratorTest, RecursiveToNodeIndexWalksForwardOnceThenUsesCache)
{
    Build(kDeep);
    doc.ClearRecCache();
    // Position 9 is the last one. Reaching it from an empty cache stores every position passed,
    // hence ten entries in the map.
    EXPECT_EQ(Title(it.RecursiveIdx2NodeIdx(9)), "C111");
    EXPECT_EQ(doc.m_mapRec2Idx.size(), 10u);
    DocLogCapture log;
    EXPECT_EQ(Title(it.RecursiveIdx2NodeIdx(4)), "A2");
    EXPECT_EQ(Title(it.RecursiveIdx2NodeIdx(0)), "A");
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_TRUE(log.IsEmpty());
}

TEST_F(DocumentIteratorTest, CalcIdxFromRecBeyondTheEndFailsWithMessage)
{
    Build(kSmall);
    doc.ClearRecCache();
    DocLogCapture log;
    // Positions run from 0 to 3, so the walk stops at 3 and the message names it as the last one
    // found.
    EXPECT_EQ(it.CalcIdxFromRec(4), -1);
    EXPECT_TRUE(log.Has("Failed to find note with recidx=4, last found note recidx=3"));
    EXPECT_EQ(it.CalcIdxFromRec(-1), -1);
}

TEST_F(DocumentIteratorTest, ParentCycleEndsEveryWalk)
{
    // A client can send notes whose parents form a cycle; no walk may hang.
    Build("A\n  B\n    C");
    // Child counts are kept apart from the parent IDs, so they are adjusted by hand: the top level
    // loses its one child and C gains one. The map is then rebuilt and the cache dropped, so the
    // walks meet the cycle and not the old shape.
    doc.m_lstNodes[0].strParentID = "C";  // A under C under B under A
    doc.m_mapChildCount[DocTreeCache::HashID("")] = 0;
    doc.m_mapChildCount[DocTreeCache::HashID("C")] = 1;
    doc.RebuildMap();
    doc.ClearRecCache();
    DocLogCapture log;
    EXPECT_EQ(it.CalcNodeLevel(0), -1);
    EXPECT_FALSE(it.IsAncestorByIdx(FindNoteByTitle(doc, "X"), 0));
    // Going up from A gives C and then B, so B is found before the cycle closes.
    EXPECT_TRUE(it.IsAncestorByIdx(1, 0));
    // Following last children goes from A to B to C and back to A without reaching a childless
    // note, so there is no answer.
    EXPECT_EQ(it.GetLastNodeOfBranch(0), -1);
    // The exact count in a cycle is left open; what matters is that the call returns.
    EXPECT_GE(it.GetDescendantCount("A"), 0);
    EXPECT_EQ(it.NodeIdx2RecursiveIdx(0), -1);
    EXPECT_EQ(it.FindNextNodeIdx(2), 0);  // C's child
    doc.UpdateNodeRec2IdxMap(0);
    EXPECT_FALSE(CheckTreeInvariant(doc).empty());
}
