// The pending reminder list kept in step with documents and notes.
#include "ExpiredTasks.h"

#include "NoteDocument.h"
#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The callback takes no arguments, so it can report just through a global. SetUp resets it, and
// some tests reset it again midway to count from a certain point.
int g_nCallbacks = 0;
void CountCallback()
{
    ++g_nCallbacks;
}

// The reminder list and the time of the last trigger are globals, so they are reset before each
// test, and the list is emptied again afterwards so that no entry outlives the document it refers
// to.
class ExpiredTasksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_lstTasksExpire.clear();
        g_dtLastEventTrigger = Timestamp();
        g_nCallbacks = 0;
        ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\nB\nC"));
    }
    void TearDown() override { g_lstTasksExpire.clear(); }
    // The title must exist: the index is used as it comes, without a check.
    NoteNode& Note(const char* title) { return doc.m_lstNodes[static_cast<size_t>(Idx(title))]; }
    int Idx(const char* title) const { return FindNoteByTitle(doc, title); }
    // An enabled task; with a due date an hour ahead its reminder time is valid.
    void GiveTask(const char* title, bool withDueDate)
    {
        NoteNode& note = Note(title);
        // The task lives in separately allocated data, so this has to come before pData is used.
        note.EnsureDataAllocated();
        note.pData->task.bEnabled = true;
        if (withDueDate)
            note.pData->task.dtDue = Timestamp(Timestamp::GetCurrentTimestamp().GetTime() + 3600);
    }
    // List entries hold the document ID in 32 bits, so the wider ID is cut down the same way
    // before comparing.
    int32_t DocId() const { return static_cast<int32_t>(doc.m_nDocID); }

    NoteDocument doc;
};

}  // namespace

TEST_F(ExpiredTasksTest, AddedNeedsAnEnabledTask)
{
    // A has no enabled task, so nothing is stored and the result is false.
    EXPECT_FALSE(TaskExpireList_TaskAdded(doc, Idx("A"), true, false, CountCallback));
    EXPECT_TRUE(g_lstTasksExpire.empty());

    // Enabled without dates: stored, but no valid time, so no callback.
    GiveTask("B", false);
    EXPECT_TRUE(TaskExpireList_TaskAdded(doc, Idx("B"), true, false, CountCallback));
    ASSERT_EQ(g_lstTasksExpire.size(), 1u);
    EXPECT_FALSE(g_lstTasksExpire[0].dtNext.IsValid());
    EXPECT_EQ(g_nCallbacks, 0);

    GiveTask("C", true);
    // Now there is a valid time, so with notify set the callback runs once, and the entry is
    // marked as due.
    EXPECT_TRUE(TaskExpireList_TaskAdded(doc, Idx("C"), true, false, CountCallback));
    ASSERT_EQ(g_lstTasksExpire.size(), 2u);
    EXPECT_EQ(g_lstTasksExpire[1].nDocID, DocId());
    EXPECT_EQ(g_lstTasksExpire[1].strNoteID, "C");
    EXPECT_TRUE(g_lstTasksExpire[1].dtNext.IsValid());
    EXPECT_TRUE(g_lstTasksExpire[1].bDue);
    EXPECT_EQ(g_nCallbacks, 1);
    // Without notify the callback is not called.
    EXPECT_TRUE(TaskExpireList_TaskAdded(doc, Idx("C"), false, false, CountCallback));
    EXPECT_EQ(g_nCallbacks, 1);
    EXPECT_EQ(g_lstTasksExpire.size(), 2u);  // refreshed, not doubled
    // The document has four notes, so index 99 is refused.
    EXPECT_FALSE(TaskExpireList_TaskAdded(doc, 99, true, false, CountCallback));
}

TEST_F(ExpiredTasksTest, FetchAsksTheDynamicFormat)
{
    // The document owns the format from the reset on; the plain pointer is kept just to read its
    // list of calls.
    FakeDynamicFormat* format = new FakeDynamicFormat();
    doc.m_pFormat.reset(format);
    GiveTask("B", true);
    EXPECT_TRUE(TaskExpireList_TaskAdded(doc, Idx("B"), false, true, nullptr));
    ASSERT_FALSE(format->m_lstCalls.empty());
    // Being first in the list, the fetch is the first thing the format is asked for.
    EXPECT_EQ(format->m_lstCalls.front(), "FetchNodeInfo B 0x200");
}

