// Walks over outline fixtures: every selection type, both directions, wrap
// and restart.
#include "RecursiveTreeWalker.h"

#include "DocumentIterator.h"
#include "NoteDocument.h"
#include "WorkCrew.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// Top-level A, B, C, D; A has two children and one grandchild.
const char* const kDoc = "A\n  A1\n    A11\n  A2\nB\n  B1\nC\nD";

// Holds a new eight-note document for each test. The tests pass titles where ids are expected, as
// in the list {"C", "A11", "B"} or strParentID = "A11", so they depend on the outline builder
// giving these notes ids equal to their titles.
class RecursiveTreeWalkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, kDoc));
        ASSERT_TRUE(TreeIsValid(doc));
    }
    int Idx(const char* title) const { return FindNoteByTitle(doc, title); }
    // A negative index becomes "-", so a walk that ended too early shows up as a failed comparison
    // and not as an access outside the vector.
    std::string Title(int idx) const { return idx < 0 ? "-" : doc.m_lstNodes[static_cast<size_t>(idx)].strTitle; }

    // Titles of one full walk, stopping at the first -1 (with a safety cap).
    std::string Forward(RecursiveTreeWalker& w)
    {
        // Each title is followed by a space, so expected strings end in one and an empty walk
        // gives "". The call that returned -1 has been made by the time the loop ends, which lets
        // the next walk start over.
        std::string out;
        for (int i = 0, idx = w.GetNextNode(); idx >= 0 && i < 100; ++i, idx = w.GetNextNode())
            out += Title(idx) + " ";
        return out;
    }
    // Uses the same walker position as Forward, so it gives a full backward walk only if the
    // previous walk ran to its end.
    std::string Backward(RecursiveTreeWalker& w)
    {
        std::string out;
        for (int i = 0, idx = w.GetPrevNode(); idx >= 0 && i < 100; ++i, idx = w.GetPrevNode())
            out += Title(idx) + " ";
        return out;
    }

    NoteDocument doc;
};

// One row drives both directions of a walk. The total counts the notes of the selection, not the
// steps taken: "all from C" without wrap visits only C and D going forward, yet its total is 8.
struct WalkCase {
    const char* name;
    int selType;
    const char* start;  // title, or null for "the first top-level note"
    bool wrap;
    const char* forward;
    const char* backward;
    int total;
};

}  // namespace

TEST_F(RecursiveTreeWalkerTest, EverySelectionYieldsItsNotesInRecursiveOrder)
{
    // With wrap, the forward walk from C yields C D, goes on at A and ends before reaching C
    // again; the backward walk climbs from C to A, then goes on at D. Without wrap, a backward
    // walk from the first note has nothing above it and yields just A.
    const WalkCase cases[] = {
        {"all from first", SEL_ALL, nullptr, false, "A A1 A11 A2 B B1 C D ", "A ", 8},
        {"all from C", SEL_ALL, "C", false, "C D ", "C B1 B A2 A11 A1 A ", 8},
        {"all from C wrapped", SEL_ALL, "C", true, "C D A A1 A11 A2 B B1 ", "C B1 B A2 A11 A1 A D ", 8},
        {"all from first wrapped", SEL_ALL, "A", true, "A A1 A11 A2 B B1 C D ", "A D C B1 B A2 A11 A1 ", 8},
        {"branch", SEL_BRANCH, "A", false, "A A1 A11 A2 ", "A2 A11 A1 A ", 4},
        {"branch of leaf", SEL_BRANCH, "C", false, "C ", "C ", 1},
        {"node", SEL_NODE, "B", false, "B ", "B ", 1},
        {"node wrapped", SEL_NODE, "B", true, "B ", "B ", 1},
        {"children", SEL_CHILDREN, "A", false, "A1 A2 ", "A2 A1 ", 2},
        {"children of leaf", SEL_CHILDREN, "D", false, "", "", 0},
        {"descendants", SEL_DESCENDANTS, "A", false, "A1 A11 A2 ", "A2 A11 A1 ", 3},
        {"descendants of leaf", SEL_DESCENDANTS, "C", false, "", "", 0},
        {"marked without marks", SEL_MARKED, nullptr, false, "", "", 0},
    };
    DocLogCapture log;  // the iterator logs lookups past the last child
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecursiveTreeWalker w;
        w.SetOperation(doc, {}, c.selType, c.start ? Idx(c.start) : -1, c.wrap, -1);
        ASSERT_TRUE(w.IsValid());
        EXPECT_EQ(Forward(w), c.forward);
        // The end resets the walker: a second walk yields the same notes.
        EXPECT_EQ(Forward(w), c.forward);
        // Back at -1 the walker has no current note, so Backward begins at its own first note: A2
        // for the branch of A, but the start note C for "all from C".
        EXPECT_EQ(w.m_nCurIdx, -1);
        EXPECT_EQ(Backward(w), c.backward);
        EXPECT_EQ(w.GetTotalNoteCount(), c.total);
    }
}

