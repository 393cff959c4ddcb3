// Random ID changes over random trees with clones: after each, the tree, the
// clone relations and every kind of walk still agree with the notes.
#include "NoteDocument.h"

#include "DocumentIterator.h"
#include "RecursiveTreeWalker.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Each depth is drawn from 0 up to one more than the previous, so a note never skips a level and
// has a parent to hang on. After depth 2 the next can be 0 to 3. The first note is forced to the
// root.
std::string RandomOutline(std::mt19937& rng, int count)
{
    std::string outline;
    int depth = 0;
    for (int i = 0; i < count; ++i) {
        depth = i == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(depth + 2));
        outline += std::string(static_cast<size_t>(depth) * 2, ' ') + "n" + std::to_string(i) + "\n";
    }
    return outline;
}

// Every clone whose original exists is in the original's set of clones.
std::string CloneProblems(const NoteDocument& doc)
{
    // Returns text instead of a bool so that a failed comparison names each missing pair; an empty
    // result means the relations agree.
    std::string out;
    for (const NoteNode& note : doc.m_lstNodes) {
        // Clones of missing notes are skipped because RefreshCloneMaps keeps no set for them.
        if (!note.IsClone() || doc.GetIdxFromID(note.strCloneOfID) < 0)
            continue;
        if (doc.GetCloneRelations(note.strCloneOfID).count(note.strID) == 0)
            out += note.strID + " missing from the clones of " + note.strCloneOfID + "\n";
    }
    return out;
}

std::vector<int> Walk(RecursiveTreeWalker& w)
{
    // The cap ends a walk that would otherwise circle forever, so a broken walker shows up as a
    // wrong count and not as a hung test.
    std::vector<int> out;
    for (int idx = w.GetNextNode(); idx >= 0 && out.size() < 100000; idx = w.GetNextNode())
        out.push_back(idx);
    return out;
}

}  // namespace

TEST(NoteDocumentIdsRandom, IdChangesKeepTreeClonesAndWalksConsistent)
{
    DocLogCapture log;  // refused changes and child lookups log
    // The seed is constant and the standard defines the output of mt19937, so a failing sequence
    // can be repeated. Adding or removing a draw changes everything after it.
    std::mt19937 rng(20261221);
    int renamed = 0;
    for (int round = 0; round < 20; ++round) {
        NoteDocument doc;
        const int count = 5 + static_cast<int>(rng() % 60);
        ASSERT_TRUE(BuildDocFromOutline(doc, RandomOutline(rng, count)));
        // The same note can be picked twice, in which case the later original wins. Chains of
        // clones can arise, but a note that would clone itself is reset.
        for (int i = 0; i < count / 4; ++i) {
            NoteNode& clone = doc.m_lstNodes[rng() % static_cast<unsigned>(count)];
            clone.strCloneOfID = doc.m_lstNodes[rng() % static_cast<unsigned>(count)].strID;
            if (clone.strCloneOfID == clone.strID)
                clone.strCloneOfID.clear();
        }
        doc.RefreshCloneMaps();
        ASSERT_EQ(CloneProblems(doc), "");

        for (int op = 0; op < 60; ++op) {
            const std::string before = DocToOutline(doc);
            // About one change in eight starts from an ID that no note has, to exercise the
            // refusal.
            const std::string oldId =
                rng() % 8 == 0 ? "missing" : doc.m_lstNodes[rng() % static_cast<unsigned>(count)].strID;
            std::string newId;
            // A quarter of the new IDs are taken from existing notes, a quarter are empty and the
            // rest are new. Round and step number together keep the new ones from repeating.
            switch (rng() % 4) {
            case 0:
                newId = doc.m_lstNodes[rng() % static_cast<unsigned>(count)].strID;  // usually taken
                break;
            case 1:
                newId = "";
                break;
            default:
                newId = "r" + std::to_string(round) + "_" + std::to_string(op);
            }
            // Both answers are needed from before the call, since a successful change alters these
            // very lookups.
            const bool free = !newId.empty() && doc.GetIdxFromID(newId) < 0;
            const bool exists = doc.GetIdxFromID(oldId) >= 0;
            const bool changed = doc.ModifyNoteID(oldId, newId);
            ASSERT_EQ(changed, free && exists && oldId != newId) << oldId << " -> " << newId;
            ASSERT_TRUE(TreeIsValid(doc));
            ASSERT_EQ(CloneProblems(doc), "");
            // After a change no note may still name the old ID as its original. After a refusal
            // the old ID may rightly be in use, so the comparison is made against a string that no
            // ID here equals.
            for (const NoteNode& note : doc.m_lstNodes)
                ASSERT_NE(note.strCloneOfID, changed ? oldId : std::string("\x01"));
            ASSERT_EQ(static_cast<int>(doc.m_lstNodes.size()), count);
            if (changed) {
                // Of 1200 attempts about half use a new ID and seven in eight of those an existing
                // note, so some 525 successes are expected, well above the 300 required at the
                // end.
                ++renamed;
            } else {
                ASSERT_EQ(DocToOutline(doc), before);
            }
        }

        // A whole-document walk yields every note once; a branch walk yields
        // exactly the branch, as many notes as it says.
        RecursiveTreeWalker w;
        w.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
        std::vector<int> all = Walk(w);
        // The set size shows that no note came twice, and the vector size on the next line that
        // none was missed.
        ASSERT_EQ(std::set<int>(all.begin(), all.end()).size(), static_cast<size_t>(count));
        ASSERT_EQ(static_cast<int>(all.size()), count);
        const int start = static_cast<int>(rng() % static_cast<unsigned>(count));
        // Starting at a random note must still give the full count, so the walk has to come round
        // to the notes before the start.
        w.SetOperation(doc, {}, SEL_ALL, start, true, -1);
        ASSERT_EQ(static_cast<int>(Walk(w).size()), count);
        w.SetOperation(doc, {}, SEL_BRANCH, start, false, -1);
        const std::vector<int> branch = Walk(w);
        ASSERT_EQ(static_cast<int>(branch.size()), w.GetTotalNoteCount());
        const DocumentIterator it(doc);
        for (int idx : branch)
            ASSERT_TRUE(idx == start || it.IsAncestorByIdx(start, idx));
        // Only direct children count here: each result must have the start note as its parent,
        // where the branch walk above accepts deeper descendants.
        w.SetOperation(doc, {}, SEL_CHILDREN, start, false, -1);
        const std::vector<int> children = Walk(w);
        ASSERT_EQ(static_cast<int>(children.size()), w.GetTotalNoteCount());
        for (int idx : children)
            ASSERT_EQ(doc.m_lstNodes[static_cast<size_t>(idx)].strParentID,
                      doc.m_lstNodes[static_cast<size_t>(start)].strID);
    }
    // Enough of the random changes were valid ones to mean something.
    EXPECT_GT(renamed, 300);
}
