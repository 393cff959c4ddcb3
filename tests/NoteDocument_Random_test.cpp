// Randomized tree changes: thousands of inserts, moves (hostile ones
// included), deletes and merges on one document with a fixed seed, with the
// full index hash and with one narrowed so that IDs share hashes. After
// each operation the tree invariant must hold and the note count must match
// what the successful operations imply.
#include "NoteDocument.h"

#include "support/DocOutline.h"
#include "support/IdHashCollision.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class TreeFuzzer
{
public:
    explicit TreeFuzzer(uint32_t seed) : m_rng(seed) {}

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    // An existing note ID, or (sometimes) the top level or a missing ID.
    std::string AnyParent(const NoteDocument& doc)
    {
        const int r = Pick(10);
        if (r == 0 || doc.GetNodeCount() == 0)
            return "";
        if (r == 1)
            return "missing-" + std::to_string(Pick(5));
        return doc.m_lstNodes[static_cast<size_t>(Pick(doc.GetNodeCount()))].strID;
    }

    // A valid position, or a huge or negative one.
    int AnyPos()
    {
        switch (Pick(6)) {
        case 0:
            return -1 - Pick(1000);
        case 1:
            return 1000000 + Pick(1000);
        default:
            return Pick(6);
        }
    }

    std::mt19937 m_rng;
};

// Walks up from the note; true when the chain meets id.
bool IsInBranchOf(const NoteDocument& doc, const std::string& candidate, const std::string& id)
{
    std::string cur = candidate;
    for (int steps = 0; steps <= doc.GetNodeCount() && !cur.empty(); ++steps) {
        if (cur == id)
            return true;
        const int idx = doc.GetIdxFromID(cur);
        if (idx < 0)
            return false;
        cur = doc.m_lstNodes[static_cast<size_t>(idx)].strParentID;
    }
    return false;
}

void RunMixedOperations()
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n  A2\n    A2a\nB\nC\n  C1", false));
    TreeFuzzer fz(20261221);
    int expected = doc.GetNodeCount();
    int moves = 0, refusedMoves = 0, merges = 0, deletes = 0;

    for (int step = 0; step < 2000; ++step) {
        // Keep the document around a few hundred notes, so that checking
        // the invariant after every step stays fast.
        int op = fz.Pick(100);
        if (doc.GetNodeCount() > 120 && op < 35)
            op = 80;
        std::string what;
        if (op < 35 || doc.GetNodeCount() < 3) {
            const std::string parent = fz.AnyParent(doc);
            doc.NodeInsert(parent, fz.AnyPos(), true, true);
            ++expected;
            what = "insert under " + parent;
        } else if (op < 72) {
            const std::string id = doc.m_lstNodes[static_cast<size_t>(fz.Pick(doc.GetNodeCount()))].strID;
            std::string parent = fz.AnyParent(doc);
            if (fz.Pick(4) == 0) {
                // Hostile: the note itself or something inside its branch.
                std::vector<std::string> branch;
                doc.GetSubtreeIDs(doc.GetIdxFromID(id), branch, true);
                parent = branch[static_cast<size_t>(fz.Pick(static_cast<int>(branch.size())))];
            }
            const bool mustRefuse = (!parent.empty() && doc.GetIdxFromID(parent) < 0) || IsInBranchOf(doc, parent, id);
            const bool moved = doc.NodeMove(id, parent, fz.AnyPos());
            if (mustRefuse) {
                EXPECT_FALSE(moved) << "step " << step;
            }
            moved ? ++moves : ++refusedMoves;
            what = "move " + id + " under " + parent;
        } else if (op < 86) {
            const std::string id = doc.m_lstNodes[static_cast<size_t>(fz.Pick(doc.GetNodeCount()))].strID;
            std::vector<std::string> branch;
            doc.GetSubtreeIDs(doc.GetIdxFromID(id), branch, true);
            ASSERT_TRUE(doc.NodeDelete(id));
            expected -= static_cast<int>(branch.size());
            ++deletes;
            what = "delete " + id;
        } else {
            // A source with IDs of this document (a copied branch) plus new
            // notes, merged with or without keeping IDs.
            NoteDocument src;
            doc.GetSubtree(fz.Pick(doc.GetNodeCount()), src, fz.Pick(2) == 0);
            for (int k = fz.Pick(3); k >= 0; --k)
                src.NodeInsert(src.IsEmpty() ? std::string()
                                             : src.m_lstNodes[static_cast<size_t>(fz.Pick(src.GetNodeCount()))].strID,
                               fz.AnyPos(), true, true);
            const bool keepIds = fz.Pick(2) == 0;
            int added = 0;
            for (const NoteNode& n : src.m_lstNodes)
                added += (!keepIds || doc.GetIdxFromID(n.strID) < 0) ? 1 : 0;
            const std::string parent = fz.AnyParent(doc);
            const bool parentOk = parent.empty() || doc.GetIdxFromID(parent) >= 0;
            EXPECT_EQ(doc.Merge(src, parent, fz.AnyPos(), keepIds), parentOk);
            if (parentOk)
                expected += added;
            ++merges;
            what = "merge under " + parent;
        }
        ASSERT_EQ(doc.GetNodeCount(), expected) << "step " << step << ": " << what;
        ASSERT_TRUE(TreeIsValid(doc)) << "step " << step << ": " << what;
    }
    // The run exercised every kind of operation, refusals included.
    EXPECT_GT(moves, 80);
    EXPECT_GT(refusedMoves, 30);
    EXPECT_GT(deletes, 80);
    EXPECT_GT(merges, 80);
}

}  // namespace

TEST(NoteTreeRandom, ThousandsOfMixedOperationsKeepTheTreeWhole)
{
    RunMixedOperations();
}

// With the index hash narrowed to 3 bits nearly every note shares its hash
// with a dozen others (and every parent's children share their keys' hash):
// the tree must stay just as whole.
TEST(NoteTreeRandom, MixedOperationsKeepTheTreeWholeWhenIdsShareHashes)
{
    ScopedIndexHashBits narrow(3);
    RunMixedOperations();
}