TEST_F(RecursiveTreeWalkerTest, ChildrenWalkYieldsOnlyTheStartNotesChildren)
{
    // B1 has the depth of A1 and A2 but is not A's child.
    RecursiveTreeWalker w;
    w.SetOperation(doc, {}, SEL_CHILDREN, Idx("A"), false, -1);
    EXPECT_TRUE(w.IsValidIdx(Idx("A1")));
    EXPECT_FALSE(w.IsValidIdx(Idx("B1")));
    // A11 covers the opposite case to B1: it lies inside A's branch but one level too deep.
    EXPECT_FALSE(w.IsValidIdx(Idx("A11")));
    EXPECT_TRUE(w.IsNoteWithinWalk("A2"));
    EXPECT_FALSE(w.IsNoteWithinWalk("B1"));
}

TEST_F(RecursiveTreeWalkerTest, RelativeDepthsFollowTheSelection)
{
    RecursiveTreeWalker w;
    // The zero level of a descendants walk is that of A's children, not of A: A11 at level 2 gives
    // 2 - 1 = 1.
    w.SetOperation(doc, {}, SEL_DESCENDANTS, Idx("A"), false, -1);
    EXPECT_EQ(w.CalcRelativeDepth(Idx("A1")), 0);
    EXPECT_EQ(w.CalcRelativeDepth(Idx("A2")), 0);
    EXPECT_EQ(w.CalcRelativeDepth(Idx("A11")), 1);
    EXPECT_FALSE(w.IsNoteWithinWalk("A"));

    // Here the start note itself is level zero. A1 is at level 1, so its parent A, outside the
    // branch, comes out as 0 - 1 = -1.
    w.SetOperation(doc, {}, SEL_BRANCH, Idx("A1"), false, -1);
    EXPECT_EQ(w.CalcRelativeDepth(Idx("A1")), 0);
    EXPECT_EQ(w.CalcRelativeDepth(Idx("A11")), 1);
    EXPECT_EQ(w.CalcRelativeDepth(Idx("A")), -1);
    EXPECT_EQ(w.GetStartIdxDepth(), 1);
    EXPECT_EQ(w.m_nStartDepth, 1);

    // A walk over all notes measures from the top level whatever its start, so A11 keeps its full
    // depth of 2.
    w.SetOperation(doc, {}, SEL_ALL, Idx("C"), false, -1);
    EXPECT_EQ(w.CalcRelativeDepth(Idx("A11")), 2);

    // A list is flat: A11 has relative depth 0 although it sits two levels down in the tree.
    w.SetOperation(doc, {"A11"}, SEL_LIST, -1, false, -1);
    EXPECT_EQ(w.CalcRelativeDepth(Idx("A11")), 0);
    EXPECT_EQ(w.GetStartIdxDepth(), 0);
}

TEST_F(RecursiveTreeWalkerTest, MarkedWalkStepsBetweenMarkedNotes)
{
    for (const char* t : {"A1", "A2", "C"})
        doc.m_lstNodes[static_cast<size_t>(Idx(t))].bMarked = 1;
    RecursiveTreeWalker w;
    w.SetOperation(doc, {}, SEL_MARKED, -1, false, -1);
    EXPECT_EQ(Forward(w), "A1 A2 C ");
    EXPECT_EQ(Backward(w), "C A2 A1 ");
    EXPECT_EQ(w.GetTotalNoteCount(), 3);
    // Backwards from a marked note: the previous marked one, not itself.
    w.SetCurrentNode(Idx("C"));
    EXPECT_EQ(Title(w.GetPrevNode()), "A2");
    EXPECT_TRUE(w.IsNoteWithinWalk("A1"));
    EXPECT_FALSE(w.IsNoteWithinWalk("B"));
}

