// Subtrees and merge.
#include "NoteDocument.h"

#include "DocumentIterator.h"
#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

const NoteNode& ByTitle(const NoteDocument& doc, const std::string& title)
{
    // The title has to exist, as the index is used unchecked. The reference points into the
    // document's own list, so callers take it after the merge, when no more notes are added.
    return doc.m_lstNodes[static_cast<size_t>(FindNoteByTitle(doc, title))];
}

}  // namespace

TEST(NoteSubtree, IdsListTheBranchInRecursiveOrder)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "R\n  N\n    A\n      A1\n    B\n  L"));
    // The leftover entry shows what the last argument does: true clears the list first, false
    // appends to it, which is why L is still in front of N's branch below.
    std::vector<std::string> ids{"junk"};
    doc.GetSubtreeIDs(FindNoteByTitle(doc, "L"), ids, true);
    EXPECT_EQ(ids, (std::vector<std::string>{"L"}));
    doc.GetSubtreeIDs(FindNoteByTitle(doc, "N"), ids, false);
    EXPECT_EQ(ids, (std::vector<std::string>{"L", "N", "A", "A1", "B"}));
    // An invalid index adds nothing, but the list is still cleared.
    doc.GetSubtreeIDs(-1, ids, true);
    EXPECT_TRUE(ids.empty());
}

TEST(NoteSubtree, CopyOfAnInnerNoteBecomesTopLevel)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "R\n  X\n  N\n    A\n    B"));
    std::vector<NoteNode> notes;
    // With the last argument false the note itself comes first and its branch follows.
    doc.GetSubtree(FindNoteByTitle(doc, "N"), notes, true, false);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].strID, "N");
    // R is not part of the copy, so N would point to a missing parent. It becomes a top-level
    // note, and its position drops from 1 to 0.
    EXPECT_EQ(notes[0].strParentID, "");
    EXPECT_EQ(notes[0].nPos, 0);
    EXPECT_EQ(notes[1].strParentID, "N");
    EXPECT_EQ(notes[2].nPos, 1);

    // With the last argument true the note itself is left out, and its children A and B move to
    // the top level with positions 0 and 1. The three notes from the call before are cleared
    // first.
    doc.GetSubtree(FindNoteByTitle(doc, "N"), notes, true, true);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].strParentID, "");
    EXPECT_EQ(notes[1].strParentID, "");
    EXPECT_EQ(notes[1].nPos, 1);

    NoteDocument target;
    doc.GetSubtree(FindNoteByTitle(doc, "N"), target, false);
    EXPECT_EQ(DocToOutline(target), "N\n  A\n  B");
    EXPECT_TRUE(TreeIsValid(target));
}

TEST(NoteSubtree, AssignFromADocumentKeepsOrRenamesIdsAndClones)
{
    NoteDocument src;
    ASSERT_TRUE(BuildDocFromOutline(src, "R\n  N\n    O\n    C\n  Z"));
    src.m_lstNodes[FindNoteByTitle(src, "O")].SetKeywords("x");
    src.m_lstNodes[FindNoteByTitle(src, "C")].strCloneOfID = "O";

    // A copied clone takes its original's state (title included).
    NoteDocument kept;
    // The first flag keeps the IDs, the second keeps clones as clones; the three calls in this
    // test go through both kept, only clones kept, and neither.
    kept.AssignSubtree(src, FindNoteByTitle(src, "N"), true, true);
    EXPECT_EQ(DocToOutline(kept), "N\n  O\n  O");
    ASSERT_EQ(kept.GetNodeCount(), 3);
    EXPECT_EQ(kept.m_lstNodes[2].strID, "C");
    EXPECT_EQ(kept.m_lstNodes[2].strCloneOfID, "O");
    // src never refreshed its clone maps, so this entry was built in the target from the copied
    // strCloneOfID.
    EXPECT_EQ(kept.m_mapClones["O"].count("C"), 1u);
    EXPECT_TRUE(TreeIsValid(kept));

    NoteDocument renamed;
    renamed.AssignSubtree(src, FindNoteByTitle(src, "N"), false, true);
    ASSERT_EQ(renamed.GetNodeCount(), 3);
    // The notes arrive in tree order, N, O, C, so index 1 is the original and index 2 its clone.
    const std::string newO = renamed.m_lstNodes[1].strID;
    EXPECT_NE(newO, "O");
    EXPECT_EQ(renamed.m_lstNodes[2].strCloneOfID, newO);  // follows its renamed original
    EXPECT_EQ(renamed.m_mapClones[newO].size(), 1u);
    EXPECT_TRUE(TreeIsValid(renamed));

    NoteDocument flat;
    flat.AssignSubtree(src, FindNoteByTitle(src, "N"), false, false);
    ASSERT_EQ(flat.GetNodeCount(), 3);
    // The clone becomes a standalone copy of its original's content.
    ASSERT_NE(flat.m_lstNodes[2].pData, nullptr);
    EXPECT_EQ(flat.m_lstNodes[2].pData->strKeywords, "x");
    EXPECT_FALSE(flat.m_lstNodes[2].IsClone());
    EXPECT_TRUE(TreeIsValid(flat));

    NoteDocument none;
    none.AssignSubtree(src, -1, true, true);
    EXPECT_TRUE(none.IsEmpty());
}

