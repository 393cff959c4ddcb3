// Changing a note's ID keeps every note in a whole-document walk.
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"

#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

namespace {

// Counting by walking matters here: a note whose parent ID no longer resolves still sits in
// m_lstNodes, yet the walk never reaches it, so m_nNodeCount would hide the loss.
int WalkCount(NoteDocument& doc)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    int n = 0;
    while (walker.GetNextNode() >= 0)
        ++n;
    return n;
}

}  // namespace

TEST(NoteDocumentModifyId, TopLevelNoteWithGeneratedIdsKeepsTheWholeWalk)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "Top\n  Child one\n    Grandchild\n  Child two\nSecond\n", false));
    ASSERT_EQ(WalkCount(doc), 5);
    int second = -1;
    for (int i = 0; i < doc.m_nNodeCount; ++i)
        if (doc.m_lstNodes[i].strTitle == "Second")
            second = i;
    ASSERT_GE(second, 0);
    // Copied, because the rename changes strID of this very entry. The second rename starts from
    // "renamed", which also proves that the new ID can be looked up.
    const std::string oldId = doc.m_lstNodes[second].strID;
    ASSERT_TRUE(doc.ModifyNoteID(oldId, "renamed"));
    EXPECT_EQ(WalkCount(doc), 5);
    EXPECT_TRUE(TreeIsValid(doc)) << CheckTreeInvariant(doc);
    EXPECT_TRUE(doc.ModifyNoteID("renamed", "renamed again"));
    EXPECT_EQ(WalkCount(doc), 5);
}
