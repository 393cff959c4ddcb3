// The process-wide list of pending task reminders: one entry for every
// enabled task of every open document, with the next time its reminder falls
// due. The free functions keep it in step with the documents when a document
// is added or removed and when a note's task is added, deleted or modified or
// its ID changes. Entries are keyed by the document's numeric id and the ID
// of the note whose content holds the task (for a clone: its original).
// Thread-safety: none; the lists and g_dtLastEventTrigger have no lock and
// must be used from one thread at a time.
#pragma once

#include "Timestamp.h"

#include <cstdint>
#include <string>
#include <vector>

class NoteDocument;

// One pending reminder.
struct tTaskExpire {
    int32_t nDocID = 0;     // NoteDocument::m_nDocID
    std::string strNoteID;  // the note holding the task
    Timestamp dtNext;       // next reminder time; may be not valid
    bool bDue = false;      // dtNext comes from the due date, not the expiry date

    // Same document and same note.
    bool operator==(const tTaskExpire& other) const { return nDocID == other.nDocID && strNoteID == other.strNoteID; }
};

// Called when the list changed; may be null.
using TaskExpireCallback = void (*)();

extern std::vector<tTaskExpire> g_lstTasksExpire;  // the pending list
extern std::vector<tTaskExpire> g_lstTasksToAck;   // tasks to acknowledge
extern Timestamp g_dtLastEventTrigger;             // last reminder event; not valid until set

// Adds (or, when the note already has an entry, refreshes) the entry of the
// note at index: for a clone, of its original. With fetch a dynamic format
// first loads the task. Returns true when the note has an enabled task
// (the entry is stored also when its time is not valid); false for a note
// without one or an invalid index. The callback runs when notify is set and
// the time is valid.
bool TaskExpireList_TaskAdded(NoteDocument& doc, int index, bool notify, bool fetch, TaskExpireCallback callback);
// Removes the entry of the note at index (keyed as TaskAdded keys it); the
// callback runs only when an entry was removed.
void TaskExpireList_TaskDeleted(NoteDocument& doc, int index, TaskExpireCallback callback);
// TaskDeleted, then TaskAdded (notify, no fetch); returns TaskAdded's answer.
bool TaskExpireList_TaskModified(NoteDocument& doc, int index, TaskExpireCallback callback);
// Adds the entries of all notes (fetching each task); the callback runs once.
void TaskExpireList_DocAdded(NoteDocument& doc, TaskExpireCallback callback);
// Removes every entry of the document, keeping the order of the others; the
// callback always runs.
void TaskExpireList_DocRemoved(const NoteDocument& doc, TaskExpireCallback callback);
// Entries of the document under oldID get newID.
void TaskExpireList_NoteIDChanged(const NoteDocument& doc, const std::string& oldID, const std::string& newID);