struct MergeCase {
    const char* parent;
    int pos;
    const char* outline;
};

void PrintTo(const MergeCase& c, std::ostream* os)
{
    *os << "(" << c.parent << ", " << c.pos << ")";
}

class NoteMergePlace : public ::testing::TestWithParam<MergeCase>
{};

TEST_P(NoteMergePlace, TopLevelSourceNotesLandFromTheBasePosition)
{
    NoteDocument doc, src;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P\n  C0\n  C1\nQ"));
    ASSERT_TRUE(BuildDocFromOutline(src, "X\n  X1\nY"));
    EXPECT_TRUE(doc.Merge(src, GetParam().parent, GetParam().pos, true));
    EXPECT_EQ(DocToOutline(doc), GetParam().outline);
    // Four notes in the target plus three from the source; X1 comes along below X.
    EXPECT_EQ(doc.GetNodeCount(), 7);
    EXPECT_TRUE(TreeIsValid(doc));
}

// For ("P", 1), X takes position 1, Y takes 2, and C1 moves from 1 to 3. The base position
// concerns only the source's top-level notes, so X1 keeps its place under X. As with a single
// insert, -1 and 99 both append.
INSTANTIATE_TEST_SUITE_P(Cases, NoteMergePlace,
                         ::testing::Values(MergeCase{"P", 1, "P\n  C0\n  X\n    X1\n  Y\n  C1\nQ"},
                                           MergeCase{"P", -1, "P\n  C0\n  C1\n  X\n    X1\n  Y\nQ"},
                                           MergeCase{"P", 99, "P\n  C0\n  C1\n  X\n    X1\n  Y\nQ"},
                                           MergeCase{"P", 0, "P\n  X\n    X1\n  Y\n  C0\n  C1\nQ"},
                                           MergeCase{"", 1, "P\n  C0\n  C1\nX\n  X1\nY\nQ"},
                                           MergeCase{"C1", -1, "P\n  C0\n  C1\n    X\n      X1\n    Y\nQ"}));

TEST(NoteMerge, RefusesAMissingParent)
{
    NoteDocument doc, src;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P"));
    ASSERT_TRUE(BuildDocFromOutline(src, "X"));
    DocLogCapture log;
    EXPECT_FALSE(doc.Merge(src, "nope", 0, true));
    EXPECT_EQ(DocToOutline(doc), "P");
    EXPECT_TRUE(log.Has("not found"));
}