TEST_F(ExpiredTasksTest, ClonesAreKeyedByTheOriginalOnAddModifyAndDelete)
{
    GiveTask("A", true);
    // B gets no task of its own. As a clone it stands for A, so the entry is stored under A's ID.
    Note("B").strCloneOfID = "A";
    EXPECT_TRUE(TaskExpireList_TaskAdded(doc, Idx("B"), true, false, CountCallback));
    ASSERT_EQ(g_lstTasksExpire.size(), 1u);
    EXPECT_EQ(g_lstTasksExpire[0].strNoteID, "A");

    // The change finds the entry under the original's ID; looking for B would miss it or add a
    // second one.
    EXPECT_TRUE(TaskExpireList_TaskModified(doc, Idx("B"), CountCallback));
    ASSERT_EQ(g_lstTasksExpire.size(), 1u);
    EXPECT_EQ(g_lstTasksExpire[0].strNoteID, "A");

    g_nCallbacks = 0;
    // Deleting through the clone removes the entry stored under A.
    TaskExpireList_TaskDeleted(doc, Idx("B"), CountCallback);
    EXPECT_TRUE(g_lstTasksExpire.empty());
    EXPECT_EQ(g_nCallbacks, 1);
    // Nothing left to delete: no change, no callback.
    TaskExpireList_TaskDeleted(doc, Idx("B"), CountCallback);
    EXPECT_EQ(g_nCallbacks, 1);
}

TEST_F(ExpiredTasksTest, DocumentsAddAndRemoveTheirEntries)
{
    DocLogCapture log;
    NoteDocument other;
    ASSERT_TRUE(BuildDocFromOutline(other, "X"));
    other.m_lstNodes[0].EnsureDataAllocated();
    other.m_lstNodes[0].pData->task.bEnabled = true;
    GiveTask("A1", true);
    GiveTask("C", false);
    Note("B").strCloneOfID = "A1";  // shares A1's task: one entry

    // A null callback is accepted; the entry is added without notice.
    TaskExpireList_DocAdded(other, nullptr);
    TaskExpireList_DocAdded(doc, CountCallback);
    // X from the other document, then A1 and C; B adds nothing. The callback runs once for the
    // whole document, not once for each entry.
    EXPECT_EQ(g_lstTasksExpire.size(), 3u);
    EXPECT_EQ(g_nCallbacks, 1);
    EXPECT_TRUE(log.Has("Task List: added 3 tasks for new document, total list 3"));

    TaskExpireList_NoteIDChanged(doc, "A1", "N1");
    EXPECT_EQ(g_lstTasksExpire[1].strNoteID, "N1");
    // The other document has no entry for C, so the document ID must be compared along with the
    // note ID.
    TaskExpireList_NoteIDChanged(other, "C", "Q");  // another document's entry stays
    EXPECT_EQ(g_lstTasksExpire[2].strNoteID, "C");

    g_nCallbacks = 0;
    // Takes out the two entries of this document and leaves X.
    TaskExpireList_DocRemoved(doc, CountCallback);
    ASSERT_EQ(g_lstTasksExpire.size(), 1u);
    EXPECT_EQ(g_lstTasksExpire[0].nDocID, static_cast<int32_t>(other.m_nDocID));
    EXPECT_TRUE(log.Has("Task List: 1 items remain in the task list"));
    // Removing a document without entries still calls back.
    TaskExpireList_DocRemoved(doc, CountCallback);
    EXPECT_EQ(g_nCallbacks, 2);
    EXPECT_EQ(g_lstTasksExpire.size(), 1u);
}

TEST_F(ExpiredTasksTest, EntriesCompareByDocumentAndNote)
{
    tTaskExpire a{1, "N", Timestamp(5), true};
    tTaskExpire b{1, "N", Timestamp(), false};
    tTaskExpire c{2, "N", Timestamp(5), true};
    // Time and due flag differ here but do not count: document and note alone make two entries
    // equal. That is how an entry can be refreshed instead of doubled.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
}
