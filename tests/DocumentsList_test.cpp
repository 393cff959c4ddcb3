// Open documents list.
#include "DocumentsList.h"

#include "GuiControllerBase.h"
#include "NoteDocument.h"
#include "support/DocFakeFormats.h"

#include <gtest/gtest.h>

namespace {

class DocumentsListTest : public ::testing::Test
{
protected:
    // Empties the list after every test, also when an assertion ended the test early.
    ~DocumentsListTest() override { list.CloseAllDocuments(); }

    // Appends n documents with paths "/d/0.ztd", "/d/1.ztd", ...
    void AddOpen(int n)
    {
        // Index -1 appends, and false leaves the current index as it was, so tests that need a
        // current document set m_nCurrent themselves. On an empty list the paths number the
        // positions.
        for (int i = 0; i < n; ++i) {
            const int idx = list.AddDocument(false, -1);
            list.GetDoc(idx)->m_strPath = "/d/" + std::to_string(idx) + ".ztd";
        }
    }

    DocumentsList list;
};

}  // namespace

TEST_F(DocumentsListTest, AddDocumentInsertsAndUsesController)
{
    GuiControllerBase controller;
    list.m_pGuiController = &controller;
    EXPECT_EQ(list.AddDocument(true, -1), 0);
    // An insert position past the end is cut back to the end, so 10 gives index 1.
    EXPECT_EQ(list.AddDocument(false, 10), 1);
    EXPECT_EQ(list.m_nCurrent, 0);
    NoteDocument* first = list.GetDoc(0);
    EXPECT_EQ(list.AddDocument(false, 0), 0);  // inserted first, current unchanged
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.m_nCurrent, 0);
    // The current index stays 0 while the first document moves to position 1, so the index now
    // refers to the inserted one.
    EXPECT_EQ(list.GetDoc(1), first);
    EXPECT_EQ(list.GetDoc(0)->m_pGui, &controller);

    // The controller is read when a document is added: one added after this line gets none.
    list.m_pGuiController = nullptr;
    const int idx = list.AddDocument(true, -1);
    EXPECT_EQ(list.GetDoc(idx)->m_pGui, nullptr);
    EXPECT_EQ(list.m_nCurrent, idx);
}

TEST_F(DocumentsListTest, ClosingCurrentLastMakesPreviousCurrent)
{
    AddOpen(3);
    // Closing position 2 of three leaves 0 and 1, so the index has to step back to 1.
    list.m_nCurrent = 2;
    list.CloseCurDocument();
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.m_nCurrent, 1);
}

TEST_F(DocumentsListTest, ClosingOnlyDocumentLeavesNoCurrent)
{
    list.AddDocument(true, -1);
    list.CloseDocument(0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.m_nCurrent, -1);
    EXPECT_FALSE(list.IsCurDocValid());
    list.CloseCurDocument();
}

TEST_F(DocumentsListTest, ClosingEarlierDocumentKeepsSameCurrent)
{
    AddOpen(3);
    list.m_nCurrent = 2;
    // The pointer is kept to show that the same document stays current while its index drops from
    // 2 to 1.
    NoteDocument* current = list.GetDoc(2);
    list.CloseDocument(0);
    EXPECT_EQ(list.m_nCurrent, 1);
    EXPECT_EQ(list.GetDoc(list.m_nCurrent), current);
    // Positions outside the list are ignored, so the count stays at 2.
    list.CloseDocument(5);
    list.CloseDocument(-1);
    EXPECT_EQ(list.GetCount(), 2);
}

TEST_F(DocumentsListTest, ClosingCurrentInMiddleNamesFollowingDocument)
{
    AddOpen(3);
    list.m_nCurrent = 1;
    // The document from position 2 slides into position 1, so an unchanged index now names it.
    NoteDocument* following = list.GetDoc(2);
    list.CloseDocument(1);
    EXPECT_EQ(list.m_nCurrent, 1);
    EXPECT_EQ(list.GetDoc(1), following);
}

TEST_F(DocumentsListTest, CloseDocumentDeletesItsFormatObject)
{
    // Compares with the count at the start, so fakes still alive elsewhere do not matter. The
    // document owns the format through reset, and closing must destroy it.
    const int alive = FakeFormat::s_nAlive;
    AddOpen(1);
    list.GetDoc(0)->m_pFormat.reset(new FakeFormat);
    list.CloseDocument(0);
    EXPECT_EQ(FakeFormat::s_nAlive, alive);
}