TEST(NoteMerge, KeepIdsSkipsExistingNotesAndAttachesTheirChildren)
{
    NoteDocument doc, src;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P\n  E\n    E0\nQ"));
    ASSERT_TRUE(BuildDocFromOutline(src, "S\nE\n  New\nT"));
    // The target remembers T as deleted. Merging a note with that ID brings it back, so the entry
    // has to go.
    doc.m_mapDeletedNotes["T"] = 1;
    ASSERT_TRUE(doc.Merge(src, "Q", 0, true));
    // E exists: skipped; S and T numbered without a gap; New under the old E.
    EXPECT_EQ(DocToOutline(doc), "P\n  E\n    New\n    E0\nQ\n  S\n  T");
    EXPECT_EQ(doc.m_mapDeletedNotes.count("T"), 0u);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteMerge, WithoutKeepIdsACollidingNoteIsRenamedAndItsChildrenFollow)
{
    NoteDocument doc, src;
    ASSERT_TRUE(BuildDocFromOutline(doc, "E\n  E0"));
    ASSERT_TRUE(BuildDocFromOutline(src, "E\n  Kid"));
    ASSERT_TRUE(doc.Merge(src, "", -1, false));
    EXPECT_EQ(DocToOutline(doc), "E\n  E0\nE\n  Kid");
    const NoteNode& kid = ByTitle(doc, "Kid");
    // Only a colliding ID is replaced. Kid is free in the target, so it keeps its ID while its
    // parent ID changes to E's fresh one.
    EXPECT_EQ(kid.strID, "Kid");
    EXPECT_NE(kid.strParentID, "E");
    EXPECT_EQ(doc.m_lstNodes[doc.GetIdxFromID(kid.strParentID)].strTitle, "E");
    EXPECT_TRUE(TreeIsValid(doc));
}

// Both sides have an original O with tag "t" and a clone of it.
class NoteMergeClonesTags : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, "O\nR"));
        doc.m_lstNodes[0].SetKeywords("t");
        // SetKeywords changes only the note. The document's tag count is set by hand so that it
        // matches before the merge adds to it.
        doc.m_mapTags["t"] = 1;
        doc.m_lstNodes[1].strCloneOfID = "O";
        doc.RefreshCloneMaps();
        // The clone comes first, so its original is renamed only later.
        ASSERT_TRUE(BuildDocFromOutline(src, "C\nO\n  Sub"));
        src.m_lstNodes[0].strCloneOfID = "O";
        src.m_lstNodes[1].SetKeywords("t;u");
        src.m_lstNodes[2].SetKeywords("u");
    }
    NoteDocument doc, src;
};

TEST_P(NoteMergeClonesTags, ClonesFollowTheirOriginalsAndTagsAreCounted)
{
    const bool keepIds = GetParam();
    ASSERT_TRUE(doc.Merge(src, "", -1, keepIds));
    EXPECT_TRUE(TreeIsValid(doc));
    const NoteNode& clone = ByTitle(doc, "C");
    if (keepIds) {
        // O exists: skipped, its child lands under the existing O.
        EXPECT_EQ(DocToOutline(doc), "O\n  Sub\nR\nC");
        EXPECT_EQ(clone.strCloneOfID, "O");
        EXPECT_EQ(doc.m_mapClones["O"], (std::set<std::string>{"R", "C"}));
        EXPECT_EQ(doc.m_mapTags["t"], 1);
        EXPECT_EQ(doc.m_mapTags["u"], 1);
    } else {
        EXPECT_EQ(DocToOutline(doc), "O\nR\nC\nO\n  Sub");
        // The list is O, R, C, O, Sub, so the second last of five is the new O. It has to be found
        // by place, since both originals share the title.
        const std::string newO = doc.m_lstNodes[doc.GetNodeCount() - 2].strID;
        EXPECT_NE(newO, "O");
        EXPECT_EQ(clone.strCloneOfID, newO);
        EXPECT_EQ(doc.m_mapClones[newO], (std::set<std::string>{clone.strID}));
        // R was a clone in the target before the merge and stays with the old O; only the source's
        // clone follows the new one.
        EXPECT_EQ(doc.m_mapClones["O"], (std::set<std::string>{"R"}));
        // One from the old O and one from the new; "u" also reaches 2, from the new O and Sub.
        EXPECT_EQ(doc.m_mapTags["t"], 2);
        EXPECT_EQ(doc.m_mapTags["u"], 2);
    }
}

INSTANTIATE_TEST_SUITE_P(KeepIds, NoteMergeClonesTags, ::testing::Bool());

