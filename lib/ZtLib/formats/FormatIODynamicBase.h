// The format object interface of incremental formats (the SQLite family):
// they keep their file open for the document's whole life and are told of
// every model change at once, through one hook per kind of change. The
// document calls these hooks only when its format object reports IsDynamic.
// Thread-safety: used by one thread at a time together with its document
// (but see CanInsertAside).
#pragma once

#include "formats/FormatIOBase.h"

#include <string>
#include <unordered_map>
#include <vector>

class PixInfo;

class FormatIO_DynamicBase : public FormatIO_Base
{
public:
    FormatIO_DynamicBase() = default;
    ~FormatIO_DynamicBase() override = default;

    bool IsLoadedByAnotherProcess() override { return m_bLoadedByOtherProcess; }
    bool IsDynamic() override { return true; }

    // The stored note has attachments.
    virtual bool HasAttachments(NoteNode& note) = 0;
    // The note is stored.
    virtual bool HasNote(NoteNode& note) = 0;
    // Stores a new note; with renumberSiblings its following siblings shift.
    virtual void OnNodeInsert(NoteNode& note, bool renumberSiblings) = 0;
    // Stores notes the store does not hold yet, each with all it holds, in
    // order: what OnNodeInsert (no sibling shift) and then OnNodeUpdate of
    // NODE_ALL do for each one, which is this default. A format may write
    // them in one step (a branch of many notes).
    virtual void OnNodesInserted(const std::vector<NoteNode*>& notes)
    {
        for (NoteNode* note : notes) {
            OnNodeInsert(*note, false);
            OnNodeUpdate(*note, NODE_ALL, false, nullptr);
        }
    }
    // OnNodesInserted may run on another thread while that thread's owner
    // changes the document, provided the owner calls no other hook of this
    // format until it returns and leaves the given notes as they are.
    virtual bool CanInsertAside() const { return false; }
    // Removes a note and all it owns and records its deletion.
    virtual void OnNodeDeleted(NoteNode& note, bool isDeletedNote) = 0;
    // Text inserted or deleted at a content offset: shift stored offsets.
    virtual void OnNodeTxtInsert(NoteNode& note, int offset, int length) = 0;
    virtual void OnNodeTxtDelete(NoteNode& note, int offset, int length) = 0;
    // Loads one attachment's data.
    virtual void FetchNodeAtt(NoteNode& note, int index) = 0;
    // Loads the note parts named by the NODE_ mask into the note.
    virtual void FetchNodeInfo(NoteNode& note, unsigned mask) = 0;
    // Stores the note parts named by the mask.
    virtual void OnNodeUpdate(NoteNode& note, unsigned mask, bool flag, std::string* extra) = 0;
    virtual void OnNodeUpdate_ReadOnly(NoteNode& note) = 0;
    virtual void OnNodeAttAdded(NoteNode& note, int index) = 0;
    // Removes an attachment and records its deletion.
    virtual void OnNodeAttRemoved(NoteNode& note, int index) = 0;
    virtual void OnNodeAttUpdated(NoteNode& note, int index) = 0;
    // Stores a new picture from the given encoded bytes (the caller keeps the
    // picture in memory without them).
    virtual void OnNodePixAdded(NoteNode& note, PixInfo& picture, const std::string& encodedBytes) = 0;
    // Stores a new picture, encoding it itself.
    virtual void OnNodePixAdded(NoteNode& note, PixInfo& picture) = 0;
    // Removes the picture at index (called before the model removes it).
    virtual void OnNodePixRemoved(NoteNode& note, int index) = 0;
    virtual void OnNodeTagAdded(NoteNode& note, const std::string& tag) = 0;
    virtual void OnNodeTagRemoved(NoteNode& note, const std::string& tag) = 0;
    // Removes a tag from the whole document.
    virtual void OnRemoveTag(const std::string& tag) = 0;
    // IDs of the notes that link to noteId; the default finds none (0, the
    // list untouched).
    virtual int GetNotesLinkingToTargetNote(const std::string& /*noteId*/, std::vector<std::string>& /*out*/)
    {
        return 0;
    }
    virtual void OnNodeCustomIconSet(NoteNode& note, PixInfo& picture) = 0;
    virtual void OnNodeCustomIconRemoved(NoteNode& note) = 0;
    // Changes a note's ID everywhere in the store.
    virtual void ModifyNoteID(const std::string& oldId, const std::string& newId) = 0;
    // Colours used by formatting.
    virtual void GetUsedColors(std::unordered_map<std::string, int>& colors) = 0;
    // Writes a consistent copy of the open file; false on failure.
    virtual bool BackupTo(const char* path) = 0;
    virtual void OnExpandAll() = 0;
    virtual void OnCollapseAll() = 0;
    // Stores the document-level data (options, bookmarks, custom properties).
    virtual void StoreGlobalData() = 0;

    bool m_bLoadedByOtherProcess = false;  // set by the derived format's load
};