TEST_F(RecursiveTreeWalkerTest, ListWalkFollowsTheListAndStopsAtUnknownIds)
{
    RecursiveTreeWalker w;
    // The start index 5 has no effect on a list walk, which begins at list position 0.
    w.SetOperation(doc, {"C", "A11", "B"}, SEL_LIST, 5, false, -1);
    EXPECT_EQ(w.m_nStartIdx, 0);
    EXPECT_EQ(Forward(w), "C A11 B ");
    EXPECT_EQ(Backward(w), "B A11 C ");
    EXPECT_EQ(w.GetTotalNoteCount(), 3);
    EXPECT_TRUE(w.IsNoteWithinWalk("A11"));
    EXPECT_FALSE(w.IsNoteWithinWalk("A"));
    w.SetCurrentNode(Idx("A11"));
    // In a list walk m_nCurIdx is a position in the list, not an index into m_lstNodes. A11 is the
    // second entry, hence 1, and the next step gives B from position 2.
    EXPECT_EQ(w.m_nCurIdx, 1);
    EXPECT_EQ(Title(w.GetNextNode()), "B");

    // The unknown id ends the walk instead of being skipped, so B is not reached. That end resets
    // the walker like a regular one, and the next call begins with A again.
    w.SetOperation(doc, {"A", "nope", "B"}, SEL_LIST, -1, false, -1);
    EXPECT_EQ(Title(w.GetNextNode()), "A");
    EXPECT_EQ(w.GetNextNode(), -1);
    EXPECT_EQ(Title(w.GetNextNode()), "A");  // restarted

    w.SetOperation(doc, {}, SEL_LIST, -1, false, -1);
    EXPECT_EQ(w.m_nStartIdx, -1);
    EXPECT_EQ(w.GetNextNode(), -1);
    EXPECT_EQ(w.GetPrevNode(), -1);
}

// A wrapped walk from B normally ends before returning to B. With the flag set it yields all eight
// notes and then B a ninth time, and still ends there.
TEST_F(RecursiveTreeWalkerTest, RevisitStartYieldsTheStartOnceMoreThenEnds)
{
    RecursiveTreeWalker w;
    w.SetOperation(doc, {}, SEL_ALL, Idx("B"), true, -1);
    w.m_bRevisitStart = true;
    EXPECT_EQ(Forward(w), "B B1 C D A A1 A11 A2 B ");
}

TEST_F(RecursiveTreeWalkerTest, UnknownIdAndBadTypesAreHandled)
{
    DocLogCapture log;
    RecursiveTreeWalker w;
    EXPECT_FALSE(w.IsValid());
    EXPECT_EQ(w.GetNextNode(), -1);
    w.SetOperation(doc, {}, SEL_BRANCH, Idx("A"), false, -1);
    EXPECT_FALSE(w.IsNoteWithinWalk("missing"));
    EXPECT_TRUE(log.Has("NoteWithinWalk: note [missing] not found!"));
    EXPECT_FALSE(w.IsNoteWithinWalk(""));
    // For an unknown selection type or a start index outside the document, the total is -1. This
    // keeps an unusable operation apart from an empty selection, whose total is 0.
    w.SetOperation(doc, {}, 99, 0, false, -1);
    EXPECT_EQ(w.GetNextNode(), -1);
    EXPECT_EQ(w.GetTotalNoteCount(), -1);
    w.SetOperation(doc, {}, SEL_BRANCH, 1000, false, -1);
    EXPECT_EQ(w.GetNextNode(), -1);
    EXPECT_EQ(w.GetTotalNoteCount(), -1);
    w.Clear();
    EXPECT_FALSE(w.IsValid());
    EXPECT_EQ(w.m_nStartIdx, -1);

    NoteDocument empty;
    // With no notes there is no first top-level note to resolve -1 to, and wrap must not turn that
    // into an endless search.
    w.SetOperation(empty, {}, SEL_ALL, -1, true, -1);
    EXPECT_EQ(w.GetNextNode(), -1);
    EXPECT_EQ(w.GetPrevNode(), -1);
}

