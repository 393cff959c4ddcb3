#include "ExpiredTasks.h"

#include "NoteDocument.h"
#include "formats/FormatIOBase.h"
#include "logger.h"

#include <algorithm>
#include <unordered_map>

std::vector<tTaskExpire> g_lstTasksExpire;
std::vector<tTaskExpire> g_lstTasksToAck;
Timestamp g_dtLastEventTrigger;

namespace {

// The note whose content (and so whose task) the note at index shows, or
// null for an invalid index.
NoteNode* TaskNote(NoteDocument& doc, int index)
{
    if (index < 0 || index >= doc.m_nNodeCount || index >= static_cast<int>(doc.m_lstNodes.size()))
        return nullptr;
    return doc.GetOriginalByIdx(index, nullptr);
}

// Position of each note ID's entry of one document in g_lstTasksExpire.
using EntryIndex = std::unordered_map<std::string, size_t>;

// TaskAdded's work. With an index of the document's entries the existing
// entry is found in constant time (a document's load adds every task);
// without one the list is searched.
bool AddTaskEntry(NoteDocument& doc, int index, bool notify, bool fetch, TaskExpireCallback callback,
                  EntryIndex* entries)
{
    NoteNode* note = TaskNote(doc, index);
    if (!note) {
        xLog(LOG_WARNING, "Task List: no note at idx=%d\n", index);
        return false;
    }
    if (fetch)
        note = &doc.OnNoteSelected(index, NODE_TASK, true);
    note->EnsureDataAllocated();
    const Task& task = note->pData->task;
    if (!task.bEnabled)
        return false;

    // A document loaded after the last reminder event has not seen any of
    // its reminders yet: search from the beginning of time.
    Timestamp after = g_dtLastEventTrigger;
    if (doc.m_nLoadTime > after.m_nTime)
        after = Timestamp();
    bool due = false;
    tTaskExpire entry;
    entry.nDocID = static_cast<int32_t>(doc.m_nDocID);
    entry.strNoteID = note->strID;
    entry.dtNext = task.CalcNextDueDate(after, due);
    entry.bDue = due;

    // An original and its clones share one task: keep one entry for it so a
    // reminder is not raised twice.
    if (entries) {
        auto known = entries->find(entry.strNoteID);
        if (known != entries->end()) {
            g_lstTasksExpire[known->second] = entry;
        } else {
            entries->emplace(entry.strNoteID, g_lstTasksExpire.size());
            g_lstTasksExpire.push_back(entry);
        }
    } else {
        auto found = std::find(g_lstTasksExpire.begin(), g_lstTasksExpire.end(), entry);
        if (found != g_lstTasksExpire.end())
            *found = entry;
        else
            g_lstTasksExpire.push_back(entry);
    }

    if (entry.dtNext.IsValid() && notify && callback)
        callback();
    return true;
}

}  // namespace

bool TaskExpireList_TaskAdded(NoteDocument& doc, int index, bool notify, bool fetch, TaskExpireCallback callback)
{
    return AddTaskEntry(doc, index, notify, fetch, callback, nullptr);
}

void TaskExpireList_TaskDeleted(NoteDocument& doc, int index, TaskExpireCallback callback)
{
    xLog(LOG_INFO, "Task List: task for note idx=%d deleted\n", index);
    const NoteNode* note = TaskNote(doc, index);
    if (!note)
        return;
    // Keyed as TaskAdded keys it (the original of a clone), or the entry of
    // a clone's task could never be removed.
    tTaskExpire key;
    key.nDocID = static_cast<int32_t>(doc.m_nDocID);
    key.strNoteID = note->strID;
    auto found = std::find(g_lstTasksExpire.begin(), g_lstTasksExpire.end(), key);
    if (found == g_lstTasksExpire.end())
        return;
    g_lstTasksExpire.erase(found);
    if (callback)
        callback();
}

bool TaskExpireList_TaskModified(NoteDocument& doc, int index, TaskExpireCallback callback)
{
    TaskExpireList_TaskDeleted(doc, index, callback);
    return TaskExpireList_TaskAdded(doc, index, true, false, callback);
}

void TaskExpireList_DocAdded(NoteDocument& doc, TaskExpireCallback callback)
{
    // Linear in the note count: entries are found through an index, not by
    // searching the list once per note.
    EntryIndex entries;
    const auto docId = static_cast<int32_t>(doc.m_nDocID);
    for (size_t i = 0; i < g_lstTasksExpire.size(); ++i)
        if (g_lstTasksExpire[i].nDocID == docId)
            entries.emplace(g_lstTasksExpire[i].strNoteID, i);
    int added = 0;
    for (int i = 0; i < doc.m_nNodeCount; ++i)
        if (AddTaskEntry(doc, i, false, true, callback, &entries))
            ++added;
    if (callback)
        callback();
    xLog(LOG_INFO, "Task List: added %d tasks for new document, total list %d (doc_id=%d)\n", added,
         static_cast<int>(g_lstTasksExpire.size()), static_cast<int>(doc.m_nDocID));
}

void TaskExpireList_DocRemoved(const NoteDocument& doc, TaskExpireCallback callback)
{
    const auto docId = static_cast<int32_t>(doc.m_nDocID);
    xLog(LOG_INFO, "Task List: remove all tasks for a document (doc_id=%d)\n", static_cast<int>(docId));
    std::erase_if(g_lstTasksExpire, [docId](const tTaskExpire& e) { return e.nDocID == docId; });
    xLog(LOG_INFO, "Task List: %d items remain in the task list\n", static_cast<int>(g_lstTasksExpire.size()));
    if (callback)
        callback();
}

void TaskExpireList_NoteIDChanged(const NoteDocument& doc, const std::string& oldID, const std::string& newID)
{
    const auto docId = static_cast<int32_t>(doc.m_nDocID);
    for (tTaskExpire& e : g_lstTasksExpire)
        if (e.nDocID == docId && e.strNoteID == oldID)
            e.strNoteID = newID;
}