TEST(NoteMerge, DynamicFormatsSeeEveryPartAndContentIsReleased)
{
    NoteDocument doc, src;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P"));
    ASSERT_TRUE(BuildDocFromOutline(src, "X"));
    src.m_lstNodes[0].EnsureDataAllocated();
    src.m_lstNodes[0].pData->richText.SetText("hello");
    auto* srcFormat = new FakeDynamicFormat;
    src.m_pFormat.reset(srcFormat);
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    ASSERT_TRUE(doc.Merge(src, "P", 0, true));
    // The source is asked for the note's content before the target stores it; a dynamic source may
    // not have it in memory yet.
    EXPECT_EQ(srcFormat->m_lstCalls[0], "FetchNodeInfo X 0x20dd");
    EXPECT_EQ(format->m_lstCalls[0], "OnNodeInsert X 0");  // appended under P: no sibling shifts
    EXPECT_EQ(format->m_lstCalls[1], "OnNodeUpdate X 0xffff");
    // Once the dynamic format has received the note, its text is dropped from memory, so "hello"
    // is no longer in the merged note.
    EXPECT_EQ(doc.m_lstNodes[1].pData->richText.strText, "");
    EXPECT_FALSE(doc.m_bBlockMapRecalc);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteMerge, CustomIconsAreCopiedUnderNewNumbers)
{
    NoteDocument doc, src;
    ASSERT_TRUE(BuildDocFromOutline(doc, "P"));
    ASSERT_TRUE(BuildDocFromOutline(src, "X"));
    PixInfo icon;
    icon.nOffset = 4;
    icon.strName = "ic";
    src.m_lstCustomIcons.push_back(icon);
    src.m_mapNoteIcon["X"] = 4;
    // Icon 4 gets the target's next free number, 9, and the counter moves on to 10. The icon list,
    // the note's map entry and strIconInfo all have to carry the new number.
    doc.m_nNextIconNumber = 9;
    ASSERT_TRUE(doc.Merge(src, "", -1, true));
    EXPECT_EQ(doc.m_mapNoteIcon["X"], 9);
    EXPECT_EQ(ByTitle(doc, "X").strIconInfo, "9");
    ASSERT_EQ(doc.m_lstCustomIcons.size(), 1u);
    EXPECT_EQ(doc.m_lstCustomIcons[0].nOffset, 9);
    EXPECT_EQ(doc.m_nNextIconNumber, 10);
}

TEST(NoteSubtree, CopyFetchesEveryNoteButTheCurrentOne)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "N\n  A\n  B"));
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    // The current note is not fetched again but is still copied, so three notes come out of two
    // fetches.
    doc.m_nCurNote = FindNoteByTitle(doc, "A");
    std::vector<NoteNode> notes;
    doc.GetSubtree(0, notes, true, false);
    EXPECT_EQ(format->m_lstCalls, (std::vector<std::string>{"FetchNodeInfo N 0xd9", "FetchNodeInfo B 0xd9"}));
    EXPECT_EQ(notes.size(), 3u);
}

TEST(NoteMerge, ADocumentIsNotMergedIntoItself)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  B"));
    // Merging would add to the list it is reading from, so the same document on both sides is
    // refused and left unchanged.
    EXPECT_FALSE(doc.Merge(doc, "", -1, false));
    doc.AssignSubtree(doc, 0, false, false);
    EXPECT_EQ(DocToOutline(doc), "A\n  B");
    EXPECT_TRUE(TreeIsValid(doc));
}