TEST_F(RecursiveTreeWalkerTest, CopiesShareTheDocumentAndPosition)
{
    RecursiveTreeWalker w;
    w.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
    w.GetNextNode();
    // The original has taken one step, to A, so the first step of the copy gives A1. Both walkers
    // point to the same document, which therefore has to outlive them.
    RecursiveTreeWalker copy(w);
    EXPECT_EQ(copy.GetDocument(), &doc);
    EXPECT_EQ(copy.GetSelType(), SEL_ALL);
    EXPECT_EQ(Title(copy.GetNextNode()), "A1");
    w.SetOperation(static_cast<NoteDocument*>(nullptr), {}, SEL_ALL, -1, false, -1);
    EXPECT_FALSE(w.IsValid());
}

TEST_F(RecursiveTreeWalkerTest, WalkEndsOnAParentCycle)
{
    // A client sent a cycle: A's parent is A11, a note inside A's branch.
    DocLogCapture log;
    // Just the parent id is changed here; the child maps are left as they were, so the two ways of
    // moving through the tree now disagree. The test asks only that the walks end within 1000
    // steps, not which notes they yield.
    doc.m_lstNodes[static_cast<size_t>(Idx("A"))].strParentID = "A11";
    RecursiveTreeWalker w;
    w.SetOperation(doc, {}, SEL_ALL, Idx("B"), true, -1);
    int steps = 0;
    while (w.GetNextNode() >= 0 && steps < 1000)
        ++steps;
    EXPECT_LT(steps, 1000);
    w.SetOperation(doc, {}, SEL_BRANCH, Idx("A1"), false, -1);
    steps = 0;
    while (w.GetPrevNode() >= 0 && steps < 1000)
        ++steps;
    EXPECT_LT(steps, 1000);
}

namespace {

// Outline lines named by a prefix and a running number.
class NumberedOutline
{
public:
    // The prefix goes before each number, and the numbers run on across all calls, so a note's
    // title tells its place in the outline.
    explicit NumberedOutline(const char* prefix) : m_prefix(prefix) {}
    void operator()(int depth)
    {
        // Two spaces stand for one level: calls with depth 0, 1, 1 give "N0", "  N1" and "  N2" on
        // separate lines.
        m_text += std::string(2 * static_cast<size_t>(depth), ' ') + m_prefix + std::to_string(m_nNext++) + "\n";
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_prefix;
    std::string m_text;
    int m_nNext = 0;
};

// An outline of about 340 notes: wide levels, a chain 150 deep, notes that
// end several levels at once, and clones of notes in other branches.
std::string LargeOutline()
{
    // The tests address notes by number, so a change to these loops shifts their meaning. The six
    // top-level branches take 6, 11, 16, 21, 6 and 11 notes, N0 to N70, because the grandchildren
    // per child number 0, 1, 2, 3, 0 and 1.
    NumberedOutline line("N");
    for (int top = 0; top < 6; ++top) {
        line(0);
        for (int child = 0; child < 5; ++child) {
            line(1);
            for (int grandchild = 0; grandchild < top % 4; ++grandchild)
                line(2);
        }
    }
    // The chain runs from N71 at depth 0 to N220 at depth 149; N100 is at depth 29 and N150 at
    // depth 79. The next line is back at depth 0, so the step from N220 to N221 leaves all levels
    // at once.
    for (int depth = 0; depth < 150; ++depth)
        line(depth);
    // N221 becomes a top-level note with the 119 children N222 to N340. The closing line adds
    // N341, for 342 notes in all.
    for (int wide = 0; wide < 120; ++wide)
        line(wide == 0 ? 0 : 1);
    line(0);
    return line.Text();
}

// The walk as each step asked DocumentIterator: the reference the linear
// walk must reproduce (start, its successors, and with wrap the notes from
// the first top-level one up to the start).
std::vector<int> SteppedWalk(NoteDocument& doc, int start, bool wrap)
{
    const DocumentIterator it(doc);
    std::vector<int> out;
    // One more than a walk without repeats can yield. Both loops test the same output size, so a
    // cycle in the tree cannot keep either of them running.
    const int limit = doc.GetNodeCount() + 1;
    for (int n = start; n >= 0 && static_cast<int>(out.size()) < limit; n = it.FindNextNodeIdx(n))
        out.push_back(n);
    // Starts again at the first top-level note and stops before the start, which the first loop
    // has already added. If the start is that first note, this part adds nothing.
    if (wrap)
        for (int n = it.GetChildIdx("", 0); n >= 0 && n != start && static_cast<int>(out.size()) < limit;
             n = it.FindNextNodeIdx(n))
            out.push_back(n);
    return out;
}

std::vector<int> WalkerWalk(NoteDocument& doc, int start, bool wrap)
{
    RecursiveTreeWalker w;
    w.SetOperation(doc, {}, SEL_ALL, start, wrap, -1);
    std::vector<int> out;
    // The cap lies far above the 342 notes of the large outline, so a walk that fails to end shows
    // up as a wrong result and not as a hang.
    for (int idx = w.GetNextNode(); idx >= 0 && out.size() < 10000; idx = w.GetNextNode())
        out.push_back(idx);
    return out;
}

class LinearWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, LargeOutline()));
        // Each 37th note becomes a clone of the note 11 places further on. The modulo keeps the
        // last one inside the list: index 333 refers to 344 % 342 = 2.
        for (int i = 0; i < doc.GetNodeCount(); i += 37)
            doc.m_lstNodes[static_cast<size_t>(i)].strCloneOfID =
                doc.m_lstNodes[static_cast<size_t>(i + 11) % doc.m_lstNodes.size()].strID;
        // The clone ids were written straight into the nodes, so the maps built from them have to
        // be renewed before the tree is validated.
        doc.RefreshCloneMaps();
        ASSERT_TRUE(TreeIsValid(doc));
    }
    int Idx(const char* title) const { return FindNoteByTitle(doc, title); }

    NoteDocument doc;
};

}  // namespace