TEST_F(DocumentsListTest, FindByPathIgnoresCaseAndNeverFindsPathlessDocuments)
{
    AddOpen(2);
    list.AddDocument(false, -1);  // no path
    EXPECT_EQ(list.FindPosByPath("/D/1.ZTD"), 1);
    EXPECT_EQ(list.FindPosByPath("/d/0.ztd"), 0);
    // PathsEqual calls two empty paths equal, so the search itself has to rule out an empty path;
    // otherwise the third document would be found.
    EXPECT_EQ(list.FindPosByPath(""), -1);
    EXPECT_EQ(list.FindPosByPath("/d/9.ztd"), -1);
}

TEST_F(DocumentsListTest, FindByBaseNameAndUid)
{
    AddOpen(2);
    EXPECT_EQ(list.FindPosByBaseName("1.ztd"), 1);
    // Base names are compared with case, unlike full paths.
    EXPECT_EQ(list.FindPosByBaseName("1.ZTD"), -1);
    const std::string uid = list.GetDoc(1)->m_strUID;
    EXPECT_EQ(list.FindPosByUID(uid), 1);
    EXPECT_EQ(list.FindPosByUID("nope"), -1);
}

TEST_F(DocumentsListTest, LookupByNumericIdAndPlaceholder)
{
    AddOpen(2);
    const int64_t id = list.GetDoc(1)->m_nDocID;
    EXPECT_EQ(list.GetDocIdxFromID(id), 1);
    EXPECT_EQ(list.GetDocByID(id), list.GetDoc(1));
    EXPECT_EQ(list.GetDocIdx(*list.GetDoc(1)), 1);
    NoteDocument stranger;
    EXPECT_EQ(list.GetDocIdx(stranger), -1);
    // An unknown ID gives a shared empty document and not null. A caller that must know whether
    // the ID exists has to ask GetDocIdxFromID, which returns -1.
    NoteDocument* placeholder = list.GetDocByID(-42);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(list.GetDocByID(-43), placeholder);
    EXPECT_TRUE(placeholder->IsEmpty());
    EXPECT_EQ(list.GetDocIdxFromID(-42), -1);
}

TEST_F(DocumentsListTest, ActiveDocumentAndModifiedCount)
{
    AddOpen(3);
    // Nothing is current yet, so no document counts as active.
    EXPECT_FALSE(list.IsActiveDoc(*list.GetDoc(0)));
    list.m_nCurrent = 2;
    EXPECT_TRUE(list.IsActiveDoc(*list.GetDoc(2)));
    EXPECT_FALSE(list.IsActiveDoc(*list.GetDoc(1)));
    list.GetDoc(0)->SetModified(true);
    list.GetDoc(2)->SetModified(true);
    EXPECT_EQ(list.GetModifiedCount(), 2);
}

TEST_F(DocumentsListTest, MoveDocKeepsCurrentIndex)
{
    AddOpen(3);
    list.m_nCurrent = 0;
    NoteDocument* d0 = list.GetDoc(0);
    // Target 99 is cut back to the last position, so the first document ends up at 2. The current
    // index stays 0 and so names another document than before.
    list.MoveDoc(0, 99);
    EXPECT_EQ(list.GetDoc(2), d0);
    EXPECT_EQ(list.m_nCurrent, 0);
    list.MoveDoc(2, 0);
    EXPECT_EQ(list.GetDoc(0), d0);
    // A source position outside the list changes nothing.
    list.MoveDoc(7, 0);
    EXPECT_EQ(list.GetCount(), 3);
}

TEST_F(DocumentsListTest, CloseAllDynamicDocumentsKeepsOthers)
{
    AddOpen(4);
    // Positions 1 and 3 are dynamic. Closing them leaves the documents from 0 and 2, so the
    // current one moves from index 2 to 1 and stays current.
    list.GetDoc(1)->m_pFormat.reset(new FakeDynamicFormat);
    list.GetDoc(3)->m_pFormat.reset(new FakeDynamicFormat);
    NoteDocument* d2 = list.GetDoc(2);
    list.m_nCurrent = 2;
    list.CloseAllDynamicDocuments();
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetDoc(1), d2);
    EXPECT_EQ(list.m_nCurrent, 1);
    list.CloseAllDocuments();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.m_nCurrent, -1);
}

TEST(DocumentsListPaths, PathsEqual)
{
    EXPECT_TRUE(DocumentsList::PathsEqual("", ""));
    EXPECT_FALSE(DocumentsList::PathsEqual("", "a"));
    EXPECT_TRUE(DocumentsList::PathsEqual("C:\\A.ZTD", "c:\\a.ztd"));
    EXPECT_FALSE(DocumentsList::PathsEqual("a", "b"));
}