namespace {

// Takes the merge's batches aside: records their notes, and checks that no
// other hook runs while a batch is being written. Batch throwAt (1-based)
// throws.
class AsideFormat : public FakeDynamicFormat
{
public:
    // Tells the merge that it may hand notes over in batches through OnNodesInserted, possibly on
    // another thread, instead of calling the hooks for each one.
    bool CanInsertAside() const override { return true; }
    void OnNodesInserted(const std::vector<NoteNode*>& notes) override
    {
        // Set for the whole batch, and atomic because the hooks below read it from the merging
        // thread.
        m_bBusy = true;
        if (std::this_thread::get_id() != m_owner)
            ++m_nAside;
        for (const NoteNode* note : notes)
            m_lstStored.push_back(note->strID);
        // Makes the batch last long enough for an overlapping hook to be caught by the checks on
        // m_bBusy.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the merge goes on meanwhile
        m_bBusy = false;
        // Thrown after the notes are recorded and the busy flag is cleared, so a failing batch is
        // counted and does not trip the checks in the other hooks.
        if (++m_nBatches == m_nThrowAt)
            throw std::runtime_error("disk gone");
    }
    void OnNodeInsert(NoteNode& note, bool renumber) override
    {
        // Besides checking the order, this protects m_lstStored, which has no lock: a batch and a
        // direct insert may not write to it at the same time.
        EXPECT_FALSE(m_bBusy) << note.strID;
        m_lstStored.push_back(note.strID);
        FakeDynamicFormat::OnNodeInsert(note, renumber);
    }
    void OnNodeUpdate(NoteNode& note, unsigned mask, bool flag, std::string* extra) override
    {
        EXPECT_FALSE(m_bBusy) << note.strID;
        FakeDynamicFormat::OnNodeUpdate(note, mask, flag, extra);
    }

    // The thread that creates the format, which in these tests is also the one that calls Merge.
    const std::thread::id m_owner = std::this_thread::get_id();
    std::atomic<bool> m_bBusy{false};
    int m_nAside = 0;
    int m_nBatches = 0;
    int m_nThrowAt = 0;
    std::vector<std::string> m_lstStored;  // in the order the format got them
};

// P's children k0, k1 come last: keeping IDs, they land before P's own two,
// which move, so the batches written so far are finished first.
void BuildLargeMerge(NoteDocument& doc, NoteDocument& src, int flat)
{
    // P exists on both sides, so with IDs kept the source's P is skipped and only its two children
    // are added.
    ASSERT_TRUE(BuildDocFromOutline(doc, "P\n  c0\n  c1"));
    std::string outline;
    for (int i = 0; i < flat; ++i)
        outline += "F" + std::to_string(i) + "\n";
    ASSERT_TRUE(BuildDocFromOutline(src, outline + "P\n  k0\n  k1"));
}

}  // namespace

TEST(NoteMerge, LargeMergesStoreBatchesAsideInOrder)
{
    NoteDocument doc, src;
    // An ASSERT inside the helper only leaves the helper; this wrapper stops the test as well when
    // building the documents failed.
    ASSERT_NO_FATAL_FAILURE(BuildLargeMerge(doc, src, 2500));
    auto* format = new AsideFormat;
    doc.m_pFormat.reset(format);
    ASSERT_TRUE(doc.Merge(src, "", -1, true));
    // More than one batch has to run off the merging thread, so the merge must go on after the
    // first instead of doing the rest itself.
    EXPECT_GT(format->m_nAside, 1);
    std::vector<std::string> expected;
    for (int i = 0; i < 2500; ++i)
        expected.push_back("F" + std::to_string(i));
    // The children of P come after all flat notes, although they go in through other calls, so the
    // pending batches must be finished first. P itself is missing here because it was skipped.
    expected.insert(expected.end(), {"k0", "k1"});
    EXPECT_EQ(format->m_lstStored, expected);
    EXPECT_EQ(doc.GetNodeCount(), 3 + 2502);
    // k0 and k1 take positions 0 and 1, which pushes c0 from 0 to 2.
    EXPECT_EQ(ByTitle(doc, "c0").nPos, 2);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteMerge, AFailedBatchAsideFailsTheMerge)
{
    NoteDocument doc, src;
    ASSERT_NO_FATAL_FAILURE(BuildLargeMerge(doc, src, 2500));
    auto* format = new AsideFormat;
    format->m_nThrowAt = 2;
    doc.m_pFormat.reset(format);
    // The exception starts inside a batch, possibly on another thread, and must still come out of
    // Merge in the caller's thread.
    EXPECT_THROW(doc.Merge(src, "", -1, true), std::runtime_error);
    // The failing batch is the second and the last: nothing more is written after it.
    EXPECT_EQ(format->m_nBatches, 2);
}