TEST_F(LinearWalkTest, StepsAnswerAsTheIteratorCallsDo)
{
    const DocumentIterator it(doc);
    std::vector<tRecursiveStep> steps;
    ASSERT_TRUE(it.CalcRecursiveSteps(steps));
    // Steps are stored by node index, not in walk order, which is why the loop can compare entry i
    // with the iterator's answers for note i.
    ASSERT_EQ(steps.size(), doc.m_lstNodes.size());
    for (int i = 0; i < doc.GetNodeCount(); ++i) {
        const NoteNode& note = doc.m_lstNodes[static_cast<size_t>(i)];
        const tRecursiveStep& step = steps[static_cast<size_t>(i)];
        EXPECT_EQ(step.nNext, it.FindNextNodeIdx(i)) << i;
        EXPECT_EQ(step.nParent, doc.GetIdxFromID(note.strParentID)) << i;
        EXPECT_EQ(step.nDepth, it.CalcNodeLevel(i)) << i;
        EXPECT_EQ(step.nChildren, it.GetChildCount(note.strID)) << i;
        // Positions count from 0, so the last of five children has nPos 4 and 4 + 1 equals the
        // parent's child count.
        EXPECT_EQ(step.bLastChild, note.nPos + 1 == it.GetChildCount(note.strParentID)) << i;
    }
}

TEST_F(LinearWalkTest, WholeDocumentWalksVisitTheSameNotesInTheSameOrder)
{
    // Starts at the top, inside a level, deep in the chain and at the last
    // note, with and without wrap; each walk is long enough to switch to
    // the successors of the whole tree.
    for (const char* start : {"N0", "N13", "N100", "N190", doc.m_lstNodes.back().strTitle.c_str()})
        for (bool wrap : {false, true}) {
            const std::vector<int> walk = WalkerWalk(doc, Idx(start), wrap);
            EXPECT_EQ(walk, SteppedWalk(doc, Idx(start), wrap)) << start << (wrap ? " wrapped" : "");
            // A wrapped walk has to visit each note exactly once wherever it starts, so its length
            // equals the node count. This also guards against the walker and the reference both
            // stopping early.
            if (wrap) {
                EXPECT_EQ(walk.size(), static_cast<size_t>(doc.GetNodeCount())) << start;
            }
        }
}

TEST_F(LinearWalkTest, SelectionsAndACopyMidWalkYieldWhatTheyDidBefore)
{
    const int branch = Idx("N71");  // the deep chain
    RecursiveTreeWalker w;
    w.SetOperation(doc, {}, SEL_BRANCH, branch, false, -1);
    std::vector<int> walked;
    for (int idx = w.GetNextNode(); idx >= 0; idx = w.GetNextNode())
        walked.push_back(idx);
    std::vector<int> expected;
    // The first note after the branch, or a negative index if the branch ends the document. Here
    // the last note is N220 and the end N221, so 150 notes are expected.
    const int end = DocumentIterator(doc).FindNextNodeIdx(DocumentIterator(doc).GetLastNodeOfBranch(branch));
    for (int n = branch; n >= 0 && n != end; n = DocumentIterator(doc).FindNextNodeIdx(n))
        expected.push_back(n);
    EXPECT_EQ(walked, expected);

    // A copy taken half way goes on from there, as the original does.
    RecursiveTreeWalker all;
    all.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    // After 200 steps from N0 the walk stands on N199. Both walkers then go on from N200, one step
    // each in turn, so a position shared between them would make the copy skip notes.
    for (int i = 0; i < 200; ++i)
        ASSERT_GE(all.GetNextNode(), 0);
    RecursiveTreeWalker copy(all);
    for (int idx = all.GetNextNode(); idx >= 0; idx = all.GetNextNode())
        EXPECT_EQ(copy.GetNextNode(), idx);
    EXPECT_LT(copy.GetNextNode(), 0);
}

TEST_F(LinearWalkTest, OnlyAPreparedWalkOverAllNotesKnowsTheirPlaces)
{
    RecursiveTreeWalker all;
    all.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    EXPECT_EQ(all.GetRecursiveStep(0), nullptr);  // not before some steps
    // Computes the steps at once, without the walk having to advance first. The tests below show
    // when they stay unavailable: after Restart, for a branch walk and for an irregular tree.
    all.PrepareWholeWalk();
    for (int i = 0; i < doc.GetNodeCount(); ++i)
        ASSERT_NE(all.GetRecursiveStep(i), nullptr) << i;
    EXPECT_EQ(all.GetRecursiveStep(-1), nullptr);
    EXPECT_EQ(all.GetRecursiveStep(doc.GetNodeCount()), nullptr);
    all.Restart();
    EXPECT_EQ(all.GetRecursiveStep(0), nullptr);

    RecursiveTreeWalker branch;
    branch.SetOperation(doc, {}, SEL_BRANCH, Idx("N71"), false, -1);
    branch.PrepareWholeWalk();
    EXPECT_EQ(branch.GetRecursiveStep(Idx("N71")), nullptr);

    NoteDocument moved = doc;
    // N3 is the third child of N0, so its position should be 2. With 0 the steps cannot be
    // computed, and GetRecursiveStep returns null even after PrepareWholeWalk.
    moved.m_lstNodes[static_cast<size_t>(Idx("N3"))].nPos = 0;
    RecursiveTreeWalker irregular;
    irregular.SetOperation(moved, {}, SEL_ALL, -1, false, -1);
    irregular.PrepareWholeWalk();
    EXPECT_EQ(irregular.GetRecursiveStep(0), nullptr);
}

// Each irregularity is made in its own copy of the document, so a refusal has a single cause.
// CalcRecursiveSteps has to return false, and the walker must then still yield what the
// step-by-step reference yields, including for the cycle.
TEST_F(LinearWalkTest, IrregularTreesAreWalkedStepByStepAsBefore)
{
    DocLogCapture log;
    std::vector<tRecursiveStep> next;
    // A note whose position disagrees with the map that holds it.
    NoteDocument moved = doc;
    moved.m_lstNodes[static_cast<size_t>(Idx("N3"))].nPos = 0;
    EXPECT_FALSE(DocumentIterator(moved).CalcRecursiveSteps(next));
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(WalkerWalk(moved, -1, false), SteppedWalk(moved, DocumentIterator(moved).GetChildIdx("", 0), false));
    // A child count beyond the children there are.
    NoteDocument counted = doc;
    // N1 has no children in this outline, so a count of 9 promises places that hold no note.
    counted.m_mapChildCount[DocTreeCache::HashID(counted.m_lstNodes[static_cast<size_t>(Idx("N1"))].strID)] = 9;
    EXPECT_FALSE(DocumentIterator(counted).CalcRecursiveSteps(next));
    EXPECT_EQ(WalkerWalk(counted, -1, true), SteppedWalk(counted, DocumentIterator(counted).GetChildIdx("", 0), true));
    // A child position that names an ancestor: a cycle.
    NoteDocument cycle = doc;
    // The arguments are parent id, position and child id. N150's first child was N151; now that
    // place names N100, which is 50 levels above N150 in the same chain.
    cycle.UpdateNodeMap(cycle.m_lstNodes[static_cast<size_t>(Idx("N150"))].strID, 0,
                        cycle.m_lstNodes[static_cast<size_t>(Idx("N100"))].strID);
    EXPECT_FALSE(DocumentIterator(cycle).CalcRecursiveSteps(next));
    EXPECT_EQ(WalkerWalk(cycle, -1, false), SteppedWalk(cycle, DocumentIterator(cycle).GetChildIdx("", 0), false));
}

// Levels wide enough to be shared out among a crew's threads: the steps
// one thread makes, and the same refusal of irregular trees.
TEST(RecursiveStepsOnACrew, AreTheStepsOfOneThread)
{
    // Gives levels of 3000, 2500 and 750 notes. W0 to W1500 are top-level, W1501 is the first
    // child of W1500, and every tenth child takes up four numbers because of its three
    // grandchildren.
    NumberedOutline line("W");
    for (int top = 0; top < 3000; ++top) {
        line(0);
        if (top == 1500)
            for (int child = 0; child < 2500; ++child) {
                line(1);
                if (child % 10 == 0)
                    for (int grandchild = 0; grandchild < 3; ++grandchild)
                        line(2);
            }
    }
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, line.Text()));
    WorkCrew crew(3);
    // Without a helper the second calculation would run on one thread too, and the comparison
    // would prove nothing.
    ASSERT_GT(crew.GetHelperCount(), 0);
    // Packs the compared fields into a tuple, so that one assertion covers a whole step.
    const auto fields = [](const tRecursiveStep& s) {
        return std::make_tuple(s.nNext, s.nParent, s.nDepth, s.nChildren, s.bLastChild);
    };
    std::vector<tRecursiveStep> alone, shared;
    ASSERT_TRUE(DocumentIterator(doc).CalcRecursiveSteps(alone));
    ASSERT_TRUE(DocumentIterator(doc).CalcRecursiveSteps(shared, &crew));
    ASSERT_EQ(shared.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i)
        ASSERT_EQ(fields(shared[i]), fields(alone[i])) << i;

    const int wide = FindNoteByTitle(doc, "W1501");
    const std::string& parent = doc.m_lstNodes[static_cast<size_t>(wide)].strParentID;
    NoteDocument moved = doc;
    // W4000 is a third grandchild at position 2, so 7 contradicts its place in the map. This puts
    // the fault on the deepest level, while the other two sit on the level below W1500.
    moved.m_lstNodes[static_cast<size_t>(FindNoteByTitle(doc, "W4000"))].nPos = 7;
    NoteDocument twice = doc;  // two places of the wide level hold one note
    // W1501 stays at position 0 and is also entered at 2000, displacing the child that was there.
    // The number of places still matches the count of 2500, so only the repeated note gives the
    // fault away.
    twice.UpdateNodeMap(parent, 2000, doc.m_lstNodes[static_cast<size_t>(wide)].strID);
    NoteDocument counted = doc;
    counted.m_mapChildCount[DocTreeCache::HashID(parent)] = 20000;
    for (NoteDocument* irregular : {&moved, &twice, &counted}) {
        DocLogCapture log;
        EXPECT_FALSE(DocumentIterator(*irregular).CalcRecursiveSteps(alone));
        EXPECT_FALSE(DocumentIterator(*irregular).CalcRecursiveSteps(shared, &crew));
        // On the first pass shared still holds the 6250 steps from above, so this shows that a
        // refusal empties the output instead of leaving old steps behind.
        EXPECT_TRUE(shared.empty());
    }
}

// Values without a name, here 0 and 8, give a readable text and not null, so the result can go
// straight into a message.
TEST(RecursiveTreeWalkerNames, SelTypeTexts)
{
    EXPECT_STREQ(RecursiveTreeWalker::SelTypeToString(SEL_ALL), "All");
    EXPECT_STREQ(RecursiveTreeWalker::SelTypeToString(SEL_DESCENDANTS), "Descendants");
    EXPECT_STREQ(RecursiveTreeWalker::SelTypeToString(SEL_LIST), "List");
    EXPECT_STREQ(RecursiveTreeWalker::SelTypeToString(0), "(unknown)");
    EXPECT_STREQ(RecursiveTreeWalker::SelTypeToString(8), "(unknown)");
}
